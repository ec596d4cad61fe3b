/*
 * Counts a task list for the window and picks the records the sidebar filter lets through, either
 * in one walk of the list or by adjusting an earlier result. tallyTaskList() starts from nothing;
 * tallyTaskListSplice() takes totals and shown records that match `before`, brings them to
 * `after`, and returns false when a fresh walk is needed. Both count through countRecord(), so
 * status, media and playlist figures follow one rule. The totals keep plain pointers and indexes
 * into the list they were counted from, so a splice has to start from that very list.
 */
#include "app/viewmodel/TaskListTotals.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace fetchwell {

int TaskListTotals::active() const {
    return withStatus(DownloadStatus::queued) + withStatus(DownloadStatus::probing) +
           withStatus(DownloadStatus::downloading) + withStatus(DownloadStatus::verifying);
}

// Searches the few pairs of `perQueue` one by one; a queue that holds no task has no pair and
// gives 0.
int TaskListTotals::inQueue(const zanth::ZanthUUID& queueID) const {
    const auto it =
        std::find_if(perQueue.begin(), perQueue.end(), [&](const auto& entry) { return entry.first == queueID; });
    return it == perQueue.end() ? 0 : it->second;
}

// Has to name the same four statuses as TaskListTotals::active(), so that the tasks Kind::active
// lists and the number active() gives agree.
bool isListedAsActive(DownloadStatus status) {
    return status == DownloadStatus::queued || status == DownloadStatus::probing ||
           status == DownloadStatus::downloading || status == DownloadStatus::verifying;
}

bool sidebarFilterShows(const FetchSidebarFilter& filter, const DownloadTaskRecord& task) {
    using Kind = FetchSidebarFilter::Kind;
    // The first four kinds set no condition on a task, so they let the whole list through.
    switch (filter.kind) {
        case Kind::all:
        case Kind::subscriptions:
        case Kind::smartRules:
        case Kind::settings: return true;
        case Kind::active: return isListedAsActive(task.status);
        case Kind::completed: return task.status == DownloadStatus::completed;
        case Kind::media:
            return task.sourceKind == DownloadSourceKind::mediaAdapter ||
                   task.sourceKind == DownloadSourceKind::hlsStream;
        case Kind::playlists: return task.playlistTitle.has_value();
        // Cancelled tasks are listed here, while TaskListTotals::pausedOrFailed() leaves them out
        // of its number.
        case Kind::pausedOrFailed:
            return task.status == DownloadStatus::paused || task.status == DownloadStatus::failed ||
                   task.status == DownloadStatus::cancelled;
        // A queue filter without a queue ID lists nothing.
        case Kind::queue: return filter.queueID && task.queueID == *filter.queueID;
    }
    return true;
}

namespace {

// The counts one record adds to the totals (`sign` 1), or takes away (-1).
void countRecord(TaskListTotals& totals, const DownloadTaskRecord& task, int sign) {
    // The status is used as an index, so DownloadStatus::cancelled has to stay the last status:
    // `byStatus` is sized from it.
    totals.byStatus[static_cast<std::size_t>(task.status)] += sign;
    if (task.sourceKind == DownloadSourceKind::mediaAdapter || task.sourceKind == DownloadSourceKind::hlsStream) {
        totals.media += sign;
    }
    if (task.playlistTitle) totals.playlists += sign;
}

}  // namespace

TaskListTotals tallyTaskList(const SharedTaskList& tasks, const std::optional<zanth::ZanthUUID>& selectedID,
                             const FetchSidebarFilter& filter, std::vector<SharedTaskRecord>& shown) {
    TaskListTotals totals;
    totals.taskCount = static_cast<int>(tasks.size());
    shown.clear();
    // Nearly every task of a long list is shown (the whole list is the usual view): one
    // allocation instead of a string of them.
    if (filter.kind != FetchSidebarFilter::Kind::queue) shown.reserve(tasks.size());
    // Most tasks sit in the queue of the task before them.
    std::size_t lastQueue = 0;
    // Held for the whole walk, since `record` and `task` below are references into it.
    const SharedTaskList::Shared records = tasks.shared();
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        const SharedTaskRecord& record = records[index];
        const DownloadTaskRecord& task = *record;
        countRecord(totals, task, 1);
        // The size check comes first because `perQueue` is empty at the first task. For queues A,
        // A, B, A the search runs for the first A, for B and for the last A; the second A reuses
        // `lastQueue`.
        if (lastQueue >= totals.perQueue.size() || totals.perQueue[lastQueue].first != task.queueID) {
            const auto it = std::find_if(totals.perQueue.begin(), totals.perQueue.end(),
                                         [&](const auto& entry) { return entry.first == task.queueID; });
            if (it == totals.perQueue.end()) {
                totals.perQueue.emplace_back(task.queueID, 0);
                lastQueue = totals.perQueue.size() - 1;
            } else {
                lastQueue = static_cast<std::size_t>(it - totals.perQueue.begin());
            }
        }
        ++totals.perQueue[lastQueue].second;
        if (task.status == DownloadStatus::downloading)
            totals.downloadingSpeedBytesPerSec += task.currentSpeedBytesPerSec;
        if (isActive(task.status)) {
            // A plain pointer to the list's own record: it is good only as long as that record
            // lives.
            totals.running.push_back(&task);
            totals.runningAt.push_back(index);
        }
        if (selectedID && !totals.selected && task.id == *selectedID) totals.selected = record;
        if (sidebarFilterShows(filter, task)) shown.push_back(record);
    }
    return totals;
}

// Runs the full walk with no selection and throws the shown records away.
TaskListTotals tallyTaskList(const SharedTaskList& tasks) {
    std::vector<SharedTaskRecord> shown;
    return tallyTaskList(tasks, std::nullopt, FetchSidebarFilter::all(), shown);
}

bool tallyTaskListSplice(TaskListTotals& totals, const SharedTaskList& before, const SharedTaskList& after,
                         const TaskListSplice& splice, const std::optional<zanth::ZanthUUID>& selectedID,
                         const std::function<bool(const DownloadTaskRecord&)>& shows,
                         std::vector<SharedTaskRecord>& shown) {
    // A run below the top may change the order the queues first appear in, and where its shown
    // tasks go among the shown ones needs a walk.
    if (splice.inserted > 0 && splice.at != 0) return false;
    // Nothing in `totals` or `shown` is written until the checks below have passed, so a false
    // return leaves both as they were.
    const SharedTaskList::Shared was = before.shared();
    const SharedTaskList::Shared now = after.shared();
    // Only insertions and replacements fit: 10 tasks with a run of 3 must have become 13.
    if (now.size() != was.size() + splice.inserted) return false;
    // Turns an index in `after` into one in `before`: with a run of 3 at 0, index 5 was index 2.
    // Replaced indexes must lie outside the run, or the subtraction would wrap below zero.
    const auto formerIndex = [&](std::size_t i) { return i < splice.at ? i : i - splice.inserted; };
    for (const std::size_t i : splice.replaced) {
        const DownloadTaskRecord& old = *was[formerIndex(i)];
        const DownloadTaskRecord& record = *now[i];
        if (old.queueID != record.queueID || shows(old) != shows(record)) return false;
    }

    // The running tasks, by where they stand now: those that kept their record, moved down by the
    // run above them, and those a new record or the run holds. A few, however long the list.
    std::vector<std::pair<std::size_t, const DownloadTaskRecord*>> running;
    const std::unordered_set<std::size_t> replaced(splice.replaced.begin(), splice.replaced.end());
    for (std::size_t k = 0; k < totals.running.size(); ++k) {
        // The reverse of formerIndex(): with a run of 3 at 0, a task that ran at 4 now stands at
        // 7. Its pointer is carried over, which relies on tasks not named in `replaced` keeping
        // their record.
        const std::size_t former = totals.runningAt[k];
        const std::size_t place = former < splice.at ? former : former + splice.inserted;
        if (!replaced.contains(place)) running.emplace_back(place, totals.running[k]);
    }
    for (const std::size_t i : splice.replaced) {
        if (isActive(now[i]->status)) running.emplace_back(i, now[i].get());
    }
    for (std::size_t i = splice.at; i < splice.at + splice.inserted; ++i) {
        if (isActive(now[i]->status)) running.emplace_back(i, now[i].get());
    }
    // Places differ, so this sorts by place and restores the list order that `running` promises.
    std::sort(running.begin(), running.end());
    totals.running.clear();
    totals.runningAt.clear();
    // Summed afresh from the running tasks rather than adjusted, so no rounding error builds up
    // over many splices.
    totals.downloadingSpeedBytesPerSec = 0;
    for (const auto& [place, task] : running) {
        totals.running.push_back(task);
        totals.runningAt.push_back(place);
        if (task->status == DownloadStatus::downloading)
            totals.downloadingSpeedBytesPerSec += task->currentSpeedBytesPerSec;
    }

    totals.taskCount = static_cast<int>(now.size());
    std::unordered_map<const DownloadTaskRecord*, SharedTaskRecord> shownReplaced;
    for (const std::size_t i : splice.replaced) {
        const SharedTaskRecord& old = was[formerIndex(i)];
        // Taking the old record out before adding the new one leaves the counts right whichever of
        // status, source kind or playlist changed.
        countRecord(totals, *old, -1);
        countRecord(totals, *now[i], 1);
        if (totals.selected == old) totals.selected = now[i];
        if (shows(*old)) shownReplaced.emplace(old.get(), now[i]);
    }
    if (!shownReplaced.empty()) {
        // Counts the records still to be swapped, so the walk of `shown` ends at the last one
        // instead of at the end of the list.
        std::size_t left = shownReplaced.size();
        for (SharedTaskRecord& record : shown) {
            const auto found = shownReplaced.find(record.get());
            if (found == shownReplaced.end()) continue;
            record = found->second;
            if (--left == 0) break;
        }
    }
    if (splice.inserted == 0) return true;

    // The run heads the list: its queues come first, in the order they appear in it.
    std::vector<std::pair<zanth::ZanthUUID, int>> perQueue;
    std::vector<SharedTaskRecord> shownInRun;
    for (std::size_t i = 0; i < splice.inserted; ++i) {
        const SharedTaskRecord& record = now[i];
        countRecord(totals, *record, 1);
        auto it = std::find_if(perQueue.begin(), perQueue.end(),
                               [&](const auto& entry) { return entry.first == record->queueID; });
        if (it == perQueue.end()) it = perQueue.emplace(perQueue.end(), record->queueID, 0);
        ++it->second;
        if (selectedID && !totals.selected && record->id == *selectedID) totals.selected = record;
        if (shows(*record)) shownInRun.push_back(record);
    }
    // Adds the former queues behind those of the run. A run with 2 tasks in B, before a list with
    // A 5 and B 1, gives B 3, A 5, as a full walk would.
    for (const auto& entry : totals.perQueue) {
        auto it = std::find_if(perQueue.begin(), perQueue.end(),
                               [&](const auto& added) { return added.first == entry.first; });
        if (it == perQueue.end()) {
            perQueue.push_back(entry);
        } else {
            it->second += entry.second;
        }
    }
    totals.perQueue = std::move(perQueue);
    // The run stands at the top of the list, so its shown records go before the others.
    shown.insert(shown.begin(), std::make_move_iterator(shownInRun.begin()), std::make_move_iterator(shownInRun.end()));
    return true;
}

}  // namespace fetchwell
