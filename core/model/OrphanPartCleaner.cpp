#include "core/model/OrphanPartCleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/PartFileHold.h"
#include "core/model/PartFileNames.h"
#include "core/model/PartFileOwner.h"
#include "kit/platform/FolderWalk.h"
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

std::optional<std::chrono::system_clock::time_point> modificationDate(const struct stat& st) {
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

bool isInMediaWorkFolder(const fs::path& file) {
    return PartFileNames::isMediaWorkFolderName(file.parent_path().filename().string());
}

// Whether a run (of ours or of another process) holds the part file `name` names in the folder
// open at `folderFd`: the part file itself, or the part file beside a resume map.
bool isPartInUseAt(int folderFd, std::string_view name) {
    if (!PartFileNames::partNameTaskID(name)) return false;
    if (name.ends_with(PartFileNames::resumeMapSuffix)) name.remove_suffix(PartFileNames::resumeMapSuffix.size());
    return PartFileHold::isHeldAt(folderFd, std::string(name));
}

// Whether the owner recorded for the part file or resume map `name` in the folder open at
// `folderFd` keeps it: the map, beside the part file, names it.
bool partOwnerKeepsAt(const OrphanPartProtection& protection, int folderFd, std::string_view name) {
    const std::optional<std::string_view> id = PartFileNames::partNameTaskID(name);
    if (!id) return false;
    std::string map(name);
    if (!name.ends_with(PartFileNames::resumeMapSuffix)) map += PartFileNames::resumeMapSuffix;
    return protection.ownerKeeps(PartFileOwner::readAt(folderFd, map), *id);
}

// The same for all in the media work folder `name` names, open at `workFd`: its source-version
// record names the owner.
bool workOwnerKeepsAt(const OrphanPartProtection& protection, int workFd, std::string_view name) {
    const std::optional<std::string_view> id = PartFileNames::mediaWorkFolderTaskID(name);
    if (!id) return false;
    return protection.ownerKeeps(PartFileOwner::readAt(workFd, std::string(PartFileNames::mediaSourceVersionName)),
                                 *id);
}

// One scan: each folder is listed through a descriptor opened below its parent's without following
// a link, so what is listed is what lies there, whatever is renamed or swapped meanwhile.
struct ScanWalk {
    const OrphanPartProtection& protection;
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<OrphanPartItem> found;
    fs::path scannedFolder;

    // `fd` is the folder's, opened for listing; taken over. In a work folder only its files count.
    void walk(int fd, const fs::path& shown, int depth, bool isWorkFolder) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        struct stat self {};
        if (::fstat(::dirfd(dir), &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) {
            ::closedir(dir);
            return;
        }
        // A media run, of ours or of another process, is writing in it, or another Fetchwell's
        // stopped task continues from it.
        if (isWorkFolder && (PartFileHold::isHeld(::dirfd(dir)) ||
                             workOwnerKeepsAt(protection, ::dirfd(dir), shown.filename().string()))) {
            ::closedir(dir);
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (isWorkFolder) continue;
                const bool isWork = PartFileNames::isMediaWorkFolderName(name);
                if (!isWork && (depth > 1 || name.starts_with("."))) continue;
                const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) walk(child, shown / name, depth + 1, isWork);
                continue;
            }
            // Links are never followed nor listed; another user's file is not ours to offer.
            if (!S_ISREG(st.st_mode) || st.st_uid != protection.user()) continue;
            const fs::path file = shown / name;
            if (!OrphanPartCleaner::isManagedTemporaryFile(file) || protection.protects(file) ||
                isPartInUseAt(::dirfd(dir), name) || partOwnerKeepsAt(protection, ::dirfd(dir), name)) {
                continue;
            }
            found.emplace_back(file, static_cast<std::int64_t>(st.st_size), modificationDate(st),
                               OrphanPartOrigin{scannedFolder, static_cast<std::uint64_t>(st.st_dev),
                                                static_cast<std::uint64_t>(st.st_ino)});
        }
        ::closedir(dir);
    }

    void walkScanned(const fs::path& folder) {
        scannedFolder = standardized(folder);
        zanth::FolderWalk reach;
        if (reach.walk(scannedFolder) != zanth::FolderWalk::Stop::none) return;
        const int fd = ::openat(reach.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) walk(fd, scannedFolder, 0, false);
    }
};

// Removes the very file `item` names: its folder reached from the scanned one name by name
// without following a link, the file checked to be the one found and unlinked there.
bool removeFoundFile(const OrphanPartItem& item, const OrphanPartOrigin& origin,
                     const OrphanPartProtection& protection) {
    const uid_t user = protection.user();
    std::vector<std::string> names;
    for (const auto& piece : item.fileURL.lexically_relative(origin.scannedFolder)) names.push_back(piece.string());
    // At most two folders and a work folder below the scanned one.
    if (names.empty() || names.size() > 4) return false;
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    }
    zanth::FolderWalk reach;
    if (reach.walk(origin.scannedFolder) != zanth::FolderWalk::Stop::none) return false;
    std::vector<zanth::UniqueFd> folders;
    int at = reach.folder();
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        zanth::UniqueFd next(::openat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return false;
        at = next.get();
        folders.push_back(std::move(next));
    }
    const std::string& name = names.back();
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user ||
        static_cast<std::uint64_t>(st.st_dev) != origin.device ||
        static_cast<std::uint64_t>(st.st_ino) != origin.inode) {
        return false;
    }
    const bool inWorkFolder = names.size() >= 2 && PartFileNames::isMediaWorkFolderName(names[names.size() - 2]);
    const int above = folders.size() >= 2 ? folders[folders.size() - 2].get() : reach.folder();
    // What a run took up since the scan stays, and so does what another Fetchwell's task needs.
    if (inWorkFolder) {
        if (PartFileHold::isHeldAt(above, names[names.size() - 2]) ||
            workOwnerKeepsAt(protection, at, names[names.size() - 2])) {
            return false;
        }
    } else if (isPartInUseAt(at, name) || partOwnerKeepsAt(protection, at, name)) {
        return false;
    }
    if (::unlinkat(at, name.c_str(), 0) != 0) return false;
    // A work folder goes only once nothing else is left in it.
    if (inWorkFolder) (void)::unlinkat(above, names[names.size() - 2].c_str(), AT_REMOVEDIR);
    return true;
}

}  // namespace

OrphanPartItem::OrphanPartItem(fs::path file, std::int64_t size,
                               std::optional<std::chrono::system_clock::time_point> modified,
                               std::optional<OrphanPartOrigin> foundAt)
    : fileURL(std::move(file)), sizeBytes(size < 0 ? 0 : size), modifiedAt(modified), origin(std::move(foundAt)) {}

OrphanPartProtection::OrphanPartProtection() : user_(::getuid()) {}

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
    // What a task records as its own files stays whatever its state: a finished download may
    // carry a name that looks like a temporary one.
    for (const auto* path : {&task.finalFilePath, &task.stagingPartPath, &task.bilingualSubtitlePath}) {
        if (*path && !(*path)->empty()) paths_.insert(standardized(fs::path(**path)).string());
    }
    if (!canResume(task.status)) return;
    if (task.stagingPartPath) protectStagingPath(*task.stagingPartPath);
    // The engine names its part file after the task, in whichever folder the run picked, and the
    // media tool writes in the task's own work folder.
    taskIDs_.insert(task.id.uuidString());
}

bool OrphanPartProtection::protects(const fs::path& file) const {
    fs::path standard = standardized(file);
    if (paths_.contains(standard.string())) return true;
    const std::string name = standard.filename().string();
    if (auto id = PartFileNames::partNameTaskID(name); id && taskIDs_.contains(std::string(*id))) return true;
    const std::string folder = standard.parent_path().filename().string();
    if (auto id = PartFileNames::mediaWorkFolderTaskID(folder); id && taskIDs_.contains(std::string(*id))) return true;
    return false;
}

bool OrphanPartProtection::ownerKeeps(const std::optional<fs::path>& owner, std::string_view taskID) const {
    return owner && ownerCheck_ && ownerCheck_(*owner, taskID);
}

bool OrphanPartCleaner::isManagedTemporaryFile(const fs::path& file) {
    const std::string name = file.filename().string();
    if (PartFileNames::partNameTaskID(name)) return true;
    if (!isInMediaWorkFolder(file)) return false;
    return name == PartFileNames::mediaSourceVersionName || PartFileNames::isMediaToolTemporaryName(name);
}

std::vector<OrphanPartItem> OrphanPartCleaner::scan(const std::vector<fs::path>& directories,
                                                    const OrphanPartProtection& protection) {
    ScanWalk scan{protection, {}, {}, {}};
    for (const auto& folder : directories) scan.walkScanned(folder);
    std::vector<OrphanPartItem> found = std::move(scan.found);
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
        if (!item.origin || !isManagedTemporaryFile(item.fileURL) || protection.protects(item.fileURL)) continue;
        if (!removeFoundFile(item, *item.origin, protection)) continue;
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

void OrphanPartCleaner::dropProtected(std::vector<OrphanPartItem>& items, const OrphanPartProtection& protection) {
    std::erase_if(items, [&](const OrphanPartItem& item) { return protection.protects(item.fileURL); });
}

}  // namespace fetchwell
