#include "app/handover/InstanceFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kit/platform/FileIO.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/XdgDirectories.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

bool isPrivateStat(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string notPrivateError(const fs::path& folder) {
    return folder.string() + " is not a folder of this user closed to everyone else (mode 0700); remove it or fix it";
}

}  // namespace

std::string describeErrno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// 0, or the errno of a failed non-blocking exclusive flock.
int flockExclusiveNow(int fd) {
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    return rc == 0 ? 0 : errno;
}

bool isPrivateFolderOfOurs(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return isPrivateStat(info);
}

PrivateFolder ensurePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {std::nullopt, describeErrno("cannot create " + folder.string(), errno)};
    }
    // Checked through the opened folder, so a swap after the check changes nothing we use.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, notPrivateError(folder)};
    zanth::UniqueFd guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !isPrivateStat(info)) return {std::nullopt, notPrivateError(folder)};
    return {folder, {}};
}

PrivateFolder instanceFolder() {
    if (auto runtime = zanth::xdg::runtimeDir(); runtime && isPrivateFolderOfOurs(*runtime)) {
        return ensurePrivateFolder(*runtime / "fetchwell");
    }
    // Without a runtime folder (cron, su, some ssh sessions): a name in the shared temporary
    // folder could be taken first by any other user, the cache folder only by this one.
    const fs::path own = zanth::xdg::cacheHome() / "Fetchwell" / "instance";
    if ((own / std::string(instanceSocketName)).string().size() < sizeof(sockaddr_un::sun_path)) {
        try {
            zanth::createPrivateDirectories(own.parent_path());
        } catch (const std::exception& error) {
            return {std::nullopt, error.what()};
        }
        return ensurePrivateFolder(own);
    }
    fs::path temporary = "/tmp";
    if (const char* value = std::getenv("TMPDIR"); value && value[0] == '/') temporary = value;
    const std::string name = "fetchwell-" + std::to_string(::getuid());
    const fs::path usualPath = temporary / name;
    if (PrivateFolder usual = ensurePrivateFolder(usualPath); usual.path) return usual;
    // Another user put something at that name first. A name of our own, made by mkdir (which
    // never takes over what is there) and written down in the user's own cache folder: every
    // later start looks here in the same order and finds it.
    const fs::path record = own.parent_path() / "instance-folder";
    try {
        zanth::createPrivateDirectories(own.parent_path());
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
    if (zanth::UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); fd) {
        struct stat info {};
        char buffer[512];
        const ssize_t n = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                                  (info.st_mode & (S_IWGRP | S_IWOTH)) == 0
                              ? ::read(fd.get(), buffer, sizeof buffer)
                              : -1;
        const fs::path recorded = n > 0 ? fs::path(std::string(buffer, static_cast<std::size_t>(n))) : fs::path();
        // Made again where a cleaner of old files took it, unless someone else took the name since.
        if (recorded.parent_path() == usualPath.parent_path() && recorded.filename().string().starts_with(name + "-")) {
            if (PrivateFolder found = ensurePrivateFolder(recorded); found.path) return found;
        }
    }
    std::string pattern = usualPath.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {std::nullopt, describeErrno("cannot create a folder in " + temporary.string(), errno)};
    }
    const fs::path made(pattern);
    try {
        zanth::writeFileAtomically(record, made.string(), 0600);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(made, ignored);
        return {std::nullopt, error.what()};
    }
    return ensurePrivateFolder(made);
}

}  // namespace fetchwell
