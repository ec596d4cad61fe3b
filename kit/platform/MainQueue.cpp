#include "kit/platform/MainQueue.h"

#include <vector>

namespace zanth {
namespace {

// Never destroyed: a detached thread may post while the process exits, after static objects are
// gone.
std::mutex& installMutex() {
    static auto& m = *new std::mutex;
    return m;
}

std::shared_ptr<MainQueue>& installed() {
    static auto& queue = *new std::shared_ptr<MainQueue>(std::make_shared<ManualMainQueue>());
    return queue;
}

}  // namespace

MainQueue& MainQueue::shared() {
    std::lock_guard lock(installMutex());
    return *installed();
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(installMutex());
    if (!queue) return;
    // Callers may still hold a reference to the previous queue; keep it alive.
    static auto& retired = *new std::vector<std::shared_ptr<MainQueue>>;
    retired.push_back(installed());
    installed() = std::move(queue);
}

void ManualMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
}

std::size_t ManualMainQueue::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) return ran;
            item = std::move(work_.front());
            work_.pop_front();
        }
        if (item) item();
        ++ran;
    }
}

std::size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

}  // namespace zanth
