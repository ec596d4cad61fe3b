#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

// The handle through which a running live recording is asked to stop gracefully (SIGINT), so the
// media tool finishes its output file. One handle serves one run: the stop flag is never cleared.
//
// The runner attaches the child while it is unreaped (pid, pidfd and process group, exactly as
// the kit's cancellation token gets it) and detaches it before reaping, so a signal sent under
// the handle's lock can never reach a recycled pid. SIGINT goes to the whole process group, so
// the converter the tool started stops with it.
class LiveProcessSignalHandle {
public:
    LiveProcessSignalHandle() = default;
    LiveProcessSignalHandle(const LiveProcessSignalHandle&) = delete;
    LiveProcessSignalHandle& operator=(const LiveProcessSignalHandle&) = delete;

    // Remembers the running child; when a stop was already asked for, sends SIGINT at once.
    void attach(const zanth::ZanthProcessCancellation::AttachedProcess& process);
    // Forgets the child. Must happen before the child is reaped. The stop flag stays as it is.
    void detach();

    // Sets the stop flag and, when a child is attached, sends it SIGINT. True only when the
    // signal was delivered.
    bool requestGracefulStop();

    bool wasGracefulStopRequested() const;
    // The attached child's pid, while one is attached.
    std::optional<pid_t> processID() const;

private:
    mutable std::mutex lock_;
    std::optional<zanth::ZanthProcessCancellation::AttachedProcess> process_;
    bool gracefulStopRequested_ = false;
};

}  // namespace fetchwell
