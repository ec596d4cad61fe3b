#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/coordinator/TaskRuntimes.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

// Looks at tasks' files after start-up folder by folder, on a few threads of its own: a folder
// whose disk answers slowly or never holds only its own tasks, never the coordinator's first
// answer nor the other folders. What the looks found is applied many at a time, and never after
// close(); a quit does not wait for a look that a disk holds.
template <typename Found>
class FolderWork {
public:
    // Applies what many looks found; called on a worker's thread, one call at a time.
    using Apply = std::function<void(const std::vector<Found>& found)>;
    // Looks at one task; nothing when there is nothing to apply for it.
    using Look = std::function<std::optional<Found>(const SharedTaskRecord& task, StartupFolderListings& listings,
                                                    std::stop_token stop)>;
    // Called before a folder's tasks are looked at (a test holds it to play a slow disk).
    using EnteringFolder = std::function<void(const std::string& folder)>;
    struct Folder {
        std::string name;
        std::vector<SharedTaskRecord> tasks;
    };
    // Found things held back at most before they are applied.
    static constexpr std::size_t kBatch = 256;
    // Folders looked at at once at most.
    static constexpr std::size_t kWorkers = 4;

    explicit FolderWork(const char* what) : what_(what) {}
    FolderWork(const FolderWork&) = delete;
    FolderWork& operator=(const FolderWork&) = delete;
    ~FolderWork() { close(); }

    // Starts the workers. Without a thread at all, the looks are done here when `hereWithoutThread`
    // (tasks that may not run before their look), else left undone.
    void start(std::vector<Folder> folders, Look look, Apply apply, EnteringFolder entering, bool hereWithoutThread) {
        shared_ = std::make_shared<Shared>();
        shared_->what = what_;
        shared_->folders = std::move(folders);
        shared_->look = std::move(look);
        shared_->apply = std::move(apply);
        shared_->entering = std::move(entering);
        const std::size_t workers = std::min(kWorkers, shared_->folders.size());
        std::size_t started = 0;
        for (; started < workers; ++started) {
            try {
                std::thread([shared = shared_] { work(shared); }).detach();
            } catch (...) {
                logRunThreadFailure(what_, std::current_exception());
                break;
            }
        }
        if (started > 0) return;
        if (hereWithoutThread && !shared_->folders.empty()) {
            work(shared_);
            return;
        }
        std::lock_guard lock(shared_->mutex);
        shared_->done = true;
        shared_->apply = nullptr;
        shared_->changed.notify_all();
    }

    // No outcome is applied after this returns (one being applied is waited for).
    void close() {
        if (!shared_) return;
        shared_->stop.request_stop();
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->apply = nullptr;
        shared_->changed.notify_all();
    }

    // True once every folder has been looked at and what was found applied (or closed).
    bool waitUntilDone(std::chrono::milliseconds timeout) {
        if (!shared_) return true;
        std::unique_lock lock(shared_->mutex);
        return shared_->changed.wait_for(lock, timeout, [this] { return shared_->done || shared_->closed; });
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool closed = false;
        std::stop_source stop;
        const char* what = "";
        std::vector<Folder> folders;
        Look look;
        Apply apply;
        EnteringFolder entering;
        std::size_t next = 0;      // the next folder to take
        std::size_t finished = 0;  // folders looked at
    };

    // One worker: takes folders until none is left, applying what each showed as it goes.
    static void work(const std::shared_ptr<Shared>& shared) {
        const std::stop_token stop = shared->stop.get_token();
        StartupFolderListings listings;
        std::vector<Found> found;
        const auto applyFound = [&] {
            if (found.empty()) return;
            try {
                std::lock_guard lock(shared->mutex);
                if (!shared->closed && shared->apply) shared->apply(found);
            } catch (...) {
                logRunThreadFailure(shared->what, std::current_exception());
            }
            found.clear();
        };
        for (;;) {
            std::size_t taken = 0;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->closed || shared->next >= shared->folders.size()) return;
                taken = shared->next++;
            }
            const Folder& folder = shared->folders[taken];
            try {
                if (shared->entering) shared->entering(folder.name);
            } catch (...) {
                logRunThreadFailure(shared->what, std::current_exception());
            }
            for (const SharedTaskRecord& task : folder.tasks) {
                if (stop.stop_requested()) break;
                try {
                    if (std::optional<Found> one = shared->look(task, listings, stop)) found.push_back(std::move(*one));
                } catch (...) {
                    logRunThreadFailure(shared->what, std::current_exception());
                }
                if (found.size() >= kBatch) applyFound();
            }
            applyFound();
            std::lock_guard lock(shared->mutex);
            if (++shared->finished == shared->folders.size()) {
                shared->done = true;
                shared->apply = nullptr;
                shared->changed.notify_all();
            }
        }
    }

    const char* what_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace fetchwell
