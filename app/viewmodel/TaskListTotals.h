#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchSidebarFilter.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

// What the window's parts show about a whole task list, counted in one pass when the list
// arrives: with a hundred thousand tasks every further pass over the records costs the window
// milliseconds at each update.
struct TaskListTotals {
    static constexpr std::size_t statusCount = static_cast<std::size_t>(DownloadStatus::cancelled) + 1;

    int taskCount = 0;
    std::array<int, statusCount> byStatus{};
    // Fetched through the media tool or as a stream.
    int media = 0;
    // Part of a playlist.
    int playlists = 0;
    // Tasks per queue, in the order the queues first appear in the list.
    std::vector<std::pair<zanth::ZanthUUID, int>> perQueue{};
    // Summed over the tasks that are downloading.
    double downloadingSpeedBytesPerSec = 0;
    // The tasks that probe, download or verify, in list order; they point into the list counted.
    std::vector<const DownloadTaskRecord*> running{};
    // Where each of `running` stands in the list counted.
    std::vector<std::size_t> runningAt{};
    // The record of the task asked for, when the list holds it.
    SharedTaskRecord selected{};

    int withStatus(DownloadStatus status) const { return byStatus[static_cast<std::size_t>(status)]; }
    // Queued, probing, downloading or verifying.
    int active() const;
    int completed() const { return withStatus(DownloadStatus::completed); }
    // Paused or failed: what waits for the user (cancelled tasks ask for nothing).
    int pausedOrFailed() const { return withStatus(DownloadStatus::paused) + withStatus(DownloadStatus::failed); }
    int inQueue(const zanth::ZanthUUID& queueID) const;
};

// Queued, probing, downloading or verifying: what the window counts as active.
bool isListedAsActive(DownloadStatus status);

// Whether the sidebar's `filter` lists `task` (before any search).
bool sidebarFilterShows(const FetchSidebarFilter& filter, const DownloadTaskRecord& task);

// One pass over `tasks`: the totals, the record of `selectedID`, and into `shown` (emptied first)
// the records `filter` lists, in list order.
TaskListTotals tallyTaskList(const SharedTaskList& tasks, const std::optional<zanth::ZanthUUID>& selectedID,
                             const FetchSidebarFilter& filter, std::vector<SharedTaskRecord>& shown);
// The totals alone.
TaskListTotals tallyTaskList(const SharedTaskList& tasks);

// Takes the change from `before` to `after` (`splice`) into `totals` and `shown` as tallyTaskList
// over `after` would, without a walk of the list: what a batch of a list costs is then its own
// links. False, with nothing changed, when the change reaches what only a walk can redo: a task
// that probes, downloads or verifies, a task moving between queues, a run not at the top, or a
// task that `shows` shows or hides anew.
bool tallyTaskListSplice(TaskListTotals& totals, const SharedTaskList& before, const SharedTaskList& after,
                         const TaskListSplice& splice, const std::optional<zanth::ZanthUUID>& selectedID,
                         const std::function<bool(const DownloadTaskRecord&)>& shows,
                         std::vector<SharedTaskRecord>& shown);

}  // namespace fetchwell
