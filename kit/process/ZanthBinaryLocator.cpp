#include "kit/process/ZanthBinaryLocator.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <vector>

namespace zanth {

namespace {

constexpr std::array<const char*, 3> systemFolders{"/usr/local/bin", "/usr/bin", "/bin"};

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool isTheUsersOrRoots(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

// Owned by the user or root, and no one else may change it; where `path` itself is a link, only
// one the user or root made counts (another's could be turned elsewhere between this look and the
// start). Folders further up are not looked at.
bool isKeptByTheUser(const std::filesystem::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || (S_ISLNK(entry.st_mode) && !isTheUsersOrRoots(entry))) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && isTheUsersOrRoots(info) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A group only the user is in: their primary group, no one else's primary group, and no entry of
// that number (there may be several) lists anyone else. The whole user and group databases are
// read, as the kernel grants the group's rights to all of them.
bool isTheUsersPrivateGroup(gid_t group) {
    if (group != ::getegid()) return false;
    std::vector<char> buffer(65536);
    passwd self{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &self, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    const std::string name = self.pw_name;
    bool alone = true;
    ::setpwent();
    passwd user{};
    while (alone && ::getpwent_r(&user, buffer.data(), buffer.size(), &found) == 0 && found) {
        alone = user.pw_gid != group || user.pw_uid == ::geteuid();
    }
    ::endpwent();
    ::setgrent();
    ::group entry{};
    ::group* entryFound = nullptr;
    while (alone && ::getgrent_r(&entry, buffer.data(), buffer.size(), &entryFound) == 0 && entryFound) {
        if (entry.gr_gid != group) continue;
        for (char** member = entry.gr_mem; alone && member && *member; ++member) alone = name == *member;
    }
    ::endgrent();
    return alone;
}

// An access list names users or groups beyond the three the mode shows.
bool hasAccessList(const std::filesystem::path& folder) {
    return ::getxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// A folder on the way to ours, where no one but the user and root may replace an entry: theirs,
// and closed to everyone else unless only an entry's owner may rename it there (the sticky bit, as
// on /tmp). Its group may write only where that group is the user's alone (a private group, as
// with a umask of 002) and no access list lets anyone else in.
bool isFolderOnTheWayKept(const std::filesystem::path& folder, const struct stat& info) {
    if (!S_ISDIR(info.st_mode) || !isTheUsersOrRoots(info)) return false;
    if ((info.st_mode & S_ISVTX) != 0) return true;
    if ((info.st_mode & S_IWOTH) != 0) return false;
    return (info.st_mode & S_IWGRP) == 0 || (isTheUsersPrivateGroup(info.st_gid) && !hasAccessList(folder));
}

// Whether no one but the user and root can change what `path` names: every folder from "/" down
// to it and every link on the way (read name by name, at most 40) is kept as above; `path` is a
// folder, or with `toFile` a file (of a link, the file it leads to). A program checked in such a
// folder is still the one started by its path.
bool isTheWayKept(const std::filesystem::path& path, bool toFile = false) {
    if (!path.is_absolute()) return false;
    std::deque<std::string> rest;
    for (const auto& piece : path.relative_path()) rest.push_back(piece.string());
    std::filesystem::path current = "/";
    struct stat info {};
    if (::lstat("/", &info) != 0 || !isFolderOnTheWayKept("/", info)) return false;
    int linksLeft = 40;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            current = current.parent_path();
            continue;
        }
        const std::filesystem::path next = current / name;
        if (::lstat(next.c_str(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            if (!isTheUsersOrRoots(info) || --linksLeft < 0) return false;
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = ::readlink(next.c_str(), target.data(), target.size() - 1);
            if (length <= 0) return false;
            const std::filesystem::path leadsTo(std::string(target.data(), static_cast<std::size_t>(length)));
            std::vector<std::string> pieces;
            for (const auto& piece : leadsTo.relative_path()) pieces.push_back(piece.string());
            rest.insert(rest.begin(), pieces.begin(), pieces.end());
            if (leadsTo.is_absolute()) current = "/";
            continue;
        }
        if (toFile && rest.empty()) return S_ISREG(info.st_mode);
        if (!isFolderOnTheWayKept(next, info)) return false;
        current = next;
    }
    return !toFile;
}

}  // namespace

bool ZanthBinaryLocator::isKeptFolder(const std::filesystem::path& folder) {
    if (!isKeptByTheUser(folder) || !isTheWayKept(folder)) return false;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return false;
    bool kept = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path held = folder / entry->d_name;
        // A link of the user's leads on: where it leads must be as closed as the folder.
        struct stat info {};
        if (!isKeptByTheUser(held) || ::lstat(held.c_str(), &info) != 0 ||
            (S_ISLNK(info.st_mode) && !isTheWayKept(held, true))) {
            kept = false;
            break;
        }
    }
    ::closedir(listing);
    return kept;
}

std::optional<std::filesystem::path> ZanthBinaryLocator::locate(const std::string& name, const ZanthBundle& bundle,
                                                                const std::vector<std::string>& extraSearchDirectories,
                                                                const std::filesystem::path& homebrewFolder) {
    // Our own folders (the bundle's, the caller's) may once have been left open to others, or sit
    // below a folder others may write in, where the whole folder could be swapped while it is
    // used; Homebrew's belongs to whoever installed it. A program there runs only while its
    // folder, everything in it (a tool reads its settings and runs its helpers from there) and the
    // way to it are the user's (or root's) and no one else's to change.
    std::vector<std::filesystem::path> own;
    if (bundle.resourcesDirectory) {
        own.push_back(*bundle.resourcesDirectory / "bin" / name);
        own.push_back(*bundle.resourcesDirectory / name);
    }
    for (const auto& folder : extraSearchDirectories) own.push_back(std::filesystem::path(folder) / name);
    own.push_back(homebrewFolder / name);
    for (const auto& candidate : own) {
        if (isExecutableFile(candidate) && isKeptFolder(candidate.parent_path())) return candidate;
    }

    // The system's folders and the user's PATH are theirs to choose.
    std::vector<std::filesystem::path> candidates;
    for (const char* folder : systemFolders) candidates.push_back(std::filesystem::path(folder) / name);

    // Empty and relative PATH entries would resolve against whatever the working folder happens
    // to be; they are left out.
    if (const char* pathVariable = std::getenv("PATH")) {
        std::string_view rest(pathVariable);
        while (true) {
            std::size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') candidates.push_back(std::filesystem::path(entry) / name);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }

    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace zanth
