// A download folder other users can write: links planted at a smart subfolder's name, and a
// destination folder swapped for a link before a resumed run writes anything.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "core/model/SmartFolderRule.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/core/http/EngineTestHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// Every file below `root` with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = readFile(entry.path());
    }
    return files;
}

struct PlantedLinkCase {
    const char* name;
    bool linkIsAnotherUsers;
    bool leadsOutOfHome = false;  // to another disk, say: ownership decides, not where it leads
};

class SharedFolderLinkTest : public EngineTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// The shared folder is the user's download folder; "Videos" in it is a link into their home or
// out of it.
TEST_P(SharedFolderLinkTest, OnlyTheUsersOwnLinkIsFollowed) {
    const std::string content = patternBytes(200'000, 71);
    server.addFile("/clip.mp4", servedFile(content));
    settings.enableSmartFolders = true;
    settings.smartRules = {SmartFolderRule(zanth::ZanthUUID::random(), "Videos", SmartFileCategory::custom, {"mp4"},
                                           std::nullopt, "Videos", true)};
    settings.defaultDownloadDirectory = folder.string();
    const fs::path autostart = GetParam().leadsOutOfHome ? makeTempDir("disk") / "Videos"
                                                         : zanth::xdg::homeDirectory() / ".config" / "autostart";
    fs::create_directories(autostart);
    fs::create_directory_symlink(autostart, folder / "Videos");
    if (GetParam().linkIsAnotherUsers) engine.followsFolderLink = [](uid_t) { return false; };

    const auto record = task("/clip.mp4", 4);
    if (GetParam().linkIsAnotherUsers) {
        try {
            run(record);
            FAIL() << "downloaded through another user's link";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_NE(e.text().find("another user"), std::string::npos) << e.text();
        }
        EXPECT_TRUE(fs::is_empty(autostart));
    } else {
        const auto result = run(record);
        EXPECT_EQ(readFile(autostart / "clip.mp4"), content);
        EXPECT_EQ(result.resolvedSubfolder, std::optional<std::string>("Videos"));
    }
    fs::remove_all(autostart);
}

INSTANTIATE_TEST_SUITE_P(Owners, SharedFolderLinkTest,
                         ::testing::Values(PlantedLinkCase{"anotherUsersLink", true}, PlantedLinkCase{"ownLink", false},
                                           PlantedLinkCase{"ownLinkToAnotherDisk", false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A run that cannot write tells the folder the user chose, never the descriptor it held it by.
TEST_F(EngineTest, AFailureNamesTheChosenFolderNotItsDescriptor) {
    server.addFile("/plain.bin", servedFile(patternBytes(4096, 75)));
    const DownloadTaskRecord record = task("/plain.bin", 1);
    // Every name a part file may take is a folder.
    const std::string id = record.id.uuidString();
    fs::create_directory(folder / ("." + id + ".fetchwell.part"));
    for (int number = 2; number <= 9; ++number) {
        fs::create_directory(folder / ("." + id + "." + std::to_string(number) + ".fetchwell.part"));
    }
    try {
        run(record);
        FAIL() << "no part file could be written";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
        EXPECT_NE(e.text().find("in " + folder.string()), std::string::npos) << e.text();
        EXPECT_EQ(e.text().find("/proc/"), std::string::npos) << e.text();
    }
}

// A run whose folder fails it while it writes tells the folder the user chose, with the system's
// reason: the folder removed (told as a folder that cannot be used), or the disk refusing the
// writes or their sync.
TEST_F(EngineTest, AFolderThatFailsMidRunIsNamedAsTheUserChoseIt) {
    using Calls = ParallelRandomAccessFile::DurabilityCalls;
    // The first write lands; every later one fails.
    const auto failingWrites = [](int error) {
        Calls calls;
        calls.pwrite = [error, writes = std::make_shared<std::atomic<int>>(0)](int fd, const void* bytes,
                                                                               std::size_t size, off_t at) {
            if (writes->fetch_add(1) == 0) return ::pwrite(fd, bytes, size, at);
            errno = error;
            return ssize_t{-1};
        };
        return calls;
    };
    struct Case {
        const char* name;
        bool removeFolder;
        Calls calls;
        std::optional<int> error;  // the system's reason the text must carry
    };
    Calls failingSync;
    failingSync.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    const Case cases[] = {
        {"removed", true, {}, std::nullopt},
        {"writes not permitted", false, failingWrites(EPERM), EPERM},
        {"read-only", false, failingWrites(EROFS), EROFS},
        {"full", false, failingWrites(ENOSPC), ENOSPC},
        {"sync fails", false, failingSync, EIO},
    };
    server.addFile("/gone.bin", servedFile(patternBytes(300'000, 76)));
    settings.autoComputeSHA256 = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path chosen = folder / "Chosen";
        fs::remove_all(chosen);
        fs::create_directories(chosen);
        DownloadTaskRecord record = task("/gone.bin", 1);
        record.baseDestinationDirectory = chosen.string();
        engine.partFileDurability = c.calls;
        std::atomic<bool> removed = false;
        progressHook = [&](const DownloadProgressSnapshot& s) {
            if (c.removeFolder && s.status == DownloadStatus::downloading && !removed.exchange(true)) {
                fs::remove_all(chosen);
            }
        };
        try {
            run(record);
            ADD_FAILURE() << "completed in a folder that failed it";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            // A removed folder is told as the folder itself; other faults name the file in it.
            EXPECT_NE(text.find(chosen.string() + (c.removeFolder ? "" : "/")), std::string::npos) << text;
            if (c.removeFolder) {
                const auto* error = dynamic_cast<const DownloadError*>(&e);
                ASSERT_NE(error, nullptr) << text;
                EXPECT_EQ(error->kind(), DownloadError::Kind::folderUnusable);
            }
            EXPECT_EQ(text.find("/proc/"), std::string::npos) << text;
            if (c.error) {
                EXPECT_NE(text.find(std::strerror(*c.error)), std::string::npos) << text;
            }
        }
        EXPECT_EQ(removed, c.removeFolder);
        progressHook = nullptr;
    }
}

// The lanes' retry lines of a disk that refuses writes name the part file in the folder the user
// chose, as the run's final error does, never by the descriptor the run holds the folder by.
TEST_F(EngineTest, LaneRetryLinesNameTheFolderAsTheUserChoseIt) {
    server.addFile("/lanes.bin", servedFile(patternBytes(400'000, 77)));
    for (int error : {ENOSPC, EROFS}) {
        SCOPED_TRACE(std::strerror(error));
        const fs::path chosen = folder / "Lanes";
        fs::remove_all(chosen);
        fs::create_directories(chosen);
        clearRecords();
        ParallelRandomAccessFile::DurabilityCalls calls;
        calls.pwrite = [error](int, const void*, std::size_t, off_t) {
            errno = error;
            return ssize_t{-1};
        };
        engine.partFileDurability = calls;
        DownloadTaskRecord record = task("/lanes.bin", 4);
        record.baseDestinationDirectory = chosen.string();
        try {
            run(record);
            ADD_FAILURE() << "completed on a disk that refuses every write";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(chosen.string() + "/"), std::string::npos) << e.what();
        }
        std::size_t retries = 0;
        for (const std::string& line : logs()) {
            EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
            if (!line.starts_with("[Lane") || line.find("Retry ") == std::string::npos) continue;
            ++retries;
            EXPECT_NE(line.find(chosen.string() + "/"), std::string::npos) << line;
        }
        EXPECT_GT(retries, 0u) << "the lanes retry the writes";
    }
    engine.partFileDurability = {};
}

struct SwappedFolderCase {
    const char* name;
    bool linkIsAnotherUsers;
};

class SwappedFolderTest : public EngineTest, public ::testing::WithParamInterface<SwappedFolderCase> {
protected:
    fs::path inbox;
    fs::path moved;   // where the folder the run began in went
    fs::path victim;  // what the link put in its place leads to

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
        settings.defaultDownloadDirectory = folder.string();
        inbox = folder / "inbox";
        fs::create_directories(inbox);
        moved = makeTempDir("moved") / "inbox";
        victim = zanth::xdg::homeDirectory() / ".config" / "autostart";
        fs::create_directories(victim);
    }
    void TearDown() override { fs::remove_all(victim); }

    void swapForLink() {
        fs::rename(inbox, moved);
        fs::create_directory_symlink(victim, inbox);
        if (GetParam().linkIsAnotherUsers) giveToAnotherUser(inbox);
    }
};

// Between two runs another user moved the folder away and put a link in its place: the resumed
// run writes neither its part nor its map through it. The user's own link is followed.
TEST_P(SwappedFolderTest, WhilePausedOnlyTheUsersOwnLinkIsFollowed) {
    const std::string content = patternBytes(1'200'000, 72);
    server.addFile("/big.bin", servedFile(content));
    folder = inbox;
    const auto paused = interruptedRun("/big.bin", content, 0.4);
    swapForLink();
    const auto kept = filesBelow(moved);
    ASSERT_FALSE(kept.empty());

    if (GetParam().linkIsAnotherUsers) {
        try {
            run(paused);
            FAIL() << "resumed through another user's link";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
            EXPECT_NE(e.text().find("another user"), std::string::npos) << e.text();
            EXPECT_NE(e.text().find(inbox.string()), std::string::npos) << e.text();
        }
        EXPECT_TRUE(filesBelow(victim).empty());
        EXPECT_EQ(filesBelow(moved), kept);
    } else {
        run(paused);
        EXPECT_EQ(readFile(victim / "big.bin"), content);
    }
}

// While the run writes, the folder is moved away and a link put in its place: the run keeps
// to the folder it checked, its map and its file included, and nothing lands where the link leads.
TEST_P(SwappedFolderTest, WhileRunningTheRunKeepsToTheFolderItChecked) {
    const std::string content = patternBytes(1'200'000, 73);
    server.addFile("/big.bin", servedFile(content));
    addFaultsAfterProbe("/big.bin", {HttpFault{.shape = {.bytesPerSecond = 2'000'000}, .times = 0}});
    folder = inbox;
    std::atomic<bool> swapped{false};
    progressHook = [&](const DownloadProgressSnapshot& s) {
        if (s.downloadedBytes > 0 && !swapped.exchange(true)) swapForLink();
    };

    const auto result = run(task("/big.bin", 4));

    ASSERT_TRUE(swapped);
    EXPECT_TRUE(filesBelow(victim).empty());
    EXPECT_EQ(filesBelow(moved), (std::map<std::string, std::string>{{"big.bin", content}}));
    // The state names where the file is, not where the folder's old name leads now.
    EXPECT_EQ(result.finalFileURL, moved / "big.bin");
}

// While the run writes, the folder is moved away and a link to where it went put in its place: the
// file lands in the folder checked, and the path recorded goes through the link only when the link
// is the user's own (another user's may lead anywhere by the time the file is opened).
TEST_P(SwappedFolderTest, ALinkToTheMovedFolderIsRecordedOnlyWhenItIsTheUsers) {
    const std::string content = patternBytes(1'200'000, 74);
    server.addFile("/big.bin", servedFile(content));
    addFaultsAfterProbe("/big.bin", {HttpFault{.shape = {.bytesPerSecond = 2'000'000}, .times = 0}});
    folder = inbox;
    std::atomic<bool> swapped{false};
    progressHook = [&](const DownloadProgressSnapshot& s) {
        if (s.downloadedBytes > 0 && !swapped.exchange(true)) {
            fs::rename(inbox, moved);
            fs::create_directory_symlink(moved, inbox);
            if (GetParam().linkIsAnotherUsers) giveToAnotherUser(inbox);
        }
    };

    const auto result = run(task("/big.bin", 4));

    ASSERT_TRUE(swapped);
    EXPECT_EQ(filesBelow(moved), (std::map<std::string, std::string>{{"big.bin", content}}));
    EXPECT_EQ(result.finalFileURL, (GetParam().linkIsAnotherUsers ? moved : inbox) / "big.bin");
}

// The same swap once the file is written and hashed, just before it is placed: the path recorded is
// judged once the file is in place.
TEST_P(SwappedFolderTest, ALinkPutInPlaceJustBeforePlacementIsRecordedOnlyWhenItIsTheUsers) {
    const std::string content = patternBytes(300'000, 76);
    server.addFile("/placed.bin", servedFile(content));
    settings.autoComputeSHA256 = true;
    folder = inbox;
    int placements = 0;
    engine.beforePlacement = [&](const DownloadTaskRecord&, const fs::path&, std::int64_t, std::stop_token,
                                 const std::optional<PlacedFileStamp>&) {
        if (placements++ > 0) return;
        fs::rename(inbox, moved);
        fs::create_directory_symlink(moved, inbox);
        if (GetParam().linkIsAnotherUsers) giveToAnotherUser(inbox);
    };

    const auto result = run(task("/placed.bin", 2));

    EXPECT_EQ(placements, 1);
    EXPECT_EQ(filesBelow(moved), (std::map<std::string, std::string>{{"placed.bin", content}}));
    EXPECT_EQ(result.finalFileURL, (GetParam().linkIsAnotherUsers ? moved : inbox) / "placed.bin");
}

INSTANTIATE_TEST_SUITE_P(Owners, SwappedFolderTest,
                         ::testing::Values(SwappedFolderCase{"anotherUsersLink", true},
                                           SwappedFolderCase{"ownLink", false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fetchwell::test
