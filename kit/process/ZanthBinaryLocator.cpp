#include "kit/process/ZanthBinaryLocator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace zanth {

namespace {

// Homebrew on Linux installs into the first of these.
constexpr std::array<const char*, 4> fixedFolders{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin",
                                                  "/bin"};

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

// Our own folders (the bundle's, the caller's) may once have been left open to others: a program
// there runs only while it and its folder are the user's (or root's) and no one else's to change.
bool isOwnExecutableFile(const std::filesystem::path& path) {
    return isExecutableFile(path) && isKeptByTheUser(path) && isKeptByTheUser(path.parent_path());
}

}  // namespace

std::optional<std::filesystem::path> ZanthBinaryLocator::locate(
    const std::string& name, const ZanthBundle& bundle, const std::vector<std::string>& extraSearchDirectories) {
    std::vector<std::filesystem::path> own;
    if (bundle.resourcesDirectory) {
        own.push_back(*bundle.resourcesDirectory / "bin" / name);
        own.push_back(*bundle.resourcesDirectory / name);
    }
    for (const auto& folder : extraSearchDirectories) own.push_back(std::filesystem::path(folder) / name);
    for (const auto& candidate : own) {
        if (isOwnExecutableFile(candidate)) return candidate;
    }

    // The system's folders and the user's PATH are theirs to choose.
    std::vector<std::filesystem::path> candidates;
    for (const char* folder : fixedFolders) candidates.push_back(std::filesystem::path(folder) / name);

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
