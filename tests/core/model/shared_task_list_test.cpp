#include "core/model/SharedTaskList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

SharedTaskRecord record(int n) {
    return std::make_shared<const DownloadTaskRecord>(
        DownloadTaskRecord::make({.urlString = "https://files.example/" + std::to_string(n) + ".bin",
                                  .fileName = std::to_string(n) + ".bin",
                                  .status = DownloadStatus::queued}));
}

std::vector<SharedTaskRecord> records(int from, int count) {
    std::vector<SharedTaskRecord> out;
    for (int n = from; n < from + count; ++n) out.push_back(record(n));
    return out;
}

SharedTaskRecord newerRecord(const SharedTaskRecord& was) {
    auto changed = std::make_shared<DownloadTaskRecord>(*was);
    changed->status = DownloadStatus::downloading;
    return changed;
}

// The list holds exactly `expected`'s records, in order, by every way of reading it.
void expectHolds(const SharedTaskList& list, const std::vector<SharedTaskRecord>& expected) {
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_TRUE(list.holds(expected));
    const SharedTaskList::Shared shared = list.shared();
    std::size_t i = 0;
    for (const SharedTaskRecord& at : shared) {
        ASSERT_EQ(at, expected[i]) << "walked, at " << i;
        ++i;
    }
    // By index out of order too (each look-up may start from another chunk).
    for (std::size_t k = 0; k < expected.size(); k += 997)
        EXPECT_EQ(shared[expected.size() - 1 - k], expected[expected.size() - 1 - k]);
    i = 0;
    for (const DownloadTaskRecord& task : list) EXPECT_EQ(&task, expected[i++].get());
    if (!expected.empty()) {
        EXPECT_EQ(&list.back(), expected.back().get());
        EXPECT_EQ((list.end() - 1)->id, expected.back()->id);
        EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(expected.size()));
    }
}

// A list made from the one before it copies the records of the chunks its change touched and
// shares the others: a record in a shared chunk gains no owner. Cases: a batch at the top, a run
// below it, tasks given newer records, a task taken away (no splice: made whole again).
TEST(SharedTaskListFollowing, CopiesOnlyTheChunksAChangeTouches) {
    const std::vector<SharedTaskRecord> base = records(0, 5000);
    const SharedTaskList first(base);
    const struct Case {
        const char* name;
        std::function<std::vector<SharedTaskRecord>(std::vector<SharedTaskRecord>)> change;
        std::size_t copiedAtMost;  // records of `base` given another owner by the new list
    } cases[] = {
        {"a batch at the top",
         [](std::vector<SharedTaskRecord> list) {
             const auto batch = records(10000, 200);
             list.insert(list.begin(), batch.begin(), batch.end());
             return list;
         },
         SharedTaskList::chunkRecords / 2},
        {"a run below the top",
         [](std::vector<SharedTaskRecord> list) {
             const auto run = records(20000, 300);
             list.insert(list.begin() + 2500, run.begin(), run.end());
             return list;
         },
         SharedTaskList::chunkRecords},
        {"two tasks given newer records",
         [](std::vector<SharedTaskRecord> list) {
             list[10] = newerRecord(list[10]);
             list[4000] = newerRecord(list[4000]);
             return list;
         },
         2 * SharedTaskList::chunkRecords},
        {"a batch at the top while a task gets a newer record",
         [](std::vector<SharedTaskRecord> list) {
             list[3000] = newerRecord(list[3000]);
             const auto batch = records(30000, 64);
             list.insert(list.begin(), batch.begin(), batch.end());
             return list;
         },
         SharedTaskList::chunkRecords + SharedTaskList::chunkRecords / 2},
        {"a task taken away",
         [](std::vector<SharedTaskRecord> list) {
             list.erase(list.begin() + 1234);
             return list;
         },
         base.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SharedTaskRecord> now = c.change(base);
        std::vector<long> ownersBefore;
        for (const SharedTaskRecord& r : base) ownersBefore.push_back(r.use_count());
        const SharedTaskList next = SharedTaskList::following(first, now);
        expectHolds(next, now);
        std::size_t copied = 0;
        for (std::size_t i = 0; i < base.size(); ++i) {
            if (base[i].use_count() > ownersBefore[i]) ++copied;
        }
        EXPECT_LE(copied, c.copiedAtMost);
    }
}

// Batch after batch of a few tasks at the top, with a task of the list changing between them:
// the list stays whole and in order, and its chunks stay few (no two small ones side by side).
TEST(SharedTaskListFollowing, ManySmallBatchesKeepFewChunks) {
    std::vector<SharedTaskRecord> now;
    SharedTaskList list;
    int next = 0;
    for (int batch = 0; batch < 400; ++batch) {
        const auto added = records(next, 1 + batch % 37);
        next += static_cast<int>(added.size());
        now.insert(now.begin(), added.begin(), added.end());
        if (now.size() > 50) now[now.size() / 2] = newerRecord(now[now.size() / 2]);
        list = SharedTaskList::following(list, now);
    }
    expectHolds(list, now);
    EXPECT_LE(list.chunkCount(), 4 * now.size() / SharedTaskList::chunkRecords + 2) << now.size() << " tasks";

    const SharedTaskList empty = SharedTaskList::following(list, {});
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
}  // namespace fetchwell
