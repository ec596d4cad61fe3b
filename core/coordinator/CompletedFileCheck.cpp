#include "core/coordinator/CompletedFileCheck.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/coordinator/TaskRuntimes.h"
#include "core/model/ChecksumRecord.h"
#include "core/model/MultiHashVerifier.h"

namespace fetchwell {

namespace fs = std::filesystem;

CompletedFileCheck::Looks CompletedFileCheck::withDiskLooks(Looks looks) {
    if (!looks.status) {
        looks.status = [](const fs::path& path) -> std::optional<struct stat> {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
            return info;
        };
    }
    if (!looks.timeResolution) looks.timeResolution = FileTimeResolution::of;
    if (!looks.sha256) {
        looks.sha256 = [](const fs::path& path, std::stop_token stop) -> std::optional<std::string> {
            try {
                return MultiHashVerifier::computeHash(path, HashAlgorithm::sha256, stop);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    if (!looks.user) looks.user = ::getuid();
    return looks;
}

CompletedFileCheck::Outcome CompletedFileCheck::check(const DownloadTaskRecord& task, const Looks& given,
                                                      std::stop_token stop) {
    if (task.status != DownloadStatus::completed || !task.finalFilePath || task.finalFilePath->empty() ||
        !task.finalFileStamp)
        return {};
    const Looks looks = withDiskLooks(given);
    const fs::path path(*task.finalFilePath);
    const std::optional<struct stat> info = looks.status(path);
    // Gone, or its volume away: nothing else took its name.
    if (!info) return {};
    // Another user's file is never the user's download, whatever its size and time.
    if (!S_ISREG(info->st_mode) || info->st_uid != *looks.user) return {Verdict::unname};
    const PlacedFileStamp found = *PlacedFileStamp::of(*info);
    const PlacedFileStamp::Match match = task.finalFileStamp->compare(found, looks.timeResolution(path));
    // A copy onto a coarser disk cut the time down: the stamp it has there is the one to keep.
    if (match == PlacedFileStamp::Match::same)
        return {found == *task.finalFileStamp ? Verdict::keep : Verdict::restamp, found};
    if (match == PlacedFileStamp::Match::other) return {Verdict::unname};
    // Same size: a changed time alone, or a time too coarse to tell. The bytes decide, where the
    // entry knows them; without that, a changed time means another file, a coarse one is kept.
    const std::optional<std::string> known = ChecksumRecord::normalize(task.checksum.actualSHA256);
    if (!known) return {match == PlacedFileStamp::Match::sameTick ? Verdict::keep : Verdict::unname};
    const std::optional<std::string> digest = looks.sha256(path, stop);
    if (!digest || stop.stop_requested()) return {};
    if (*digest != *known) return {Verdict::unname};
    // Its own bytes: the stamp it has now spares the next start this look where the disk allows.
    if (found != *task.finalFileStamp) return {Verdict::restamp, found};
    return {};
}

struct CompletedFileChecks::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool closed = false;
    std::stop_source stop;
    Apply apply;
};

CompletedFileChecks::~CompletedFileChecks() { close(); }

void CompletedFileChecks::start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings,
                                CompletedFileCheck::Looks looks, Apply apply) {
    shared_ = std::make_shared<Shared>();
    shared_->apply = std::move(apply);
    std::erase_if(tasks, [](const SharedTaskRecord& task) { return task->status != DownloadStatus::completed; });
    // Folder by folder: what one folder's files showed is applied before the next folder, which
    // may be on a share that never answers, is looked at.
    const auto folderOf = [](const SharedTaskRecord& task) {
        return task->finalFilePath ? fs::path(*task->finalFilePath).parent_path().string() : std::string();
    };
    auto work = [shared = shared_, tasks = std::move(tasks), settings = std::move(settings), folderOf,
                 looks = CompletedFileCheck::withDiskLooks(std::move(looks))] {
        const std::stop_token stop = shared->stop.get_token();
        std::vector<SharedTaskRecord> ordered = tasks;
        std::stable_sort(ordered.begin(), ordered.end(), [&](const SharedTaskRecord& a, const SharedTaskRecord& b) {
            return folderOf(a) < folderOf(b);
        });
        StartupFolderListings listings;
        std::vector<Found> found;
        const auto applyFound = [&] {
            if (found.empty()) return;
            std::lock_guard lock(shared->mutex);
            if (!shared->closed) shared->apply(found);
            found.clear();
        };
        std::string folder;
        for (const SharedTaskRecord& task : ordered) {
            if (stop.stop_requested()) break;
            try {
                if (folderOf(task) != folder) {
                    applyFound();
                    folder = folderOf(task);
                }
                // Part files and resume maps a kill left beside a finished file.
                FinishedDownloadRecovery::removeCompletedLeftFiles(*task, settings, listings);
                CompletedFileCheck::Outcome outcome = CompletedFileCheck::check(*task, looks, stop);
                if (outcome.verdict != CompletedFileCheck::Verdict::keep) found.push_back({task, std::move(outcome)});
                if (found.size() >= kBatch) applyFound();
            } catch (...) {
                logRunThreadFailure("a finished file's check", std::current_exception());
            }
        }
        try {
            applyFound();
        } catch (...) {
            logRunThreadFailure("a finished file's check", std::current_exception());
        }
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->apply = nullptr;
        shared->changed.notify_all();
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (...) {
        logRunThreadFailure("starting the finished files' checks", std::current_exception());
        std::lock_guard lock(shared_->mutex);
        shared_->done = true;
        shared_->changed.notify_all();
    }
}

void CompletedFileChecks::close() {
    if (!shared_) return;
    shared_->stop.request_stop();
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->apply = nullptr;
    shared_->changed.notify_all();
}

bool CompletedFileChecks::waitUntilDone(std::chrono::milliseconds timeout) {
    if (!shared_) return true;
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [this] { return shared_->done || shared_->closed; });
}

}  // namespace fetchwell
