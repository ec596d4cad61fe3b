#include "core/media/LiveProcessSignalHandle.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace fetchwell {

namespace {

// One SIGINT for every process of the child's group, as a terminal's interrupt key sends it.
// The child is unreaped while attached, so neither its pid nor its group id can have been
// given to another process. A child that left its group is reached through its pidfd alone.
bool sendInterrupt(const zanth::ZanthProcessCancellation::AttachedProcess& process) {
    if (process.pid < 1) return false;
    bool delivered = false;
    if (process.processGroup > 0) {
        delivered = ::kill(-process.processGroup, SIGINT) == 0;
        if (::getpgid(process.pid) == process.processGroup) return delivered;
    }
    if (process.pidfd >= 0) {
        return ::syscall(SYS_pidfd_send_signal, process.pidfd, SIGINT, nullptr, 0) == 0 || delivered;
    }
    return ::kill(process.pid, SIGINT) == 0 || delivered;
}

}  // namespace

void LiveProcessSignalHandle::attach(const zanth::ZanthProcessCancellation::AttachedProcess& process) {
    std::lock_guard guard(lock_);
    process_ = process;
    // A stop asked for before the launch is delivered now.
    if (gracefulStopRequested_) sendInterrupt(process);
}

void LiveProcessSignalHandle::detach() {
    std::lock_guard guard(lock_);
    process_.reset();
}

bool LiveProcessSignalHandle::requestGracefulStop() {
    std::lock_guard guard(lock_);
    gracefulStopRequested_ = true;
    return process_ && sendInterrupt(*process_);
}

bool LiveProcessSignalHandle::wasGracefulStopRequested() const {
    std::lock_guard guard(lock_);
    return gracefulStopRequested_;
}

std::optional<pid_t> LiveProcessSignalHandle::processID() const {
    std::lock_guard guard(lock_);
    if (!process_) return std::nullopt;
    return process_->pid;
}

}  // namespace fetchwell
