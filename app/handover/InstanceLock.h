#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "kit/platform/UniqueFd.h"

namespace fetchwell {

// An exclusive lock (flock) on the lock file; the holder is the running instance. Released when
// destroyed or when the process ends, however it ends.
class InstanceLock {
public:
    // None when another process holds it; `error` is set only when the file could not be opened.
    static std::unique_ptr<InstanceLock> tryAcquire(const std::filesystem::path& lockFile,
                                                    std::string* error = nullptr);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(zanth::UniqueFd lockFd) : fd_(std::move(lockFd)) {}
    zanth::UniqueFd fd_;  // the lock is held while it is open
};

}  // namespace fetchwell
