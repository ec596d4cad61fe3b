#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/DownloadStatus.h"

namespace fetchwell {

struct DownloadTaskRecord;

// One leftover temporary file as found by a scan.
struct OrphanPartItem {
    std::filesystem::path fileURL;  // the file's path, not a URL
    std::int64_t sizeBytes = 0;     // at scan time; never negative
    std::optional<std::chrono::system_clock::time_point> modifiedAt;

    OrphanPartItem() = default;
    OrphanPartItem(std::filesystem::path fileURL, std::int64_t sizeBytes,
                   std::optional<std::chrono::system_clock::time_point> modifiedAt);

    std::string id() const { return fileURL.string(); }
    friend bool operator==(const OrphanPartItem&, const OrphanPartItem&) = default;
};

// The temporary files that still belong to tasks that can resume. Such files are never listed
// and never deleted, also when a task moved back to a resumable state between scan and delete.
class OrphanPartProtection {
public:
    // queued, probing, downloading, verifying, paused and failed tasks can still resume;
    // completed and cancelled ones cannot.
    static bool canResume(DownloadStatus status);

    // Protection for every task of the list that can resume.
    static OrphanPartProtection forTasks(const std::vector<DownloadTaskRecord>& tasks);

    // A part file in use (and its ".meta.json" resume map). "." and ".." components are resolved.
    void protectStagingPath(std::string_view path);
    // The task's part file and resume map (its staging path and any ".<id>.fetchwell.part"),
    // and the media tool's partial files of its output name below its destination folder.
    void protectTask(const DownloadTaskRecord& task);

    bool protects(const std::filesystem::path& file) const;

private:
    std::set<std::string> paths_;
    std::vector<std::string> taskIDs_;                                        // lower-case UUID texts
    std::vector<std::pair<std::filesystem::path, std::string>> outputStems_;  // folder, "stem."
};

struct OrphanPartDeletion {
    std::int64_t deletedCount = 0;
    std::int64_t reclaimedBytes = 0;
    friend bool operator==(const OrphanPartDeletion&, const OrphanPartDeletion&) = default;
};

// Finds and removes part files, resume maps and media-tool partial files that no task needs.
struct OrphanPartCleaner {
    // The name rule, on the lower-cased last component: ends ".fetchwell.part",
    // ".fetchwell.part.meta.json" or ".ytdl", or ends ".part" and contains ".f".
    static bool isManagedTemporaryFile(const std::filesystem::path& file);

    // Walks each folder and two levels of subfolders (no symbolic links, no hidden folders, each
    // folder once), and the media tasks' work folders met there, whose every plain file is a
    // temporary one; largest first, ties in the order found. Never throws.
    static std::vector<OrphanPartItem> scan(const std::vector<std::filesystem::path>& directories,
                                            const OrphanPartProtection& protection);
    static std::vector<OrphanPartItem> scan(const std::vector<std::filesystem::path>& directories,
                                            const std::vector<DownloadTaskRecord>& tasks);

    // Removes each item whose name still passes the rule (or that lies in a media task's work
    // folder, which goes too once empty), that is still a regular file and that
    // the protection built from the tasks as they are now does not cover. Never throws.
    static OrphanPartDeletion deleteItems(const std::vector<OrphanPartItem>& items,
                                          const OrphanPartProtection& protection);
    static OrphanPartDeletion deleteItems(const std::vector<OrphanPartItem>& items,
                                          const std::vector<DownloadTaskRecord>& tasks);
};

}  // namespace fetchwell
