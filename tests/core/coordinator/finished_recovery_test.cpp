// A file placed just before the process died, with the completion missing from the state file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/model/MultiHashVerifier.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kContent(4096, 'x');

struct Placed {
    fs::path folder = test::makeTempDir("recovery");
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                                        .fileName = "f.bin",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::paused});
    fs::path file = folder / "f.bin";

    Placed() {
        task.totalBytes = static_cast<std::int64_t>(kContent.size());
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        test::writeFile(file, kContent);
    }
};

TEST(FinishedDownloadRecovery, OnlyAPlacedFileOfTheExpectedSizeAndDigestWithNoPartLeftCounts) {
    const std::string digest = MultiHashVerifier::computeHash(
        [] {
            Placed p;
            return p.file;
        }(),
        HashAlgorithm::sha256);
    struct Case {
        const char* name;
        std::function<void(Placed&)> change;
        bool recovered;
    };
    const std::vector<Case> cases = {
        {"placed, part gone", [](Placed&) {}, true},
        {"queued", [](Placed& p) { p.task.status = DownloadStatus::queued; }, true},
        {"in the folder the run routed it to",
         [](Placed& p) {
             p.task.resolvedSubfolder = "Programs";
             fs::create_directories(p.folder / "Programs");
             fs::rename(p.file, p.folder / "Programs" / "f.bin");
         },
         true},
        {"digest known and equal", [&](Placed& p) { p.task.checksum.expectedSHA256 = digest; }, true},
        {"digest known and different", [](Placed& p) { p.task.checksum.expectedSHA256 = std::string(64, 'a'); }, false},
        {"part file still there",
         [](Placed& p) { test::writeFile(p.folder / ("." + p.task.id.uuidString() + ".fetchwell.part"), "x"); }, false},
        {"recorded part file still there",
         [](Placed& p) {
             p.task.stagingPartPath = (p.folder / "elsewhere.part").string();
             test::writeFile(*p.task.stagingPartPath, "x");
         },
         false},
        {"another size", [](Placed& p) { p.task.totalBytes += 1; }, false},
        {"size never learned", [](Placed& p) { p.task.totalBytes = 0; }, false},
        {"file older than the task", [](Placed& p) { p.task.createdAt = DownloadTaskRecord::currentTime() + 60s; },
         false},
        {"no file", [](Placed& p) { fs::remove(p.file); }, false},
        {"a folder of that name",
         [](Placed& p) {
             fs::remove(p.file);
             fs::create_directories(p.file);
         },
         false},
        {"failed task", [](Placed& p) { p.task.status = DownloadStatus::failed; }, false},
        {"media tool task", [](Placed& p) { p.task.sourceKind = DownloadSourceKind::mediaAdapter; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed p;
        c.change(p);
        const DownloadTaskRecord before = p.task;
        const bool recovered = FinishedDownloadRecovery::recover(p.task, FetchwellSettings{});
        EXPECT_EQ(recovered, c.recovered);
        if (!recovered) {
            EXPECT_EQ(p.task, before);
            continue;
        }
        EXPECT_EQ(p.task.status, DownloadStatus::completed);
        ASSERT_TRUE(p.task.finalFilePath);
        EXPECT_TRUE(fs::equivalent(*p.task.finalFilePath,
                                   p.task.resolvedSubfolder ? p.folder / *p.task.resolvedSubfolder / "f.bin" : p.file));
        EXPECT_EQ(p.task.downloadedBytes, p.task.totalBytes);
        EXPECT_FALSE(p.task.stagingPartPath);
        EXPECT_TRUE(p.task.completedAt);
    }
}

// At start-up the coordinator shows such a task completed, writes that down and never starts it.
TEST(FinishedDownloadRecovery, TheCoordinatorLoadsItCompletedAndDoesNotFetchItAgain) {
    Placed placed;
    placed.task.status = DownloadStatus::queued;  // would start at the first schedule pass
    const fs::path dir = test::makeTempDir("recovery-state");
    {
        DownloadQueueStore store(dir);
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 3;
        store.saveSettings(settings);
        store.saveTasks({placed.task});
    }
    DownloadQueueStore store(dir);
    {
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{});
        coordinator.scheduleNextQueued();
        const auto task = coordinator.task(placed.task.id);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->status, DownloadStatus::completed);
        EXPECT_EQ(coordinator.runningCount(), 0u);
        ASSERT_FALSE(coordinator.logs(placed.task.id).empty());
        EXPECT_NE(coordinator.logs(placed.task.id).front().find("[Recovery]"), std::string::npos);
        ASSERT_TRUE(coordinator.waitUntilStateWritten());
        const nlohmann::json onDisk = nlohmann::json::parse(test::readFile(store.stateFileURL()));
        EXPECT_EQ(onDisk["tasks"][0]["status"], "completed");
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(placed.folder)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<fs::path>{"f.bin"});
}

}  // namespace
}  // namespace fetchwell
