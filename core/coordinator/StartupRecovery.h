#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/coordinator/CoordinatorState.h"
#include "core/coordinator/FileNamePlans.h"
#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/coordinator/FolderWork.h"
#include "core/model/FileTimeResolution.h"

namespace fetchwell {

// What the coordinator does to the list it loads, before anything runs: a run that was in flight
// ends paused, names given before the restart stay given, and left-over work folders go. No file
// of a task is looked at here: see lookAtUnfinished and UnfinishedTaskLooks.
struct StartupRecovery {
    // True when a record changed and the state file must be written again.
    static bool recoverLocked(CoordinatorLockHeld lock, CoordinatorState state, FileNamePlans& plans);

    // Whether an unfinished task's files must be looked at before it runs again: one that never
    // ran (no bytes, no part file or placed file written down) has none to look at.
    static bool needsLook(const DownloadTaskRecord& task);

    // What the look at an unfinished task finds: a file placed before the process ended makes it
    // completed, its part file's resume map sets its bytes straight, and the copies an
    // interrupted move left go. `recovered` is the task as it is to be from now on.
    struct Looked {
        DownloadTaskRecord recovered;
        std::vector<std::string> logLines{};
    };
    // `resolution`: as for FinishedDownloadRecovery::recover.
    static Looked lookAtUnfinished(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                   StartupFolderListings& listings, const FileTimeResolution::Source& resolution);
};

// The unfinished tasks' looks, done after start-up folder by folder (FolderWork), so a disk that
// answers slowly delays neither the coordinator's first answer, nor the list, nor the tasks of
// other folders. A task does not run before its own look is applied.
class UnfinishedTaskLooks {
public:
    struct Found {
        SharedTaskRecord looked;  // the task as it was when looked at
        StartupRecovery::Looked outcome;
    };
    // Applies the looks of many tasks at a time; called on a looks' thread, never after close().
    using Apply = FolderWork<Found>::Apply;
    // Called before each folder's tasks are looked at (a test holds it to play a slow disk).
    using EnteringFolder = FolderWork<Found>::EnteringFolder;
    static constexpr std::size_t kBatch = FolderWork<Found>::kBatch;

    // Starts looking at `tasks` (each one StartupRecovery::needsLook holds for).
    void start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings, FileTimeResolution::Source resolution,
               EnteringFolder entering, Apply apply);
    // No outcome is applied after this returns (an outcome being applied is waited for).
    void close() { work_.close(); }
    // True once every task has been looked at and what was found applied (or the looks closed).
    bool waitUntilDone(std::chrono::milliseconds timeout) { return work_.waitUntilDone(timeout); }

private:
    FolderWork<Found> work_{"an unfinished download's start-up look"};
};

}  // namespace fetchwell
