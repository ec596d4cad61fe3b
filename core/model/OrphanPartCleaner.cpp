#include "core/model/OrphanPartCleaner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/PartFileNames.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {
namespace fs = std::filesystem;
namespace {

// Absolute, with "." and ".." resolved lexically (links are not followed) and no trailing "/".
fs::path standardized(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool isWithin(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
        if (f == file.end() || *f != *it) return false;
    }
    return true;
}

std::optional<std::chrono::system_clock::time_point> modificationDate(const struct stat& st) {
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// A media task's work folder holds only what the tool wrote for that task: every plain file in it
// is a leftover once no task owns the folder.
void walkMediaWorkFolder(const fs::path& folder, const OrphanPartProtection& protection, std::set<std::string>& visited,
                         std::vector<OrphanPartItem>& found) {
    if (!visited.insert(standardized(folder).string()).second) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (protection.protects(entry)) continue;
        found.emplace_back(entry, static_cast<std::int64_t>(st.st_size), modificationDate(st));
    }
}

bool isInMediaWorkFolder(const fs::path& file) {
    return PartFileNames::isMediaWorkFolderName(file.parent_path().filename().string());
}

// Removes a plain file of a media work folder through the folder itself, entered without
// following a link, and the folder once it is empty.
bool removeFromMediaWorkFolder(const fs::path& file) {
    const fs::path folder = file.parent_path();
    const zanth::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return false;
    const std::string name = file.filename().string();
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return false;
    (void)::rmdir(folder.c_str());
    return true;
}

void walk(const fs::path& folder, int depth, const OrphanPartProtection& protection, std::set<std::string>& visited,
          std::vector<OrphanPartItem>& found) {
    fs::path standardFolder = standardized(folder);
    if (!visited.insert(standardFolder.string()).second) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) continue;
        std::string name = entry.filename().string();
        if (S_ISDIR(st.st_mode)) {
            if (PartFileNames::isMediaWorkFolderName(name)) {
                walkMediaWorkFolder(entry, protection, visited, found);
            } else if (depth <= 1 && !name.starts_with(".")) {
                walk(entry, depth + 1, protection, visited, found);
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (!OrphanPartCleaner::isManagedTemporaryFile(entry)) continue;
        if (protection.protects(entry)) continue;
        found.emplace_back(entry, static_cast<std::int64_t>(st.st_size), modificationDate(st));
    }
}

}  // namespace

OrphanPartItem::OrphanPartItem(fs::path file, std::int64_t size,
                               std::optional<std::chrono::system_clock::time_point> modified)
    : fileURL(std::move(file)), sizeBytes(size < 0 ? 0 : size), modifiedAt(modified) {}

bool OrphanPartProtection::canResume(DownloadStatus status) {
    return status != DownloadStatus::completed && status != DownloadStatus::cancelled;
}

OrphanPartProtection OrphanPartProtection::forTasks(const std::vector<DownloadTaskRecord>& tasks) {
    OrphanPartProtection protection;
    for (const auto& task : tasks) protection.protectTask(task);
    return protection;
}

void OrphanPartProtection::protectStagingPath(std::string_view path) {
    if (path.empty()) return;
    std::string standard = standardized(fs::path(path)).string();
    paths_.insert(PartFileNames::resumeMapPath(standard).string());
    paths_.insert(std::move(standard));
}

void OrphanPartProtection::protectTask(const DownloadTaskRecord& task) {
    if (!canResume(task.status)) return;
    if (task.stagingPartPath) protectStagingPath(*task.stagingPartPath);
    // The engine names its part file after the task, in whichever folder the run picked.
    taskIDs_.push_back(zanth::text::lowercased(task.id.uuidString()));
    // The media tool names its partial files after the output name ("clip.f137.mp4.part" for
    // "clip.mp4"), somewhere below the task's folder.
    if (task.fileName.empty() || task.baseDestinationDirectory.empty()) return;
    std::string stem = task.fileName;
    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    outputStems_.emplace_back(standardized(fs::path(task.baseDestinationDirectory)), stem + ".");
}

bool OrphanPartProtection::protects(const fs::path& file) const {
    fs::path standard = standardized(file);
    if (paths_.contains(standard.string())) return true;
    std::string name = standard.filename().string();
    std::string lowered = zanth::text::lowercased(name);
    // A media task's work folder is named after the task, whatever the tool names in it.
    if (isInMediaWorkFolder(standard)) lowered = zanth::text::lowercased(standard.parent_path().filename().string());
    for (const auto& id : taskIDs_) {
        if (lowered.find(id) != std::string::npos) return true;
    }
    for (const auto& [folder, prefix] : outputStems_) {
        if (name.starts_with(prefix) && isWithin(standard.parent_path(), folder)) return true;
    }
    return false;
}

bool OrphanPartCleaner::isManagedTemporaryFile(const fs::path& file) {
    std::string name = zanth::text::lowercased(file.filename().string());
    if (PartFileNames::isPartName(name) || PartFileNames::isResumeMapName(name) || name.ends_with(".ytdl")) {
        return true;
    }
    return name.ends_with(".part") && name.find(".f") != std::string::npos;
}

std::vector<OrphanPartItem> OrphanPartCleaner::scan(const std::vector<fs::path>& directories,
                                                    const OrphanPartProtection& protection) {
    std::set<std::string> visited;
    std::vector<OrphanPartItem> found;
    for (const auto& folder : directories) walk(folder, 0, protection, visited, found);
    std::stable_sort(found.begin(), found.end(),
                     [](const OrphanPartItem& a, const OrphanPartItem& b) { return a.sizeBytes > b.sizeBytes; });
    return found;
}

std::vector<OrphanPartItem> OrphanPartCleaner::scan(const std::vector<fs::path>& directories,
                                                    const std::vector<DownloadTaskRecord>& tasks) {
    return scan(directories, OrphanPartProtection::forTasks(tasks));
}

OrphanPartDeletion OrphanPartCleaner::deleteItems(const std::vector<OrphanPartItem>& items,
                                                  const OrphanPartProtection& protection) {
    OrphanPartDeletion result;
    for (const auto& item : items) {
        const bool inWorkFolder = isInMediaWorkFolder(item.fileURL);
        if (!inWorkFolder && !isManagedTemporaryFile(item.fileURL)) continue;
        // Only a plain file is removed: never a folder or a link put in its place since the scan.
        struct stat st {};
        if (::lstat(item.fileURL.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (protection.protects(item.fileURL)) continue;
        if (inWorkFolder ? !removeFromMediaWorkFolder(item.fileURL) : ::unlink(item.fileURL.c_str()) != 0) continue;
        result.deletedCount += 1;
        std::int64_t room = std::numeric_limits<std::int64_t>::max() - result.reclaimedBytes;
        result.reclaimedBytes += std::min(item.sizeBytes, room);
    }
    return result;
}

OrphanPartDeletion OrphanPartCleaner::deleteItems(const std::vector<OrphanPartItem>& items,
                                                  const std::vector<DownloadTaskRecord>& tasks) {
    return deleteItems(items, OrphanPartProtection::forTasks(tasks));
}

}  // namespace fetchwell
