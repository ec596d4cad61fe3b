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
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// Threads that run the view model's work off the main thread: one pool for the user's commands
// (short coordinator calls, run in the order given) and one for long jobs (probes, checksums,
// extraction, feed checks, file reads), so a command never waits behind a long job. Every job
// gets a stop token: stopRunning() asks the jobs given so far to stop, and the destructor does
// the same, drops the jobs that have not started and waits for the ones under way.
class WorkerPool {
public:
    using Job = std::function<void(std::stop_token)>;

    explicit WorkerPool(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
            stop_.request_stop();
        }
        wake_.notify_all();
        threads_.clear();  // joins
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(Job job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back({std::move(job), stop_.get_token()});
        }
        wake_.notify_one();
    }
    // Jobs submitted later get a fresh token.
    void stopRunning() {
        std::lock_guard lock(mutex_);
        stop_.request_stop();
        stop_ = std::stop_source{};
    }

private:
    struct Entry {
        Job job;
        std::stop_token stop;
    };

    void loop() {
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                entry = std::move(jobs_.front());
                jobs_.pop_front();
            }
            entry.job(entry.stop);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> jobs_;
    std::stop_source stop_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

// Calls `work` with the job's stop token when it takes one.
template <typename Work>
decltype(auto) invokeWork(Work& work, const std::stop_token& stop) {
    if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
        return work(stop);
    } else {
        return work();
    }
}

template <typename Work, typename Then>
void FetchwellViewModel::runOn(WorkerPool& pool, Work work, Then then, std::function<void(std::exception_ptr)> failed) {
    ++pendingWork_;
    pool.submit([this, work = std::move(work), then = std::move(then),
                 failed = std::move(failed)](std::stop_token stop) mutable {
        using Result = decltype(invokeWork(work, stop));
        if constexpr (std::is_void_v<Result>) {
            std::exception_ptr error;
            try {
                invokeWork(work, stop);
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
            std::shared_ptr<std::decay_t<Result>> result;
            std::exception_ptr error;
            try {
                result = std::make_shared<std::decay_t<Result>>(invokeWork(work, stop));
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

template <typename Work, typename Then>
void FetchwellViewModel::runOffMain(Work work, Then then, std::function<void(std::exception_ptr)> failed) {
    runOn(*commands_, std::move(work), std::move(then), std::move(failed));
}

template <typename Work, typename Then>
void FetchwellViewModel::runJob(Work work, Then then, std::function<void(std::exception_ptr)> failed) {
    runOn(*workers_, std::move(work), std::move(then), std::move(failed));
}

template <typename Work, typename Then>
void FetchwellViewModel::runHeldLinksWrite(Work work, Then then, std::function<void(std::exception_ptr)> failed) {
    runOn(*heldLinksWrites_, std::move(work), std::move(then), std::move(failed));
}

template <typename Then>
auto FetchwellViewModel::thenOnceSaved(Then then) {
    DownloadCoordinator& coordinator = coordinator_;
    return [this, &coordinator, then = std::move(then)](DownloadCoordinator::EnqueueResult added) mutable {
        runOn(*saveWaits_,
              [&coordinator, added = std::move(added)]() mutable {
                  coordinator.waitUntilSaved(added);
                  return added;
              },
              std::move(then), {});
    };
}

template <typename Add, typename Then>
void FetchwellViewModel::runEnqueue(Add add, Then then, std::function<void(std::exception_ptr)> failed) {
    // One waiting thread is enough: additions are waited for in the order they were added, so
    // the patience of each ends no earlier than that of the one before.
    runOffMain(std::move(add), thenOnceSaved(std::move(then)), std::move(failed));
}

template <typename Add, typename Then>
void FetchwellViewModel::runListEnqueue(Add add, Then then, std::function<void(std::exception_ptr)> failed) {
    // Waited for in the order the lists ended, each from when it ended: the same order of
    // patience as the other additions.
    runJob(std::move(add), thenOnceSaved(std::move(then)), std::move(failed));
}

}  // namespace fetchwell
