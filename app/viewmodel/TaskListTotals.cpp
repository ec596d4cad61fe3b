#include "app/viewmodel/TaskListTotals.h"

#include <algorithm>

namespace fetchwell {

int TaskListTotals::active() const {
    return withStatus(DownloadStatus::queued) + withStatus(DownloadStatus::probing) +
           withStatus(DownloadStatus::downloading) + withStatus(DownloadStatus::verifying);
}

int TaskListTotals::inQueue(const zanth::ZanthUUID& queueID) const {
    const auto it =
        std::find_if(perQueue.begin(), perQueue.end(), [&](const auto& entry) { return entry.first == queueID; });
    return it == perQueue.end() ? 0 : it->second;
}

bool isListedAsActive(DownloadStatus status) {
    return status == DownloadStatus::queued || status == DownloadStatus::probing ||
           status == DownloadStatus::downloading || status == DownloadStatus::verifying;
}

bool sidebarFilterShows(const FetchSidebarFilter& filter, const DownloadTaskRecord& task) {
    using Kind = FetchSidebarFilter::Kind;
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
        case Kind::pausedOrFailed:
            return task.status == DownloadStatus::paused || task.status == DownloadStatus::failed ||
                   task.status == DownloadStatus::cancelled;
        case Kind::queue: return filter.queueID && task.queueID == *filter.queueID;
    }
    return true;
}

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
    for (const SharedTaskRecord& record : tasks.shared()) {
        const DownloadTaskRecord& task = *record;
        ++totals.byStatus[static_cast<std::size_t>(task.status)];
        if (task.sourceKind == DownloadSourceKind::mediaAdapter || task.sourceKind == DownloadSourceKind::hlsStream) {
            ++totals.media;
        }
        if (task.playlistTitle) ++totals.playlists;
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
        if (isActive(task.status)) totals.running.push_back(&task);
        if (selectedID && !totals.selected && task.id == *selectedID) totals.selected = record;
        if (sidebarFilterShows(filter, task)) shown.push_back(record);
    }
    return totals;
}

TaskListTotals tallyTaskList(const SharedTaskList& tasks) {
    std::vector<SharedTaskRecord> shown;
    return tallyTaskList(tasks, std::nullopt, FetchSidebarFilter::all(), shown);
}

}  // namespace fetchwell
