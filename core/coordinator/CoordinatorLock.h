#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace fetchwell {

class DownloadCoordinator;

// The coordinator's mutex. A type of its own, which only the coordinator can make, so that a
// lock on it is a lock on the coordinator's state and a lock on any other mutex proves nothing.
class CoordinatorMutex {
public:
    CoordinatorMutex(const CoordinatorMutex&) = delete;
    CoordinatorMutex& operator=(const CoordinatorMutex&) = delete;

    void lock() {
        waiting_.fetch_add(1, std::memory_order_relaxed);
        mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        taken_.fetch_add(1, std::memory_order_relaxed);
    }
    void unlock() { mutex_.unlock(); }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        taken_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // For a thread that takes the mutex again and again (a long list's batches), called with it
    // let go: the threads waiting for it now (a query, a command) have it first, rather than wait
    // through several holds while this one takes it straight back; at most for `patience`.
    void letWaitersIn(std::chrono::milliseconds patience) {
        const std::uint64_t waiting = waiting_.load(std::memory_order_relaxed);
        if (waiting == 0) return;
        const std::uint64_t takenBefore = taken_.load(std::memory_order_relaxed);
        const auto until = std::chrono::steady_clock::now() + patience;
        while (waiting_.load(std::memory_order_relaxed) > 0 &&
               taken_.load(std::memory_order_relaxed) - takenBefore < waiting &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

private:
    friend class DownloadCoordinator;
    CoordinatorMutex() = default;

    std::mutex mutex_;
    std::atomic<std::uint64_t> waiting_{0};
    std::atomic<std::uint64_t> taken_{0};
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
