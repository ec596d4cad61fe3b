#include "core/http/FilePlacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/model/DownloadError.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell::FilePlacement {
namespace {

[[noreturn]] void throwFileError(int error, const char* what, const fs::path& a, const fs::path& b) {
    throw fs::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

fs::path parentOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

NameCalls& nameCalls() {
    static NameCalls calls;
    return calls;
}

int callRenameNoReplace(const char* from, const char* to) {
    if (nameCalls().renameNoReplace) return nameCalls().renameNoReplace(from, to);
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int callLink(const char* from, const char* to) {
    if (nameCalls().link) return nameCalls().link(from, to);
    return ::link(from, to);
}

int callRenameOverReserved(const char* from, const char* to) {
    if (nameCalls().rename) return nameCalls().rename(from, to);
    return ::rename(from, to);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file system with neither (a FAT disk through a user-space driver): the name is first taken
// by an empty file of our own, which fails on a taken name, and the file is then renamed over
// that empty file only. A kill in between leaves the empty file; start-up recovery knows it.
int renameOverReservedName(const fs::path& from, const fs::path& to) {
    zanth::UniqueFd reserved(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!reserved) return errno;
    struct stat ours {};
    if (::fstat(reserved.get(), &ours) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    reserved.reset();
    // Still the empty file we made: anything else that took the name in between stays.
    struct stat named {};
    if (::lstat(to.c_str(), &named) != 0 || !sameFile(named, ours)) return EEXIST;
    struct stat moving {};
    const bool dated = ::lstat(from.c_str(), &moving) == 0;
    if (callRenameOverReserved(from.c_str(), to.c_str()) == 0) {
        // The placed file is known by its size and time (PlacedFileStamp): a rename that dated it
        // anew is undone. A kill in between leaves it with the new time.
        struct stat placed {};
        if (dated && ::lstat(to.c_str(), &placed) == 0 &&
            (placed.st_mtim.tv_sec != moving.st_mtim.tv_sec || placed.st_mtim.tv_nsec != moving.st_mtim.tv_nsec)) {
            const struct timespec times[2] = {moving.st_atim, moving.st_mtim};
            ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return 0;
    }
    const int error = errno;
    if (::lstat(to.c_str(), &named) == 0 && sameFile(named, ours) && named.st_size == 0) ::unlink(to.c_str());
    return error;
}

// renameat2 with RENAME_NOREPLACE; 0 or an errno value.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (callRenameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // A file system without RENAME_NOREPLACE: a hard link fails on a taken name just the same.
    if (callLink(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return error;
    return renameOverReservedName(from, to);
}

constexpr std::string_view kCopyInfix = ".copy-";
constexpr std::size_t kCopySuffixLength = 6;  // mkostemp's "XXXXXX"

// The hidden copy's name pattern for a destination: "." + its name + ".copy-XXXXXX".
std::string copyNamePrefix(const fs::path& destination) {
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string prefix = ".";
    prefix += destination.filename().string();
    prefix += kCopyInfix;
    return prefix;
}

// A copy on its way into place, held (an exclusive flock on its descriptor) until it is renamed
// or removed, so a sweep of abandoned copies never takes one a live move is writing.
struct HeldCopy {
    fs::path path;
    zanth::UniqueFd fd;
};

// Copies `source` into a fresh hidden file in `destination`'s folder and flushes it.
HeldCopy copyBeside(const fs::path& source, const fs::path& destination) {
    zanth::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwFileError(errno, "open", source, destination);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throwFileError(errno, "stat", source, destination);

    std::string hiddenName = copyNamePrefix(destination);
    hiddenName += "XXXXXX";
    std::string pattern = (parentOf(destination) / hiddenName).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    zanth::UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
    if (!out) throwFileError(errno, "create", fs::path(pattern), destination);
    fs::path temp(name.data());
    try {
        if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0) throw DownloadError::diskWriteFailed(std::strerror(errno));
        ::fchmod(out.get(), st.st_mode & 0777);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw DownloadError::diskWriteFailed(std::strerror(errno));
            }
            if (n == 0) break;
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(n)) {
                ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    throw DownloadError::diskWriteFailed(std::strerror(errno));
                }
                done += static_cast<std::size_t>(w);
            }
        }
        // The copy keeps the source's times, so the placed file is known by the stamp the move
        // was recorded with (PlacedFileStamp).
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        if (::fsync(out.get()) != 0) throw DownloadError::diskWriteFailed(std::strerror(errno));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    return HeldCopy{temp, std::move(out)};
}

void finishCrossVolume(const fs::path& source, const fs::path& destination) {
    zanth::fsyncDirectory(parentOf(destination));
    ::unlink(source.c_str());  // the file is safely in place; a leftover copy is only wasted space
    zanth::fsyncDirectory(parentOf(source));
}

}  // namespace

void setNameCallsForTesting(NameCalls calls) { nameCalls() = calls; }

void moveWithoutReplacing(const fs::path& source, const fs::path& destination) {
    int error = renameNoReplace(source, destination);
    if (error == 0) {
        zanth::fsyncDirectory(parentOf(destination));
        if (parentOf(source) != parentOf(destination)) zanth::fsyncDirectory(parentOf(source));
        return;
    }
    if (error != EXDEV) throwFileError(error, "move", source, destination);

    const HeldCopy copy = copyBeside(source, destination);
    error = renameNoReplace(copy.path, destination);
    if (error != 0) {
        ::unlink(copy.path.c_str());
        throwFileError(error, "move", source, destination);
    }
    finishCrossVolume(source, destination);
}

void moveReplacing(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throwFileError(EISDIR, "replace", source, destination);
    }
    if (::rename(source.c_str(), destination.c_str()) == 0) {
        zanth::fsyncDirectory(parentOf(destination));
        if (parentOf(source) != parentOf(destination)) zanth::fsyncDirectory(parentOf(source));
        return;
    }
    int error = errno;
    if (error != EXDEV) throwFileError(error, "move", source, destination);

    const HeldCopy copy = copyBeside(source, destination);
    if (::rename(copy.path.c_str(), destination.c_str()) != 0) {
        error = errno;
        ::unlink(copy.path.c_str());
        throwFileError(error, "move", source, destination);
    }
    finishCrossVolume(source, destination);
}

int removeAbandonedCopies(const fs::path& destination) {
    const std::string prefix = copyNamePrefix(destination);
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(parentOf(destination), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (name.size() != prefix.size() + kCopySuffixLength || !name.starts_with(prefix)) continue;
        const std::string_view suffix = std::string_view(name).substr(prefix.size());
        if (!std::all_of(suffix.begin(), suffix.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        // Never through a link, never a folder or anything but a plain file.
        zanth::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        // One a live move writes, here or in another process.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Another user's: never a copy of ours. A copy's time tells nothing (it takes the source's
        // once written, and the clock may have been set back since).
        if (held.st_uid != ::getuid()) continue;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace fetchwell::FilePlacement
