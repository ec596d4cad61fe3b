// Placing a finished file: never over an existing item by accident, never removing a folder,
// and across volumes only after the copy is complete.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http/FilePlacement.h"
#include "core/model/DownloadError.h"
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
    FilePlacement::moveWithoutReplacing(from, destination / "file.bin");
    EXPECT_EQ(readFile(destination / "file.bin"), "new bytes");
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
    writeFile(destination / "file.bin", "old bytes");
    FilePlacement::moveReplacing(from, destination / "file.bin");
    EXPECT_EQ(readFile(destination / "file.bin"), "new bytes");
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

// The folder a file goes into is resolved when it is placed: one that was inside the allowed
// folders and now leads out of them is refused; folders chosen elsewhere and links that stay
// inside are followed.
TEST(PlacementFolder, ALinkLeadingOutOfTheAllowedFoldersIsRefused) {
    const fs::path home = makeTempDir("home");
    const fs::path realDownloads = makeTempDir("disk") / "Downloads";
    const fs::path elsewhere = makeTempDir("elsewhere");
    fs::create_directories(realDownloads / "inbox");
    fs::create_directories(home / "Music");
    fs::create_directory_symlink(realDownloads, home / "Downloads");     // the user's own link
    fs::create_directory_symlink(elsewhere, realDownloads / "swapped");  // planted
    fs::create_directory_symlink(home / "Music", realDownloads / "music");
    const std::vector<fs::path> roots{home, home / "Downloads"};
    struct Case {
        fs::path folder;
        std::optional<fs::path> placedIn;  // none: refused
    };
    const std::vector<Case> cases{
        {home / "Downloads" / "inbox", fs::canonical(realDownloads / "inbox")},
        {home / "Downloads" / "inbox/", fs::canonical(realDownloads / "inbox")},
        {realDownloads / "music", fs::canonical(home / "Music")},
        {elsewhere, fs::canonical(elsewhere)},  // chosen outside the allowed folders to begin with
        {home / "Downloads" / "swapped", std::nullopt},
        {realDownloads / "swapped", std::nullopt},
        {home / "Downloads" / "no-such-folder", home / "Downloads" / "no-such-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        if (c.placedIn) {
            EXPECT_EQ(FilePlacement::resolvedPlacementFolder(c.folder, roots), *c.placedIn);
            continue;
        }
        try {
            FilePlacement::resolvedPlacementFolder(c.folder, roots);
            ADD_FAILURE() << "followed out of the allowed folders";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FilePlacementTest, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "acrossVolumes" : "sameVolume"); });

}  // namespace
}  // namespace fetchwell::test
