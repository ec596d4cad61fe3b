#pragma once

#include <cassert>
#include <mutex>

namespace fetchwell {

// Proof that the coordinator's mutex is held. Every function that reads or changes the
// coordinator's guarded state takes one, and one can only be made from a lock that holds the
// mutex, so a call made without the lock does not compile. It is passed on by value and never
// kept past the call it was given to.
class CoordinatorLockHeld {
public:
    using Lock = std::unique_lock<std::mutex>;

    // Implicit: a caller hands its lock itself.
    CoordinatorLockHeld(const Lock& lock) noexcept : lock_(&lock) {  // NOLINT(google-explicit-constructor)
        assert(lock.owns_lock());
    }
    CoordinatorLockHeld(Lock&&) = delete;  // a temporary lock is gone before the call returns

private:
    const Lock* lock_;
};

}  // namespace fetchwell
