// The built fetchwell killed outright (SIGKILL) at the moments that matter, then started again.

#include "tests/app/main/ProgramHarness.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

namespace fetchwell::test::program {
namespace {

const fs::path kFetchwell = FETCHWELL_PATH;

bool startsHealthy(ChildProcess& child, std::uint16_t port) {
    return waitUntil([&] { return bridgeIsHealthy(port) || !child.isRunning(); }) && child.isRunning();
}

std::set<std::string> stateTaskIDs(const fs::path& stateFile) {
    std::set<std::string> ids;
    std::string text;
    try {
        text = readFile(stateFile);
    } catch (const std::exception&) {
        return ids;
    }
    const Json state = Json::parse(text, nullptr, false);
    if (!state.is_object() || !state.contains("tasks") || !state["tasks"].is_array()) return ids;
    for (const Json& task : state["tasks"]) ids.insert(task.value("id", ""));
    return ids;
}

// Adds to the state file a task of the main queue that the schedule's window paused.
void addWindowPausedTask(const fs::path& stateFile, const std::string& url, const fs::path& folder, int round) {
    Json state = Json::parse(readFile(stateFile));
    state["tasks"].push_back(Json{{"id", "00000000-0000-4000-8000-0000000000" + std::to_string(10 + round)},
                                  {"urlString", url},
                                  {"fileName", "marker" + std::to_string(round) + ".bin"},
                                  {"baseDestinationDirectory", folder.string()},
                                  {"status", "paused"},
                                  {"pausedBySchedule", true}});
    writeFile(stateFile, state.dump());
}

// A 200 from the bridge's enqueue means the task is in the state file: killed while enqueues
// stream in, the file that the next start reads holds every task that was acknowledged.
TEST(KilledProgram, NoAcknowledgedEnqueueIsLostWhenKilledDuringAStreamOfThem) {
    TestHttpServer server;
    ServedFile file;
    file.content = patternBytes(4 * 1024 * 1024, 7);
    file.etag = "\"s1\"";
    server.addFile("/slow.bin", file);
    HttpFault slow;
    slow.shape.bytesPerSecond = 64 * 1024;
    slow.times = 0;
    server.addFault("/slow.bin", slow);

    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    std::size_t acknowledgedInAll = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChildProcess app(kFetchwell, {"--headless"}, user.environment(port));
        ASSERT_TRUE(startsHealthy(app, port)) << app.output();

        std::mutex acknowledgedMutex;
        std::vector<std::string> acknowledged;
        std::atomic<bool> streaming{true};
        std::vector<std::thread> clients;
        for (int c = 0; c < 6; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; streaming.load(); ++i) {
                    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&&.
                    std::string fileName = "r";
                    fileName += std::to_string(round);
                    fileName += '-';
                    fileName += std::to_string(c);
                    fileName += '-';
                    fileName += std::to_string(i);
                    fileName += ".bin";
                    const Json body{{"url", server.url("/slow.bin")},
                                    {"fileName", fileName},
                                    {"baseDestinationDirectory", user.downloads().string()}};
                    const HttpReply reply = bridgeRequest(port, "/api/v1/enqueue", body);
                    if (reply.status != 200) continue;  // no answer: the process is gone
                    const Json answer = reply.json();
                    if (!answer.is_object() || !answer.contains("id")) continue;
                    std::lock_guard lock(acknowledgedMutex);
                    acknowledged.push_back(answer["id"].get<std::string>());
                }
            });
        }
        // The kill falls at a different point of the stream each round, counted from the first
        // acknowledgement: a loaded machine may take longer than that to answer at all.
        const bool answered = waitUntil(
            [&] {
                std::lock_guard lock(acknowledgedMutex);
                return !acknowledged.empty();
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(answered) << app.output();
        if (answered) std::this_thread::sleep_for(std::chrono::milliseconds(400 + 170 * round));
        app.signal(SIGKILL);
        EXPECT_EQ(app.waitForExit(), 128 + SIGKILL);
        streaming = false;
        for (auto& client : clients) client.join();

        const std::set<std::string> onDisk = stateTaskIDs(user.stateFile());
        std::lock_guard lock(acknowledgedMutex);
        EXPECT_FALSE(acknowledged.empty());
        std::size_t missing = 0;
        for (const std::string& id : acknowledged) missing += onDisk.count(id) == 0 ? 1 : 0;
        EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged tasks";
        acknowledgedInAll += acknowledged.size();
    }

    // The next start lists them all.
    ChildProcess app(kFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(startsHealthy(app, port)) << app.output();
    const Json health = bridgeRequest(port, "/api/v1/health").json();
    ASSERT_TRUE(health.is_object() && health.contains("totalTasks")) << health.dump();
    EXPECT_GE(health["totalTasks"].get<std::size_t>(), acknowledgedInAll);
}

// Killed the moment a download shows completed, the next start neither fetches the file again
// nor puts a second copy beside it.
TEST(KilledProgram, AKillJustAfterCompletionFetchesNothingAgainAndLeavesOneFile) {
    TestHttpServer server;
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "f" + std::to_string(round) + ".bin";
        ServedFile file;
        file.content = patternBytes(256 * 1024, 20 + static_cast<std::uint32_t>(round));
        file.etag = "\"c" + std::to_string(round) + "\"";
        server.addFile("/" + name, file);

        std::string id;
        {
            ChildProcess app(kFetchwell, {"--headless"}, user.environment(port));
            ASSERT_TRUE(startsHealthy(app, port)) << app.output();
            const HttpReply reply = bridgeRequest(
                port, "/api/v1/enqueue",
                Json{{"url", server.url("/" + name)}, {"baseDestinationDirectory", user.downloads().string()}});
            ASSERT_EQ(reply.status, 200) << reply.body;
            id = reply.json().value("id", "");
            ASSERT_FALSE(id.empty());
            // Polled as fast as a client can: the kill comes right after "completed" shows.
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (bridgeTaskStatus(port, id) != "completed" && std::chrono::steady_clock::now() < deadline) {}
            app.signal(SIGKILL);
            EXPECT_EQ(app.waitForExit(), 128 + SIGKILL);
        }
        const std::uint64_t sentBefore = server.bodyBytesSent("/" + name);
        EXPECT_GE(sentBefore, file.content.size());
        // A task the schedule's window paused: the next start's first schedule pass starts it
        // again, so its request shows that pass has run and started all it would start.
        const std::string marker = "/marker" + std::to_string(round) + ".bin";
        server.addFile(marker, ServedFile{.content = "m"});
        addWindowPausedTask(user.stateFile(), server.url(marker), user.downloads(), round);

        ChildProcess again(kFetchwell, {"--headless"}, user.environment(port));
        ASSERT_TRUE(startsHealthy(again, port)) << again.output();
        EXPECT_TRUE(waitUntil([&] { return !server.requestsFor(marker).empty(); }, kPatience))
            << "the first schedule pass never came: " << again.output();
        EXPECT_EQ(bridgeTaskStatus(port, id), "completed") << bridgeTask(port, id).dump();
        EXPECT_EQ(server.bodyBytesSent("/" + name), sentBefore) << "the finished file was fetched again";
        std::vector<fs::path> copies;
        for (const auto& entry : fs::recursive_directory_iterator(user.downloads())) {
            if (entry.path().filename().string().starts_with("f" + std::to_string(round)))
                copies.push_back(entry.path());
        }
        ASSERT_EQ(copies.size(), 1u) << copies.back();
        EXPECT_EQ(copies.front().filename(), name);
        EXPECT_EQ(readFile(copies.front()), file.content);
        again.signal(SIGTERM);
        EXPECT_EQ(again.waitForExit(), 0) << again.output();
    }
}

}  // namespace
}  // namespace fetchwell::test::program
