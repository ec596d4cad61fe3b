#include "core/coordinator/CompletedFileCheck.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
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
    const std::optional<std::string> known = ChecksumRecord::normalize(task.checksum.actualSHA256);
    if (match == PlacedFileStamp::Match::same) {
        const Verdict kept = found == *task.finalFileStamp ? Verdict::keep : Verdict::restamp;
        if (known) return {kept, found};
        std::optional<std::string> digest = looks.sha256(path, stop);
        if (!digest || stop.stop_requested()) return {kept, found};
        return {Verdict::learnDigest, found, std::move(digest)};
    }
    if (match == PlacedFileStamp::Match::other) return {Verdict::unname};
    // Same size: a changed time alone, or a time too coarse to tell. The bytes decide, where the
    // entry knows them; without that, a changed time means another file, a coarse one is kept.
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
    // The entries folder by folder, taken one folder at a time by the workers.
    std::vector<std::vector<SharedTaskRecord>> folders;
    FetchwellSettings settings;
    CompletedFileCheck::Looks looks;
    std::size_t next = 0;      // the next folder to take
    std::size_t finished = 0;  // folders looked at
};

CompletedFileChecks::~CompletedFileChecks() { close(); }

// One worker: takes folders until none is left, applying what each folder's files showed as it
// goes, so a folder whose disk never answers holds only its own entries.
void CompletedFileChecks::checkFolders(const std::shared_ptr<Shared>& shared) {
    const std::stop_token stop = shared->stop.get_token();
    StartupFolderListings listings;
    std::vector<Found> found;
    const auto applyFound = [&] {
        if (found.empty()) return;
        std::lock_guard lock(shared->mutex);
        if (!shared->closed && shared->apply) shared->apply(found);
        found.clear();
    };
    for (;;) {
        std::size_t taken = 0;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed || shared->next >= shared->folders.size()) return;
            taken = shared->next++;
        }
        for (const SharedTaskRecord& task : shared->folders[taken]) {
            if (stop.stop_requested()) break;
            try {
                // Part files and resume maps a kill left beside a finished file.
                FinishedDownloadRecovery::removeCompletedLeftFiles(*task, shared->settings, listings);
                CompletedFileCheck::Outcome outcome = CompletedFileCheck::check(*task, shared->looks, stop);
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
        if (++shared->finished == shared->folders.size()) {
            shared->done = true;
            shared->apply = nullptr;
            shared->changed.notify_all();
        }
    }
}

void CompletedFileChecks::start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings,
                                CompletedFileCheck::Looks looks, Apply apply) {
    shared_ = std::make_shared<Shared>();
    shared_->apply = std::move(apply);
    shared_->settings = std::move(settings);
    shared_->looks = CompletedFileCheck::withDiskLooks(std::move(looks));
    std::map<std::string, std::vector<SharedTaskRecord>> byFolder;
    for (SharedTaskRecord& task : tasks) {
        if (task->status != DownloadStatus::completed) continue;
        std::string folder = task->finalFilePath ? fs::path(*task->finalFilePath).parent_path().string() : "";
        byFolder[std::move(folder)].push_back(std::move(task));
    }
    for (auto& [folder, entries] : byFolder) shared_->folders.push_back(std::move(entries));
    const std::size_t workers = std::min(kWorkers, shared_->folders.size());
    std::size_t started = 0;
    for (; started < workers; ++started) {
        try {
            std::thread([shared = shared_] { checkFolders(shared); }).detach();
        } catch (...) {
            logRunThreadFailure("starting the finished files' checks", std::current_exception());
            break;
        }
    }
    if (started == 0) {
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
