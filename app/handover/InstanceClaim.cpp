/*
 * Decides whether this process becomes the running instance or hands its message to the one that
 * already is. Each round tries the lock first and forwards over the socket only when that fails
 * without an error, so a start that meets a quitting instance can take its place in a later round.
 */
#include "app/handover/InstanceClaim.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/handover/InstanceFolder.h"
#include "app/handover/InstanceHandOver.h"

namespace fs = std::filesystem;

namespace fetchwell {

InstanceClaim claimInstance(const fs::path& folder, const InstanceMessage& message, std::chrono::milliseconds patience,
                            const std::function<bool()>& interrupted) {
    using ClaimClock = std::chrono::steady_clock;
    const auto deadline = ClaimClock::now() + patience;
    const fs::path lockFile = folder / std::string(instanceLockName);
    const fs::path socketPath = folder / std::string(instanceSocketName);
    InstanceClaim claim;
    std::string lastError;
    for (;;) {
        std::string lockError;
        if (auto lock = InstanceLock::tryAcquire(lockFile, &lockError)) {
            claim.lock = std::move(lock);
            return claim;
        }
        // An error text ends the claim at once; without one the lock counts as held elsewhere.
        if (!lockError.empty()) {
            claim.error = lockError;
            return claim;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ClaimClock::now());
        // Bounds connecting and sending, not the wait for the reply: 12000 ms left gives 5000, and
        // a deadline already passed still gives 1.
        const auto attempt = std::min(left, std::chrono::milliseconds(5000));
        switch (forwardToRunningInstance(socketPath, message, std::max(attempt, std::chrono::milliseconds(1)),
                                         &lastError, instanceReplyLimit, interrupted)) {
            case ForwardOutcome::delivered: claim.forwarded = true; return claim;
            case ForwardOutcome::refused:
            case ForwardOutcome::unconfirmed:
            case ForwardOutcome::withdrawn: claim.error = lastError; return claim;
            // Tried again because the instance has not acted on the message, so a resend adds
            // nothing twice.
            case ForwardOutcome::noInstance: break;
        }
        if (ClaimClock::now() >= deadline || (interrupted && interrupted())) {
            claim.error =
                "Fetchwell is running but does not answer (" + lastError + ")" + nothingAddedNote(message, lastError);
            return claim;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace fetchwell
