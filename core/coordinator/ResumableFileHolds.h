#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/coordinator/CoordinatorLock.h"
#include "core/model/DownloadStatus.h"
#include "core/model/SharedTaskList.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// While this Fetchwell runs, it holds (PartFileHold) the part file and media work folder of each
// of its tasks that can resume, so another Fetchwell sharing the folder never takes a paused
// task's files for leftovers. Guarded by the coordinator's mutex.
class ResumableFileHolds {
public:
    using TaskID = zanth::ZanthUUID;
    using Held = CoordinatorLockHeld;

    // Open descriptors are a budget of the process: the newest tasks' files are held first, up to
    // this many.
    static constexpr std::size_t maxHeldFiles = 256;

    explicit ResumableFileHolds(const CoordinatorMutex& mutex) : mutex_(mutex) {}

    // Holds the files of the list's tasks that can resume and lets go of the others'. A task's
    // files are looked for again only when its state, part file or folder changed.
    void syncLocked(Held lock, const std::vector<SharedTaskRecord>& tasks);

    // As syncLocked over `tasks`, after `added` (the newest tasks, at its top) went in and nothing
    // else changed since the last sync: only the new tasks are looked at, unless one of them has
    // files to hold, which may take a place in the budget from an older one.
    void syncAddedLocked(Held lock, const std::vector<SharedTaskRecord>& added,
                         const std::vector<SharedTaskRecord>& tasks);

    std::size_t heldCountLocked(Held lock) const;
    // Tasks looked at by the syncs so far (for tests).
    std::uint64_t tasksLookedAtLocked(Held lock) const;

private:
    struct Where {
        DownloadStatus status{};
        std::optional<std::string> stagingPartPath;
        std::string baseDestinationDirectory;
        std::optional<std::string> resolvedSubfolder;
        friend bool operator==(const Where&, const Where&) = default;
    };
    struct Holding {
        Where where;
        std::vector<zanth::UniqueFd> files;
        bool settled = false;
        std::uint64_t round = 0;  // the last sync that found the task resumable
    };
    const CoordinatorMutex& mutex_;
    std::unordered_map<TaskID, Holding> holdings_{};
    std::uint64_t round_ = 0;
    std::uint64_t lookedAt_ = 0;
};

}  // namespace fetchwell
