#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {
namespace {

using Kind = FetchSidebarFilter::Kind;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What a walk over the whole list gives, set against what the view model counted once when the
// list, filter, search or selection arrived.
void expectTotalsMatchAWalk(const FetchwellViewModel& vm, const std::vector<zanth::ZanthUUID>& queues) {
    const SharedTaskList& tasks = vm.tasks();
    const TaskListTotals& totals = vm.taskTotals();
    auto count = [&](auto predicate) { return static_cast<int>(std::count_if(tasks.begin(), tasks.end(), predicate)); };

    EXPECT_EQ(totals.taskCount, static_cast<int>(tasks.size()));
    for (int s = 0; s < static_cast<int>(TaskListTotals::statusCount); ++s) {
        const auto status = static_cast<DownloadStatus>(s);
        EXPECT_EQ(totals.withStatus(status), count([&](const DownloadTaskRecord& t) { return t.status == status; }))
            << "status " << s;
    }
    const int active = count([](const DownloadTaskRecord& t) {
        return t.status == DownloadStatus::queued || t.status == DownloadStatus::probing ||
               t.status == DownloadStatus::downloading || t.status == DownloadStatus::verifying;
    });
    EXPECT_EQ(vm.activeTasksCount(), active);
    EXPECT_EQ(vm.completedTasksCount(),
              count([](const DownloadTaskRecord& t) { return t.status == DownloadStatus::completed; }));
    EXPECT_EQ(totals.pausedOrFailed(), count([](const DownloadTaskRecord& t) {
                  return t.status == DownloadStatus::paused || t.status == DownloadStatus::failed;
              }));
    EXPECT_EQ(totals.media, count([](const DownloadTaskRecord& t) {
                  return t.sourceKind == DownloadSourceKind::mediaAdapter ||
                         t.sourceKind == DownloadSourceKind::hlsStream;
              }));
    EXPECT_EQ(totals.playlists, count([](const DownloadTaskRecord& t) { return t.playlistTitle.has_value(); }));
    for (const zanth::ZanthUUID& queue : queues) {
        EXPECT_EQ(totals.inQueue(queue), count([&](const DownloadTaskRecord& t) { return t.queueID == queue; }));
    }
    EXPECT_EQ(totals.inQueue(zanth::ZanthUUID::random()), 0);

    double speed = 0;
    std::vector<zanth::ZanthUUID> running;
    for (const DownloadTaskRecord& t : tasks) {
        if (t.status == DownloadStatus::downloading) speed += t.currentSpeedBytesPerSec;
        if (isActive(t.status)) running.push_back(t.id);
    }
    EXPECT_DOUBLE_EQ(vm.totalActiveSpeedBytesPerSec(), speed);
    std::vector<zanth::ZanthUUID> countedRunning;
    for (const DownloadTaskRecord* t : totals.running) countedRunning.push_back(t->id);
    EXPECT_EQ(countedRunning, running);

    // The shown tasks: the filter, then the search (plain ASCII names and links here).
    const FetchSidebarFilter& filter = vm.selectedFilter();
    const std::string query = lowered(vm.searchQuery());
    std::vector<std::string> shown;
    for (const DownloadTaskRecord& t : tasks) {
        bool passes = true;
        switch (filter.kind) {
            case Kind::active:
                passes = t.status == DownloadStatus::queued || t.status == DownloadStatus::probing ||
                         t.status == DownloadStatus::downloading || t.status == DownloadStatus::verifying;
                break;
            case Kind::completed: passes = t.status == DownloadStatus::completed; break;
            case Kind::media:
                passes =
                    t.sourceKind == DownloadSourceKind::mediaAdapter || t.sourceKind == DownloadSourceKind::hlsStream;
                break;
            case Kind::playlists: passes = t.playlistTitle.has_value(); break;
            case Kind::pausedOrFailed:
                passes = t.status == DownloadStatus::paused || t.status == DownloadStatus::failed ||
                         t.status == DownloadStatus::cancelled;
                break;
            case Kind::queue: passes = t.queueID == filter.queueID; break;
            default: break;
        }
        const bool found = lowered(t.fileName).find(query) != std::string::npos ||
                           lowered(t.urlString).find(query) != std::string::npos;
        if (passes && found) shown.push_back(t.fileName);
    }
    std::vector<std::string> counted;
    for (const SharedTaskRecord& t : vm.shownTaskRecords()) counted.push_back(t->fileName);
    EXPECT_EQ(counted, shown);

    // The selection: its record while the list holds it, else the first shown task.
    const DownloadTaskRecord* selected = nullptr;
    for (const DownloadTaskRecord& t : tasks) {
        if (vm.selectedTaskID() && t.id == *vm.selectedTaskID()) selected = &t;
    }
    EXPECT_EQ(totals.selected ? totals.selected->id : zanth::ZanthUUID(), selected ? selected->id : zanth::ZanthUUID());
    const std::optional<DownloadTaskRecord> inspected = vm.selectedTask();
    if (selected) {
        ASSERT_TRUE(inspected);
        EXPECT_EQ(inspected->id, selected->id);
    } else if (shown.empty()) {
        EXPECT_FALSE(inspected);
    } else {
        ASSERT_TRUE(inspected);
        EXPECT_EQ(inspected->fileName, shown.front());
    }
}

// Each step sets the filter, search and selection it names, then a new list arrives; the totals
// are checked after the list and again after each change made while it stands.
TEST(ViewModelTotals, CountedOnceEqualWhatAWalkOfTheListGives) {
    ViewModelHarness h;
    const zanth::ZanthUUID night = zanth::ZanthUUID::random();
    const zanth::ZanthUUID main = DownloadTaskRecord::defaultQueueID();
    auto make = [](DownloadStatus status, std::string name, double speed = 0,
                   DownloadSourceKind kind = DownloadSourceKind::directHTTP) {
        DownloadTaskRecord task = ViewModelHarness::task(status, name, "/tmp");
        task.currentSpeedBytesPerSec = speed;
        task.sourceKind = kind;
        return task;
    };
    auto queued = make(DownloadStatus::queued, "queued.bin", 700);
    auto probing = make(DownloadStatus::probing, "probing.bin", 50, DownloadSourceKind::mediaAdapter);
    auto downloading = make(DownloadStatus::downloading, "downloading.bin", 2000);
    auto stream = make(DownloadStatus::downloading, "stream.ts", 3000, DownloadSourceKind::hlsStream);
    stream.queueID = night;
    auto paused = make(DownloadStatus::paused, "paused.bin");
    paused.queueID = night;
    auto verifying = make(DownloadStatus::verifying, "verifying.iso", 100);
    auto completed = make(DownloadStatus::completed, "song.m4a", 0, DownloadSourceKind::mediaAdapter);
    completed.playlistTitle = "Album";
    auto failed = make(DownloadStatus::failed, "failed.zip");
    auto cancelled = make(DownloadStatus::cancelled, "cancelled.zip");
    cancelled.playlistTitle = "";
    const std::vector<DownloadTaskRecord> everyStatus{queued,    probing,   downloading, stream,   paused,
                                                      verifying, completed, failed,      cancelled};
    auto without = [&](const DownloadTaskRecord& gone) {
        std::vector<DownloadTaskRecord> out;
        for (const auto& t : everyStatus) {
            if (t.id != gone.id) out.push_back(t);
        }
        return out;
    };
    auto faster = [&] {
        std::vector<DownloadTaskRecord> out = everyStatus;
        out[2].currentSpeedBytesPerSec = 9000;
        out[2].status = DownloadStatus::paused;
        out[4].status = DownloadStatus::downloading;
        out[4].currentSpeedBytesPerSec = 10;
        return out;
    }();

    struct Step {
        const char* name;
        std::optional<FetchSidebarFilter> filter;
        std::optional<std::string> search;
        std::optional<zanth::ZanthUUID> select;
        std::vector<DownloadTaskRecord> tasks;
    };
    const std::vector<Step> steps{
        {"empty list", std::nullopt, std::nullopt, std::nullopt, {}},
        {"every status, whole list", std::nullopt, std::nullopt, std::nullopt, everyStatus},
        {"a hidden selection stays", FetchSidebarFilter::of(Kind::completed), std::nullopt, failed.id, everyStatus},
        {"the selected task removed", std::nullopt, std::nullopt, failed.id, without(failed)},
        {"statuses and speeds change under the active filter", FetchSidebarFilter::of(Kind::active), std::nullopt,
         downloading.id, faster},
        {"a queue's tasks", FetchSidebarFilter::queue(night), std::nullopt, std::nullopt, everyStatus},
        {"an unknown queue", FetchSidebarFilter::queue(zanth::ZanthUUID::random()), std::nullopt, std::nullopt,
         everyStatus},
        {"a search over media", FetchSidebarFilter::of(Kind::media), "NG", std::nullopt, without(queued)},
        {"a search matching nothing", FetchSidebarFilter::of(Kind::pausedOrFailed), "nothing", std::nullopt,
         everyStatus},
        {"playlists, search cleared", FetchSidebarFilter::of(Kind::playlists), "", stream.id, everyStatus},
        {"a section shows the whole list", FetchSidebarFilter::of(Kind::settings), std::nullopt, std::nullopt,
         without(completed)},
        {"the list emptied", FetchSidebarFilter::all(), std::nullopt, std::nullopt, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.filter) h.vm->setSelectedFilter(*step.filter);
        if (step.search) h.vm->setSearchQuery(*step.search);
        if (step.select) h.vm->setSelectedTaskID(*step.select);
        expectTotalsMatchAWalk(*h.vm, {main, night});
        h.showTasks(step.tasks);
        expectTotalsMatchAWalk(*h.vm, {main, night});
    }
}

}  // namespace
}  // namespace fetchwell::test
