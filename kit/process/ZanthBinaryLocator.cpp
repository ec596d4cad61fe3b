#include "kit/process/ZanthBinaryLocator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kit/platform/FolderWalk.h"

namespace zanth {

namespace {

constexpr std::array<const char*, 3> systemFolders{"/usr/local/bin", "/usr/bin", "/bin"};

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Owned by the user or root, and no one else may change it; where `path` itself is a link, only
// one the user or root made counts (another's could be turned elsewhere between this look and the
// start). Folders further up are not looked at.
bool isKeptByTheUser(const std::filesystem::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || (S_ISLNK(entry.st_mode) && !isUsersOrRoots(entry.st_uid))) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && isUsersOrRoots(info.st_uid) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder on the way to ours, where no one but the user and root may replace an entry: theirs,
// and closed to everyone else unless only an entry's owner may rename it there (the sticky bit, as
// on /tmp). A folder its group may write counts as open even where the group looks like the
// user's alone: the user and group lists do not show who holds the group (a process started while
// someone else was a member keeps it), and an access list's grants show as the group's.
bool isFolderOnTheWayKept(const struct stat& info) {
    if (!S_ISDIR(info.st_mode) || !isUsersOrRoots(info.st_uid)) return false;
    return (info.st_mode & S_ISVTX) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether no one but the user and root can change what `path` names: every folder from "/" down
// to it and every link on the way (read name by name, at most 40) is kept as above; `path` is a
// folder, or with `toFile` a file (of a link, the file it leads to). A program checked in such a
// folder is still the one started by its path.
bool isTheWayKept(const std::filesystem::path& path, bool toFile = false) {
    if (!path.is_absolute()) return false;
    FolderWalk walk({.followsLink = isUsersOrRoots, .keepsFolder = isFolderOnTheWayKept});
    const FolderWalk::Stop stop = walk.walk(path);
    if (!toFile) return stop == FolderWalk::Stop::none;
    return stop == FolderWalk::Stop::notFolder && walk.stoppedAtTheEnd() && S_ISREG(walk.stoppedAt().st_mode);
}

// The interpreter a script names on its first line ("#!") runs it: it must be as closed as the
// script's folder. "/usr/bin/env name" finds the name on the PATH the program is given.
bool isInterpreterKept(const std::filesystem::path& program) {
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[256];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got < 2 || head[0] != '#' || head[1] != '!') return got >= 0;
    std::string_view line(head + 2, static_cast<std::size_t>(got) - 2);
    const std::size_t end = line.find('\n');
    if (end == std::string_view::npos) return false;
    line = line.substr(0, end);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    const std::filesystem::path interpreter(std::string(line.substr(0, line.find_first_of(" \t"))));
    return isKeptByTheUser(interpreter) && isTheWayKept(interpreter, true);
}

// Everything below `folder` (already kept) is the user's or root's and closed to others, links
// included as far as they lead; at most `entriesLeft` entries are looked at, more count as not kept.
bool isEverythingBelowKept(const std::filesystem::path& folder, int depth, int& entriesLeft) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return false;
    bool kept = true;
    while (kept) {
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path held = folder / entry->d_name;
        struct stat info {};
        kept = --entriesLeft >= 0 && isKeptByTheUser(held) && ::lstat(held.c_str(), &info) == 0;
        if (!kept) break;
        if (S_ISDIR(info.st_mode)) {
            kept = depth < 16 && isEverythingBelowKept(held, depth + 1, entriesLeft);
            continue;
        }
        // A link of the user's leads on: where it leads must be as closed as the folder; so must
        // the interpreter of a script that may be run.
        kept = (!S_ISLNK(info.st_mode) || isTheWayKept(held, true)) &&
               (::access(held.c_str(), X_OK) != 0 || isInterpreterKept(held));
    }
    ::closedir(listing);
    return kept;
}

}  // namespace

bool ZanthBinaryLocator::isKeptFolder(const std::filesystem::path& folder) {
    int entriesLeft = 10000;
    return isKeptByTheUser(folder) && isTheWayKept(folder) && isEverythingBelowKept(folder, 0, entriesLeft);
}

std::optional<std::filesystem::path> ZanthBinaryLocator::locate(const std::string& name, const ZanthBundle& bundle,
                                                                const std::vector<std::string>& extraSearchDirectories,
                                                                const std::filesystem::path& homebrewFolder) {
    // Our own folders (the bundle's, the caller's) may once have been left open to others, or sit
    // below a folder others may write in, where the whole folder could be swapped while it is
    // used; Homebrew's belongs to whoever installed it. A program there runs only while its
    // folder, everything in it (a tool reads its settings, plugins and helpers from there), the
    // way to it and the interpreter a script names are the user's (or root's) and no one else's
    // to change.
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
