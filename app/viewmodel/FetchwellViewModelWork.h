#pragma once

// How the view model hands work to other threads and takes the outcome back. Included only by the
// view model's own sources.

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// A few threads that run the view model's coordinator calls, probes and file reads. Jobs may
// block for long (a feed check, a checksum of a large file), so there are several; the destructor
// waits for every job that has started and drops the ones that have not.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads = 4) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        threads_.clear();  // joins
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

template <typename Work, typename Then>
void FetchwellViewModel::runOffMain(Work work, Then then, std::function<void(std::exception_ptr)> failed) {
    ++pendingWork_;
    auto alive = alive_;
    workers_->submit(
        [this, alive, work = std::move(work), then = std::move(then), failed = std::move(failed)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                std::exception_ptr error;
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
                postToMain([this, then = std::move(then), failed = std::move(failed), error]() mutable {
                    --pendingWork_;
                    if (error) {
                        if (failed) failed(error);
                    } else {
                        then();
                    }
                });
            } else {
                using Result = std::invoke_result_t<Work&>;
                std::shared_ptr<Result> result;
                std::exception_ptr error;
                try {
                    result = std::make_shared<Result>(work());
                } catch (...) {
                    error = std::current_exception();
                }
                postToMain([this, then = std::move(then), failed = std::move(failed), result, error]() mutable {
                    --pendingWork_;
                    if (error) {
                        if (failed) failed(error);
                    } else {
                        then(std::move(*result));
                    }
                });
            }
        });
}

}  // namespace fetchwell
