#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/DownloadStatus.h"

namespace fetchwell {

struct DownloadTaskRecord;

// Which file a scan found: the folder it walked down from, and the file's identity then. Only that
// very file is ever removed, reached from that folder without following a link below it.
struct OrphanPartOrigin {
    std::filesystem::path scannedFolder;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const OrphanPartOrigin&, const OrphanPartOrigin&) = default;
};

// One leftover temporary file as found by a scan.
struct OrphanPartItem {
    std::filesystem::path fileURL;  // the file's path, not a URL
    std::int64_t sizeBytes = 0;     // at scan time; never negative
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    // Set by the scan; an item without it (a list built elsewhere) deletes nothing.
    std::optional<OrphanPartOrigin> origin;
    // Our own download's kept bytes (part file, resume map) whose task our list does not know
    // and that did not end here: a download a lost or older state file held. Set by the
    // coordinator's scan; deleted like any other item.
    bool unlistedDownload = false;

    OrphanPartItem() = default;
    OrphanPartItem(std::filesystem::path fileURL, std::int64_t sizeBytes,
                   std::optional<std::chrono::system_clock::time_point> modifiedAt,
                   std::optional<OrphanPartOrigin> origin = std::nullopt);

    std::string id() const { return fileURL.string(); }
    friend bool operator==(const OrphanPartItem&, const OrphanPartItem&) = default;
};

// The temporary files that still belong to tasks that can resume. Such files are never listed
// and never deleted, also when a task moved back to a resumable state between scan and delete.
class OrphanPartProtection {
public:
    OrphanPartProtection();

    // queued, probing, downloading, verifying, paused and failed tasks can still resume;
    // completed and cancelled ones cannot.
    static bool canResume(DownloadStatus status);

    // Protection for every task of the list that can resume.
    static OrphanPartProtection forTasks(const std::vector<DownloadTaskRecord>& tasks);

    // A part file in use (and its ".meta.json" resume map). "." and ".." components are resolved.
    void protectStagingPath(std::string_view path);
    // The files any task records (its placed file, part file and subtitle file), whatever its
    // state; for a task that can resume also its part files and resume maps by its id
    // (".<id>.fetchwell.part", ".<id>.<n>.fetchwell.part") and all in its work folder.
    void protectTask(const DownloadTaskRecord& task);

    bool protects(const std::filesystem::path& file) const;

    // Whether the Fetchwell whose state lies in `stateFolder` still needs the files of its task
    // `taskID`: asked of the files whose records name another owner than ours (see
    // PartFileOwner). Empty: no owner keeps a file.
    using OwnerCheck = std::function<bool(const std::filesystem::path& stateFolder, std::string_view taskID)>;
    void setOwnerCheck(OwnerCheck check) { ownerCheck_ = std::move(check); }
    // Whether the files of the task `taskID`, whose records name `owner`, are kept for it.
    bool ownerKeeps(const std::optional<std::filesystem::path>& owner, std::string_view taskID) const;

    // Only this user's own files are listed and deleted: a shared folder may hold another user's
    // downloads in progress. The user who runs us unless told otherwise.
    void setUser(uid_t user) { user_ = user; }
    uid_t user() const { return user_; }

private:
    uid_t user_;
    std::set<std::string> paths_;
    std::set<std::string> taskIDs_;  // as ZanthUUID::uuidString writes them
    OwnerCheck ownerCheck_;
};

struct OrphanPartDeletion {
    std::int64_t deletedCount = 0;
    std::int64_t reclaimedBytes = 0;
    friend bool operator==(const OrphanPartDeletion&, const OrphanPartDeletion&) = default;
};

// Finds and removes part files, resume maps and media-tool partial files that no task needs.
struct OrphanPartCleaner {
    // The name rule: only names in the very form we write them (PartFileNames). Anywhere: the
    // engine's part files and resume maps. Inside a media task's work folder also what the
    // tool's temporary naming makes and the work folder's source-version record. Any other name,
    // wherever it lies, fails.
    static bool isManagedTemporaryFile(const std::filesystem::path& file);

    // Walks each folder and two levels of subfolders (no symbolic links, no hidden folders, each
    // folder once, through descriptors so that no link is followed below the given folder), and
    // the media tasks' work folders met there; lists the user's own plain files that pass the
    // name rule and that `protection` does not cover, nor the owner their records name keeps,
    // largest first, ties in the order found. Never throws.
    static std::vector<OrphanPartItem> scan(const std::vector<std::filesystem::path>& directories,
                                            const OrphanPartProtection& protection);
    static std::vector<OrphanPartItem> scan(const std::vector<std::filesystem::path>& directories,
                                            const std::vector<DownloadTaskRecord>& tasks);

    // Removes each item whose name still passes the rule, that the protection built from the
    // tasks as they are now does not cover, nor its owner keeps, and that is still the very file
    // the scan found: the
    // user's own regular file with the recorded device and inode, reached from the scanned folder
    // without following a link. A media task's work folder goes too once empty. Never throws.
    static OrphanPartDeletion deleteItems(const std::vector<OrphanPartItem>& items,
                                          const OrphanPartProtection& protection);
    static OrphanPartDeletion deleteItems(const std::vector<OrphanPartItem>& items,
                                          const std::vector<DownloadTaskRecord>& tasks);

    // Drops the items `protection` covers: what tasks started during a scan still need.
    static void dropProtected(std::vector<OrphanPartItem>& items, const OrphanPartProtection& protection);
};

}  // namespace fetchwell
