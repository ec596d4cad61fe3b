// A file placed just before the process died, with the completion missing from the state file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/http/DownloadResumeMap.h"
#include "core/http/FilePlacement.h"
#include "core/model/FileTimeResolution.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/PartFileHold.h"
#include "core/model/PartFileNames.h"
#include "core/model/PlacedFileStamp.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/ZanthUUID.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kContent(4096, 'x');
constexpr std::int64_t kStampSecond = 1'000'000'000;

// Sets a file's last write, to the nanosecond since 1970: a file time as any disk may give it.
void setLastWriteNs(const fs::path& file, std::int64_t nanoseconds) {
    const struct timespec times[2] = {{nanoseconds / kStampSecond, nanoseconds % kStampSecond},
                                      {nanoseconds / kStampSecond, nanoseconds % kStampSecond}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::int64_t sinceEpochNs(DownloadTaskRecord::Date date) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

// A disk whose times keep `step` nanoseconds, as far as the code under test can tell.
FileTimeResolution::Source diskOfTimeStep(std::int64_t step) {
    return [step](const fs::path&) { return step; };
}

struct Placed {
    fs::path folder = test::makeTempDir("recovery");
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                                        .fileName = "f.bin",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::paused});
    fs::path file = folder / "f.bin";

    Placed() { place(); }
    explicit Placed(fs::path in) : folder(std::move(in)) {
        fs::create_directories(folder);
        place();
    }
    void place() {
        task.totalBytes = static_cast<std::int64_t>(kContent.size());
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        test::writeFile(file, kContent);
        // As the run wrote it down just before it moved its part there (a move keeps the stamp).
        task.finalFilePath = file.string();
        task.finalFileStamp = PlacedFileStamp::ofPath(file);
    }
    // The run wrote the file down with this last write (as a move keeps it).
    void placedAt(std::int64_t nanoseconds) {
        setLastWriteNs(file, nanoseconds);
        task.finalFileStamp = PlacedFileStamp::ofPath(file);
    }
    // Another file of the same size put at the name, written `later` after the first.
    void replaceWithin(const std::string& bytes, std::int64_t later) const {
        const fs::path other = folder / ".other";
        test::writeFile(other, bytes);
        setLastWriteNs(other, task.finalFileStamp->modifiedNanoseconds + later);
        fs::rename(other, file);
    }
    // Another file of the same size put at the name later (written a moment after the first).
    void replaceWith(const std::string& bytes) const {
        const fs::path other = folder / ".other";
        test::writeFile(other, bytes);
        fs::last_write_time(other, fs::last_write_time(file) + 2s);
        fs::rename(other, file);
    }
};

// A coordinator loaded from a state holding only `task`, recording what it moves to the Trash, on
// disks whose times keep `step` (0: as the disk tells).
struct LoadedWithTrash {
    LoadedWithTrash(const DownloadTaskRecord& task, const char* name, std::int64_t diskStep = 0)
        : stateFolder(savedState(task, name)), step(diskStep) {}
    static fs::path savedState(const DownloadTaskRecord& task, const char* name) {
        const fs::path dir = test::makeTempDir(name);
        DownloadQueueStore(dir).saveTasks({task});
        return dir;
    }
    fs::path stateFolder;
    std::int64_t step;
    std::vector<fs::path> trashed;
    DownloadCoordinator::Options options = [this] {
        DownloadCoordinator::Options recording;
        if (step > 0) recording.fileLooks.timeResolution = diskOfTimeStep(step);
        recording.moveToTrash = [this](const fs::path& file) {
            trashed.push_back(file);
            return true;
        };
        return recording;
    }();
    DownloadQueueStore store{stateFolder};
    DownloadCoordinator coordinator{store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                    options};
};

TEST(FinishedDownloadRecovery, OnlyTheUsersFileThePartBecameWithNoPartLeftCounts) {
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
        std::int64_t step = 1;  // the disk's time step
    };
    const std::vector<Case> cases = {
        {"placed, part gone", [](Placed&) {}, true},
        {"queued", [](Placed& p) { p.task.status = DownloadStatus::queued; }, true},
        {"in the folder the run routed it to",
         [](Placed& p) {
             p.task.resolvedSubfolder = "Programs";
             fs::create_directories(p.folder / "Programs");
             fs::rename(p.file, p.folder / "Programs" / "f.bin");
             p.task.finalFilePath = (p.folder / "Programs" / "f.bin").string();
         },
         true},
        // What the part can have become: the stamp written down before the move, else the digest.
        {"no stamp written down (a state file of an earlier version)", [](Placed& p) { p.task.finalFileStamp.reset(); },
         false},
        {"no stamp written down, the expected digest equal",
         [&](Placed& p) {
             p.task.finalFileStamp.reset();
             p.task.checksum.expectedSHA256 = digest;
         },
         true},
        {"no path written down: a file of its name is not enough",
         [](Placed& p) {
             p.task.finalFilePath.reset();
             p.task.finalFileStamp.reset();
         },
         false},
        {"no path written down, the expected digest equal",
         [&](Placed& p) {
             p.task.finalFilePath.reset();
             p.task.finalFileStamp.reset();
             p.task.checksum.expectedSHA256 = digest;
         },
         true},
        {"a file of zeros of its size written later",
         [](Placed& p) { p.replaceWith(std::string(kContent.size(), '\0')); }, false},
        {"another download's bytes renamed onto its name",
         [](Placed& p) { p.replaceWith(std::string(kContent.size(), 'o')); }, false},
        {"the same bytes written again later", [](Placed& p) { p.replaceWith(kContent); }, false},
        {"another user's file", [](Placed& p) { ASSERT_TRUE(test::giveToAnotherUser(p.file)); }, false},
        {"another user's file of the expected digest",
         [&](Placed& p) {
             p.task.checksum.expectedSHA256 = digest;
             ASSERT_TRUE(test::giveToAnotherUser(p.file));
         },
         false},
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
        // The stamp finds the file the run placed whatever its date.
        {"placed before the task's date (a clock ahead when it was added)",
         [](Placed& p) { p.task.createdAt = DownloadTaskRecord::currentTime() + 60s; }, true},
        {"media file dated by its server years before the task",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::mediaAdapter;
             p.placedAt(sinceEpochNs(p.task.createdAt) - 5 * 365 * 24 * 3600 * kStampSecond);
         },
         true},
        {"a 1-second disk: the part's time cut to the second the task was added in",
         [](Placed& p) {
             const std::int64_t added = sinceEpochNs(p.task.createdAt) / kStampSecond * kStampSecond + 700'000'000;
             p.task.createdAt = DownloadTaskRecord::Date(std::chrono::microseconds(added / 1000));
             p.placedAt(added / kStampSecond * kStampSecond);
         },
         true, kStampSecond},
        {"moved onto a 1-second disk: the time cut to the second",
         [](Placed& p) {
             p.placedAt(sinceEpochNs(p.task.createdAt) / kStampSecond * kStampSecond + 10 * kStampSecond + 123'456'789);
             setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds / kStampSecond * kStampSecond);
         },
         true, kStampSecond},
        {"the same cut on a disk that keeps nanoseconds: another file",
         [](Placed& p) {
             p.placedAt(sinceEpochNs(p.task.createdAt) / kStampSecond * kStampSecond + 10 * kStampSecond + 123'456'789);
             setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds / kStampSecond * kStampSecond);
         },
         false},
        {"written again a second later on a 1-second disk", [](Placed& p) { p.replaceWithin(kContent, kStampSecond); },
         false, kStampSecond},
        // Without a stamp, a file there before the task existed is someone else's.
        {"no stamp written down, the expected digest equal, file older than the task",
         [&](Placed& p) {
             p.task.finalFileStamp.reset();
             p.task.checksum.expectedSHA256 = digest;
             p.task.createdAt = DownloadTaskRecord::currentTime() + 60s;
         },
         false},
        {"no file", [](Placed& p) { fs::remove(p.file); }, false},
        {"a folder of that name",
         [](Placed& p) {
             fs::remove(p.file);
             fs::create_directories(p.file);
         },
         false},
        {"failed task", [](Placed& p) { p.task.status = DownloadStatus::failed; }, false},
        {"media tool task",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::mediaAdapter;
             p.task.finalFilePath.reset();
         },
         false},
        {"media tool task with the path it recorded",
         [](Placed& p) { p.task.sourceKind = DownloadSourceKind::mediaAdapter; }, true},
        {"media tool task of another size",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::mediaAdapter;
             p.task.totalBytes -= 1;
         },
         false},
        {"media tool task whose name another file took",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::mediaAdapter;
             p.replaceWith(std::string(kContent.size(), 'o'));
         },
         false},
        {"stream with the path it recorded", [](Placed& p) { p.task.sourceKind = DownloadSourceKind::hlsStream; },
         true},
        {"stream whose part-like file is there",  // a stream has no part file: nothing to look for
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::hlsStream;
             test::writeFile(p.folder / ("." + p.task.id.uuidString() + ".fetchwell.part"), "x");
         },
         true},
        {"stream without a recorded path",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::hlsStream;
             p.task.finalFilePath.reset();
         },
         false},
        {"stream with a path outside its folder",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::hlsStream;
             const fs::path outside = test::makeTempDir("recovery-outside") / "f.bin";
             fs::copy_file(p.file, outside, fs::copy_options::copy_symlinks);
             fs::last_write_time(outside, fs::last_write_time(p.file));
             p.task.finalFilePath = outside.string();
         },
         false},
        {"stream of another size",
         [](Placed& p) {
             p.task.sourceKind = DownloadSourceKind::hlsStream;
             p.task.totalBytes -= 1;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed p;
        c.change(p);
        const DownloadTaskRecord before = p.task;
        const bool recovered = FinishedDownloadRecovery::recover(p.task, FetchwellSettings{}, diskOfTimeStep(c.step));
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
        EXPECT_EQ(p.task.finalFileStamp, PlacedFileStamp::ofPath(*p.task.finalFilePath));
    }
}

// A completed entry whose file another took the name of since (a second download of the name
// placed over it under Overwrite while the state folder took no writes until the program ended,
// or the file was written over): after the start the entry names no file, so neither its digest
// nor its Move to Trash stand for bytes that are not its own. Its own file keeps its name: gone
// (its volume may be away), touched (its time alone changed: the digest it holds says so, and it
// takes the new stamp), or on a disk whose times are coarse (compared to the disk's step; where
// two files of its size in one step cannot be told apart by their stamps, the digest decides).
TEST(FinishedDownloadRecovery, ACompletedEntryNamesOnlyItsOwnFile) {
    struct Case {
        const char* name;
        std::function<void(Placed&)> change;
        bool named;
        bool trashed;
        std::int64_t step = 1;  // the disk's time step
        bool stampNow = true;   // a named entry's stamp: the file's now, else the one written down
    };
    const std::int64_t evenSecond = 1'700'000'000 * kStampSecond;
    const std::vector<Case> cases = {
        {"its own file", [](Placed&) {}, true, true},
        {"another download's file renamed over it", [](Placed& p) { p.replaceWith(std::string(kContent.size(), 'o')); },
         false, false},
        {"written over in place",
         [](Placed& p) {
             test::writeFile(p.file, std::string(kContent.size() + 10, 'w'));
             fs::last_write_time(p.file, fs::last_write_time(p.file) + 2s);
         },
         false, false},
        {"a folder at its name",
         [](Placed& p) {
             fs::remove(p.file);
             fs::create_directories(p.file);
         },
         false, false},
        {"another user's file of its size and time", [](Placed& p) { ASSERT_TRUE(test::giveToAnotherUser(p.file)); },
         false, false},
        {"deleted", [](Placed& p) { fs::remove(p.file); }, true, false},
        {"replaced, the entry of an earlier version without a stamp",
         [](Placed& p) {
             p.task.finalFileStamp.reset();
             p.replaceWith(std::string(kContent.size(), 'o'));
         },
         true, true},
        // A changed time alone.
        {"touched",
         [](Placed& p) { setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds + 3600 * kStampSecond); },
         true, true},
        {"the same bytes written again", [](Placed& p) { p.replaceWith(kContent); }, true, true},
        {"touched, the entry holding no digest",
         [](Placed& p) {
             p.task.checksum = ChecksumRecord{};
             setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds + 3600 * kStampSecond);
         },
         false, false},
        // Coarse disks.
        {"its own file on a 2-second disk", [&](Placed& p) { p.placedAt(evenSecond); }, true, true, 2 * kStampSecond},
        {"another download's bytes of its size in the same 2-second step",
         [&](Placed& p) {
             p.placedAt(evenSecond + 100'000'000);
             p.replaceWithin(std::string(kContent.size(), 'o'), 1'500'000'000);
         },
         false, false, 2 * kStampSecond},
        {"the same, the entry holding no digest: nothing tells them apart",
         [&](Placed& p) {
             p.task.checksum = ChecksumRecord{};
             p.placedAt(evenSecond + 100'000'000);
             p.replaceWithin(std::string(kContent.size(), 'o'), 1'500'000'000);
         },
         true, true, 2 * kStampSecond, false},
        {"another download's bytes of its size in the next 2-second step",
         [&](Placed& p) {
             p.task.checksum = ChecksumRecord{};
             p.placedAt(evenSecond + 100'000'000);
             p.replaceWithin(std::string(kContent.size(), 'o'), 2 * kStampSecond);
         },
         false, false, 2 * kStampSecond},
        {"copied onto a 1-second disk: its time cut to the second",
         [&](Placed& p) {
             p.placedAt(evenSecond + 123'456'789);
             setLastWriteNs(p.file, evenSecond);
         },
         true, true, kStampSecond},
        {"copied onto a 100-nanosecond disk, the entry holding no digest",
         [&](Placed& p) {
             p.task.checksum = ChecksumRecord{};
             p.placedAt(evenSecond + 123'456'789);
             setLastWriteNs(p.file, evenSecond + 123'456'700);
         },
         true, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed placed;
        placed.task.status = DownloadStatus::completed;
        placed.task.downloadedBytes = placed.task.totalBytes;
        placed.task.checksum.actualSHA256 = MultiHashVerifier::computeHash(placed.file, HashAlgorithm::sha256);
        placed.task.checksum.status = VerificationStatus::computedOnly;
        c.change(placed);
        const std::string onDisk = fs::is_regular_file(placed.file) ? test::readFile(placed.file) : "";
        LoadedWithTrash loaded(placed.task, "replaced-state", c.step);
        auto& coordinator = loaded.coordinator;
        const auto& trashed = loaded.trashed;
        ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
        const auto task = coordinator.task(placed.task.id);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->status, DownloadStatus::completed);
        EXPECT_EQ(task->finalFilePath.has_value(), c.named);
        if (!c.named) {
            EXPECT_FALSE(task->finalFileStamp);
            ASSERT_FALSE(coordinator.logs(placed.task.id).empty());
            EXPECT_NE(coordinator.logs(placed.task.id).front().find("no longer the one this download placed"),
                      std::string::npos);
            ASSERT_TRUE(coordinator.waitUntilStateWritten());
            const nlohmann::json onFile = nlohmann::json::parse(test::readFile(loaded.store.stateFileURL()));
            EXPECT_FALSE(onFile["tasks"][0].contains("finalFilePath"));
        } else if (placed.task.finalFileStamp && fs::is_regular_file(placed.file)) {
            EXPECT_EQ(task->finalFileStamp,
                      c.stampNow ? PlacedFileStamp::ofPath(placed.file) : placed.task.finalFileStamp);
            EXPECT_TRUE(coordinator.logs(placed.task.id).empty());
        }
        coordinator.remove(placed.task.id, true, true);
        EXPECT_EQ(trashed.size(), c.trashed ? 1u : 0u);
        if (fs::is_regular_file(placed.file)) {
            EXPECT_EQ(test::readFile(placed.file), onDisk) << "left as it was";
        }
    }
}

// An entry found completed after a kill holds no SHA-256: the checks after start-up learn it from
// its file, so a later touch alone no longer un-names it while other bytes still do. Neighbour:
// an entry that holds its SHA-256 is not read again.
TEST(FinishedDownloadRecovery, ARecoveredEntryLearnsItsDigestSoALaterTouchKeepsIt) {
    struct Case {
        const char* name;
        bool recovered;  // else completed holding its digest
        std::function<void(Placed&)> betweenStarts;
        bool learns;
        bool namedAtLast;
    };
    const auto touch = [](Placed& p) {
        setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds + 3600 * kStampSecond);
    };
    const std::vector<Case> cases = {
        {"recovered, then touched", true, touch, true, true},
        {"recovered, then other bytes of its size", true,
         [](Placed& p) { p.replaceWith(std::string(kContent.size(), 'o')); }, true, false},
        {"holding its digest, then touched", false, touch, false, true},
    };
    const std::string digest = MultiHashVerifier::computeHash(Placed().file, HashAlgorithm::sha256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed placed;
        if (!c.recovered) {
            placed.task.status = DownloadStatus::completed;
            placed.task.downloadedBytes = placed.task.totalBytes;
            placed.task.checksum.actualSHA256 = digest;
        }
        const fs::path stateFolder = LoadedWithTrash::savedState(placed.task, "learn-state");
        const auto hashed = std::make_shared<std::atomic<int>>(0);
        DownloadCoordinator::Options options;
        options.fileLooks.sha256 = [hashed](const fs::path& path, std::stop_token) -> std::optional<std::string> {
            ++*hashed;
            return MultiHashVerifier::computeHash(path, HashAlgorithm::sha256);
        };
        {
            DownloadQueueStore store(stateFolder);
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{}, options);
            ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
            const auto task = coordinator.task(placed.task.id);
            ASSERT_TRUE(task);
            EXPECT_EQ(task->status, DownloadStatus::completed);
            EXPECT_EQ(task->checksum.actualSHA256, digest);
            EXPECT_EQ(*hashed, c.learns ? 1 : 0);
            ASSERT_TRUE(coordinator.waitUntilStateWritten());
        }
        c.betweenStarts(placed);
        DownloadQueueStore store(stateFolder);
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                        options);
        ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
        EXPECT_EQ(coordinator.task(placed.task.id)->finalFilePath.has_value(), c.namedAtLast);
    }
}

// On a disk whose file times are too coarse to tell two writes apart (FAT, exFAT, ext2), a
// finished file is read at a start only when something about it changed since its bytes were
// last found its own: the first start reads it and keeps that look (its inode and change time,
// which no tool sets), the next reads nothing. A touch that puts its time back, bytes written
// over it with the time put back, a rename away and back: each moves the change time, so it is
// read again, and only other bytes un-name it. A look taken within its change time's step
// is not kept (a write in the same step would leave both times as they are). Where inode numbers
// are made up at each mount, another inode alone does not make it read again.
TEST(FinishedDownloadRecovery, OnACoarseDiskAFileIsReadAgainOnlyWhenItChangedSinceItsLastLook) {
    struct Case {
        const char* name;
        std::function<void(Placed&)> betweenStarts;
        int readsAtSecondStart;
        bool namedAtLast = true;
        bool lookWithinItsStep = false;
        std::optional<bool> otherInodeThatLasts{};  // the second start finds another inode number
    };
    const std::int64_t evenSecond = 1'700'000'000 * kStampSecond;
    const std::vector<Case> cases = {
        {"nothing changed", [](Placed&) {}, 0},
        {"touched, its time put back",
         [](Placed& p) { setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds); }, 1},
        {"other bytes of its size written over it, its time put back",
         [](Placed& p) {
             test::writeFile(p.file, std::string(kContent.size(), 'o'));
             setLastWriteNs(p.file, p.task.finalFileStamp->modifiedNanoseconds);
         },
         1, false},
        {"renamed away and back",
         [](Placed& p) {
             fs::rename(p.file, p.folder / "away.bin");
             fs::rename(p.folder / "away.bin", p.file);
         },
         1},
        {"looked at within its change time's step", [](Placed&) {}, 1, true, true},
        {"another inode on a disk that numbers files at each mount", [](Placed&) {}, 0, true, false, false},
        {"another inode on a disk that keeps them", [](Placed&) {}, 1, true, false, true},
    };
    const std::string digest = MultiHashVerifier::computeHash(Placed().file, HashAlgorithm::sha256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed placed;
        placed.placedAt(evenSecond);
        placed.task.status = DownloadStatus::completed;
        placed.task.downloadedBytes = placed.task.totalBytes;
        placed.task.checksum.actualSHA256 = digest;
        struct stat first {};
        ASSERT_EQ(::lstat(placed.file.c_str(), &first), 0);
        const std::int64_t changedAt = first.st_ctim.tv_sec * kStampSecond + first.st_ctim.tv_nsec;
        const fs::path stateFolder = LoadedWithTrash::savedState(placed.task, "look-state");
        const auto reads = std::make_shared<std::atomic<int>>(0);
        DownloadCoordinator::Options options;
        options.fileLooks.timeResolution = diskOfTimeStep(2 * kStampSecond);
        options.fileLooks.sha256 = [reads](const fs::path& path, std::stop_token) -> std::optional<std::string> {
            ++*reads;
            return MultiHashVerifier::computeHash(path, HashAlgorithm::sha256);
        };
        // The clock of the look: a moment after the file last changed, or a day after.
        options.fileLooks.now = [changedAt, within = c.lookWithinItsStep] {
            return changedAt + (within ? kStampSecond : 86'400 * kStampSecond);
        };
        {
            DownloadQueueStore store(stateFolder);
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{}, options);
            ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
            EXPECT_EQ(*reads, 1) << "the first start reads it once";
            ASSERT_TRUE(coordinator.task(placed.task.id)->finalFilePath);
            ASSERT_TRUE(coordinator.waitUntilStateWritten());
        }
        c.betweenStarts(placed);
        *reads = 0;
        options.fileLooks.now = [] { return 4'000'000'000 * kStampSecond; };
        if (c.otherInodeThatLasts) {
            options.fileLooks.status = [](const fs::path& path) -> std::optional<struct stat> {
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
                info.st_ino += 1;
                return info;
            };
            options.fileLooks.inodesLast = [lasts = *c.otherInodeThatLasts](const fs::path&) { return lasts; };
        }
        DownloadQueueStore store(stateFolder);
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                        options);
        ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
        EXPECT_EQ(*reads, c.readsAtSecondStart);
        const auto task = coordinator.task(placed.task.id);
        EXPECT_EQ(task->finalFilePath.has_value(), c.namedAtLast);
        if (c.namedAtLast && c.readsAtSecondStart > 0) {
            // Found its own again: the look it has now spares the start after this one.
            ASSERT_TRUE(task->finalFileStamp && task->finalFileStamp->look);
            struct stat now {};
            ASSERT_EQ(::lstat(placed.file.c_str(), &now), 0);
            EXPECT_EQ(task->finalFileStamp->look->changedNanoseconds,
                      now.st_ctim.tv_sec * kStampSecond + now.st_ctim.tv_nsec);
        }
    }
}

// After start-up, what a killed run of ours left that no task names goes from the folders we
// download to when this state folder ended its download: its part file, resume map and the map's
// temporary copy, also in a folder routing put it in. Neighbours that stay: a download of ours
// that did not end here, the files of a task of ours (paused or cancelled), a part a
// live run holds, what names another Fetchwell as its owner or no owner at all, the user's own
// files named alike (another pattern, a link, another user's), and a part in a hidden folder.
TEST(FinishedDownloadRecovery, AfterStartUpOurOwnPartFilesThatNoTaskNamesGo) {
    const fs::path downloads = test::makeTempDir("leftover-downloads");
    const fs::path stateFolder = test::makeTempDir("leftover-state");
    const auto idOf = [](int n) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return std::string(text);
    };
    const auto part = [&](const fs::path& folder, int n) { return folder / PartFileNames::hiddenPartName(idOf(n)); };
    // A part file and its map naming `owner` (none: a map of an earlier version).
    const auto leave = [&](const fs::path& partFile, std::optional<fs::path> owner) {
        fs::create_directories(partFile.parent_path());
        test::writeFile(partFile, std::string(8192, 'p'));
        PersistedSegmentMetadata map;
        map.urlString = "https://files.example.com/f.bin";
        map.totalBytes = 8192;
        if (owner) map.ownerStateFolder = owner->string();
        ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(partFile), map));
    };
    std::vector<DownloadTaskRecord> tasks;
    for (const auto& [n, status] : {std::pair{1, DownloadStatus::paused}, std::pair{2, DownloadStatus::cancelled}}) {
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://files.example.com/t.bin",
                                                            .fileName = "t" + std::to_string(n) + ".bin",
                                                            .baseDestinationDirectory = downloads.string(),
                                                            .status = status});
        task.id = *zanth::ZanthUUID::parse(idOf(n));
        tasks.push_back(task);
    }
    std::vector<fs::path> gone;
    std::vector<fs::path> kept;
    const auto orphan = [&](const fs::path& partFile) {
        leave(partFile, stateFolder);
        gone.push_back(partFile);
        gone.push_back(PartFileNames::resumeMapPath(partFile));
    };
    // Ended here (removed or completed) while a kill cut the removal short: a part, its map and
    // the copy a kill left while the map was written.
    EndedTasks::add(stateFolder, {idOf(10), idOf(11), idOf(12), idOf(13), idOf(26)});
    orphan(part(downloads, 10));
    const fs::path copy =
        downloads / ("." + PartFileNames::resumeMapPath(part(downloads, 10)).filename().string() + ".tmp-a1B2c3D4e5");
    test::writeFile(copy, "{\"urlString\":");
    gone.push_back(copy);
    orphan(part(downloads / "Videos", 11));
    orphan(downloads / PartFileNames::besidePartName(idOf(12), 2));
    // A copy alone, whole, naming us.
    const fs::path lone = downloads / ("." + PartFileNames::hiddenPartName(idOf(13)) + ".meta.json.tmp-Z9y8X7w6V5");
    test::writeFile(lone, "{\"ownerStateFolder\":\"" + stateFolder.string() + "\",\"urlString\":\"x\"}");
    gone.push_back(lone);

    const auto keep = [&](const fs::path& partFile, std::optional<fs::path> owner) {
        leave(partFile, owner);
        kept.push_back(partFile);
        kept.push_back(PartFileNames::resumeMapPath(partFile));
    };
    keep(part(downloads, 14), stateFolder);                            // not ended here, unknown
    keep(part(downloads, 1), stateFolder);                             // a paused task's
    keep(part(downloads, 2), stateFolder);                             // a cancelled task's
    keep(part(downloads, 20), test::makeTempDir("another-instance"));  // another Fetchwell's
    keep(part(downloads, 21), std::nullopt);                           // no owner named
    keep(part(downloads / ".hidden", 22), stateFolder);
    // Held by a live run.
    keep(part(downloads, 23), stateFolder);
    const zanth::UniqueFd holder(::open(part(downloads, 23).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder && PartFileHold::hold(holder.get()));
    // The user's own files named alike: another pattern, a link at the name, another user's.
    for (const std::string& name : {"." + idOf(24) + ".fetchwell.part.bak", idOf(24) + ".fetchwell.part",
                                    "." + idOf(24) + ".fetchwell.part.meta.json.tmp-short"}) {
        test::writeFile(downloads / name, "mine");
        kept.push_back(downloads / name);
    }
    const fs::path target = downloads / "target.bin";
    test::writeFile(target, "the user's");
    keep(part(downloads, 25), stateFolder);
    fs::remove(part(downloads, 25));
    fs::create_symlink(target, part(downloads, 25));
    kept.push_back(target);
    // Another user's part beside a map of ours: the map goes, the part is not ours to remove.
    leave(part(downloads, 26), stateFolder);
    gone.push_back(PartFileNames::resumeMapPath(part(downloads, 26)));
    if (test::giveToAnotherUser(part(downloads, 26))) {
        kept.push_back(part(downloads, 26));
    } else {
        gone.push_back(part(downloads, 26));
    }

    FetchwellSettings settings;
    settings.defaultDownloadDirectory = downloads.string();
    {
        DownloadQueueStore saving(stateFolder);
        saving.saveTasks(tasks);
        saving.saveSettings(settings);
    }
    DownloadQueueStore store(stateFolder);
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{});
    ASSERT_TRUE(coordinator.waitForLeftoverPartFiles(test::kStatePatience));
    for (const fs::path& file : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
    EXPECT_TRUE(fs::is_symlink(part(downloads, 25)));
    EXPECT_EQ(coordinator.currentTasks().size(), 2u);
}

// A start that did not read its state file whole (moved aside as damaged, not a file, another
// user's; a download in it that does not decode; no file where our part files are) removes none
// of the part files it cannot tell from a lost download's kept bytes, nor does any start after
// it, though they read the file the first one wrote whole: they stay listed for Clean All, and
// once the user cleaned, starts remove leftovers of downloads ended here again. Neighbours: a
// state file read whole that does not list the download keeps its part too, a leftover of a
// download ended here goes at once after it, and a first start with none of our files left marks
// nothing.
TEST(FinishedDownloadRecovery, AStartThatDidNotReadItsStateWholeKeepsThePartsItCouldNotTell) {
    enum class Shape { whole, notJSON, notAFile, anotherUsers, undecodableTask, none, noneAndNothingLeft };
    struct Case {
        const char* name;
        Shape shape;
        bool keptAtStart;
    };
    const Case cases[] = {
        {"read whole", Shape::whole, true},
        {"not JSON", Shape::notJSON, true},
        {"a folder in its place", Shape::notAFile, true},
        {"another user's", Shape::anotherUsers, true},
        {"one download does not decode", Shape::undecodableTask, true},
        {"no file, our parts left", Shape::none, true},
        {"no file, nothing of ours left", Shape::noneAndNothingLeft, false},
    };
    // The default folder: where a start that lost its settings looks.
    const fs::path downloads = FetchwellSettings{}.defaultDownloadDirectory;
    int next = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stateFolder = test::makeTempDir("lost-state");
        char text[40];
        const auto newID = [&] {
            std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", next++);
            return *zanth::ZanthUUID::parse(text);
        };
        const auto leaveParts = [&](const zanth::ZanthUUID& id) {
            const fs::path part = downloads / PartFileNames::hiddenPartName(id.uuidString());
            fs::create_directories(downloads);
            test::writeFile(part, std::string(8192, 'p'));
            PersistedSegmentMetadata map;
            map.urlString = "https://files.example.com/lost.bin";
            map.totalBytes = 60000;
            map.ownerStateFolder = stateFolder.string();
            EXPECT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
            return part;
        };
        // The paused download whose 8 KiB are kept; the state names it unless it lost it.
        DownloadTaskRecord paused = DownloadTaskRecord::make({.urlString = "https://files.example.com/lost.bin",
                                                              .fileName = "lost.bin",
                                                              .baseDestinationDirectory = downloads.string(),
                                                              .status = DownloadStatus::paused});
        paused.id = newID();
        DownloadTaskRecord other = paused;
        other.id = newID();
        other.fileName = "other.bin";
        const fs::path stateFile = stateFolder / DownloadQueueStore::stateFileName;
        const fs::path part = c.shape == Shape::noneAndNothingLeft ? fs::path() : leaveParts(paused.id);
        if (c.shape != Shape::none && c.shape != Shape::noneAndNothingLeft) {
            DownloadQueueStore(stateFolder)
                .saveTasks(c.shape == Shape::whole ? std::vector{other} : std::vector{paused, other});
        }
        switch (c.shape) {
            case Shape::notJSON: test::writeFile(stateFile, "{\"tasks\": [{\"id\""); break;
            case Shape::notAFile:
                fs::remove(stateFile);
                fs::create_directory(stateFile);
                break;
            case Shape::anotherUsers:
                if (!test::giveToAnotherUser(stateFile)) {
                    std::printf("[ SKIPPED ] %s: no other user to give the file to\n", c.name);
                    continue;
                }
                break;
            case Shape::undecodableTask: {
                nlohmann::json file = nlohmann::json::parse(test::readFile(stateFile));
                for (auto& task : file["tasks"]) {
                    if (task["id"] == paused.id.uuidString()) task.erase("urlString");
                }
                test::writeFile(stateFile, file.dump());
                break;
            }
            default: break;
        }
        const auto start = [&] {
            DownloadQueueStore store(stateFolder);
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{});
            EXPECT_TRUE(coordinator.waitForLeftoverPartFiles(test::kStatePatience));
            EXPECT_FALSE(coordinator.task(paused.id));
        };
        start();
        if (!part.empty()) {
            EXPECT_EQ(fs::exists(part), c.keptAtStart);
            EXPECT_EQ(fs::exists(PartFileNames::resumeMapPath(part)), c.keptAtStart);
        }
        // Left by a download this folder ended.
        const auto endedHere = [&] {
            const zanth::ZanthUUID id = newID();
            EndedTasks::add(stateFolder, {id.uuidString()});
            return leaveParts(id);
        };
        if (!c.keptAtStart) {
            // Nothing marked: an orphan left later goes at the next start.
            const fs::path later = endedHere();
            start();
            EXPECT_FALSE(fs::exists(later));
            EXPECT_FALSE(fs::exists(PartFileNames::resumeMapPath(later)));
            continue;
        }
        // The file the first start wrote is read whole now, and still the parts stay.
        ASSERT_TRUE(DownloadQueueStore::decodeStateFile(test::readFile(stateFile)).readable);
        start();
        EXPECT_TRUE(fs::exists(part));
        EXPECT_TRUE(fs::exists(PartFileNames::resumeMapPath(part)));
        // Listed for the user's clean-up, which removes them; leftovers go by themselves again.
        {
            DownloadQueueStore store(stateFolder);
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{});
            ASSERT_TRUE(coordinator.waitForLeftoverPartFiles(test::kStatePatience));
            std::vector<OrphanPartItem> listed = coordinator.scanOrphanPartFiles();
            std::erase_if(listed, [&](const OrphanPartItem& item) {
                return item.fileURL != part && item.fileURL != PartFileNames::resumeMapPath(part);
            });
            EXPECT_EQ(listed.size(), 2u);
            EXPECT_EQ(coordinator.cleanOrphanPartFiles(listed).first, 2);
        }
        EXPECT_FALSE(fs::exists(part));
        const fs::path later = endedHere();
        start();
        EXPECT_FALSE(fs::exists(later));
    }
}

// Touching every finished file (a backup or sync tool) un-names none: each keeps its file and
// takes the stamp it has now, while the entries whose file another download's bytes took, in
// among them, name theirs no more.
TEST(FinishedDownloadRecovery, TouchingManyFinishedFilesUnnamesNone) {
    const std::array<fs::path, 2> folders = {test::makeTempDir("touched-a"), test::makeTempDir("touched-b")};
    std::vector<DownloadTaskRecord> tasks;
    std::set<std::string> replaced;
    for (int i = 0; i < 600; ++i) {
        Placed placed(folders[static_cast<std::size_t>(i % 2)] / std::to_string(i));
        placed.task.status = DownloadStatus::completed;
        placed.task.checksum.actualSHA256 = MultiHashVerifier::computeHash(placed.file, HashAlgorithm::sha256);
        if (i % 100 == 7) {
            placed.replaceWith(std::string(kContent.size(), 'o'));
            replaced.insert(placed.task.id.uuidString());
        } else {
            setLastWriteNs(placed.file, placed.task.finalFileStamp->modifiedNanoseconds + 3600 * kStampSecond);
        }
        tasks.push_back(placed.task);
    }
    const fs::path stateFolder = test::makeTempDir("touched-state");
    DownloadQueueStore(stateFolder).saveTasks(tasks);
    DownloadQueueStore store(stateFolder);
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{});
    ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
    for (const DownloadTaskRecord& task : coordinator.currentTasks()) {
        const bool taken = replaced.contains(task.id.uuidString());
        ASSERT_EQ(task.finalFilePath.has_value(), !taken) << task.id.uuidString();
        if (!taken) {
            EXPECT_EQ(task.finalFileStamp, PlacedFileStamp::ofPath(*task.finalFilePath));
        }
    }
    EXPECT_EQ(replaced.size(), 6u);
}

// The completed entries' files are looked at once the coordinator answers: a share that never
// answers holds neither the start nor the quit, and what its file shows is applied once it
// answers, if the coordinator is still there.
TEST(FinishedDownloadRecovery, AShareThatNeverAnswersHoldsNeitherStartNorQuit) {
    for (const bool answersLater : {true, false}) {
        SCOPED_TRACE(answersLater ? "answers while the coordinator runs" : "answers after it has ended");
        Placed placed;
        placed.task.status = DownloadStatus::completed;
        placed.task.downloadedBytes = placed.task.totalBytes;
        placed.task.checksum.actualSHA256 = MultiHashVerifier::computeHash(placed.file, HashAlgorithm::sha256);
        placed.replaceWith(std::string(kContent.size(), 'o'));
        struct Share {
            std::mutex mutex;
            std::condition_variable changed;
            bool asked = false;
            bool answers = false;
            bool answered = false;
        };
        const auto share = std::make_shared<Share>();
        const fs::path stateFolder = LoadedWithTrash::savedState(placed.task, "share-state");
        DownloadQueueStore store(stateFolder);
        DownloadCoordinator::Options options;
        options.fileLooks.status = [share](const fs::path& path) -> std::optional<struct stat> {
            std::unique_lock lock(share->mutex);
            share->asked = true;
            share->changed.notify_all();
            share->changed.wait(lock, [&] { return share->answers; });
            struct stat info {};
            const bool found = ::lstat(path.c_str(), &info) == 0;
            share->answered = true;
            share->changed.notify_all();
            if (!found) return std::nullopt;
            return info;
        };
        const auto answer = [&] {
            std::lock_guard lock(share->mutex);
            share->answers = true;
            share->changed.notify_all();
        };
        {
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{}, options);
            {
                std::unique_lock lock(share->mutex);
                ASSERT_TRUE(share->changed.wait_for(lock, test::kStatePatience, [&] { return share->asked; }));
            }
            // Held on the share: the coordinator answers, and the entry still names its file.
            ASSERT_TRUE(coordinator.task(placed.task.id));
            EXPECT_EQ(coordinator.task(placed.task.id)->finalFilePath, placed.file.string());
            EXPECT_FALSE(coordinator.waitForCompletedFileChecks(0ms));
            if (answersLater) {
                answer();
                ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
                EXPECT_FALSE(coordinator.task(placed.task.id)->finalFilePath);
            }
        }
        if (!answersLater) {
            answer();
            std::unique_lock lock(share->mutex);
            ASSERT_TRUE(share->changed.wait_for(lock, test::kStatePatience, [&] { return share->answered; }));
        }
    }
}

// A folder on a share that never answers holds only its own entries: another folder's file that
// other bytes took is un-named meanwhile, the held folder's entry keeps its name until the share
// answers, and a quit while it is held does not wait for it.
TEST(FinishedDownloadRecovery, AFolderThatNeverAnswersHoldsOnlyItsOwnEntries) {
    for (const bool answersLater : {true, false}) {
        SCOPED_TRACE(answersLater ? "answers while the coordinator runs" : "answers after it has ended");
        const fs::path root = test::makeTempDir("folders");
        std::vector<Placed> placed;
        // Named so the held folder comes first however the folders are ordered.
        for (const char* name : {"a-held", "b-free", "c-free"}) {
            Placed p(root / name);
            p.task.status = DownloadStatus::completed;
            p.task.downloadedBytes = p.task.totalBytes;
            p.task.checksum.actualSHA256 = MultiHashVerifier::computeHash(p.file, HashAlgorithm::sha256);
            p.replaceWith(std::string(kContent.size(), 'o'));
            placed.push_back(std::move(p));
        }
        const fs::path heldFolder = placed[0].folder;
        struct Share {
            std::mutex mutex;
            std::condition_variable changed;
            bool asked = false;
            bool answers = false;
            bool answered = false;
        };
        const auto share = std::make_shared<Share>();
        std::vector<DownloadTaskRecord> tasks;
        for (const Placed& p : placed) tasks.push_back(p.task);
        const fs::path stateFolder = test::makeTempDir("folders-state");
        DownloadQueueStore(stateFolder).saveTasks(tasks);
        DownloadQueueStore store(stateFolder);
        DownloadCoordinator::Options options;
        options.fileLooks.status = [ share, heldFolder ](const fs::path& path) -> std::optional<struct stat> {
            if (path.parent_path() == heldFolder) {
                std::unique_lock lock(share->mutex);
                share->asked = true;
                share->changed.notify_all();
                share->changed.wait(lock, [&] { return share->answers; });
            }
            struct stat info {};
            const bool found = ::lstat(path.c_str(), &info) == 0;
            if (path.parent_path() == heldFolder) {
                std::lock_guard lock(share->mutex);
                share->answered = true;
                share->changed.notify_all();
            }
            if (!found) return std::nullopt;
            return info;
        };
        const auto answer = [&] {
            std::lock_guard lock(share->mutex);
            share->answers = true;
            share->changed.notify_all();
        };
        {
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{}, options);
            const auto named = [&](std::size_t i) {
                return coordinator.task(placed[i].task.id)->finalFilePath.has_value();
            };
            ASSERT_TRUE(test::waitUntil([&] { return !named(1) && !named(2); }, test::kStatePatience));
            {
                std::unique_lock lock(share->mutex);
                ASSERT_TRUE(share->changed.wait_for(lock, test::kStatePatience, [&] { return share->asked; }));
            }
            EXPECT_TRUE(named(0));
            EXPECT_FALSE(coordinator.waitForCompletedFileChecks(0ms));
            if (answersLater) {
                answer();
                ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
                EXPECT_FALSE(named(0));
            }
        }
        if (!answersLater) {
            answer();
            std::unique_lock lock(share->mutex);
            ASSERT_TRUE(share->changed.wait_for(lock, test::kStatePatience, [&] { return share->answered; }));
        }
    }
}

// A real disk whose times keep whole seconds (ext2 with small inodes), loop-mounted where the
// machine allows it (root, mke2fs and loop devices); none elsewhere.
struct WholeSecondsDisk {
    fs::path image = test::makeTempDir("seconds-disk") / "disk.img";
    fs::path mountPoint = image.parent_path() / "mnt";
    bool mounted = false;
    WholeSecondsDisk() {
        if (::geteuid() != 0) return;
        fs::create_directories(mountPoint);
        const std::string make = "truncate -s 4M '" + image.string() + "' && mke2fs -q -F -t ext2 -I 128 '" +
                                 image.string() + "' >/dev/null 2>&1";
        const std::string mount = "mount -o loop '" + image.string() + "' '" + mountPoint.string() + "' 2>/dev/null";
        mounted = std::system(make.c_str()) == 0 && std::system(mount.c_str()) == 0;
    }
    ~WholeSecondsDisk() {
        if (mounted) std::system(("umount '" + mountPoint.string() + "'").c_str());
    }
};

// The same on a real disk of whole seconds, looked at as the coordinator looks at any disk.
TEST(FinishedDownloadRecovery, OnALoopMountedDiskOfWholeSecondsAnEntryNamesOnlyItsOwnFile) {
    const WholeSecondsDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "no loop-mounted disk on this machine";
    EXPECT_EQ(FileTimeResolution::of(disk.mountPoint), kStampSecond);
    EXPECT_EQ(FileTimeResolution::of(test::makeTempDir("fine-disk")), 1);
    struct Case {
        const char* name;
        std::function<void(Placed&)> change;
        bool named;
    };
    const std::vector<Case> cases = {
        {"its own file", [](Placed&) {}, true},
        {"moved there from a disk of nanoseconds",
         [](Placed& p) {
             const fs::path source = test::makeTempDir("fine-source") / "f.bin";
             test::writeFile(source, kContent);
             setLastWriteNs(source, 1'700'000'000 * kStampSecond + 123'456'789);
             p.task.finalFileStamp = PlacedFileStamp::ofPath(source);
             fs::remove(p.file);
             FilePlacement::moveWithoutReplacing(source, p.file);
         },
         true},
        {"another download's bytes of its size in the same second",
         [](Placed& p) {
             p.placedAt(1'700'000'000 * kStampSecond);
             p.replaceWithin(std::string(kContent.size(), 'o'), 500'000'000);
         },
         false},
        {"its own file touched", [](Placed& p) { p.replaceWithin(kContent, 3 * kStampSecond); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = disk.mountPoint / c.name;
        fs::create_directories(folder);
        Placed placed(folder);
        placed.task.status = DownloadStatus::completed;
        placed.task.downloadedBytes = placed.task.totalBytes;
        placed.task.checksum.actualSHA256 = MultiHashVerifier::computeHash(placed.file, HashAlgorithm::sha256);
        c.change(placed);
        LoadedWithTrash loaded(placed.task, "seconds-state");
        ASSERT_TRUE(loaded.coordinator.waitForCompletedFileChecks(test::kStatePatience));
        const auto task = loaded.coordinator.task(placed.task.id);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->finalFilePath.has_value(), c.named);
        if (c.named) {
            EXPECT_EQ(task->finalFileStamp, PlacedFileStamp::ofPath(placed.file));
        }
    }
}

// On a real disk of whole seconds, a finished file found its own at one start is not read at the
// next, while it lies there unchanged.
TEST(FinishedDownloadRecovery, OnALoopMountedDiskOfWholeSecondsAnUnchangedFileIsReadAtOneStartOnly) {
    const WholeSecondsDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "no loop-mounted disk on this machine";
    Placed placed(disk.mountPoint / "unchanged");
    placed.task.status = DownloadStatus::completed;
    placed.task.downloadedBytes = placed.task.totalBytes;
    placed.task.checksum.actualSHA256 = MultiHashVerifier::computeHash(placed.file, HashAlgorithm::sha256);
    const fs::path stateFolder = LoadedWithTrash::savedState(placed.task, "unchanged-state");
    const auto reads = std::make_shared<std::atomic<int>>(0);
    DownloadCoordinator::Options options;
    options.fileLooks.sha256 = [reads](const fs::path& path, std::stop_token) -> std::optional<std::string> {
        ++*reads;
        return MultiHashVerifier::computeHash(path, HashAlgorithm::sha256);
    };
    // Looked at well after its last change, whenever the test runs.
    options.fileLooks.now = [] { return 4'000'000'000 * kStampSecond; };
    for (const int expected : {1, 0, 0}) {
        *reads = 0;
        DownloadQueueStore store(stateFolder);
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                        options);
        ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));
        EXPECT_EQ(*reads, expected);
        EXPECT_TRUE(coordinator.task(placed.task.id)->finalFilePath);
        ASSERT_TRUE(coordinator.waitUntilStateWritten());
    }
}

// Within a session too: an entry whose file was written over since it was placed moves nothing
// to the Trash that is not its own. Its own file still goes.
TEST(FinishedDownloadRecovery, RemovingAnEntryTrashesOnlyTheFileItPlaced) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced since the start" : "its own file");
        Placed placed;
        placed.task.status = DownloadStatus::completed;
        placed.task.downloadedBytes = placed.task.totalBytes;
        LoadedWithTrash loaded(placed.task, "trash-state");
        auto& coordinator = loaded.coordinator;
        const auto& trashed = loaded.trashed;
        ASSERT_EQ(coordinator.task(placed.task.id)->finalFilePath, placed.file.string());
        if (replaced) placed.replaceWith(std::string(kContent.size(), 'o'));
        EXPECT_TRUE(coordinator.remove(placed.task.id, true, true).removed);
        EXPECT_EQ(trashed, replaced ? std::vector<fs::path>{} : std::vector<fs::path>{placed.file});
    }
}

// A state file whose stamp cannot be read (hand-edited, or a damaged value) still loads the task:
// it is taken as a record of an earlier version, without a stamp.
TEST(FinishedDownloadRecovery, AnUnreadableStampLoadsTheTaskWithoutOne) {
    Placed placed;
    placed.task.status = DownloadStatus::completed;
    nlohmann::json record = placed.task.toJson();
    ASSERT_TRUE(record.contains("finalFileStamp"));
    EXPECT_EQ(DownloadTaskRecord::fromJson(record).finalFileStamp, placed.task.finalFileStamp);
    for (const nlohmann::json& damaged : {nlohmann::json("soon"), nlohmann::json{{"size", "big"}},
                                          nlohmann::json{{"modifiedNanoseconds", 1}}, nlohmann::json(nullptr)}) {
        SCOPED_TRACE(damaged.dump());
        record["finalFileStamp"] = damaged;
        const DownloadTaskRecord read = DownloadTaskRecord::fromJson(record);
        EXPECT_EQ(read.id, placed.task.id);
        EXPECT_EQ(read.finalFilePath, placed.task.finalFilePath);
        EXPECT_FALSE(read.finalFileStamp);
    }
    record.erase("finalFileStamp");
    EXPECT_FALSE(DownloadTaskRecord::fromJson(record).finalFileStamp);

    // A stamp with the look its file was last found its own with reads back with it; one of an
    // earlier version (none) or with half a look reads without one, so that file is read again.
    PlacedFileStamp looked = *placed.task.finalFileStamp;
    looked.look = PlacedFileStamp::Look{1'700'000'000 * kStampSecond + 5, 4242};
    record["finalFileStamp"] = looked.toJson();
    const auto read = DownloadTaskRecord::fromJson(record).finalFileStamp;
    ASSERT_TRUE(read);
    EXPECT_EQ(read->look, looked.look);
    EXPECT_EQ(*read, *placed.task.finalFileStamp) << "the same file version, whatever its look";
    record["finalFileStamp"].erase("lookInode");
    ASSERT_TRUE(DownloadTaskRecord::fromJson(record).finalFileStamp);
    EXPECT_FALSE(DownloadTaskRecord::fromJson(record).finalFileStamp->look);
}

// At start-up the coordinator shows such a task completed, writes that down and never starts it,
// whatever the placed file's date: one dated by its server, or placed while the clock was set
// ahead, is found by the stamp its placement wrote down.
// A placement a kill cut short with the part file still there: hard-linked to its name but not
// yet unlinked (a share without RENAME_NOREPLACE), or the name taken by an empty file of ours and
// the part not yet renamed over it (a disk that refuses hard links too). The next start finishes
// it, so a resume never places a second copy. Neighbours: anything else at the name, or a part
// that is not the finished file written down, stays as it is.
TEST(FinishedDownloadRecovery, APlacementCutShortWithThePartStillThereIsFinished) {
    struct Case {
        const char* name;
        std::function<void(Placed&, const fs::path& part)> cut;
        bool recovered;
        const char* atName;  // the bytes at the file's name afterwards
        bool partLeft;
    };
    const std::vector<Case> cases = {
        {"linked, the part not yet unlinked",
         [](Placed& p, const fs::path& part) { fs::create_hard_link(p.file, part); }, true, "x", false},
        {"an empty file of ours at the name, the part complete",
         [](Placed& p, const fs::path& part) {
             fs::rename(p.file, part);
             test::writeFile(p.file, "");
         },
         true, "x", false},
        {"an empty file at the name, the part written after the stamp",
         [](Placed& p, const fs::path& part) {
             fs::rename(p.file, part);
             setLastWriteNs(part, p.task.finalFileStamp->modifiedNanoseconds + kStampSecond);
             test::writeFile(p.file, "");
         },
         false, "", true},
        {"another user's empty file at the name",
         [](Placed& p, const fs::path& part) {
             fs::rename(p.file, part);
             test::writeFile(p.file, "");
             ASSERT_TRUE(test::giveToAnotherUser(p.file));
         },
         false, "", true},
        {"an empty file at the name with another name of its own",
         [](Placed& p, const fs::path& part) {
             fs::rename(p.file, part);
             test::writeFile(p.file, "");
             fs::create_hard_link(p.file, p.folder / "kept");
         },
         false, "", true},
        {"a copy of the same bytes at the name, not the part itself",
         [](Placed& p, const fs::path& part) { fs::copy_file(p.file, part); }, false, "x", true},
        {"a file of the user's at the name, the part complete",
         [](Placed& p, const fs::path& part) {
             fs::rename(p.file, part);
             test::writeFile(p.file, "mine");
         },
         false, "mine", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed p;
        const fs::path part = p.folder / ("." + p.task.id.uuidString() + ".fetchwell.part");
        c.cut(p, part);
        EXPECT_EQ(FinishedDownloadRecovery::recover(p.task, FetchwellSettings{}), c.recovered);
        EXPECT_EQ(p.task.status, c.recovered ? DownloadStatus::completed : DownloadStatus::paused);
        const std::string atName = test::readFile(p.file);
        EXPECT_EQ(atName, std::string(c.atName) == "x" ? kContent : std::string(c.atName));
        EXPECT_EQ(fs::exists(part), c.partLeft);
        if (c.partLeft) {
            EXPECT_EQ(test::readFile(part), kContent);
        }
    }
    // As the user meets it: the next start shows the entry completed, with one file and no part.
    for (const Case& c : {cases[0], cases[1]}) {
        SCOPED_TRACE(std::string("at start-up: ") + c.name);
        Placed p;
        p.task.status = DownloadStatus::queued;  // would start at the first schedule pass
        c.cut(p, p.folder / ("." + p.task.id.uuidString() + ".fetchwell.part"));
        LoadedWithTrash loaded(p.task, "cut-state");
        loaded.coordinator.scheduleNextQueued();
        ASSERT_TRUE(loaded.coordinator.waitForUnfinishedTaskLooks(test::kStatePatience));
        EXPECT_EQ(loaded.coordinator.task(p.task.id)->status, DownloadStatus::completed);
        EXPECT_EQ(loaded.coordinator.runningCount(), 0u);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(p.folder)) files.push_back(entry.path().filename());
        EXPECT_EQ(files, std::vector<fs::path>{"f.bin"});
        EXPECT_EQ(test::readFile(p.file), kContent);
    }
}

TEST(FinishedDownloadRecovery, TheCoordinatorLoadsItCompletedAndDoesNotFetchItAgain) {
    for (const bool datedBefore : {false, true}) {
        SCOPED_TRACE(datedBefore ? "dated years before the task" : "written after the task was added");
        Placed placed;
        placed.task.status = DownloadStatus::queued;  // would start at the first schedule pass
        if (datedBefore) placed.placedAt(sinceEpochNs(placed.task.createdAt) - 5 * 365 * 24 * 3600 * kStampSecond);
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
            DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                            MediaAdapterService{});
            coordinator.scheduleNextQueued();
            ASSERT_TRUE(coordinator.waitForUnfinishedTaskLooks(test::kStatePatience));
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
}

// A state write that does not end (a stalled disk) once a run places its file: the finished
// download completes within the coordinator's patience instead of staying "verifying" for as
// long as the write. Neighbour: with writes that end, the state file holds the completion.
class PlacementWriteTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlacementWriteTest, AFinishedDownloadIsNeverHeldByAStateWrite) {
    const bool stalls = GetParam();
    test::TestHttpServer server;
    const std::string content(64 * 1024, 'v');
    server.addFile("/v.bin", test::ServedFile{.content = content});
    const fs::path folder = test::makeTempDir("stalled");
    const fs::path dir = test::makeTempDir("stalled-state");
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/v.bin"),
                                                        .fileName = "",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::queued});
    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    settings.autoComputeSHA256 = true;  // the run shows "verifying" until its end is recorded
    {
        DownloadQueueStore store(dir);
        store.saveSettings(settings);
        store.saveTasks({task});
    }
    // The state file escapes "/": the placed path as it stands in a write that records it.
    std::string placed;
    for (const char c : (folder / "v.bin").string()) placed += c == '/' ? std::string("\\/") : std::string(1, c);
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    std::atomic<int> held{0};
    DownloadQueueStore::Options storeOptions;
    storeOptions.writeFile = [&](const fs::path& path, const std::string& text) {
        if (stalls && text.find(placed) != std::string::npos) {
            ++held;
            std::unique_lock lock(gateMutex);
            gate.wait(lock, [&] { return released; });
        }
        zanth::writeFileAtomically(path, text, 0600);
    };
    auto release = [&] {
        {
            std::lock_guard lock(gateMutex);
            released = true;
        }
        gate.notify_all();
    };
    DownloadQueueStore store(dir, storeOptions);
    DownloadCoordinator::Options options;
    options.placementWritePatience = 200ms;
    {
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                        test::adapterWithTools(std::nullopt), options);
        // Released before the coordinator ends, whatever fails: it waits for the run.
        const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&held, [&](void*) { release(); });
        coordinator.scheduleNextQueued();
        EXPECT_TRUE(test::waitUntil([&] {
            coordinator.waitForReports();
            const auto seen = coordinator.task(task.id);
            return seen && seen->status == DownloadStatus::completed;
        })) << "a finished download waited for the state file";
        // The write holding the placement may begin only after the placement's patience ran out
        // (a loaded machine): it is waited for, and it stays held.
        if (stalls) {
            EXPECT_TRUE(test::waitUntil([&] { return held.load() > 0; })) << "the placement was never written";
        } else {
            EXPECT_EQ(held.load(), 0);
        }
        EXPECT_TRUE(fs::exists(folder / "v.bin"));
        release();
        ASSERT_TRUE(coordinator.waitUntilStateWritten());
    }
    const nlohmann::json onDisk = nlohmann::json::parse(test::readFile(store.stateFileURL()));
    EXPECT_EQ(onDisk["tasks"][0]["status"], "completed");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementWriteTest, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "stateWriteStalls" : "stateWritesEnd"); });

// The waits for the state file to hold a finished download's placement and then its completion
// share one deadline: once the placement's wait has used the whole patience, a stalled write of
// the completion holds the task no longer. The clock is moved by the test; the writes that hold
// the placement are let through only after it moved, so the real waits last no time at all.
TEST(PlacementWriteDeadline, ThePlacementAndCompletionWaitsShareOneDeadline) {
    test::TestHttpServer server;
    server.addFile("/w.bin", test::ServedFile{.content = std::string(64 * 1024, 'w')});
    const fs::path folder = test::makeTempDir("deadline");
    const fs::path dir = test::makeTempDir("deadline-state");
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/w.bin"),
                                                        .fileName = "",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::queued});
    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    settings.autoComputeSHA256 = true;
    {
        DownloadQueueStore store(dir);
        store.saveSettings(settings);
        store.saveTasks({task});
    }
    // Writes are told apart by what they hold, never by their order: the name given to the file
    // is written just before its placement, and a loaded machine writes the two apart or together.
    enum class Holds { other, placement, completion };
    const std::string placed = (folder / "w.bin").string();
    const auto holds = [&](const std::string& text) {
        const nlohmann::json written = nlohmann::json::parse(text)["tasks"][0];
        if (written.value("status", "") == "completed") return Holds::completion;
        return written.value("finalFilePath", "") == placed ? Holds::placement : Holds::other;
    };
    std::mutex gateMutex;
    std::condition_variable gate;
    bool placementLetThrough = false;
    bool allLetThrough = false;
    std::atomic<int> held{0};
    DownloadQueueStore::Options storeOptions;
    // Every change is written on its own, as on a loaded machine where the name and the placement
    // fall into separate writes.
    storeOptions.minimumWriteInterval = std::chrono::milliseconds(0);
    storeOptions.writeFile = [&](const fs::path& path, const std::string& text) {
        if (const Holds what = holds(text); what != Holds::other) {
            if (what == Holds::placement) ++held;
            std::unique_lock lock(gateMutex);
            gate.wait(lock, [&] { return allLetThrough || (what == Holds::placement && placementLetThrough); });
        }
        zanth::writeFileAtomically(path, text, 0600);
    };
    auto open = [&](bool& which) {
        {
            std::lock_guard lock(gateMutex);
            which = true;
        }
        gate.notify_all();
    };
    std::atomic<std::int64_t> movedHours{0};
    DownloadQueueStore store(dir, storeOptions);
    DownloadCoordinator::Options options;
    options.placementWritePatience = std::chrono::hours(1);
    options.steadyNow = [&] { return std::chrono::steady_clock::time_point{} + std::chrono::hours(movedHours.load()); };
    {
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                        test::adapterWithTools(std::nullopt), options);
        const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&held,
                                                                             [&](void*) { open(allLetThrough); });
        // Told once the waits for the state file are over.
        std::atomic<bool> toldCompleted{false};
        coordinator.setCompletionObserver([&](const DownloadTaskRecord&) { toldCompleted = true; });
        coordinator.scheduleNextQueued();
        ASSERT_TRUE(test::waitUntil([&] { return held.load() > 0; })) << "the placement's write never came";
        movedHours = 1;  // the placement's wait has used the whole patience
        open(placementLetThrough);
        EXPECT_TRUE(test::waitUntil([&] {
            coordinator.waitForReports();
            return toldCompleted.load();
        })) << "the completion's write was waited for beyond the deadline";
        // Every write of the completion is held at the gate: the file does not hold it.
        EXPECT_NE(nlohmann::json::parse(test::readFile(store.stateFileURL()))["tasks"][0]["status"], "completed");
        open(allLetThrough);
        ASSERT_TRUE(coordinator.waitUntilStateWritten());
    }
    const nlohmann::json onDisk = nlohmann::json::parse(test::readFile(store.stateFileURL()));
    EXPECT_EQ(onDisk["tasks"][0]["status"], "completed");
}

// A kill between the file's move and the map's removal leaves the map beside a finished file:
// the next start removes it, whether it finds the task placed or already completed. A part a
// completed task still has (one the Skip rule left) goes with its map: a finished download owns
// none. Neighbours keep theirs: a paused task with its part, and another task's part and map.
struct LeftMapCase {
    const char* name;
    DownloadStatus status;
    bool partThere;
    bool mapOfAnotherTask;
    bool mapKept;
    bool partKept;
};

class CompletedResumeMapTest : public ::testing::TestWithParam<LeftMapCase> {};

TEST_P(CompletedResumeMapTest, TheNextStartRemovesAFinishedDownloadsOwnLeftFilesOnly) {
    const LeftMapCase& c = GetParam();
    Placed placed;
    placed.task.status = c.status;
    if (c.status == DownloadStatus::completed) {
        placed.task.finalFilePath = placed.file.string();
        placed.task.downloadedBytes = placed.task.totalBytes;
    }
    const std::string id = c.mapOfAnotherTask ? zanth::ZanthUUID::random().uuidString() : placed.task.id.uuidString();
    const fs::path part = placed.folder / ("." + id + ".fetchwell.part");
    if (c.partThere) test::writeFile(part, kContent);
    PersistedSegmentMetadata map;
    map.urlString = placed.task.urlString;
    map.totalBytes = static_cast<std::int64_t>(kContent.size());
    map.segments = {SegmentState{0, 0, map.totalBytes - 1, map.totalBytes, SegmentStatus::completed}};
    ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
    const fs::path dir = test::makeTempDir("left-map-state");
    {
        DownloadQueueStore store(dir);
        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        store.saveSettings(settings);
        store.saveTasks({placed.task});
    }
    DownloadQueueStore store(dir);
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{});
    // A completed download's left files go once its file has been looked at after the start.
    ASSERT_TRUE(coordinator.waitForUnfinishedTaskLooks(test::kStatePatience));
    ASSERT_TRUE(coordinator.waitForCompletedFileChecks(test::kStatePatience));

    const auto task = coordinator.task(placed.task.id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, c.partThere ? c.status : DownloadStatus::completed);
    EXPECT_EQ(fs::exists(PartFileNames::resumeMapPath(part)), c.mapKept);
    EXPECT_EQ(fs::exists(part), c.partKept);
    EXPECT_TRUE(fs::exists(placed.file));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletedResumeMapTest,
    ::testing::Values(
        LeftMapCase{"placedButNotRecorded", DownloadStatus::paused, false, false, false, false},
        LeftMapCase{"recordedCompleted", DownloadStatus::completed, false, false, false, false},
        LeftMapCase{"pausedWithItsPart", DownloadStatus::paused, true, false, true, true},
        LeftMapCase{"anotherTasksMapBesideACompletedOne", DownloadStatus::completed, false, true, true, false},
        LeftMapCase{"completedWithItsPartLeft", DownloadStatus::completed, true, false, false, false},
        LeftMapCase{"anotherTasksPartBesideACompletedOne", DownloadStatus::completed, true, true, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A task killed mid-run: the state file may count bytes the resume map never confirmed, or fewer
// than it (progress does not write the file, the map's saves do), and a map write may have left
// its temporary copy. Fewer are raised only to a map of the file the task last wrote down.
TEST(FinishedDownloadRecovery, APausedTaskShowsWhatItsResumeMapCountsAndLosesStaleMapCopies) {
    const std::vector<SegmentState> mapSegments{SegmentState{0, 0, 499, 300, SegmentStatus::paused},
                                                SegmentState{1, 500, 999, 100, SegmentStatus::paused}};
    struct Case {
        const char* name;
        std::int64_t stateBytes;  // what the state file counts; the map counts 400
        std::int64_t mapTotal;
        std::optional<std::string> mapETag;
        bool changed;
    };
    for (const Case& c : {
             Case{"the state file counts more: the map's", 900, 1000, "\"v1\"", true},
             Case{"the state file counts fewer: the map's", 100, 1000, "\"v1\"", true},
             Case{"the state file counts none yet: the map's", 0, 1000, std::nullopt, true},
             Case{"as many: left", 400, 1000, "\"v1\"", false},
             Case{"fewer, the map of another size: left", 100, 2000, "\"v1\"", false},
             Case{"fewer, the map of another version: left", 100, 1000, "\"v0\"", false},
             Case{"more, the map of another version: the map's, which the run goes on from", 900, 1000, "\"v0\"", true},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("reconcile");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::paused});
        task.totalBytes = 1000;
        task.eTag = "\"v1\"";
        task.downloadedBytes = c.stateBytes;
        const std::int64_t first = std::min<std::int64_t>(c.stateBytes, 500);
        task.segments = {SegmentState{0, 0, 499, first, SegmentStatus::paused},
                         SegmentState{1, 500, 999, c.stateBytes - first, SegmentStatus::paused}};
        const std::vector<SegmentState> stateSegments = task.segments;
        const fs::path part = folder / ("." + task.id.uuidString() + ".fetchwell.part");
        test::writeFile(part, std::string(1000, 'p'));
        PersistedSegmentMetadata map;
        map.urlString = task.urlString;
        map.totalBytes = c.mapTotal;
        map.eTag = c.mapETag;
        map.segments = mapSegments;
        ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
        const fs::path stale = folder / ("." + part.filename().string() + ".meta.json.tmp-Ab12Cd");
        test::writeFile(stale, "{\"half\":");
        const fs::path other = folder / ".someone-else.meta.json.tmp-Ab12Cd";
        test::writeFile(other, "not ours");

        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        EXPECT_EQ(FinishedDownloadRecovery::reconcilePartFile(task, settings), c.changed);
        EXPECT_EQ(task.downloadedBytes, c.changed ? 400 : c.stateBytes);
        EXPECT_EQ(task.segments, c.changed ? mapSegments : stateSegments);
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(other));

        // Looked at again, the task is left as it is.
        EXPECT_FALSE(FinishedDownloadRecovery::reconcilePartFile(task, settings));
    }
}

// Start-up with many unfinished tasks in folders of many files: each folder is listed once for
// all its tasks, and every task still loses its own stale map copies and nothing else.
TEST(FinishedDownloadRecovery, StartUpListsEachFolderOnceHoweverManyTasksItHolds) {
    const std::vector<fs::path> folders{test::makeTempDir("crowded"), test::makeTempDir("crowded")};
    std::vector<DownloadTaskRecord> tasks;
    std::vector<fs::path> staleCopies;
    for (int i = 0; i < 40; ++i) {
        const fs::path& folder = folders[static_cast<std::size_t>(i % 2)];
        DownloadTaskRecord task =
            DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                      .fileName = "f" + std::to_string(i) + ".bin",
                                      .baseDestinationDirectory = folder.string(),
                                      .status = i % 3 == 0 ? DownloadStatus::failed : DownloadStatus::paused});
        const std::string part = "." + task.id.uuidString() + ".fetchwell.part";
        if (i % 4 != 3) {
            staleCopies.push_back(folder / ("." + part + ".meta.json.tmp-" + std::to_string(i)));
            test::writeFile(staleCopies.back(), "{\"half\":");
        }
        test::writeFile(folder / ("kept-" + std::to_string(i) + ".txt"), "the user's");
        tasks.push_back(std::move(task));
    }
    // Copies of a map of no task here, with a name a task's prefix could begin.
    const fs::path stranger = folders[0] / ".someone-else.fetchwell.part.meta.json.tmp-1";
    test::writeFile(stranger, "not ours");

    std::map<std::string, int> listed;
    StartupFolderListings listings([&](const fs::path& folder) {
        ++listed[folder.string()];
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    });
    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    for (DownloadTaskRecord& task : tasks) FinishedDownloadRecovery::reconcilePartFile(task, settings, listings);

    EXPECT_EQ(listed, (std::map<std::string, int>{{folders[0].string(), 1}, {folders[1].string(), 1}}));
    for (const fs::path& copy : staleCopies) EXPECT_FALSE(fs::exists(copy)) << copy;
    EXPECT_TRUE(fs::exists(stranger));
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(fs::exists(folders[static_cast<std::size_t>(i % 2)] / ("kept-" + std::to_string(i) + ".txt")));
    }
}

// The process dies right after the run moved the file into place, before the run's end was
// written: the state file as it stood then still leads the next start to the placed file. A
// stream's engine writes down where its joined file goes before it moves it, as the direct one does.
TEST(FinishedDownloadRecovery, AKillRightAfterPlacementLeavesAStateThatFindsTheFile) {
    test::TestHttpServer server;
    const std::string content(64 * 1024, 'q');
    server.addFile("/quick.bin", test::ServedFile{.content = content});
    server.addFile("/s/a.ts", test::ServedFile{.content = content.substr(0, 40 * 1024)});
    server.addFile("/s/b.ts", test::ServedFile{.content = content.substr(40 * 1024)});
    server.addFile("/s/clip.m3u8", test::ServedFile{.content = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n"
                                                               "#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n"});
    struct Case {
        const char* name;
        DownloadSourceKind kind;
        const char* path;
        const char* fileName;
        const char* placedName;
    };
    for (const Case& c : {Case{"direct", DownloadSourceKind::directHTTP, "/quick.bin", "", "quick.bin"},
                          Case{"stream", DownloadSourceKind::hlsStream, "/s/clip.m3u8", "clip.ts", "clip.ts"}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("placed");
        const fs::path dir = test::makeTempDir("placed-state");
        const fs::path crashDir = test::makeTempDir("placed-crash");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url(c.path),
                                                            .fileName = c.fileName,
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        task.sourceKind = c.kind;
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        {
            DownloadQueueStore store(dir);
            store.saveSettings(settings);
            store.saveTasks({task});
        }
        SegmentedDownloadEngine direct;
        HLSDownloadEngine stream;
        int placements = 0;
        {
            DownloadQueueStore store(dir);
            const BeforePlacementHook copyStateAsAKillWouldFindIt = [&](const DownloadTaskRecord&, const fs::path& path,
                                                                        std::int64_t, std::stop_token,
                                                                        const std::optional<PlacedFileStamp>&) {
                ++placements;
                EXPECT_FALSE(fs::exists(path));
                fs::copy_file(store.stateFileURL(), crashDir / "state.json", fs::copy_options::overwrite_existing);
            };
            (c.kind == DownloadSourceKind::directHTTP ? direct.beforePlacement : stream.beforePlacement) =
                copyStateAsAKillWouldFindIt;
            DownloadCoordinator coordinator(store, direct, stream, test::adapterWithTools(std::nullopt));
            coordinator.scheduleNextQueued();
            ASSERT_TRUE(test::waitUntil([&] {
                coordinator.waitForReports();
                const auto seen = coordinator.task(task.id);
                return seen && seen->status == DownloadStatus::completed && !coordinator.isRunning(task.id);
            }));
        }
        ASSERT_EQ(placements, 1);

        DownloadQueueStore crashed(crashDir);
        DownloadCoordinator again(crashed, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                  test::adapterWithTools(std::nullopt));
        ASSERT_TRUE(again.waitForUnfinishedTaskLooks(test::kStatePatience));
        const auto recovered = again.task(task.id);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->status, DownloadStatus::completed);
        EXPECT_EQ(recovered->totalBytes, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(recovered->finalFilePath, (folder / c.placedName).string());
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
        EXPECT_EQ(files, std::vector<fs::path>{c.placedName});
    }
}

// A kill after the run wrote down where its file goes and before it moved it there: the next
// start gives that name to nobody else, so the file lands there and a task added meanwhile gets
// the next number. A stream's name is given as a direct download's is.
TEST(FinishedDownloadRecovery, ANameGivenBeforeAKillIsStillItsAfterTheRestart) {
    test::TestHttpServer server;
    const std::string content(64 * 1024, 'q');
    server.addFile("/d/clip.ts", test::ServedFile{.content = content});
    server.addFile("/other/clip.ts", test::ServedFile{.content = "another"});
    server.addFile("/s/a.ts", test::ServedFile{.content = content.substr(0, 40 * 1024)});
    server.addFile("/s/b.ts", test::ServedFile{.content = content.substr(40 * 1024)});
    server.addFile("/s/clip.m3u8", test::ServedFile{.content = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n"
                                                               "#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n"});
    struct Case {
        const char* name;
        DownloadSourceKind kind;
        const char* path;
    };
    for (const Case& c : {Case{"direct", DownloadSourceKind::directHTTP, "/d/clip.ts"},
                          Case{"stream", DownloadSourceKind::hlsStream, "/s/clip.m3u8"}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("given");
        const fs::path dir = test::makeTempDir("given-state");
        const fs::path crashDir = test::makeTempDir("given-crash");
        test::writeFile(folder / "clip.ts", "theirs");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url(c.path),
                                                            .fileName = "clip.ts",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        task.sourceKind = c.kind;
        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        {
            DownloadQueueStore store(dir);
            store.saveSettings(settings);
            store.saveTasks({task});
        }
        {
            DownloadQueueStore store(dir);
            SegmentedDownloadEngine direct;
            HLSDownloadEngine stream;
            const BeforePlacementHook copyStateAsAKillWouldFindIt = [&](const DownloadTaskRecord&, const fs::path&,
                                                                        std::int64_t, std::stop_token,
                                                                        const std::optional<PlacedFileStamp>&) {
                fs::copy_file(store.stateFileURL(), crashDir / "state.json", fs::copy_options::overwrite_existing);
            };
            direct.beforePlacement = copyStateAsAKillWouldFindIt;
            stream.beforePlacement = copyStateAsAKillWouldFindIt;
            DownloadCoordinator coordinator(store, direct, stream, test::adapterWithTools(std::nullopt));
            coordinator.scheduleNextQueued();
            ASSERT_TRUE(test::waitUntil([&] {
                coordinator.waitForReports();
                const auto seen = coordinator.task(task.id);
                return seen && seen->status == DownloadStatus::completed && !coordinator.isRunning(task.id);
            }));
        }
        // Not moved yet when the process was killed.
        ASSERT_TRUE(fs::remove(folder / "clip (1).ts"));

        DownloadQueueStore crashed(crashDir);
        DownloadCoordinator again(crashed, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                  test::adapterWithTools(std::nullopt));
        EnqueueDownloadRequest request;
        request.urlString = server.url("/other/clip.ts");
        request.baseDestinationDirectory = folder.string();
        const auto added = again.enqueue(request).record().id;
        EXPECT_EQ(again.plannedFileName(added), "clip (2).ts");
        again.resume(task.id);
        ASSERT_TRUE(test::waitUntil([&] {
            again.waitForReports();
            const auto killed = again.task(task.id);
            const auto other = again.task(added);
            return killed && other && killed->status == DownloadStatus::completed &&
                   other->status == DownloadStatus::completed;
        }));
        std::set<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path().filename());
        EXPECT_EQ(files, (std::set<fs::path>{"clip.ts", "clip (1).ts", "clip (2).ts"}));
        EXPECT_EQ(test::readFile(folder / "clip (1).ts"), content);
        EXPECT_EQ(test::readFile(folder / "clip (2).ts"), "another");
        EXPECT_EQ(test::readFile(folder / "clip.ts"), "theirs");
        ASSERT_TRUE(again.waitUntilIdle(test::kStatePatience));
    }
}

// A kill while a run copied its file across volumes leaves a hidden copy beside the path the run
// wrote down. The next start removes it, and nothing else beside it.
TEST(FinishedDownloadRecovery, TheNextStartRemovesTheCopyAnInterruptedMoveLeft) {
    const fs::path folder = test::makeTempDir("copy-left");
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                                        .fileName = "f.bin",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::downloading});
    task.createdAt = DownloadTaskRecord::currentTime() - 60s;
    task.totalBytes = 4096;
    task.finalFilePath = (folder / "f.bin").string();
    const fs::path copy = folder / ".f.bin.copy-Ab12Cd";
    const fs::path otherCopy = folder / ".g.bin.copy-Ab12Cd";
    const fs::path usersFile = folder / ".f.bin.copy-of-mine";
    test::writeFile(copy, std::string(1000, 'x'));
    test::writeFile(otherCopy, "another download's");
    test::writeFile(usersFile, "a user's");
    const fs::path dir = test::makeTempDir("copy-left-state");
    {
        DownloadQueueStore store(dir);
        store.saveTasks({task});
    }
    DownloadQueueStore store(dir);
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                    test::adapterWithTools(std::nullopt));
    ASSERT_TRUE(coordinator.waitForUnfinishedTaskLooks(test::kStatePatience));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(otherCopy));
    EXPECT_TRUE(fs::exists(usersFile));
    EXPECT_EQ(coordinator.task(task.id)->status, DownloadStatus::paused);
}

// Holds the start-up looks at the first folder until released, as a share that answers slowly.
struct SlowDiskGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
    bool heldOnStartPath = false;  // held until patience ran out: the start waited for it

    UnfinishedTaskLooks::EnteringFolder hook() {
        return [this](const std::string&) {
            std::unique_lock lock(mutex);
            ++entered;
            changed.notify_all();
            if (!changed.wait_for(lock, test::kStatePatience, [this] { return open; })) heldOnStartPath = true;
        };
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, test::kStatePatience, [this] { return entered > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// A folder whose disk never answers holds only its own tasks' looks: a task in another folder is
// looked at, and set straight, meanwhile.
TEST(UnfinishedStartupLook, AFolderThatNeverAnswersHoldsOnlyItsOwnTasks) {
    const std::string content(8192, 'q');
    const auto total = static_cast<std::int64_t>(content.size());
    std::vector<DownloadTaskRecord> tasks;
    for (const char* name : {"a-hung", "b-answering"}) {  // the hung one is looked at first
        const fs::path folder = test::makeTempDir(name);
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://example.com/" + std::string(name),
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::paused});
        task.totalBytes = total;
        task.supportsRangeRequests = true;
        task.segmentCount = 1;
        task.startedAt = task.createdAt;
        task.downloadedBytes = 6000;  // more than the resume map says: the look trims it
        task.segments = {SegmentState{0, 0, total - 1, 6000, SegmentStatus::paused}};
        const fs::path part = folder / ("." + task.id.uuidString() + ".fetchwell.part");
        test::writeFile(part, content);
        PersistedSegmentMetadata map;
        map.urlString = task.urlString;
        map.totalBytes = total;
        map.segments = {SegmentState{0, 0, total - 1, 2000, SegmentStatus::paused}};
        ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
        tasks.push_back(task);
    }
    const fs::path dir = test::makeTempDir("hung-look-state");
    DownloadQueueStore(dir).saveTasks(tasks);
    const std::string hungFolder = tasks[0].baseDestinationDirectory;
    SlowDiskGate gate;
    DownloadCoordinator::Options options;
    const auto held = gate.hook();
    options.enteringLookedFolder = [&held, hungFolder](const std::string& folder) {
        if (folder.starts_with(hungFolder)) held(folder);
    };
    DownloadQueueStore store(dir);
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                    options);
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_TRUE(test::waitUntil([&] { return coordinator.task(tasks[1].id)->downloadedBytes == 2000; }))
        << "the answering folder's task is set straight while the other folder hangs";
    EXPECT_EQ(coordinator.task(tasks[0].id)->downloadedBytes, 6000) << "still held";
    gate.release();
    ASSERT_TRUE(coordinator.waitForUnfinishedTaskLooks(test::kStatePatience));
    EXPECT_EQ(coordinator.task(tasks[0].id)->downloadedBytes, 2000);
}

// An unfinished task that ran is not started before start-up has looked at its files, and what it
// then does is what the look found: its part file resumed where the resume map says (the state
// file counting more or not), a file placed before a kill taken as finished, a lost part fetched
// from zero. A task that never ran needs no look and starts with the look held. Meanwhile the
// coordinator answers.
TEST(UnfinishedStartupLook, ATaskRunsOnlyAfterItsLookAndEndsAsItDidBefore) {
    std::string content(8192, 'a');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    test::TestHttpServer server;
    server.addFile("/f.bin", test::ServedFile{.content = content});
    const auto total = static_cast<std::int64_t>(content.size());
    enum class Disk { partAheadOfMap, partAsMap, mapAheadOfState, placedBeforeKill, partLost, neverRan };
    struct Case {
        const char* name;
        Disk disk;
        std::int64_t bytesAfterLook;
        bool fetches;
    };
    for (const Case& c :
         {Case{"state counts more than the map: resumed where the map says", Disk::partAheadOfMap, 2000, true},
          Case{"state counts what the map does: resumed there", Disk::partAsMap, 2000, true},
          Case{"state counts fewer (written at the run's start only): the map's, resumed there", Disk::mapAheadOfState,
               2000, true},
          Case{"placed before a kill: finished, not fetched", Disk::placedBeforeKill, total, false},
          Case{"part file gone: fetched from zero", Disk::partLost, 2000, true},
          Case{"never ran: no look", Disk::neverRan, 0, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("look-first");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/f.bin"),
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        if (c.disk != Disk::neverRan) {
            task.totalBytes = total;
            task.supportsRangeRequests = true;
            task.segmentCount = 1;
            task.startedAt = task.createdAt;
            task.downloadedBytes = c.disk == Disk::partAheadOfMap ? 6000 : (c.disk == Disk::mapAheadOfState ? 0 : 2000);
            task.segments = {SegmentState{0, 0, total - 1, task.downloadedBytes, SegmentStatus::paused}};
        }
        const fs::path part = folder / ("." + task.id.uuidString() + ".fetchwell.part");
        if (c.disk == Disk::partAheadOfMap || c.disk == Disk::partAsMap || c.disk == Disk::mapAheadOfState) {
            // Right bytes as far as the map counts, then what a kill left unconfirmed.
            test::writeFile(part, content.substr(0, 2000) + std::string(6000, '#'));
            PersistedSegmentMetadata map;
            map.urlString = task.urlString;
            map.totalBytes = total;
            map.segments = {SegmentState{0, 0, total - 1, 2000, SegmentStatus::paused}};
            ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
        }
        if (c.disk == Disk::placedBeforeKill) {
            test::writeFile(folder / "f.bin", content);
            task.finalFilePath = (folder / "f.bin").string();
            task.finalFileStamp = PlacedFileStamp::ofPath(folder / "f.bin");
        }
        const fs::path dir = test::makeTempDir("look-first-state");
        {
            DownloadQueueStore store(dir);
            FetchwellSettings settings;
            settings.enableSmartFolders = false;
            settings.autoComputeSHA256 = false;
            settings.maxConcurrentDownloads = 3;
            store.saveSettings(settings);
            store.saveTasks({task});
        }
        const std::size_t requestsBefore = server.requestCount();
        SlowDiskGate gate;
        // Runs are held too, so what the look set is seen before a run reports.
        std::mutex runsMutex;
        std::condition_variable runsChanged;
        bool runsGo = false;
        const auto letRunsGo = [&] {
            std::lock_guard lock(runsMutex);
            runsGo = true;
            runsChanged.notify_all();
        };
        DownloadQueueStore store(dir);
        DownloadCoordinator::Options options;
        options.enteringLookedFolder = gate.hook();
        options.startThread = [&](std::function<void()> work) {
            std::thread([&, work = std::move(work)] {
                {
                    std::unique_lock lock(runsMutex);
                    runsChanged.wait(lock, [&] { return runsGo; });
                }
                work();
            }).detach();
        };
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                        test::adapterWithTools(std::nullopt), options);
        coordinator.scheduleNextQueued();
        if (c.disk != Disk::neverRan) {
            ASSERT_TRUE(gate.waitEntered());
            // The look is held: the coordinator answers, the task waits as the state file has it.
            EXPECT_FALSE(coordinator.waitForUnfinishedTaskLooks(0ms));
            const auto waiting = coordinator.task(task.id);
            ASSERT_TRUE(waiting);
            EXPECT_EQ(waiting->status, DownloadStatus::queued);
            EXPECT_EQ(waiting->downloadedBytes, task.downloadedBytes);
            EXPECT_FALSE(coordinator.isRunning(task.id));
        } else {
            EXPECT_TRUE(coordinator.isRunning(task.id));
        }
        gate.release();
        ASSERT_TRUE(coordinator.waitForUnfinishedTaskLooks(test::kStatePatience));
        EXPECT_FALSE(gate.heldOnStartPath);
        EXPECT_EQ(coordinator.task(task.id)->downloadedBytes, c.bytesAfterLook);
        EXPECT_EQ(coordinator.isRunning(task.id), c.fetches);
        EXPECT_EQ(server.requestCount(), requestsBefore);
        letRunsGo();
        ASSERT_TRUE(test::waitUntil([&] {
            coordinator.waitForReports();
            const auto seen = coordinator.task(task.id);
            return seen && seen->status == DownloadStatus::completed && !coordinator.isRunning(task.id);
        }));
        EXPECT_EQ(test::readFile(folder / "f.bin"), content);
        EXPECT_EQ(server.requestCount() > requestsBefore, c.fetches);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(c.disk == Disk::placedBeforeKill,
                  !coordinator.logs(task.id).empty() &&
                      coordinator.logs(task.id).front().find("[Recovery]") != std::string::npos);
    }
}

// What a start takes for a direct download's file by the mark its part took into place, with the
// state file knowing nothing of the placement: only the user's own file at the task's name, marked
// as this task's with the stamp it still has, of the task's size when it knows one. A part still
// there is a download to resume, unless it is the placed file itself under a second name.
TEST(FinishedDownloadRecovery, AMarkedFileIsTakenOnlyWhenTheMarkProvesIt) {
    enum class Disk {
        marked,
        otherTasksMark,
        unmarked,
        writtenOverSince,
        markOfAnotherStamp,
        partStillThere,
        hardLinkedPartLeft
    };
    struct Case {
        const char* name;
        Disk disk;
        std::int64_t knownSize;  // the task's size as the state file has it; -1: the file's
        const char* at;          // where the file lies
        bool given;              // the task's record says it was given that name
        bool taken;
    };
    const auto size = static_cast<std::int64_t>(kContent.size());
    for (const Case& c :
         {Case{"marked as this task's", Disk::marked, -1, "f.bin", false, true},
          Case{"the state file never knew the size", Disk::marked, 0, "f.bin", false, true},
          Case{"at the name the task was given", Disk::marked, -1, "f (1).bin", true, true},
          Case{"at a numbered name the state file never heard of", Disk::marked, -1, "f (2).bin", false, true},
          Case{"marked, but the task expects another size", Disk::marked, size + 1, "f.bin", false, false},
          Case{"marked as another task's", Disk::otherTasksMark, -1, "f.bin", false, false},
          Case{"no mark", Disk::unmarked, -1, "f.bin", false, false},
          Case{"written over since", Disk::writtenOverSince, -1, "f.bin", false, false},
          Case{"a mark for another version of the part", Disk::markOfAnotherStamp, -1, "f.bin", false, false},
          Case{"the part is still there: a download to resume", Disk::partStillThere, -1, "f.bin", false, false},
          Case{"the part is the placed file under a second name", Disk::hardLinkedPartLeft, -1, "f.bin", false,
               true}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("marked");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::paused});
        task.totalBytes = c.knownSize < 0 ? size : c.knownSize;
        task.startedAt = task.createdAt;
        task.downloadedBytes = 700;
        const fs::path part = folder / PartFileNames::hiddenPartName(task.id.uuidString());
        task.stagingPartPath = part.string();
        const fs::path file = folder / c.at;
        if (c.given) task.givenFilePath = file.string();

        test::writeFile(part, kContent);
        const PlacedFileStamp stamp = *PlacedFileStamp::ofPath(part);
        PlacedFileStamp marked = stamp;
        if (c.disk == Disk::markOfAnotherStamp) marked.modifiedNanoseconds += kStampSecond;
        const zanth::ZanthUUID markedFor = c.disk == Disk::otherTasksMark ? zanth::ZanthUUID::random() : task.id;
        // Unmarked: the same bytes the user put at the name. A stamp the part does not have marks nothing.
        if (c.disk != Disk::unmarked) {
            EXPECT_EQ(FinishedDownloadRecovery::markPlacement(markedFor, task.stagingPartPath, file, marked),
                      c.disk != Disk::markOfAnotherStamp);
        }
        if (c.disk == Disk::hardLinkedPartLeft) {
            fs::create_hard_link(part, file);
        } else {
            fs::rename(part, file);
        }
        if (c.disk == Disk::writtenOverSince) setLastWriteNs(file, stamp.modifiedNanoseconds + 3 * kStampSecond);
        if (c.disk == Disk::partStillThere) test::writeFile(part, kContent.substr(0, 700));

        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        DownloadTaskRecord recovered = task;
        StartupFolderListings listings;
        ASSERT_EQ(FinishedDownloadRecovery::recover(recovered, settings, {}, &listings), c.taken);
        if (c.taken) {
            EXPECT_EQ(recovered.status, DownloadStatus::completed);
            EXPECT_EQ(recovered.finalFilePath, file.string());
            EXPECT_EQ(recovered.totalBytes, size);
            EXPECT_EQ(recovered.downloadedBytes, size);
            EXPECT_FALSE(fs::exists(part));
        } else {
            EXPECT_EQ(recovered.status, DownloadStatus::paused);
            EXPECT_EQ(recovered.downloadedBytes, 700);
        }
        EXPECT_EQ(test::readFile(file), kContent);
    }
}

// A run configuration over `task` whose state folder refuses every write from the first start
// until the restart (`refusing` tells which).
test::CoordinatorHarness::Config refusingWritesAtFirstStart(const DownloadTaskRecord& task, std::atomic<bool>& refusing,
                                                            int& starts) {
    test::CoordinatorHarness::Config config = test::runConfig();
    config.tasks = {task};
    config.writeFile = [&refusing](const fs::path& path, const std::string& text) {
        if (refusing) throw std::system_error(EROFS, std::generic_category(), "read-only");
        zanth::writeFileAtomically(path, text, 0600);
    };
    config.customize = [&refusing, &starts](DownloadCoordinator::Options&) { refusing = ++starts == 1; };
    return config;
}

// A download that finished while the state folder took no writes: the state file still holds the
// task as it was before (paused at 17.7 %, downloading, queued again after an earlier run). The
// next start finds the file by the mark its part took into place and fetches nothing again.
// Neighbours: a file at the name that is not this download's (another size; the same bytes the
// user put there, unmarked) does not stop the fetch, which places beside it as before; a real
// partial download resumes from its part.
TEST(FinishedDownloadRecovery, AFilePlacedWhileTheStateFolderTookNoWritesIsFoundAtTheNextStart) {
    std::string content(200 * 1024, 'b');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    const auto total = static_cast<std::int64_t>(content.size());
    const std::int64_t partial = total * 177 / 1000;
    test::TestHttpServer server;
    server.addFile("/big200.bin", test::ServedFile{.content = content, .etag = "\"v1\""});
    enum class Disk { placedDuringSpell, placedBesideAnother, otherSizeAtName, sameBytesUnmarked, partialPart };
    struct Case {
        const char* name;
        DownloadStatus inFile;
        Disk disk;
        std::vector<fs::path> files;  // in the folder at the end
    };
    for (const Case& c : {Case{"paused at 17.7 % in the file, placed since",
                               DownloadStatus::paused,
                               Disk::placedDuringSpell,
                               {"big200.bin"}},
                          Case{"downloading in the file, placed since",
                               DownloadStatus::downloading,
                               Disk::placedDuringSpell,
                               {"big200.bin"}},
                          Case{"queued in the file after an earlier run, placed since",
                               DownloadStatus::queued,
                               Disk::placedDuringSpell,
                               {"big200.bin"}},
                          Case{"paused in the file, placed since beside another file of its name",
                               DownloadStatus::paused,
                               Disk::placedBesideAnother,
                               {"big200 (1).bin", "big200.bin"}},
                          Case{"another size at the name: fetched beside it",
                               DownloadStatus::paused,
                               Disk::otherSizeAtName,
                               {"big200 (1).bin", "big200.bin"}},
                          Case{"the same bytes at the name, not placed by us: fetched beside it",
                               DownloadStatus::paused,
                               Disk::sameBytesUnmarked,
                               {"big200 (1).bin", "big200.bin"}},
                          Case{"a real partial download: resumed from its part",
                               DownloadStatus::paused,
                               Disk::partialPart,
                               {"big200.bin"}}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("spell-downloads");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/big200.bin"),
                                                            .fileName = "big200.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = c.inFile});
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        task.startedAt = task.createdAt;
        task.totalBytes = total;
        task.supportsRangeRequests = true;
        task.eTag = "\"v1\"";
        task.segmentCount = 1;
        task.downloadedBytes = partial;
        task.segments = {SegmentState{0, 0, total - 1, partial, SegmentStatus::paused}};
        const fs::path part = folder / PartFileNames::hiddenPartName(task.id.uuidString());
        task.stagingPartPath = part.string();
        std::string atName;
        if (c.disk == Disk::otherSizeAtName || c.disk == Disk::placedBesideAnother) atName = content.substr(0, 1000);
        if (c.disk == Disk::sameBytesUnmarked) atName = content;
        if (!atName.empty()) test::writeFile(folder / "big200.bin", atName);
        if (c.disk == Disk::partialPart) {
            test::writeFile(part, content.substr(0, static_cast<std::size_t>(partial)));
            PersistedSegmentMetadata map;
            map.urlString = task.urlString;
            map.totalBytes = total;
            map.eTag = task.eTag;
            map.segments = task.segments;
            ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
        }

        // The state folder takes no writes from the first start until the restart.
        std::atomic<bool> refusing{false};
        int starts = 0;
        test::CoordinatorHarness harness(refusingWritesAtFirstStart(task, refusing, starts));
        const fs::path stateFile = harness.store->stateFileURL();
        const bool found = c.disk == Disk::placedDuringSpell || c.disk == Disk::placedBesideAnother;
        const fs::path placed = folder / (c.disk == Disk::placedBesideAnother ? "big200 (1).bin" : "big200.bin");
        if (found) {
            if (c.inFile == DownloadStatus::queued) {
                harness.coordinator->scheduleNextQueued();
            } else {
                harness.coordinator->resume(task.id);
            }
            ASSERT_EQ(harness.waitForStatus(task.id, DownloadStatus::completed).status, DownloadStatus::completed);
            ASSERT_EQ(test::readFile(placed), content);
            const nlohmann::json before = nlohmann::json::parse(test::readFile(stateFile))["tasks"][0];
            const char* inFile = c.inFile == DownloadStatus::paused        ? "paused"
                                 : c.inFile == DownloadStatus::downloading ? "downloading"
                                                                           : "queued";
            ASSERT_EQ(before["status"], inFile) << "the spell let a write through";
        }
        const std::size_t requestsBefore = server.requestCount();
        // The quit's own write is refused too; the next start's store takes writes again.
        harness.restart();
        ASSERT_FALSE(refusing.load());
        // A queued task would start now: it does only if the look left it to fetch.
        harness.coordinator->scheduleNextQueued();
        const DownloadTaskRecord looked = harness.get(task.id);
        EXPECT_EQ(looked.status == DownloadStatus::completed, found);
        if (found) {
            EXPECT_EQ(looked.finalFilePath, placed.string());
            EXPECT_EQ(looked.downloadedBytes, total);
            EXPECT_FALSE(harness.coordinator->isRunning(task.id));
            ASSERT_TRUE(harness.coordinator->waitUntilStateWritten());
            EXPECT_EQ(nlohmann::json::parse(test::readFile(stateFile))["tasks"][0]["status"], "completed");
        } else {
            if (c.disk == Disk::partialPart) EXPECT_EQ(looked.downloadedBytes, partial);
            if (looked.status != DownloadStatus::queued) harness.coordinator->resume(task.id);
            const DownloadTaskRecord done = harness.waitForStatus(task.id, DownloadStatus::completed);
            ASSERT_EQ(done.status, DownloadStatus::completed);
            EXPECT_EQ(test::readFile(*done.finalFilePath), content);
        }
        if (!atName.empty()) EXPECT_EQ(test::readFile(folder / "big200.bin"), atName) << "not ours: left as it was";
        std::uint64_t sent = 0;
        const std::vector<test::HttpLogEntry> log = server.requests();
        for (std::size_t i = requestsBefore; i < log.size(); ++i) sent += log[i].bodyBytesSent;
        EXPECT_EQ(server.requestCount() > requestsBefore, !found);
        if (c.disk == Disk::partialPart) EXPECT_LE(sent, static_cast<std::uint64_t>(total - partial));
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
    }
}

// A download added, then run and placed while the state file took no writes, so that the next
// start reads it as never started: start-up looks at no such task, and its first run finds the
// file by the mark its part took into place (at its name, or at the numbered name it got beside
// another file) and fetches nothing. Neighbours: a file at the name with no mark or another
// task's mark is not this download's, which is fetched and placed beside it; with no file, it is
// fetched as ever.
TEST(FinishedDownloadRecovery, ANeverStartedTaskWhoseFileWasPlacedMarkedCompletesAtItsFirstRun) {
    std::string content(96 * 1024, 'c');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 19);
    const auto total = static_cast<std::int64_t>(content.size());
    const std::string otherBytes = content.substr(0, 1000);
    test::TestHttpServer server;
    server.addFile("/first.bin", test::ServedFile{.content = content, .etag = "\"v1\""});
    enum class Disk { placedByRun, placedByRunBesideAnother, sameBytesUnmarked, anotherTasksMark, nothing };
    struct Case {
        const char* name;
        Disk disk;
        bool sizeKnown;               // the state file holds the size the link was added with
        std::vector<fs::path> files;  // in the folder at the end
        const char* ours;             // the task's file at the end
    };
    for (const Case& c :
         {Case{"placed at its name", Disk::placedByRun, false, {"first.bin"}, "first.bin"},
          Case{"placed at its name, the size known when added", Disk::placedByRun, true, {"first.bin"}, "first.bin"},
          Case{"placed at a numbered name beside another file of its name",
               Disk::placedByRunBesideAnother,
               false,
               {"first (1).bin", "first.bin"},
               "first (1).bin"},
          Case{"the same bytes at the name, no mark: fetched beside it",
               Disk::sameBytesUnmarked,
               false,
               {"first (1).bin", "first.bin"},
               "first (1).bin"},
          Case{"another task's mark at the name: fetched beside it",
               Disk::anotherTasksMark,
               true,
               {"first (1).bin", "first.bin"},
               "first (1).bin"},
          Case{"no file: fetched", Disk::nothing, false, {"first.bin"}, "first.bin"}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("first-run");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/first.bin"),
                                                            .fileName = "first.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        task.segmentCount = 1;
        if (c.sizeKnown) task.totalBytes = total;
        std::string atName;
        if (c.disk == Disk::placedByRunBesideAnother) atName = otherBytes;
        if (c.disk == Disk::sameBytesUnmarked) atName = content;
        if (!atName.empty()) test::writeFile(folder / "first.bin", atName);
        if (c.disk == Disk::anotherTasksMark) {
            // Another download's finished file, placed as our runs place theirs.
            atName = content;
            const fs::path part = folder / ".another.part";
            test::writeFile(part, atName);
            ASSERT_TRUE(FinishedDownloadRecovery::markPlacement(zanth::ZanthUUID::random(), part.string(),
                                                                folder / "first.bin", *PlacedFileStamp::ofPath(part)));
            fs::rename(part, folder / "first.bin");
        }

        // The state folder takes no writes from the first start until the restart.
        std::atomic<bool> refusing{false};
        int starts = 0;
        test::CoordinatorHarness harness(refusingWritesAtFirstStart(task, refusing, starts));
        const fs::path stateFile = harness.store->stateFileURL();
        const bool found = c.disk == Disk::placedByRun || c.disk == Disk::placedByRunBesideAnother;
        const fs::path ours = folder / c.ours;
        if (found) {
            harness.coordinator->scheduleNextQueued();
            ASSERT_EQ(harness.waitForStatus(task.id, DownloadStatus::completed).status, DownloadStatus::completed);
            ASSERT_EQ(test::readFile(ours), content);
            const nlohmann::json before = nlohmann::json::parse(test::readFile(stateFile))["tasks"][0];
            ASSERT_EQ(before["status"], "queued") << "the spell let a write through";
            ASSERT_TRUE(!before.contains("startedAt") || before["startedAt"].is_null())
                << "the spell let a write through";
        }
        const std::size_t requestsBefore = server.requestCount();
        harness.restart();
        ASSERT_FALSE(refusing.load());
        // Start-up leaves a task that never ran as it is: only its run looks.
        EXPECT_EQ(harness.get(task.id).status, DownloadStatus::queued);
        harness.coordinator->scheduleNextQueued();
        const DownloadTaskRecord done = harness.waitForStatus(task.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed);
        EXPECT_EQ(done.finalFilePath, ours.string());
        EXPECT_EQ(done.totalBytes, total);
        EXPECT_EQ(done.downloadedBytes, total);
        EXPECT_EQ(test::readFile(ours), content);
        EXPECT_EQ(server.requestCount() > requestsBefore, !found);
        if (found) {
            ASSERT_TRUE(harness.coordinator->waitUntilStateWritten());
            EXPECT_EQ(nlohmann::json::parse(test::readFile(stateFile))["tasks"][0]["status"], "completed");
        }
        if (!atName.empty()) EXPECT_EQ(test::readFile(folder / "first.bin"), atName) << "not ours: left as it was";
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
    }
}

// The first run's look goes by the task's names alone and leaves to start-up what the state file
// saw run: a numbered name past numbers that are free now (planned for another download, or a
// file removed since) is still found; a task that ran, or has a part to resume, is not taken here.
TEST(FinishedDownloadRecovery, TheFirstRunLooksOnlyAtANeverStartedTasksOwnNames) {
    enum class Task { neverStarted, started, partThere, hardLinkedPartLeft };
    struct Case {
        const char* name;
        Task task;
        const char* at;
        std::vector<const char*> others;  // unmarked files of the folder
        bool taken;
    };
    for (const Case& c :
         {Case{"at its own name", Task::neverStarted, "f.bin", {}, true},
          Case{"at a numbered name past free numbers", Task::neverStarted, "f (3).bin", {"f.bin"}, true},
          Case{"at a numbered name past many taken ones", Task::neverStarted, "f (40).bin", {"f.bin"}, true},
          Case{"past a long stretch of free numbers: not looked for",
               Task::neverStarted,
               "f (30).bin",
               {"f.bin"},
               false},
          Case{"under a name of another stem", Task::neverStarted, "g (1).bin", {"f.bin"}, false},
          Case{"the state file saw it run: start-up's to look at", Task::started, "f.bin", {}, false},
          Case{"a part to resume", Task::partThere, "f.bin", {}, false},
          Case{"the part is the placed file under a second name", Task::hardLinkedPartLeft, "f.bin", {}, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("first-look");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:1/f.bin",
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        if (c.task == Task::started) task.startedAt = task.createdAt;
        for (const char* other : c.others) test::writeFile(folder / other, "other");
        if (std::string(c.at) == "f (40).bin") {
            for (int n = 1; n < 40; ++n) test::writeFile(folder / ("f (" + std::to_string(n) + ").bin"), "other");
        }
        const fs::path part = folder / PartFileNames::hiddenPartName(task.id.uuidString());
        test::writeFile(part, kContent);
        ASSERT_TRUE(FinishedDownloadRecovery::markPlacement(task.id, std::nullopt, folder / c.at,
                                                            *PlacedFileStamp::ofPath(part)));
        if (c.task == Task::hardLinkedPartLeft) {
            fs::create_hard_link(part, folder / c.at);
        } else {
            fs::rename(part, folder / c.at);
        }
        if (c.task == Task::partThere) test::writeFile(part, kContent.substr(0, 100));

        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        DownloadTaskRecord looked = task;
        ASSERT_EQ(FinishedDownloadRecovery::recoverAtFirstRun(looked, settings), c.taken);
        if (c.taken) {
            EXPECT_EQ(looked.status, DownloadStatus::completed);
            EXPECT_EQ(looked.finalFilePath, (folder / c.at).string());
            EXPECT_EQ(looked.totalBytes, static_cast<std::int64_t>(kContent.size()));
            EXPECT_FALSE(fs::exists(part));
        } else {
            EXPECT_EQ(looked.status, DownloadStatus::queued);
            EXPECT_FALSE(looked.finalFilePath);
        }
    }
}

}  // namespace
}  // namespace fetchwell
