#include "core/coordinator/CompletedFileCheck.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    if (!looks.inodesLast) {
        looks.inodesLast = [](const fs::path& path) {
            struct statfs disk {};
            if (::statfs(path.c_str(), &disk) != 0) return false;
            // FAT and exFAT number a file at each mount; a user-space file system may do so too.
            constexpr long kFat = 0x4d44;
            constexpr long kExFat = 0x2011BAB0;
            constexpr long kFuse = 0x65735546;
            const long type = static_cast<long>(disk.f_type);
            return type != kFat && type != kExFat && type != kFuse;
        };
    }
    if (!looks.now) {
        looks.now = [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        };
    }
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
    const PlacedFileStamp& recorded = *task.finalFileStamp;
    const PlacedFileStamp::Look look = PlacedFileStamp::lookOf(*info);
    // Nothing about it changed since its bytes were last found its own: no write, touch, rename
    // or copy over it moved its change time. (Where inode numbers are made up at each mount only
    // the change time can tell.)
    if (match == PlacedFileStamp::Match::sameTick && found == recorded && recorded.look &&
        recorded.look->changedNanoseconds == look.changedNanoseconds &&
        (recorded.look->inode == look.inode || !looks.inodesLast(path)))
        return {};
    const std::optional<std::string> digest = looks.sha256(path, stop);
    if (!digest || stop.stop_requested()) return {};
    if (*digest != *known) return {Verdict::unname};
    // Its own bytes: the stamp it has now spares the next start this look where the disk allows.
    PlacedFileStamp now = found;
    // Kept only once its change time lies a step of the disk behind: a write within the step
    // the look was taken in would leave both times as they are.
    const std::int64_t step = std::max<std::int64_t>(1, looks.timeResolution(path));
    if (looks.now() - look.changedNanoseconds >= step) now.look = look;
    if (now != recorded || now.look != recorded.look) return {Verdict::restamp, now};
    return {};
}

void CompletedFileChecks::start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings,
                                CompletedFileCheck::Looks looks, Apply apply) {
    std::map<std::string, std::vector<SharedTaskRecord>> byFolder;
    for (SharedTaskRecord& task : tasks) {
        if (task->status != DownloadStatus::completed) continue;
        std::string folder = task->finalFilePath ? fs::path(*task->finalFilePath).parent_path().string() : "";
        byFolder[std::move(folder)].push_back(std::move(task));
    }
    std::vector<FolderWork<Found>::Folder> folders;
    for (auto& [folder, entries] : byFolder) folders.push_back({folder, std::move(entries)});
    auto look = [settings = std::move(settings), looks = CompletedFileCheck::withDiskLooks(std::move(looks))](
                    const SharedTaskRecord& task, StartupFolderListings& listings,
                    std::stop_token stop) -> std::optional<Found> {
        // Part files and resume maps a kill left beside a finished file.
        FinishedDownloadRecovery::removeCompletedLeftFiles(*task, settings, listings);
        CompletedFileCheck::Outcome outcome = CompletedFileCheck::check(*task, looks, stop);
        if (outcome.verdict == CompletedFileCheck::Verdict::keep) return std::nullopt;
        return Found{task, std::move(outcome)};
    };
    // Without a thread the entries keep what they name: nothing waits for these checks.
    work_.start(std::move(folders), std::move(look), std::move(apply), {}, false);
}

}  // namespace fetchwell
