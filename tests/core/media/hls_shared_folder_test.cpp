// A stream saved into a download folder other users can write: another user's link at the smart
// subfolder's name is refused when the run starts; one put there during the run changes nothing,
// as the run keeps to the folder it checked.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/http/BandwidthLimiter.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/media/HLSDownloadEngine.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/SmartFolderRule.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// One row of the table below. The two flags are independent, and the four rows cover each
// combination of them.
struct StreamLinkCase {
    const char* name;
    bool linkIsAnotherUsers;
    bool plantedDuringTheRun;  // else before it starts
};

// Needs no members: the fixture exists to carry the parameter into TEST_P.
class HLSSharedFolderTest : public ::testing::TestWithParam<StreamLinkCase> {};

// One body serves three outcomes. A link planted during the run is ignored whoever owns it, the
// user's own link set up beforehand is followed, and another user's link set up beforehand makes
// the download throw.
TEST_P(HLSSharedFolderTest, OnlyTheUsersOwnLinkIsFollowed) {
    const StreamLinkCase& c = GetParam();
    test::TestHttpServer server;
    // The end tag makes this a finished stream of two segments. They hold different letters, so
    // the joined file shows both their order and their lengths: 4000 a, then 3000 b.
    server.addFile("/list.m3u8", test::ServedFile{"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n"
                                                  "#EXTINF:1,\nseg1.ts\n#EXT-X-ENDLIST\n"});
    server.addFile("/seg0.ts", test::ServedFile{std::string(4000, 'a')});
    server.addFile("/seg1.ts", test::ServedFile{std::string(3000, 'b')});

    FetchwellSettings settings;
    settings.autoComputeSHA256 = false;
    settings.enableSmartFolders = true;
    // The rule matches the "ts" extension of clip.ts and sends the file to the subfolder "Videos",
    // the very name at which the link is planted.
    settings.smartRules = {SmartFolderRule(zanth::ZanthUUID::random(), "Videos", SmartFileCategory::custom, {"ts"},
                                           std::nullopt, "Videos", true)};
    DownloadTaskRecord record;
    record.urlString = server.url("/list.m3u8");
    record.fileName = "clip.ts";
    record.baseDestinationDirectory = test::makeTempDir("shared").string();
    record.segmentCount = 2;
    settings.defaultDownloadDirectory = record.baseDestinationDirectory;
    const fs::path videos = fs::path(record.baseDestinationDirectory) / "Videos";
    // A folder of the user's home, as their autostart folder is.
    const fs::path victim = zanth::xdg::homeDirectory() / (std::string("autostart-") + c.name);
    fs::create_directories(victim);

    HLSDownloadEngine engine;
    // Answering false for each owner makes the engine treat the link as another user's without
    // changing its owner on disk.
    if (c.linkIsAnotherUsers) engine.followsFolderLink = [](uid_t) { return false; };
    if (!c.plantedDuringTheRun) fs::create_directory_symlink(victim, videos);
    // Progress is reported repeatedly, but the swap may happen just once: a second rename would
    // act on the link planted by the first.
    std::once_flag planted;
    auto plantOnce = [&](const DownloadProgressSnapshot&) {
        if (!c.plantedDuringTheRun) return;
        std::call_once(planted, [&] {
            // Renaming keeps the same directory under a new name, so a run that holds it open goes
            // on writing there while the old name now leads to the victim folder.
            fs::rename(videos, videos.parent_path() / "Videos-before");
            fs::create_directory_symlink(victim, videos);
        });
    };
    auto download = [&] {
        return engine.download(
            record, settings, std::make_shared<BandwidthLimiter>(), nullptr, std::nullopt, std::nullopt, std::nullopt,
            [](const std::string&) {}, plantOnce);
    };

    // By the first progress report the folder has been checked. All 7000 bytes must land in it
    // under its new name, the result must name that place, and the victim must stay empty.
    if (c.plantedDuringTheRun) {
        const auto result = download();
        const fs::path held = videos.parent_path() / "Videos-before";
        EXPECT_EQ(test::readFile(held / "clip.ts"), std::string(4000, 'a') + std::string(3000, 'b'));
        EXPECT_EQ(result.finalFileURL, held / "clip.ts");
        EXPECT_TRUE(fs::is_empty(victim));
        return;
    }
    // The file lands where the user's link leads, while the result still reports the subfolder by
    // the rule's name.
    if (!c.linkIsAnotherUsers) {
        const auto result = download();
        EXPECT_EQ(test::readFile(victim / "clip.ts"), std::string(4000, 'a') + std::string(3000, 'b'));
        EXPECT_EQ(result.resolvedSubfolder, std::optional<std::string>("Videos"));
        return;
    }
    // The refusal must come as a disk-write error that tells the user why, and the check at the
    // end shows that nothing was written through the link first.
    try {
        download();
        FAIL() << "saved through another user's link";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
        EXPECT_NE(e.text().find("another user"), std::string::npos) << e.text();
    }
    EXPECT_TRUE(fs::is_empty(victim));
}

// The case names become test name suffixes, for which GoogleTest takes letters and digits, and
// they also give each case a victim folder of its own.
INSTANTIATE_TEST_SUITE_P(Owners, HLSSharedFolderTest,
                         ::testing::Values(StreamLinkCase{"anotherUsersLinkBeforeTheRun", true, false},
                                           StreamLinkCase{"anotherUsersLinkDuringTheRun", true, true},
                                           StreamLinkCase{"ownLinkBeforeTheRun", false, false},
                                           StreamLinkCase{"ownLinkDuringTheRun", false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Once the stream is joined and hashed, just before it is placed, the folder is moved away and a
// link to where it went put at its name: the stream is told through the link only when the link is
// the user's own.
TEST(HLSSwappedFolder, ALinkPutInPlaceJustBeforePlacementIsToldOnlyWhenItIsTheUsers) {
    // Both rounds make the same swap and differ in who owns the link, so a difference in the
    // reported path comes from the owner alone.
    for (const bool linkIsAnotherUsers : {true, false}) {
        SCOPED_TRACE(linkIsAnotherUsers ? "another user's link" : "the user's own link");
        test::TestHttpServer server;
        server.addFile("/list.m3u8", test::ServedFile{"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n"
                                                      "#EXT-X-ENDLIST\n"});
        server.addFile("/seg0.ts", test::ServedFile{std::string(4000, 'a')});
        FetchwellSettings settings;
        settings.autoComputeSHA256 = true;
        // Without smart folders the file goes straight into the inbox, the folder that gets
        // swapped.
        settings.enableSmartFolders = false;
        const fs::path shared = test::makeTempDir("stream-swapped");
        const fs::path inbox = shared / "inbox";
        const fs::path moved = shared / "inbox.old";
        fs::create_directories(inbox);
        DownloadTaskRecord record;
        record.urlString = server.url("/list.m3u8");
        record.fileName = "clip.ts";
        record.baseDestinationDirectory = inbox.string();
        record.segmentCount = 2;

        HLSDownloadEngine engine;
        int placements = 0;
        // The hook runs when the joined stream is ready but not yet at its final name, the last
        // moment at which a swap could mislead the placement.
        engine.beforePlacement = [&](const DownloadTaskRecord&, const fs::path&, std::int64_t, std::stop_token,
                                     const std::optional<PlacedFileStamp>&) {
            if (placements++ > 0) return;
            fs::rename(inbox, moved);
            fs::create_directory_symlink(moved, inbox);
            if (linkIsAnotherUsers) {
                // ASSERT_TRUE leaves just this lambda: a failure is recorded while the download
                // itself carries on.
                ASSERT_TRUE(test::giveToAnotherUser(inbox));
            }
        };
        const auto result = engine.download(
            record, settings, std::make_shared<BandwidthLimiter>(), nullptr, std::nullopt, std::nullopt, std::nullopt,
            [](const std::string&) {}, [](const DownloadProgressSnapshot&) {});

        EXPECT_EQ(placements, 1);
        // The bytes are in the moved folder in both rounds. What differs is the path told: through
        // the inbox name for the user's own link, and the real place otherwise.
        EXPECT_EQ(test::readFile(moved / "clip.ts"), std::string(4000, 'a'));
        EXPECT_EQ(result.finalFileURL, (linkIsAnotherUsers ? moved : inbox) / "clip.ts");
    }
}

}  // namespace
}  // namespace fetchwell
