/*
 * Opens or creates the lock file and tries once, without waiting, to lock it; only when both steps
 * work does the caller get an owner for the descriptor.
 */
#include "app/handover/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>

#include "app/handover/InstanceFolder.h"

namespace fs = std::filesystem;

namespace fetchwell {

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const fs::path& lockFile, std::string* error) {
    zanth::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (error) *error = describeErrno("cannot open " + lockFile.string(), errno);
        return nullptr;
    }
    if (const int failure = flockExclusiveNow(fd.get()); failure != 0) {
        // A lock held elsewhere leaves `error` untouched, which lets the caller tell busy from
        // broken.
        if (failure != EWOULDBLOCK && error) *error = describeErrno("cannot lock " + lockFile.string(), failure);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
}

InstanceLock::~InstanceLock() = default;

}  // namespace fetchwell
