// The built fetchwell killed outright (kill -9) in the middle of a download: what a kill costs,
// what the state file says meanwhile and what the next start shows.

#include "tests/app/main/ProgramHarness.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

namespace fetchwell::test::program {
namespace {

const fs::path kCrashFetchwell = FETCHWELL_PATH;

bool crashStartsHealthy(ChildProcess& child, std::uint16_t port) {
    return waitUntil([&] { return bridgeIsHealthy(port) || !child.isRunning(); }) && child.isRunning();
}

std::int64_t bridgeBytes(std::uint16_t port, const std::string& id) {
    const Json task = bridgeTask(port, id);
    return task.is_object() ? task.value("downloadedBytes", std::int64_t{0}) : 0;
}

// What the resume map beside the download's part file (in the folder or one below) counts; 0 without one.
std::int64_t mapBytes(const fs::path& folder, const std::string& id) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(id) == std::string::npos || !name.ends_with(".meta.json")) continue;
        Json map;
        try {
            map = Json::parse(readFile(it->path()), nullptr, false);
        } catch (const std::exception&) {
            return 0;
        }
        if (!map.is_object() || !map.contains("segments") || !map["segments"].is_array()) return 0;
        std::int64_t counted = 0;
        for (const Json& segment : map["segments"]) counted += segment.value("downloadedBytes", std::int64_t{0});
        return counted;
    }
    return 0;
}

TEST(CrashedProgram, EachKillFetchesAgainAtMostAboutOneSaveIntervalOfTransferPerLane) {
    constexpr int lanes = 4;
    constexpr std::uint64_t laneRate = 256 * 1024;  // bytes a second, per connection
    constexpr int kills = 3;
    const std::string content = patternBytes(8 * 1024 * 1024, 51);
    TestHttpServer server;
    ServedFile file;
    file.content = content;
    file.etag = "\"k1\"";
    server.addFile("/k.bin", file);
    HttpFault paced;
    paced.shape.bytesPerSecond = laneRate;
    paced.times = 0;
    server.addFault("/k.bin", paced);

    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    std::string id;
    std::int64_t beforeLastKill = 0;
    for (int round = 0; round <= kills; ++round) {
        ChildProcess app(kCrashFetchwell, {"--headless"}, user.environment(port));
        ASSERT_TRUE(crashStartsHealthy(app, port)) << app.output();
        std::int64_t before = 0;
        if (round == 0) {
            Json body{{"url", server.url("/k.bin")},
                      {"baseDestinationDirectory", user.downloads().string()},
                      {"segmentCount", lanes}};
            const HttpReply reply = bridgeRequest(port, "/api/v1/enqueue", body);
            ASSERT_EQ(reply.status, 200) << reply.body;
            id = reply.json().value("id", "");
            ASSERT_FALSE(id.empty());
        } else {
            ASSERT_EQ(bridgeTaskStatus(port, id), "paused") << "a run in flight at the kill comes back paused";
            // The bytes the killed run kept are shown from its resume map once start-up has read it.
            EXPECT_TRUE(waitUntil([&] { return bridgeBytes(port, id) > beforeLastKill; }))
                << "the kept bytes are not shown: " << bridgeBytes(port, id);
            before = bridgeBytes(port, id);
            ASSERT_EQ(bridgeRequest(port, "/api/v1/resume", Json{{"id", id}}).status, 200);
        }
        if (round == kills) {
            std::optional<fs::path> finished;
            ASSERT_TRUE(waitUntil([&] {
                const Json record = stateRecord(user.stateFile(), id);
                if (!record.is_object() || record.value("status", "") != "completed") return false;
                finished = fs::path(record.value("finalFilePath", ""));
                return true;
            })) << app.output();
            EXPECT_TRUE(readFile(*finished) == content);
            app.signal(SIGTERM);
            EXPECT_EQ(app.waitForExit(), 0) << app.output();
            break;
        }
        // Let the lanes run for a while past the first new bytes, then kill.
        ASSERT_TRUE(waitUntil([&] { return bridgeBytes(port, id) > before + 64 * 1024; })) << app.output();
        std::this_thread::sleep_for(1200ms);
        // The resume map holds what the run kept, and the next start shows it from there. (Which
        // bytes the state file holds depends on when the run's phase write landed, which a loaded
        // machine may hold back: that progress alone writes nothing is the coordinator's tests'.)
        EXPECT_TRUE(waitUntil([&] { return mapBytes(user.downloads(), id) > before; }));
        ASSERT_TRUE(stateRecord(user.stateFile(), id).is_object());
        beforeLastKill = before;
        app.signal(SIGKILL);
        EXPECT_EQ(app.waitForExit(), 128 + SIGKILL);
    }

    const double again = static_cast<double>(server.bodyBytesSent("/k.bin")) - static_cast<double>(content.size());
    const double perKillSeconds = again / kills / static_cast<double>(lanes * laneRate);
    RecordProperty("seconds_of_transfer_fetched_again_per_kill_per_lane", std::to_string(perKillSeconds));
    // A kill costs what arrived since the last resume-map save: at most the save interval (1.5 s),
    // a lane's unwritten piece and the save's sync.
    EXPECT_LE(perKillSeconds, 2.0) << again << " bytes fetched again over " << kills << " kills";
}

TEST(CrashedProgram, UnreadableStateFileIsMovedAsideAndSaidOnStandardError) {
    UserFolders user;
    fs::create_directories(user.stateFile().parent_path());
    writeFile(user.stateFile(), "{\"tasks\": [");
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess app(kCrashFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(crashStartsHealthy(app, port)) << app.output();
    EXPECT_NE(app.output().find("state.json was moved aside to " + user.stateFile().parent_path().string()),
              std::string::npos)
        << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

}  // namespace
}  // namespace fetchwell::test::program
