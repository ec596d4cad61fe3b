// The built fetchwell, windowless, with a stand-in media tool in its managed tool folder: a media
// link that asks for two-language subtitles, by the bridge or by zanthdl, ends with the merged
// file beside the video and named in the saved task; a tool there that another user could swap is
// never run.

#include "tests/app/main/ProgramHarness.h"
#include "tests/support/SubtitleMediaTool.h"

#include <gtest/gtest.h>

namespace fetchwell::test::program {
namespace {

const fs::path kSubtitlesFetchwell = FETCHWELL_PATH;
const fs::path kSubtitlesZanthdl = ZANTHDL_PATH;
const std::string kMediaPage = "http://127.0.0.1:9/videos/watch/abcdefghijklmnop";

// The saved record of a task once it has completed; null when it does not.
Json completedRecord(const fs::path& stateFile, const std::string& id) {
    Json record;
    waitUntil(
        [&] {
            record = stateRecord(stateFile, id);
            return record.is_object() && record.value("status", "") == "completed";
        },
        kPatience);
    return record.is_object() && record.value("status", "") == "completed" ? record : Json();
}

// The merged file the record names lies beside its video and equals the fixture, line by line.
void expectMergedBesideVideo(const Json& record, const std::string& name) {
    ASSERT_TRUE(record.is_object());
    ASSERT_TRUE(record.contains("finalFilePath") && record.contains("bilingualSubtitlePath")) << record.dump();
    const fs::path video = record["finalFilePath"].get<std::string>();
    const fs::path merged = record["bilingualSubtitlePath"].get<std::string>();
    EXPECT_EQ(video.filename(), "Talk.mp4");
    EXPECT_EQ(merged, video.parent_path() / name);
    EXPECT_EQ(textLines(readFile(merged)), textLines(readFile(testFixture("subtitles/" + name))));
}

TEST(MediaSubtitlesProgram, TheBridgeAndZanthdlAskForTheMergedFileAndGetItBesideTheVideo) {
    UserFolders user;
    const fs::path tools = user.root / "data" / "Fetchwell" / "bin";
    writeSubtitleMediaTool(tools, {{"en.srt", "subtitles/Talk.en.srt"}, {"tr.srt", "subtitles/Talk.tr.srt"}});
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess app(kSubtitlesFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(waitUntil([&] { return bridgeIsHealthy(port) || !app.isRunning(); }, kPatience) && app.isRunning())
        << app.output();

    // A bridge enqueue with its own language order.
    const fs::path fromBridge = user.home() / "from-bridge";
    fs::create_directories(fromBridge);
    const HttpReply reply = bridgeRequest(port, "/api/v1/enqueue",
                                          Json{{"url", kMediaPage},
                                               {"baseDestinationDirectory", fromBridge.string()},
                                               {"downloadSubtitles", true},
                                               {"subtitleLanguages", "en,tr"},
                                               {"generateBilingualSubtitles", true}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.json().value("sourceKind", ""), "mediaAdapter") << reply.body;
    const Json bridged = completedRecord(user.stateFile(), reply.json().value("id", ""));
    ASSERT_TRUE(bridged.is_object()) << app.output();
    EXPECT_EQ(subtitleToolArgument(tools, "--sub-langs"), "en,tr");
    expectMergedBesideVideo(bridged, "Talk.en+tr.bilingual.srt");

    // zanthdl --bilingual: the subtitles and the merge, in the default languages.
    const fs::path fromCli = user.home() / "from-cli";
    fs::create_directories(fromCli);
    ChildProcess cli(
        kSubtitlesZanthdl,
        {"--port", std::to_string(port), kMediaPage, "-d", fromCli.string(), "--bilingual", "--json", "--no-launch"},
        user.environment(port));
    ASSERT_EQ(cli.waitForExit(), 0) << cli.output();
    std::string id;
    ASSERT_TRUE(waitUntil([&] {
        const Json tasks = bridgeRequest(port, "/api/v1/tasks").json();
        if (!tasks.is_object() || !tasks.contains("tasks") || !tasks["tasks"].is_array()) return false;
        for (const Json& task : tasks["tasks"]) {
            if (task.value("id", "") != reply.json().value("id", "")) id = task.value("id", "");
        }
        return !id.empty();
    })) << cli.output();
    const Json fromZanthdl = completedRecord(user.stateFile(), id);
    ASSERT_TRUE(fromZanthdl.is_object()) << app.output();
    EXPECT_EQ(subtitleToolArgument(tools, "--sub-langs"), "tr,en");
    expectMergedBesideVideo(fromZanthdl, "Talk.tr+en.bilingual.srt");
    EXPECT_TRUE(fromZanthdl["finalFilePath"].get<std::string>().starts_with(fromCli.string() + "/"))
        << "not in the folder zanthdl named";

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

// Below a data folder others may write in, our tool folder could be swapped whole for another
// user's between the look and the start: the program there is never run, and the download goes to
// whatever the system offers (here nothing that can reach the page), failing as it would without.
TEST(MediaSubtitlesProgram, AToolOfOursBelowAFolderOthersMayWriteInIsNeverRun) {
    UserFolders user;
    const fs::path tools = user.root / "data" / "Fetchwell" / "bin";
    writeSubtitleMediaTool(tools, {});
    fs::permissions(tools, fs::perms::owner_all);
    fs::permissions(user.root / "data", fs::perms::all);
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess app(kSubtitlesFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(waitUntil([&] { return bridgeIsHealthy(port) || !app.isRunning(); }, kPatience) && app.isRunning())
        << app.output();

    const HttpReply reply = bridgeRequest(
        port, "/api/v1/enqueue", Json{{"url", kMediaPage}, {"baseDestinationDirectory", user.downloads().string()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json record;
    ASSERT_TRUE(waitUntil(
        [&] {
            record = stateRecord(user.stateFile(), reply.json().value("id", ""));
            return record.is_object() && record.value("status", "") == "failed";
        },
        kPatience))
        << record.dump() << app.output();
    EXPECT_FALSE(fs::exists(tools / "arguments")) << "the tool in the open folder ran";

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

}  // namespace
}  // namespace fetchwell::test::program
