#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/coordinator/CoordinatorState.h"
#include "core/http/BandwidthLimiter.h"
#include "core/model/WallClockCalendar.h"

namespace fetchwell {

// Which queued tasks may start now, and what the schedule's tick sets: the speed caps in force
// and whether the schedule's window holds the transfers paused. Works on the coordinator's state
// under its mutex; the coordinator starts the runs and sets the limiters.
class QueueSchedule {
public:
    using Date = std::chrono::system_clock::time_point;
    using TaskID = zanth::ZanthUUID;
    using Held = CoordinatorLockHeld;

    // `awaitingLook`: tasks whose files start-up has yet to look at (guarded by the same mutex).
    QueueSchedule(CoordinatorState state, const std::unordered_set<TaskID>& awaitingLook)
        : state_(state), awaitingLook_(awaitingLook) {}

    // The queued tasks to start at `at`, in list order, within the global and per-queue counts;
    // none of a paused queue or of a closed window, none whose files are yet to be
    // looked at (each holds its place in the counts).
    // `handedInAtHead`: the first that many tasks of the list were added together, the last one
    // handed in at the head; they are walked in the order they were handed in, as they would be
    // were each added and the rule run in turn, so a list starts from its top.
    std::vector<SharedTaskRecord> nextToStartLocked(Held lock, Date at, const WallClockCalendar& calendar,
                                                    std::size_t handedInAtHead = 0) const;

    // The caps a tick sets: the global one, and each running transfer's task limiter's.
    struct Caps {
        std::optional<std::int64_t> globalLimit{};
        std::vector<std::pair<std::shared_ptr<BandwidthLimiter>, std::optional<std::int64_t>>> taskCaps{};
    };
    Caps capsLocked(Held lock, Date at, const WallClockCalendar& calendar) const;
    // The schedule pauses transfers outside its window, and `at` is outside it.
    bool windowClosedLocked(Held lock, Date at, const WallClockCalendar& calendar) const;

private:
    CoordinatorState state_;
    const std::unordered_set<TaskID>& awaitingLook_;
};

}  // namespace fetchwell
