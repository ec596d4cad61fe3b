// A download folder other users can write: links planted at a smart subfolder's name, and a
// destination folder swapped for a link before a resumed run writes anything.

#include <map>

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
};

class SharedFolderLinkTest : public EngineTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// The shared folder is the user's download folder; "Videos" in it is a link into their home.
TEST_P(SharedFolderLinkTest, OnlyTheUsersOwnLinkIsFollowed) {
    const std::string content = patternBytes(200'000, 71);
    server.addFile("/clip.mp4", servedFile(content));
    settings.enableSmartFolders = true;
    settings.smartRules = {SmartFolderRule(zanth::ZanthUUID::random(), "Videos", SmartFileCategory::custom, {"mp4"},
                                           std::nullopt, "Videos", true)};
    settings.defaultDownloadDirectory = folder.string();
    const fs::path autostart = zanth::xdg::homeDirectory() / ".config" / "autostart";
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
                         ::testing::Values(PlantedLinkCase{"anotherUsersLink", true},
                                           PlantedLinkCase{"ownLink", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Between two runs the destination folder moved out of the allowed folders and a link to it
// took its place: the resumed run writes neither its part nor its map out there.
TEST_F(EngineTest, ResumedRunWritesNothingThroughADestinationFolderSwappedForALink) {
    const std::string content = patternBytes(1'200'000, 72);
    server.addFile("/big.bin", servedFile(content));
    settings.defaultDownloadDirectory = folder.string();
    const fs::path inbox = folder / "inbox";
    fs::create_directories(inbox);
    folder = inbox;
    const auto paused = interruptedRun("/big.bin", content, 0.4);
    const fs::path outside = makeTempDir("outside") / "inbox";
    fs::rename(inbox, outside);
    fs::create_directory_symlink(outside, inbox);
    const auto before = filesBelow(outside);
    ASSERT_FALSE(before.empty());

    try {
        run(paused);
        FAIL() << "resumed through the swapped folder";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
    }
    EXPECT_EQ(filesBelow(outside), before);
}

}  // namespace
}  // namespace fetchwell::test
