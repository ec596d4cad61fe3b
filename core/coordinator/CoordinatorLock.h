#pragma once

#include <cstdio>
#include <exception>
#include <mutex>

namespace fetchwell {

class DownloadCoordinator;

// The coordinator's mutex. A type of its own, which only the coordinator can make, so that a
// lock on it is a lock on the coordinator's state and a lock on any other mutex proves nothing.
class CoordinatorMutex {
public:
    CoordinatorMutex(const CoordinatorMutex&) = delete;
    CoordinatorMutex& operator=(const CoordinatorMutex&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    friend class DownloadCoordinator;
    CoordinatorMutex() = default;

    std::mutex mutex_;
};

// Says on standard error how the coordinator's state was reached unguarded, and ends the program.
[[noreturn]] inline void endUnguardedReach(const char* how) noexcept {
    std::fprintf(stderr, "Fetchwell: the coordinator's state was reached with %s\n", how);
    std::terminate();
}

// Proof that the coordinator's mutex is held. Every function that reads or changes the
// coordinator's guarded state takes one. One can only be made from a lock on the coordinator's
// own mutex, so a call made without such a lock does not compile, and a lock that does not hold
// the mutex (unlocked, deferred, moved from) ends the program in every build rather than let
// the call go on unguarded. It is passed on by value and never kept past the call it was given to.
class CoordinatorLockHeld {
public:
    using Lock = std::unique_lock<CoordinatorMutex>;

    // Implicit: a caller hands its lock itself.
    CoordinatorLockHeld(const Lock& lock) noexcept : lock_(&lock) {  // NOLINT(google-explicit-constructor)
        if (!lock.owns_lock()) endUnguardedReach("a lock that does not hold its mutex");
    }
    CoordinatorLockHeld(Lock&&) = delete;  // a temporary lock is gone before the call returns

    // Ends the program unless the lock is on `own`: a lock on another coordinator's mutex says
    // nothing of this one's state. Called by whatever holds the state the mutex guards.
    void requireOn(const CoordinatorMutex& own) const noexcept {
        if (lock_->mutex() != &own) endUnguardedReach("a lock on another coordinator's mutex");
    }

private:
    const Lock* lock_;
};

}  // namespace fetchwell
