#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fetchwell {

// Bounds what follows the event loop (the view model's and the coordinator's teardown, the last
// state write): when it is not over by `deadline`, `expired` runs on a thread of its own. A state
// write stalled on a disk that does not answer cannot be cut short, and the state file is only
// ever replaced whole, so ending the process then keeps the last state written.
class ShutdownDeadline {
public:
    ShutdownDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> expired);
    // The same, waiting past the deadline for as long as `goesOn` says what holds the teardown
    // still goes on (a long state write on a slow disk), asked on the watcher's thread every
    // `every`.
    ShutdownDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> expired,
                     std::function<bool()> goesOn, std::chrono::milliseconds every);
    // The teardown ended in time: `expired` does not run (or has run already).
    ~ShutdownDeadline();
    ShutdownDeadline(const ShutdownDeadline&) = delete;
    ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool teardownOver_ = false;
    std::thread watcher_;
};

// The status the program ends with when the deadline passes. The quit's own `quitStatus` when
// its state write ended well, however late (what is left of the teardown holds nothing the
// user keeps); else 1, once stderr and the log name what the state file lacks: why the write
// failed, as told when it ended, or that it did not finish in time. Either way a handed link the
// held-links file lacks is named, and makes it 1.
int statusAtDeadline(int quitStatus) noexcept;
// The deadline's `goesOn` for a quit that waits on its last state write: true while a write of
// the ending coordinator makes progress of its own (StateWriteWatch over
// DownloadQueueStore::WriteActivity::movement), until it has gone no further for `stall`; what
// else the disk does meanwhile (other programs' writes) keeps nothing going. False when no
// coordinator is ending. Read on `now` (empty: the steady clock).
std::function<bool()> stateWriteGoesOn(std::chrono::milliseconds stall,
                                       std::function<std::chrono::steady_clock::time_point()> now = {});
// What the program does when the deadline passes: ends at once with statusAtDeadline(quitStatus),
// running no destructor that could wait on the stalled write again, once the temporary file of
// the write it leaves is removed (as long as the disk lets it, for a moment at most).
[[noreturn]] void endWithoutWaitingFurther(int quitStatus);

}  // namespace fetchwell
