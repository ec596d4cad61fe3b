/*
 * Checks the counts and shown rows kept for a task list against a plain recount, in two ways. The
 * first test drives one view model through a sequence of filter, search, selection and list
 * changes, and a shared checker recounts from the view model's own task list after each change.
 * Its steps share that view model, so their order matters. The second test leaves the view model
 * out: it tallies a list, updates that tally in place for a changed list, and compares it with a
 * fresh tally. Its cases share only the base records and can be reordered freely.
 */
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

// Lowers byte by byte, so only plain ASCII text can be relied on to match. The unsigned char
// parameter matters: std::tolower is undefined for negative values, which a plain char may hold.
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
    // Casts each number below statusCount to a status, which needs the enum to run from 0 without
    // gaps. A status no task has is checked too, and must count 0.
    for (int s = 0; s < static_cast<int>(TaskListTotals::statusCount); ++s) {
        const auto status = static_cast<DownloadStatus>(s);
        EXPECT_EQ(totals.withStatus(status), count([&](const DownloadTaskRecord& t) { return t.status == status; }))
            << "status " << s;
    }
    // The four statuses are written out here, so this expected count does not depend on isActive,
    // which the running list below does use.
    const int active = count([](const DownloadTaskRecord& t) {
        return t.status == DownloadStatus::queued || t.status == DownloadStatus::probing ||
               t.status == DownloadStatus::downloading || t.status == DownloadStatus::verifying;
    });
    EXPECT_EQ(vm.activeTasksCount(), active);
    EXPECT_EQ(vm.completedTasksCount(),
              count([](const DownloadTaskRecord& t) { return t.status == DownloadStatus::completed; }));
    // Cancelled tasks are left out of this count, although the pausedOrFailed filter further down
    // does show them. With one task of every status the count is 2 while that filter shows 3 rows.
    EXPECT_EQ(totals.pausedOrFailed(), count([](const DownloadTaskRecord& t) {
                  return t.status == DownloadStatus::paused || t.status == DownloadStatus::failed;
              }));
    EXPECT_EQ(totals.media, count([](const DownloadTaskRecord& t) {
                  return t.sourceKind == DownloadSourceKind::mediaAdapter ||
                         t.sourceKind == DownloadSourceKind::hlsStream;
              }));
    // A title that is present but empty still counts. The first test has a completed task titled
    // "Album" and a cancelled one titled "", so its full list gives 2.
    EXPECT_EQ(totals.playlists, count([](const DownloadTaskRecord& t) { return t.playlistTitle.has_value(); }));
    for (const zanth::ZanthUUID& queue : queues) {
        EXPECT_EQ(totals.inQueue(queue), count([&](const DownloadTaskRecord& t) { return t.queueID == queue; }));
    }
    // A queue that no task belongs to must read as 0, not fail the lookup.
    EXPECT_EQ(totals.inQueue(zanth::ZanthUUID::random()), 0);

    // Speed is summed for downloading tasks only, while the running list takes whatever isActive
    // accepts, in list order. For the first test's full list the sum is 2000 + 3000 = 5000; the
    // speeds set on the queued, probing and verifying tasks must not get in, or it would be 5850.
    double speed = 0;
    std::vector<zanth::ZanthUUID> running;
    for (const DownloadTaskRecord& t : tasks) {
        if (t.status == DownloadStatus::downloading) speed += t.currentSpeedBytesPerSec;
        if (isActive(t.status)) running.push_back(t.id);
    }
    EXPECT_DOUBLE_EQ(vm.totalActiveSpeedBytesPerSec(), speed);
    // The totals hold pointers to records, so ids are copied out for the comparison. Order counts
    // as well as content, and the pointers must still refer to live records when this runs.
    std::vector<zanth::ZanthUUID> countedRunning;
    for (const DownloadTaskRecord* t : totals.running) countedRunning.push_back(t->id);
    EXPECT_EQ(countedRunning, running);

    // The shown tasks: the filter, then the search (plain ASCII names and links here).
    const FetchSidebarFilter& filter = vm.selectedFilter();
    // An empty query is found at position 0 of any text, so without a search the filter alone
    // decides.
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
            // Cancelled tasks belong to this filter, unlike the pausedOrFailed count checked
            // above.
            case Kind::pausedOrFailed:
                passes = t.status == DownloadStatus::paused || t.status == DownloadStatus::failed ||
                         t.status == DownloadStatus::cancelled;
                break;
            case Kind::queue: passes = t.queueID == filter.queueID; break;
            // Kinds without a case of their own, such as settings, hide nothing, so the whole list
            // is expected.
            default: break;
        }
        const bool found = lowered(t.fileName).find(query) != std::string::npos ||
                           lowered(t.urlString).find(query) != std::string::npos;
        if (passes && found) shown.push_back(t.fileName);
    }
    std::vector<std::string> counted;
    for (const SharedTaskRecord& t : vm.shownTaskRecords()) counted.push_back(t->fileName);
    // Rows are compared by file name and in list order. This tells tasks apart only because the
    // test gives each task its own name.
    EXPECT_EQ(counted, shown);

    // The selection: its record while the list holds it, else the first shown task.
    const DownloadTaskRecord* selected = nullptr;
    for (const DownloadTaskRecord& t : tasks) {
        if (vm.selectedTaskID() && t.id == *vm.selectedTaskID()) selected = &t;
    }
    // A null pointer on either side becomes a default id, so two missing selections compare equal
    // and neither pointer is dereferenced while null.
    EXPECT_EQ(totals.selected ? totals.selected->id : zanth::ZanthUUID(), selected ? selected->id : zanth::ZanthUUID());
    const std::optional<DownloadTaskRecord> inspected = vm.selectedTask();
    // A selected task that the filter hides is still the one inspected; the first shown row is
    // used only when the list has no such task. With the failed task selected but gone and the
    // completed filter on, that row is song.m4a. The ASSERT before each dereference returns from
    // this helper only, so the caller's later steps still run.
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
    // Sets a speed whatever the status is, so tasks that are not downloading can carry one that
    // the total must ignore.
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
    // The order matters to the code below, which reaches the downloading task as index 2 and the
    // paused one as index 4.
    const std::vector<DownloadTaskRecord> everyStatus{queued,    probing,   downloading, stream,   paused,
                                                      verifying, completed, failed,      cancelled};
    auto without = [&](const DownloadTaskRecord& gone) {
        std::vector<DownloadTaskRecord> out;
        for (const auto& t : everyStatus) {
            if (t.id != gone.id) out.push_back(t);
        }
        return out;
    };
    // Called on the spot, so this is a list and not a function. The copies keep their ids while
    // two tasks trade roles: index 2 pauses but keeps a speed of 9000, and index 4 downloads at
    // 10. The expected total speed is 3000 + 10 = 3010.
    auto faster = [&] {
        std::vector<DownloadTaskRecord> out = everyStatus;
        out[2].currentSpeedBytesPerSec = 9000;
        out[2].status = DownloadStatus::paused;
        out[4].status = DownloadStatus::downloading;
        out[4].currentSpeedBytesPerSec = 10;
        return out;
    }();

    // An empty optional leaves that setting as the earlier steps left it. An empty search string
    // is different: it is passed on and clears the search.
    struct Step {
        const char* name;
        std::optional<FetchSidebarFilter> filter;
        std::optional<std::string> search;
        std::optional<zanth::ZanthUUID> select;
        std::vector<DownloadTaskRecord> tasks;
    };
    // Settings carry over between rows, so moving one can change what the next covers. "The
    // selected task removed" still runs under the completed filter of the row before it. "NG" is
    // upper case to show that case is ignored: among the media names it matches probing.bin and
    // song.m4a but not stream.ts.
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
        // Runs after all of the step's setters but before its list, so the new settings are
        // checked together against the previous step's tasks.
        expectTotalsMatchAWalk(*h.vm, {main, night});
        h.showTasks(step.tasks);
        expectTotalsMatchAWalk(*h.vm, {main, night});
    }
}

// A change found as one run put in and records replaced in place is taken into the totals without
// a walk, and gives what a walk of the new list gives; a change only a walk can redo is left to
// it, untouched; a change of another kind is not found as such a change at all.
TEST(ViewModelTotals, AChangeTakenInGivesWhatAWalkOfTheNewListGives) {
    const zanth::ZanthUUID night = zanth::ZanthUUID::random();
    auto make = [](DownloadStatus status, const std::string& name, std::optional<zanth::ZanthUUID> queue = {}) {
        DownloadTaskRecord task = ViewModelHarness::task(status, name, "/tmp");
        if (queue) task.queueID = *queue;
        if (status == DownloadStatus::downloading) task.currentSpeedBytesPerSec = 100;
        return std::make_shared<const DownloadTaskRecord>(std::move(task));
    };
    // Copies the record and alters only its status, so the result is a new object with the same
    // id: a replacement, not a new task. The speed stays too, so b.bin once paused still carries
    // 100 that must leave the speed total.
    auto changed = [](const SharedTaskRecord& record, DownloadStatus status) {
        DownloadTaskRecord task = *record;
        task.status = status;
        return std::make_shared<const DownloadTaskRecord>(std::move(task));
    };
    const std::vector<SharedTaskRecord> base{
        make(DownloadStatus::queued, "a.bin"), make(DownloadStatus::downloading, "b.bin"),
        make(DownloadStatus::paused, "c.bin", night), make(DownloadStatus::completed, "d.mp3"),
        make(DownloadStatus::failed, "e.zip")};
    const SharedTaskRecord fresh1 = make(DownloadStatus::queued, "new-1.bin");
    const SharedTaskRecord fresh2 = make(DownloadStatus::queued, "new-2.bin", night);
    const SharedTaskRecord freshDone = make(DownloadStatus::completed, "new-song.mp3");
    const auto joined = [](std::vector<SharedTaskRecord> head, const std::vector<SharedTaskRecord>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Swaps one slot for a changed copy. The other slots keep the very same record objects as the
    // base list.
    const auto replacedAt = [&](std::size_t i, DownloadStatus status) {
        std::vector<SharedTaskRecord> out = base;
        out[i] = changed(base[i], status);
        return out;
    };
    // The three outcomes: a splice is found and applied in place, a splice is found but the
    // in-place update refuses it, or no splice is found at all.
    enum class Way { taken, walked, notASplice };
    // Cases are filled in by position, so one that sets the last field must spell out the filter,
    // search and selection before it.
    struct Case {
        const char* name;
        std::vector<SharedTaskRecord> after;
        FetchSidebarFilter filter = FetchSidebarFilter::all();
        std::string search{};
        std::optional<zanth::ZanthUUID> selected{};
        Way way = Way::taken;
    };
    // In the filtered run, the count goes from 5 to 7, yet the shown rows go from none to just
    // new-song.mp3, as d.mp3 is completed but lacks "song". A replacement that stays visible, like
    // c.bin going from paused to failed, is taken in; a.bin dropping out of the active filter is
    // refused.
    const Case cases[] = {
        {"a run at the top", joined({fresh1, fresh2}, base)},
        {"a run at the top under a filter and a search", joined({freshDone, fresh1}, base),
         FetchSidebarFilter::of(Kind::completed), "song"},
        {"a run holding the task the selection waits for", joined({fresh1, fresh2}, base), FetchSidebarFilter::all(),
         "", fresh2->id},
        {"the selected task failed", replacedAt(0, DownloadStatus::failed), FetchSidebarFilter::all(), "", base[0]->id},
        {"a paused task failed, both shown", replacedAt(2, DownloadStatus::failed),
         FetchSidebarFilter::of(Kind::pausedOrFailed)},
        {"nothing changed", base},
        {"a task the filter now hides", replacedAt(0, DownloadStatus::paused), FetchSidebarFilter::of(Kind::active), "",
         std::nullopt, Way::walked},
        {"a running task stopped", replacedAt(1, DownloadStatus::paused)},
        {"a queued task started", replacedAt(0, DownloadStatus::downloading)},
        {"a run above a running task, one of it starting",
         joined({fresh1, make(DownloadStatus::probing, "new-run.bin")}, base)},
        {"a run above while the running task stops and another starts",
         joined({fresh1},
                [&] {
                    // One change carrying both parts: fresh1 goes on top, while b.bin fails and
                    // a.bin starts downloading in their old places.
                    std::vector<SharedTaskRecord> out = replacedAt(1, DownloadStatus::failed);
                    out[0] = changed(base[0], DownloadStatus::downloading);
                    return out;
                }())},
        {"a run below the top", joined({base[0], fresh1}, {base.begin() + 1, base.end()}), FetchSidebarFilter::all(),
         "", std::nullopt, Way::walked},
        {"a task removed",
         {base.begin() + 1, base.end()},
         FetchSidebarFilter::all(),
         "",
         std::nullopt,
         Way::notASplice},
        {"a task moved to the top", joined({base[4]}, {base.begin(), base.end() - 1}), FetchSidebarFilter::all(), "",
         std::nullopt, Way::notASplice},
        {"two runs", joined({fresh1, base[0], fresh2}, {base.begin() + 1, base.end()}), FetchSidebarFilter::all(), "",
         std::nullopt, Way::notASplice},
    };
    // Compares the shared pointers, not the contents, so a row still holding the old record after
    // a replacement counts as a mismatch.
    const auto sameShown = [](const std::vector<SharedTaskRecord>& a, const std::vector<SharedTaskRecord>& b) {
        return a == b;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists stay in scope until the comparisons end, because the totals point at task
        // records.
        const SharedTaskList before(base);
        const SharedTaskList after(c.after);
        // The same test serves the full tally and the in-place update, so both agree on what is
        // visible. Only the file name is lowered, so a case's search text must already be lower
        // case.
        const auto shows = [&](const DownloadTaskRecord& task) {
            return sidebarFilterShows(c.filter, task) &&
                   (c.search.empty() || lowered(task.fileName).find(c.search) != std::string::npos);
        };
        // The tally is given the filter but not the search, so its rows are narrowed afterwards.
        // The totals themselves cover the whole list and do not change with the search.
        const auto walk = [&](const SharedTaskList& list, std::vector<SharedTaskRecord>& shown) {
            TaskListTotals totals = tallyTaskList(list, c.selected, c.filter, shown);
            std::erase_if(shown, [&](const SharedTaskRecord& task) { return !shows(*task); });
            return totals;
        };
        std::vector<SharedTaskRecord> shown;
        TaskListTotals totals = walk(before, shown);
        const std::optional<TaskListSplice> splice = findTaskListSplice(
            base, [](const SharedTaskRecord& r) -> const SharedTaskRecord& { return r; }, c.after);
        // A failed ASSERT here ends the whole test, so the cases after it do not run.
        ASSERT_EQ(splice.has_value(), c.way != Way::notASplice);
        if (!splice) continue;
        // Copies taken before the update, which changes both the totals and the shown rows in
        // place.
        const TaskListTotals untouched = totals;
        const std::vector<SharedTaskRecord> shownBefore = shown;
        const bool taken = tallyTaskListSplice(totals, before, after, *splice, c.selected, shows, shown);
        ASSERT_EQ(taken, c.way == Way::taken);
        std::vector<SharedTaskRecord> walkedShown;
        // After a refusal the expected values are the copies from before, so the comparisons below
        // prove that nothing was left half changed.
        const TaskListTotals walked = taken ? walk(after, walkedShown) : untouched;
        if (!taken) walkedShown = shownBefore;
        EXPECT_EQ(totals.taskCount, walked.taskCount);
        EXPECT_EQ(totals.byStatus, walked.byStatus);
        EXPECT_EQ(totals.media, walked.media);
        EXPECT_EQ(totals.playlists, walked.playlists);
        EXPECT_EQ(totals.perQueue, walked.perQueue);
        EXPECT_DOUBLE_EQ(totals.downloadingSpeedBytesPerSec, walked.downloadingSpeedBytesPerSec);
        // These are record pointers, so equality also requires that a replaced running task is now
        // reached through its new record. The selected record is held to the same rule.
        EXPECT_EQ(totals.running, walked.running);
        EXPECT_EQ(totals.runningAt, walked.runningAt);
        EXPECT_EQ(totals.selected, walked.selected);
        EXPECT_TRUE(sameShown(shown, walkedShown));
    }
}

}  // namespace
}  // namespace fetchwell::test
