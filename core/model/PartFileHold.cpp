#include "core/model/PartFileHold.h"

#include <fcntl.h>

#include <cerrno>

#include "kit/platform/UniqueFd.h"

namespace fetchwell::PartFileHold {

namespace {

struct flock wholeFileLock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

bool hold(int fd) {
    // Shared: the run's writer and the task's keeper may both hold one file.
    struct flock lock = wholeFileLock(F_RDLCK);
    return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool isHeld(int fd) {
    // Asking about an exclusive lock answers with any lock another open holds.
    struct flock lock = wholeFileLock(F_WRLCK);
    if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

bool isHeldAt(int folderFd, const std::string& name) {
    const zanth::UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno != ENOENT;
    return isHeld(fd.get());
}

}  // namespace fetchwell::PartFileHold
