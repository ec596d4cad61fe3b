// Placing a finished file: never over an existing item by accident, never removing a folder,
// and across volumes only after the copy is complete.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/http/FilePlacement.h"
#include "core/model/PlacedFileStamp.h"
#include "core/model/DownloadError.h"
#include "kit/platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

dev_t deviceOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

class FilePlacementTest : public ::testing::TestWithParam<bool> {
protected:
    fs::path destination = makeTempDir("dest");
    fs::path sourceFolder;

    void SetUp() override {
        if (!GetParam()) {
            sourceFolder = makeTempDir("src");
            return;
        }
        // Another volume: a private folder in /dev/shm when that is a separate file system.
        std::string pattern = "/dev/shm/fetchwell-placement-XXXXXX";
        if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
        sourceFolder = pattern;
        if (deviceOf(sourceFolder) == deviceOf(destination)) GTEST_SKIP() << "/dev/shm is on the same volume";
    }
    void TearDown() override {
        if (GetParam() && !sourceFolder.empty()) fs::remove_all(sourceFolder);
    }

    fs::path source(const std::string& content) {
        fs::path path = sourceFolder / ".task.fetchwell.part";
        writeFile(path, content);
        return path;
    }
    // Nothing but the expected names in the destination folder: no half-copied leftovers.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(destination), fs::directory_iterator()));
    }
};

TEST_P(FilePlacementTest, MovesToAFreeName) {
    auto from = source("new bytes");
    const auto stamp = PlacedFileStamp::ofPath(from);
    ASSERT_TRUE(stamp);
    FilePlacement::moveWithoutReplacing(from, destination / "file.bin");
    EXPECT_EQ(readFile(destination / "file.bin"), "new bytes");
    EXPECT_EQ(PlacedFileStamp::ofPath(destination / "file.bin"), stamp) << "known by the source's stamp";
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(entries(), 1u);
}

TEST_P(FilePlacementTest, TakenNameIsNeverReplacedWithoutAsking) {
    auto from = source("new bytes");
    writeFile(destination / "file.bin", "old bytes");
    try {
        FilePlacement::moveWithoutReplacing(from, destination / "file.bin");
        FAIL() << "expected file_exists";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readFile(destination / "file.bin"), "old bytes");
    EXPECT_EQ(readFile(from), "new bytes");
    EXPECT_EQ(entries(), 1u);
}

TEST_P(FilePlacementTest, ReplacingSwapsTheFileInOneStep) {
    auto from = source("new bytes");
    const auto stamp = PlacedFileStamp::ofPath(from);
    ASSERT_TRUE(stamp);
    writeFile(destination / "file.bin", "old bytes");
    FilePlacement::moveReplacing(from, destination / "file.bin");
    EXPECT_EQ(readFile(destination / "file.bin"), "new bytes");
    EXPECT_EQ(PlacedFileStamp::ofPath(destination / "file.bin"), stamp) << "known by the source's stamp";
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(entries(), 1u);
}

TEST_P(FilePlacementTest, AFolderIsNeverReplacedOrRemoved) {
    auto from = source("new bytes");
    fs::create_directory(destination / "file.bin");
    writeFile(destination / "file.bin" / "inside.txt", "keep");
    for (bool replacing : {true, false}) {
        EXPECT_THROW(replacing ? FilePlacement::moveReplacing(from, destination / "file.bin")
                               : FilePlacement::moveWithoutReplacing(from, destination / "file.bin"),
                     fs::filesystem_error);
        EXPECT_EQ(readFile(destination / "file.bin" / "inside.txt"), "keep");
        EXPECT_EQ(readFile(from), "new bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FilePlacementTest, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "acrossVolumes" : "sameVolume"); });

// File systems that refuse RENAME_NOREPLACE (a network share: it takes hard links) or both it and
// hard links (a FAT disk through a user-space driver): the file still moves to a free name, a
// taken name still fails and keeps both files, and nothing is left beside them.
int refuseNoReplaceRename(const char*, const char*) {
    errno = EINVAL;
    return -1;
}
int refuseLink(const char*, const char*) {
    errno = EPERM;
    return -1;
}
// FAT through FUSE: a rename dates the file anew.
int renameDatingAnew(const char* from, const char* to) {
    if (::rename(from, to) != 0) return -1;
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    return ::utimensat(AT_FDCWD, to, now, AT_SYMLINK_NOFOLLOW);
}

TEST(FilePlacementWithoutNoReplace, MovesToAFreeNameAndNeverOverATakenOne) {
    struct Disk {
        const char* name;
        FilePlacement::NameCalls calls;
    };
    const Disk disks[] = {
        {"native", {}},
        {"hard links only", {refuseNoReplaceRename, nullptr}},
        {"neither", {refuseNoReplaceRename, refuseLink}},
        {"neither, and a rename that dates the file anew", {refuseNoReplaceRename, refuseLink, renameDatingAnew}},
    };
    struct Restore {
        ~Restore() { FilePlacement::setNameCallsForTesting({}); }
    } restore;
    for (const Disk& disk : disks) {
        SCOPED_TRACE(disk.name);
        FilePlacement::setNameCallsForTesting(disk.calls);
        const fs::path folder = makeTempDir("noreplace");
        const fs::path part = folder / ".task.fetchwell.part";
        writeFile(part, "new bytes");
        // Dated in the past, so that a rename dating it now shows.
        const struct timespec past[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 123'456'789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), past, 0), 0);
        const auto stamp = PlacedFileStamp::ofPath(part);
        FilePlacement::moveWithoutReplacing(part, folder / "file.bin");
        EXPECT_EQ(readFile(folder / "file.bin"), "new bytes");
        EXPECT_EQ(PlacedFileStamp::ofPath(folder / "file.bin"), stamp);
        EXPECT_FALSE(fs::exists(part));

        writeFile(part, "other bytes");
        try {
            FilePlacement::moveWithoutReplacing(part, folder / "file.bin");
            ADD_FAILURE() << "expected file_exists";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        EXPECT_EQ(readFile(folder / "file.bin"), "new bytes");
        EXPECT_EQ(readFile(part), "other bytes");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    }
}

// A kill in the middle of a move across volumes leaves the hidden copy beside the destination.
// Only such copies of this destination go, whatever their date (a copy takes its source's time,
// and the clock may have been set back since): not one a live move still writes, not another
// user's, not a user's file that merely looks alike.
TEST(AbandonedPlacementCopies, OnlyTheUsersUnheldCopiesOfThatDestinationGo) {
    const fs::path folder = makeTempDir("copies");
    const fs::path destination = folder / "clip.mp4";
    const auto older = fs::last_write_time(folder) - std::chrono::hours(24 * 365 * 20);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    std::vector<zanth::UniqueFd> holds;
    const std::vector<Case> cases = {
        {".clip.mp4.copy-Ab12Cd", [](const fs::path& p) { writeFile(p, "half"); }, true},
        {".clip.mp4.copy-000000", [](const fs::path& p) { writeFile(p, ""); }, true},
        {".clip.mp4.copy-Held01",
         [&](const fs::path& p) {
             writeFile(p, "a live move writes this");
             zanth::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
             holds.push_back(std::move(fd));
         },
         false},
        {".clip.mp4.copy-Old123",
         [&](const fs::path& p) {
             writeFile(p, "dated by its server, or before the clock was set back");
             fs::last_write_time(p, older);
         },
         true},
        {".clip.mp4.copy-Their1",
         [](const fs::path& p) {
             writeFile(p, "another user's");
             ASSERT_TRUE(giveToAnotherUser(p));
         },
         false},
        {".clip.mp4.copy-notes", [](const fs::path& p) { writeFile(p, "a user's"); }, false},
        {".clip.mp4.copy-my-notes", [](const fs::path& p) { writeFile(p, "a user's"); }, false},
        {".clip.mp4.copy-a.b_c!", [](const fs::path& p) { writeFile(p, "a user's"); }, false},
        {".other.mp4.copy-Ab12Cd", [](const fs::path& p) { writeFile(p, "another download's"); }, false},
        {"clip.mp4.copy-Ab12Cd", [](const fs::path& p) { writeFile(p, "not hidden"); }, false},
        {".clip.mp4.copy-Dir123",
         [](const fs::path& p) {
             fs::create_directory(p);
             writeFile(p / "inside", "keep");
         },
         false},
        {".clip.mp4.copy-Lnk123",
         [&](const fs::path& p) {
             writeFile(folder / "target.bin", "a link's target");
             fs::create_symlink(folder / "target.bin", p);
         },
         false},
    };
    for (const Case& c : cases) c.make(folder / c.name);
    writeFile(destination, "an older finished file");

    EXPECT_EQ(FilePlacement::removeAbandonedCopies(destination), 3);

    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed) << c.name;
    }
    EXPECT_EQ(readFile(destination), "an older finished file");
    EXPECT_EQ(readFile(folder / "target.bin"), "a link's target");
    EXPECT_EQ(FilePlacement::removeAbandonedCopies(folder / "missing" / "clip.mp4"), 0);
}

}  // namespace
}  // namespace fetchwell::test
