#include "core/http/ParallelRandomAccessFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/model/DownloadError.h"
#include "core/model/PartFileHold.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {
namespace {

// The file is named, so that a failure tells where the disk refused: the folder may be one of
// several the user chose, or no longer writable since the run began.
DownloadError systemWriteError(const std::filesystem::path& file, int error) {
    return DownloadError::diskWriteFailed(file.string() + ": " + std::strerror(error));
}

constexpr mode_t kPartFileCreateMode = 0644;

// The process's umask, read without setting it (umask(2) would change it for every thread a
// moment); 022 where the kernel does not tell it.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        try {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        } catch (const std::exception&) {
            break;
        }
    }
    return 022;
}

std::atomic<int (*)(int, off_t)> partFileLengthCall{nullptr};

int setPartFileLength(int fd, off_t length) {
    const auto call = partFileLengthCall.load();
    return call != nullptr ? call(fd, length) : ::ftruncate(fd, length);
}

// A file system that cannot set a file's length past its end but can write there.
bool refusesExtendingBySize(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

bool isPlainFileOfOurs(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::getuid();
}

}  // namespace

ParallelRandomAccessFile::ParallelRandomAccessFile(const std::filesystem::path& path,
                                                   std::optional<std::int64_t> preallocateBytes)
    : path_(path) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // A link, a device or a second name of someone's file planted at the part's name is never
    // written through.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kPartFileCreateMode);
    if (fd_ < 0) {
        const int error = errno;
        // No new file may be made there: the folder's fault, told so that another one is chosen.
        struct stat there {};
        if ((error == EACCES || error == EPERM || error == EROFS) && path.has_parent_path() &&
            ::lstat(path.c_str(), &there) != 0 && errno == ENOENT) {
            throw DownloadError::folderUnusable(path.parent_path().string(), error);
        }
        throw systemWriteError(path_, error);
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !isPlainFileOfOurs(info)) {
        ::close(fd_);
        fd_ = -1;
        isClosed_ = true;
        throw DownloadError::diskWriteFailed("the part file is not a plain file of ours: " + path.string());
    }
    device_ = static_cast<std::uint64_t>(info.st_dev);
    inode_ = static_cast<std::uint64_t>(info.st_ino);
    // While this run has it open, no one takes it for a leftover.
    (void)PartFileHold::hold(fd_);
    if (preallocateBytes && *preallocateBytes > 0) {
        if (info.st_size < *preallocateBytes) {
            // FAT through FUSE refuses to extend a file by its length (EPERM) but takes a write
            // past its end: its last byte is written instead, so the lanes write inside the file
            // (that driver mixes up writes that extend a file at several places at once). A real
            // refusal (a full disk, a file too large for the volume) still ends the run here.
            const off_t length = static_cast<off_t>(*preallocateBytes);
            if (setPartFileLength(fd_, length) != 0 &&
                (!refusesExtendingBySize(errno) || ::pwrite(fd_, "", 1, length - 1) != 1)) {
                const int error = errno;
                ::close(fd_);
                fd_ = -1;
                isClosed_ = true;  // the destructor must not close a number someone else now holds
                throw systemWriteError(path_, error);
            }
        }
    }
}

ParallelRandomAccessFile::~ParallelRandomAccessFile() { close(); }

bool ParallelRandomAccessFile::isStillAt(const std::filesystem::path& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == device_ &&
           static_cast<std::uint64_t>(info.st_ino) == inode_;
}

mode_t ParallelRandomAccessFile::placedFileMode() { return kPartFileCreateMode & ~currentUmask(); }

bool ParallelRandomAccessFile::isOpenedBy(int fd) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == device_ &&
           static_cast<std::uint64_t>(info.st_ino) == inode_;
}

bool ParallelRandomAccessFile::isPlainFileOfOursOrNothing(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return isPlainFileOfOurs(info);
}

void ParallelRandomAccessFile::write(const void* bytes, std::size_t size, std::int64_t offset) {
    const auto* data = static_cast<const char*>(bytes);
    std::size_t written = 0;
    while (written < size) {
        const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(written);
        const ssize_t n = calls_.pwrite ? calls_.pwrite(fd_, data + written, size - written, at)
                                        : ::pwrite(fd_, data + written, size - written, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemWriteError(path_, errno);
        }
        // A zero-byte write of a non-empty buffer would repeat for ever.
        if (n == 0) throw systemWriteError(path_, ENOSPC);
        written += static_cast<std::size_t>(n);
    }
}

void ParallelRandomAccessFile::trimTo(std::int64_t length) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw systemWriteError(path_, errno);
    if (info.st_size <= length) return;
    if (setPartFileLength(fd_, static_cast<off_t>(length)) != 0) throw systemWriteError(path_, errno);
    reopenAfterCutting();
}

void ParallelRandomAccessFile::emptyFile() {
    if (setPartFileLength(fd_, 0) != 0) throw systemWriteError(path_, errno);
    reopenAfterCutting();
}

void ParallelRandomAccessFile::reopenAfterCutting() {
    zanth::UniqueFd fresh(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fresh || !isOpenedBy(fresh.get())) return;
    (void)PartFileHold::hold(fresh.get());
    std::lock_guard guard(closeLock_);
    if (isClosed_) return;
    // Not the file's close: nothing written through it is kept, and the file stays open.
    ::close(std::exchange(fd_, fresh.release()));
}

bool ParallelRandomAccessFile::syncData() {
    std::lock_guard guard(closeLock_);
    if (isClosed_) return closeSynced_;
    if (durabilityError_ != 0) return false;
    if ((calls_.fdatasync ? calls_.fdatasync(fd_) : ::fdatasync(fd_)) == 0) return true;
    durabilityError_ = errno;
    return false;
}

void ParallelRandomAccessFile::startWriteback() {
    std::lock_guard guard(closeLock_);
    if (isClosed_) return;
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void ParallelRandomAccessFile::close() {
    std::lock_guard guard(closeLock_);
    if (isClosed_) return;
    isClosed_ = true;
    const bool synced = (calls_.fsync ? calls_.fsync(fd_) : ::fsync(fd_)) == 0;
    if (!synced && durabilityError_ == 0) durabilityError_ = errno;
    // The descriptor is gone whatever close answers (EINTR included): it is never closed twice.
    const bool closed = (calls_.close ? calls_.close(fd_) : ::close(fd_)) == 0;
    if (!closed && durabilityError_ == 0) durabilityError_ = errno;
    fd_ = -1;
    closeSynced_ = durabilityError_ == 0;
}

void ParallelRandomAccessFile::closeDurably() {
    close();
    std::lock_guard guard(closeLock_);
    if (durabilityError_ != 0) throw systemWriteError(path_, durabilityError_);
}

void ParallelRandomAccessFile::setLengthCallForTesting(int (*call)(int, off_t)) { partFileLengthCall = call; }

void ParallelRandomAccessFile::setDurabilityCalls(DurabilityCalls calls) {
    std::lock_guard guard(closeLock_);
    calls_ = std::move(calls);
}

}  // namespace fetchwell
