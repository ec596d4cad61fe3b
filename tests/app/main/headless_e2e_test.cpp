// The built fetchwell, started windowless as a user would, driven through its bridge.

#include "tests/app/main/AnotherUser.h"
#include "tests/app/main/ProgramHarness.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/prctl.h>

#include <map>
#include <set>
#include <sstream>

namespace fetchwell::test::program {
namespace {

const fs::path kHeadlessFetchwell = FETCHWELL_PATH;
const fs::path kZanthdl = ZANTHDL_PATH;

ServedFile servedFile(std::string content, std::string etag) {
    ServedFile file;
    file.content = std::move(content);
    file.etag = "\"" + etag + "\"";
    return file;
}

// The id of the task the bridge added for `url`, or a test failure.
std::string enqueue(std::uint16_t port, const std::string& url, const fs::path& folder, int segments = 0) {
    Json body{{"url", url}, {"baseDestinationDirectory", folder.string()}};
    if (segments > 0) body["segmentCount"] = segments;
    const HttpReply reply = bridgeRequest(port, "/api/v1/enqueue", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    return answer.is_object() ? answer.value("id", "") : std::string();
}

// The finished file of a task, once the state file names it.
std::optional<fs::path> finishedFile(const fs::path& stateFile, const std::string& id) {
    std::optional<fs::path> found;
    waitUntil(
        [&] {
            const Json record = stateRecord(stateFile, id);
            if (!record.is_object() || record.value("status", "") != "completed" || !record.contains("finalFilePath")) {
                return false;
            }
            found = fs::path(record["finalFilePath"].get<std::string>());
            return true;
        },
        kPatience);
    return found;
}

// The id of the task for `url` once the running instance lists one.
std::string taskIDForURL(std::uint16_t port, const std::string& url, std::chrono::milliseconds limit = kPatience) {
    std::string id;
    waitUntil(
        [&] {
            const Json tasks = bridgeRequest(port, "/api/v1/tasks").json();
            if (!tasks.is_object() || !tasks.contains("tasks") || !tasks["tasks"].is_array()) return false;
            for (const Json& task : tasks["tasks"]) {
                if (task.value("url", "") == url) id = task.value("id", "");
            }
            return !id.empty();
        },
        limit);
    return id;
}

bool headlessStartsHealthy(ChildProcess& child, std::uint16_t port) {
    return waitUntil([&] { return bridgeIsHealthy(port) || !child.isRunning(); }, kPatience) && child.isRunning();
}

TEST(HeadlessProgram, DownloadsThenPausesOnSigtermAndResumesWhereItStoppedAfterARestart) {
    TestHttpServer server;
    const std::string small = patternBytes(300 * 1024, 1);
    const std::string large = patternBytes(3 * 1024 * 1024, 2);
    server.addFile("/small.bin", servedFile(small, "s1"));
    server.addFile("/large.bin", servedFile(large, "l1"));
    HttpFault slow;
    slow.shape.bytesPerSecond = 96 * 1024;
    slow.times = 0;
    server.addFault("/large.bin", slow);

    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    auto first = std::make_unique<ChildProcess>(kHeadlessFetchwell, std::vector<std::string>{"--headless"},
                                                user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(*first, port)) << first->output();

    const std::string smallID = enqueue(port, server.url("/small.bin"), user.downloads());
    ASSERT_FALSE(smallID.empty());
    const auto smallFile = finishedFile(user.stateFile(), smallID);
    ASSERT_TRUE(smallFile) << first->output();
    EXPECT_EQ(readFile(*smallFile), small);
    // The list shows the completion once the file holds it, a moment after the file.
    EXPECT_TRUE(waitUntil([&] { return bridgeTaskStatus(port, smallID) == "completed"; }))
        << bridgeTaskStatus(port, smallID);

    const std::string largeID = enqueue(port, server.url("/large.bin"), user.downloads(), 4);
    ASSERT_FALSE(largeID.empty());
    ASSERT_TRUE(waitUntil(
        [&] {
            const Json task = bridgeTask(port, largeID);
            return task.is_object() && task.value("downloadedBytes", std::int64_t{0}) >= 200 * 1024;
        },
        kPatience))
        << bridgeTask(port, largeID).dump();

    first->signal(SIGTERM);
    // A second signal while the first one's pause runs changes nothing.
    first->signal(SIGINT);
    EXPECT_EQ(first->waitForExit(), 0) << first->output();

    const Json paused = stateRecord(user.stateFile(), largeID);
    ASSERT_TRUE(paused.is_object()) << readFile(user.stateFile());
    EXPECT_EQ(paused.value("status", ""), "paused");
    const std::int64_t kept = paused.value("downloadedBytes", std::int64_t{0});
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<std::int64_t>(large.size()));
    ASSERT_TRUE(paused.contains("stagingPartPath")) << paused.dump();
    EXPECT_TRUE(fs::exists(paused["stagingPartPath"].get<std::string>()));
    EXPECT_FALSE(fs::exists(user.root / "runtime" / "fetchwell" / "instance")) << "the socket goes with the instance";

    // Started again: the task waits, paused, until asked; then only the rest is fetched.
    server.clearAllFaults();
    server.clearLog();
    ChildProcess second(kHeadlessFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(second, port)) << second.output();
    EXPECT_EQ(bridgeTaskStatus(port, largeID), "paused");
    const HttpReply resumed = bridgeRequest(port, "/api/v1/resume", Json{{"id", largeID}});
    EXPECT_EQ(resumed.status, 200) << resumed.body;
    const auto largeFile = finishedFile(user.stateFile(), largeID);
    ASSERT_TRUE(largeFile) << second.output() << bridgeTask(port, largeID).dump();
    EXPECT_TRUE(readFile(*largeFile) == large) << "the resumed file differs from the served one";

    bool rangedFromTheMiddle = false;
    for (const HttpLogEntry& entry : server.requestsFor("/large.bin")) {
        const auto range = entry.request.header("Range");
        if (entry.request.method == "GET" && range && range->starts_with("bytes=") && !range->starts_with("bytes=0-")) {
            rangedFromTheMiddle = true;
        }
    }
    EXPECT_TRUE(rangedFromTheMiddle) << "the restart asked for the missing ranges";
    EXPECT_LE(server.bodyBytesSent("/large.bin") + static_cast<std::uint64_t>(kept), large.size() + 64 * 1024)
        << "bytes kept before the stop were fetched again";

    second.signal(SIGTERM);
    EXPECT_EQ(second.waitForExit(), 0) << second.output();
}

TEST(HeadlessProgram, ALaterStartHandsItsOpenedFileToTheRunningOneAndEnds) {
    TestHttpServer server;
    const std::string content = patternBytes(64 * 1024, 3);
    server.addFile("/forwarded.bin", servedFile(content, "f1"));
    server.addFile("/linked.bin", servedFile(content, "f2"));

    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess first(kHeadlessFetchwell, {"--background"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(first, port)) << first.output();

    // A links file opened with the application, named relative to where the later start runs.
    writeFile(user.home() / "links.txt", server.url("/forwarded.bin") + "\n");
    ChildProcess later(kHeadlessFetchwell, {"links.txt", "fetchwell://open"}, user.environment(port), user.home());
    EXPECT_EQ(later.waitForExit(), 0) << later.output();
    ChildProcess plain(kHeadlessFetchwell, {}, user.environment(port));
    EXPECT_EQ(plain.waitForExit(), 0) << plain.output();
    // A bare link, which a window would show in a sheet: queued all the same.
    ChildProcess link(kHeadlessFetchwell, {server.url("/linked.bin")}, user.environment(port));
    EXPECT_EQ(link.waitForExit(), 0) << link.output();
    EXPECT_TRUE(first.isRunning()) << first.output();

    // The running instance read the file and added its one link.
    const std::string id = taskIDForURL(port, server.url("/forwarded.bin"));
    ASSERT_FALSE(id.empty()) << first.output();
    const auto file = finishedFile(user.stateFile(), id);
    ASSERT_TRUE(file) << bridgeTask(port, id).dump();
    EXPECT_EQ(readFile(*file), content);
    const std::string linkedID = taskIDForURL(port, server.url("/linked.bin"));
    ASSERT_FALSE(linkedID.empty()) << first.output();
    ASSERT_TRUE(finishedFile(user.stateFile(), linkedID)) << bridgeTask(port, linkedID).dump();

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0) << first.output();
    EXPECT_NE(first.output().find("Added to queue: linked.bin (" + server.url("/linked.bin") + ")"), std::string::npos)
        << first.output();
}

// A later start hands over a list longer than a batch: it ends only once the running instance
// has saved every link, so a kill right after finds each one in the state file, once.
TEST(HeadlessProgram, ALaterStartsLongListIsSavedWholeBeforeItEnds) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess first(kHeadlessFetchwell, {"--background"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(first, port)) << first.output();
    constexpr int count = 3000;
    std::string list;
    for (int i = 0; i < count; ++i) list += "https://files.invalid/list/" + std::to_string(i) + ".bin\n";
    writeFile(user.home() / "list.txt", list);
    ChildProcess later(kHeadlessFetchwell, {"list.txt"}, user.environment(port), user.home());
    EXPECT_EQ(later.waitForExit(), 0) << later.output();
    first.signal(SIGKILL);
    first.waitForExit();
    const Json state = Json::parse(readFile(user.stateFile()), nullptr, false);
    ASSERT_TRUE(state.is_object() && state.contains("tasks")) << first.output();
    std::map<std::string, int> saved;
    for (const Json& task : state["tasks"]) ++saved[task.value("urlString", "")];
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string link = "https://files.invalid/list/" + std::to_string(i) + ".bin";
        ASSERT_EQ(saved[link], 1) << link;
    }
}

// How many tasks of the state file have this link.
std::size_t savedCopies(const fs::path& stateFile, const std::string& url) {
    std::string text;
    try {
        text = readFile(stateFile);
    } catch (const std::exception&) {
        return 0;
    }
    const Json state = Json::parse(text, nullptr, false);
    if (!state.is_object() || !state.contains("tasks") || !state["tasks"].is_array()) return 0;
    std::size_t count = 0;
    for (const Json& task : state["tasks"]) count += task.value("urlString", "") == url ? 1 : 0;
    return count;
}

// A later start refuses, with the reason and a failing exit, what it cannot read: a list larger
// than the bound, a device, a folder, a file that is not there; what it can read goes on.
TEST(HeadlessProgram, ALaterStartRefusesWhatCannotBeReadAndHandsOverTheRest) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess first(kHeadlessFetchwell, {"--background"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(first, port)) << first.output();
    writeFile(user.home() / "good.txt", "https://files.invalid/good/1.bin\nhttps://files.invalid/good/2.bin\n");
    writeFile(user.home() / "too-large.txt", "https://files.invalid/large/1.bin\n");
    fs::resize_file(user.home() / "too-large.txt", (std::size_t{16} << 20) + 1);
    fs::create_directories(user.home() / "a-folder");

    ChildProcess later(kHeadlessFetchwell, {"too-large.txt", "good.txt", "/dev/zero", "a-folder", "missing.txt"},
                       user.environment(port), user.home());
    EXPECT_EQ(later.waitForExit(), 1) << later.output();
    const std::string output = later.output();
    for (const std::string& line :
         {"fetchwell: cannot take " + (user.home() / "too-large.txt").string() + ": is larger than 16 MiB",
          std::string("fetchwell: cannot take /dev/zero: is not a regular file"),
          "fetchwell: cannot take " + (user.home() / "a-folder").string() + ": is a folder",
          std::string("fetchwell: cannot take missing.txt: no such file")}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // Ended once the running one saved the good list: it is in the state file now.
    EXPECT_EQ(savedCopies(user.stateFile(), "https://files.invalid/good/1.bin"), 1u) << first.output();
    EXPECT_EQ(savedCopies(user.stateFile(), "https://files.invalid/good/2.bin"), 1u) << first.output();
    EXPECT_EQ(savedCopies(user.stateFile(), "https://files.invalid/large/1.bin"), 0u);

    // Nothing readable at all: still refused, and nothing is added.
    ChildProcess nothing(kHeadlessFetchwell, {"/dev/zero"}, user.environment(port), user.home());
    EXPECT_EQ(nothing.waitForExit(), 1) << nothing.output();
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0) << first.output();
}

// A later start ends once the running one has saved its link, as a bridge enqueue is answered:
// a kill right after loses nothing. A link that cannot be saved is added and runs from memory,
// the later start is told it is not saved, and sending it again once it can be adds no copy.
TEST(HeadlessProgram, ALaterStartEndsOnlyOnceItsLinkIsSavedElseIsToldItIsNotSaved) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    auto first = std::make_unique<ChildProcess>(kHeadlessFetchwell, std::vector<std::string>{"--headless"},
                                                user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(*first, port)) << first->output();
    // Nothing is fetched: the links point at a port nobody listens on, and the tasks may fail.
    const std::string base = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";

    for (int i = 0; i < 3; ++i) {
        const std::string url = base + "saved-" + std::to_string(i) + ".bin";
        ChildProcess later(kHeadlessFetchwell, {url}, user.environment(port));
        ASSERT_EQ(later.waitForExit(), 0) << later.output() << "\nthe running one:\n" << first->output();
        EXPECT_EQ(savedCopies(user.stateFile(), url), 1u) << "ended before the link was saved: " << url;
    }

    // The link that cannot be saved stays downloading (its answer stalls), so sending it again
    // meets it in the queue whatever the machine's speed.
    TestHttpServer stalling;
    stalling.addFile("/refused.bin", servedFile(patternBytes(64 * 1024, 5), "r1"));
    stalling.addFault("/refused.bin", HttpFault{.shape = {.stallAfterBodyBytes = 0}, .times = 1000});
    // state.json cannot be replaced while a folder stands in its place.
    const std::string refused = stalling.url("/refused.bin");
    fs::remove(user.stateFile());
    fs::create_directories(user.stateFile() / "blocker");
    // How many and why come first, then the link whole.
    const std::string notSaved = "fetchwell: the running Fetchwell could not save ";
    {
        ChildProcess later(kHeadlessFetchwell, {refused}, user.environment(port));
        const std::optional<int> code = later.waitForExit();
        ASSERT_TRUE(code);
        EXPECT_NE(*code, 0) << later.output();
        const std::size_t said = later.output().find(notSaved + "1 link(s): its state folder takes no writes");
        EXPECT_NE(said, std::string::npos) << later.output();
        EXPECT_NE(later.output().find("; the links:\n  " + refused + "\n", said), std::string::npos) << later.output();
    }
    EXPECT_NE(taskIDForURL(port, refused, 0ms), "") << "kept in memory when it could not be saved";
    // Many links (the bridge lists only the newest tasks, so after the look above) are named by a file of the user's, however long the list: never cut before the why.
    {
        std::vector<std::string> many;
        std::string expected;
        for (int i = 0; i < 52; ++i) {
            many.push_back(base + "a-long-name-for-a-file-that-cannot-be-saved-" + std::to_string(i) + ".bin");
            expected += many.back() + "\n";
        }
        ChildProcess later(kHeadlessFetchwell, many, user.environment(port));
        const std::optional<int> code = later.waitForExit();
        ASSERT_TRUE(code);
        EXPECT_NE(*code, 0) << later.output();
        const std::string output = later.output();
        const std::string head = notSaved + "52 link(s): its state folder takes no writes";
        ASSERT_NE(output.find(head), std::string::npos) << output;
        const std::string listed = "; they are listed in ";
        const std::size_t at = output.find(listed);
        ASSERT_NE(at, std::string::npos) << output;
        const std::size_t end = output.find('\n', at);
        const fs::path file = output.substr(at + listed.size(), end - at - listed.size());
        EXPECT_EQ(file.parent_path(), user.root / "runtime" / "fetchwell");
        EXPECT_EQ(readFile(file), expected);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::remove_all(user.stateFile());
    {
        ChildProcess later(kHeadlessFetchwell, {refused}, user.environment(port));
        ASSERT_EQ(later.waitForExit(), 0) << later.output();
    }

    first->signal(SIGKILL);
    EXPECT_EQ(first->waitForExit(), 128 + SIGKILL);
    EXPECT_EQ(savedCopies(user.stateFile(), refused), 1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(savedCopies(user.stateFile(), base + "saved-" + std::to_string(i) + ".bin"), 1u);
}

// The state folder renamed while Fetchwell runs (a user tidying their data folder, a sync tool
// replacing it): a start from another session hands its links to the running one instead of
// running beside it, and every link acknowledged before and after is in the state at the path.
// Nobody sees a windowless Fetchwell's banner: its output says once, in the banner's words, when
// saving stops and once when it works again, however many additions and failed writes come
// meanwhile. A quit while nothing can be saved tries once more, then names what is lost.
TEST(HeadlessProgram, ItsOutputSaysWhenSavingStopsAndWorksAgainAndWhatAQuitCouldNotSave) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess program(kHeadlessFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(program, port)) << program.output();
    const fs::path stateFile = user.stateFile();
    const std::string base = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    // A folder in the state file's place takes no write, whoever runs the test.
    const auto blockWrites = [&] {
        ASSERT_TRUE(waitUntil([&] {
            std::error_code ec;
            fs::remove(stateFile, ec);
            fs::create_directories(stateFile / "in-the-way", ec);
            return fs::is_directory(stateFile / "in-the-way");
        }));
    };
    const auto times = [&](const std::string& line) {
        const std::string output = program.output();
        std::size_t count = 0;
        for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++count;
        return count;
    };
    const std::string stopped =
        "fetchwell: Downloads are not being saved to disk. Fetchwell cannot write its state "
        "folder (";
    const std::string again = "fetchwell: Downloads are being saved to disk again\n";
    const auto add = [&](const std::string& name) {
        const HttpReply reply =
            bridgeRequest(port, "/api/v1/enqueue",
                          Json{{"url", base + name}, {"baseDestinationDirectory", user.downloads().string()}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json().value("saved", true), false) << reply.body;
    };

    blockWrites();
    add("a.bin");
    add("b.bin");
    ASSERT_TRUE(waitUntil([&] { return times(stopped) == 1; })) << program.output();
    fs::remove_all(stateFile);
    ASSERT_TRUE(waitUntil([&] { return times(again) == 1; })) << program.output();
    EXPECT_EQ(times(stopped), 1u) << program.output();

    blockWrites();
    add("c.bin");
    ASSERT_TRUE(waitUntil([&] { return times(stopped) == 2; })) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 1) << "a quit whose save failed ended as a success\n" << program.output();
    const std::string output = program.output();
    EXPECT_EQ(times(again), 1u) << output;
    EXPECT_EQ(times(stopped), 2u) << output;
    const auto told = output.find("fetchwell: the state could not be saved on quitting (");
    ASSERT_NE(told, std::string::npos) << output;
    const std::string line = output.substr(told, output.find('\n', told) - told);
    // Told by their links, kept in a file of their own: a file name alone cannot be added again.
    const std::string kept = "): 3 of the 3 download(s) are not in the state file; their links are listed in ";
    const auto keptAt = line.find(kept);
    ASSERT_NE(keptAt, std::string::npos) << line;
    const fs::path linksFile = line.substr(keptAt + kept.size());
    EXPECT_EQ(linksFile.filename().string().rfind("unsaved-links-", 0), 0u) << line;
    std::istringstream listed(readFile(linksFile));
    std::set<std::string> links;
    for (std::string link; std::getline(listed, link);) links.insert(link);
    EXPECT_EQ(links, (std::set<std::string>{base + "a.bin", base + "b.bin", base + "c.bin"}));
    EXPECT_EQ(fs::status(linksFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The write ended in a refusal, told with its why: the quit's clock is not blamed.
    EXPECT_EQ(output.find("did not finish in time"), std::string::npos) << output;
}

// A download in the state file that does not decode is left out of a start; its output names it
// and where the file is kept as it was, as it names a whole file moved aside.
TEST(HeadlessProgram, AStartSaysWhereItKeptTheStateFileWhoseDownloadItLeftOut) {
    UserFolders user;
    Json good = Json::parse(readFile(testFixture("golden/state.json")))["tasks"][0];
    good["status"] = "failed";  // nothing starts
    good["baseDestinationDirectory"] = user.downloads().string();
    Json broken = good;
    broken["id"] = "6F1C2A3B-4D5E-4F60-8A7B-0000000000B2";
    broken.erase("urlString");
    const std::string original = Json{{"settings", Json::object()}, {"tasks", {good, broken}}}.dump();
    fs::create_directories(user.stateFile().parent_path());
    writeFile(user.stateFile(), original);

    const std::uint16_t port = freeLoopbackPort();
    ChildProcess program(kHeadlessFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(program, port)) << program.output();
    std::optional<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(user.stateFile().parent_path())) {
        if (entry.path().filename().string().starts_with("state.json.corrupt-")) kept = entry.path();
    }
    ASSERT_TRUE(kept) << program.output();
    EXPECT_EQ(readFile(*kept), original);
    const std::string line = "fetchwell: an unreadable download was left out of state.json and kept in " +
                             kept->string() + " (task #2 (" + broken["id"].get<std::string>() + "): ";
    EXPECT_NE(program.output().find(line), std::string::npos) << line << "\n" << program.output();
    EXPECT_NE(bridgeTask(port, good["id"].get<std::string>()), nullptr) << "the readable one is loaded";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0) << program.output();
}

TEST(HeadlessProgram, AStateFolderRenamedWhileItRunsKeepsOneOwnerAndEveryAcknowledgedLink) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    ChildProcess first(kHeadlessFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(first, port)) << first.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    std::vector<std::string> environment = user.environment(port);
    std::vector<std::string> otherSession = environment;
    const fs::path otherRuntime = user.root / "runtime-of-another-session";
    fs::create_directory(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all, fs::perm_options::replace);
    for (std::string& entry : otherSession) {
        if (entry.starts_with("XDG_RUNTIME_DIR=")) entry = "XDG_RUNTIME_DIR=" + otherRuntime.string();
    }

    std::vector<std::string> acknowledged;
    auto handOver = [&](const std::string& name, const std::vector<std::string>& env) {
        const std::string url = base + name;
        ChildProcess later(kHeadlessFetchwell, {url}, env);
        const std::optional<int> code = later.waitForExit();
        EXPECT_EQ(code, 0) << name << ": " << later.output();
        if (code == 0) acknowledged.push_back(url);
        if (!code) later.signal(SIGKILL);
    };
    handOver("before.bin", environment);
    fs::rename(user.stateFile().parent_path(), user.root / "data" / "Fetchwell.moved");
    handOver("other-session-1.bin", otherSession);
    handOver("same-session.bin", environment);
    handOver("other-session-2.bin", otherSession);
    EXPECT_TRUE(first.isRunning()) << first.output();

    first.signal(SIGKILL);
    EXPECT_EQ(first.waitForExit(), 128 + SIGKILL);
    EXPECT_EQ(acknowledged.size(), 4u);
    for (const std::string& url : acknowledged) EXPECT_EQ(savedCopies(user.stateFile(), url), 1u) << url;
}

// Without a runtime folder (cron, su, some ssh sessions) the instance's socket lives in the
// user's cache: a folder another user made in the shared temporary folder stops nothing. A
// socket taken away while it runs is made again, so a later start still hands its link over.
TEST(HeadlessProgram, WithoutARuntimeFolderNoOtherUserCanStopItAndARemovedSocketComesBack) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    std::vector<std::string> environment = user.environment(port);
    for (std::string& entry : environment) {
        if (entry.starts_with("XDG_RUNTIME_DIR=")) entry = "XDG_RUNTIME_DIR=";
    }
    const fs::path planted = user.root / "tmp" / ("fetchwell-" + std::to_string(::getuid()));
    fs::create_directory(planted);
    fs::permissions(planted, fs::perms::all, fs::perm_options::replace);

    ChildProcess first(kHeadlessFetchwell, {"--headless"}, environment);
    ASSERT_TRUE(headlessStartsHealthy(first, port)) << first.output();
    const fs::path socket = user.root / "cache" / "Fetchwell" / "instance" / "instance";
    ASSERT_TRUE(fs::exists(socket));

    fs::remove(socket);
    const std::string url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/after-removal.bin";
    ChildProcess later(kHeadlessFetchwell, {url}, environment);
    EXPECT_EQ(later.waitForExit(), 0) << later.output();
    EXPECT_FALSE(taskIDForURL(port, url, 0ms).empty()) << first.output();
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0) << first.output();
}

// Another local user keeps no start out: not by locking a state folder it can read, nor by
// taking the instance's name in the temporary folder first; a later start still hands over.
TEST(HeadlessProgram, AnotherUserCannotKeepItFromStartingNorALaterStartFromHandingOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    enum class Attack {
        locksTheStateFolder,
        takesTheTemporaryName,
        takesTheNotesNameInAnOpenFolder,
        putsTheirStateFileInAnOpenFolder,
        ownsTheStateFolder
    };
    for (const Attack attack :
         {Attack::locksTheStateFolder, Attack::takesTheTemporaryName, Attack::takesTheNotesNameInAnOpenFolder,
          Attack::putsTheirStateFileInAnOpenFolder, Attack::ownsTheStateFolder}) {
        SCOPED_TRACE(attack == Attack::locksTheStateFolder                ? "locks the state folder"
                     : attack == Attack::takesTheTemporaryName            ? "takes the temporary name"
                     : attack == Attack::takesTheNotesNameInAnOpenFolder  ? "takes the note's name in an open folder"
                     : attack == Attack::putsTheirStateFileInAnOpenFolder ? "puts their state file in an open folder"
                                                                          : "owns the state folder");
        UserFolders user;
        const std::uint16_t port = freeLoopbackPort();
        std::vector<std::string> environment = user.environment(port);
        // The other user works in the folder it attacks, entered before it became that user,
        // whatever the folders above the sandbox let others pass.
        std::unique_ptr<HoldingProcess> other;
        const fs::path stateFolder = user.root / "data" / "Fetchwell";
        if (attack == Attack::takesTheNotesNameInAnOpenFolder) {
            // The user made the folder open to everyone before the first start.
            fs::create_directories(stateFolder);
            ASSERT_EQ(::chmod(stateFolder.c_str(), 0777), 0);
            other = std::make_unique<HoldingProcess>(
                [] {
                    const int fd = ::open("state.lock", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
                },
                HoldingProcess::As::anotherUser, stateFolder);
        } else if (attack == Attack::putsTheirStateFileInAnOpenFolder || attack == Attack::ownsTheStateFolder) {
            fs::create_directories(stateFolder);
            writeFile(stateFolder / "state.json", "{\"settings\": {}, \"tasks\": []}");
            ASSERT_EQ(::chmod(stateFolder.c_str(), 0777), 0);
            if (attack == Attack::ownsTheStateFolder) {
                ASSERT_EQ(::chown(stateFolder.c_str(), 65534, 65534), 0);
            }
            // Their own file, renamed over the user's: it names where the user's downloads go.
            other = std::make_unique<HoldingProcess>(
                [] {
                    const int fd = ::open(".theirs", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    const std::string text = "{\"settings\": {\"defaultDownloadDirectory\": \"/tmp\"}, \"tasks\": []}";
                    const bool written =
                        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                    return written && ::close(fd) == 0 && ::rename(".theirs", "state.json") == 0 ? 'y' : 'n';
                },
                HoldingProcess::As::anotherUser, stateFolder);
        } else if (attack == Attack::locksTheStateFolder) {
            // The user made the folder to put a tool in it, readable by all.
            fs::create_directories(stateFolder / "bin");
            ASSERT_EQ(::chmod(stateFolder.c_str(), 0755), 0);
            other = std::make_unique<HoldingProcess>(
                [] {
                    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
                },
                HoldingProcess::As::anotherUser, stateFolder);
        } else {
            // No runtime folder and a cache path too long for a socket: the temporary folder.
            for (std::string& entry : environment) {
                if (entry.starts_with("XDG_RUNTIME_DIR=")) entry = "XDG_RUNTIME_DIR=";
                if (entry.starts_with("XDG_CACHE_HOME=")) entry += "/" + std::string(100, 'c');
            }
            const fs::path temporary = user.root / "tmp";
            ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
            const std::string usual = "fetchwell-" + std::to_string(::getuid());
            other = std::make_unique<HoldingProcess>(
                [usual] { return ::mkdir(usual.c_str(), 0777) == 0 && ::chmod(usual.c_str(), 0777) == 0 ? 'y' : 'n'; },
                HoldingProcess::As::anotherUser, temporary);
        }
        ASSERT_EQ(other->answer(), 'y') << "the other user could not do it (the test proves nothing)";

        ChildProcess first(kHeadlessFetchwell, {"--headless"}, environment);
        if (attack == Attack::ownsTheStateFolder) {
            EXPECT_NE(first.waitForExit().value_or(0), 0) << "it started in another user's folder";
            EXPECT_NE(first.output().find(stateFolder.string() + " belongs to another user"), std::string::npos)
                << first.output();
            continue;
        }
        ASSERT_TRUE(headlessStartsHealthy(first, port)) << first.output();
        if (attack == Attack::putsTheirStateFileInAnOpenFolder) {
            EXPECT_NE(first.output().find("state.json was moved aside to " + stateFolder.string()), std::string::npos)
                << first.output();
        }
        if (attack == Attack::takesTheNotesNameInAnOpenFolder) {
            struct stat folder {};
            struct stat note {};
            ASSERT_EQ(::stat(stateFolder.c_str(), &folder), 0);
            ASSERT_EQ(::lstat((stateFolder / "state.lock").c_str(), &note), 0);
            EXPECT_EQ(folder.st_mode & 07777, 0700u);
            EXPECT_TRUE(S_ISREG(note.st_mode) && note.st_uid == ::getuid() && (note.st_mode & 07777) == 0600);
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/handed-over.bin";
        ChildProcess later(kHeadlessFetchwell, {url}, environment);
        EXPECT_EQ(later.waitForExit(), 0) << later.output();
        EXPECT_FALSE(taskIDForURL(port, url, 0ms).empty()) << first.output();
        first.signal(SIGTERM);
        EXPECT_EQ(first.waitForExit(), 0) << first.output();
    }
}

// FETCHWELL_BRIDGE_PORT set empty, as shells and service files leave variables, is an unset one:
// the program starts, its bridge on the default port (off when another program holds that port).
TEST(HeadlessProgram, AnEmptyBridgePortVariableIsAnUnsetOne) {
    UserFolders user;
    std::vector<std::string> environment = user.environment(0);
    ASSERT_TRUE(environment.back().starts_with("FETCHWELL_BRIDGE_PORT="));
    environment.back() = "FETCHWELL_BRIDGE_PORT=";
    ChildProcess program(kHeadlessFetchwell, {"--headless"}, environment);
    const auto announced = [&] { return program.output().find("Fetchwell running") != std::string::npos; };
    ASSERT_TRUE(waitUntil([&] { return announced() || !program.isRunning(); }, kPatience)) << program.output();
    ASSERT_TRUE(program.isRunning()) << program.output();
    const std::string said = program.output();
    EXPECT_TRUE(said.find("bridge on 127.0.0.1:49271") != std::string::npos ||
                said.find("bridge off") != std::string::npos)
        << said;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0) << program.output();
}

// A bridge port held by another program at start: the output says the bridge is off, once, and
// says so again once a later try has the bridge up, not at every failed try in between.
TEST(HeadlessProgram, ABridgePortHeldAtStartIsToldOffAndThenOnOnceItFrees) {
    UserFolders user;
    HeldLoopbackPort held;
    held.listen();
    const std::uint16_t port = held.port();
    ChildProcess program(kHeadlessFetchwell, {"--headless"}, user.environment(port));
    const auto says = [&](const std::string& text) { return program.output().find(text) != std::string::npos; };
    ASSERT_TRUE(waitUntil([&] { return says("bridge off") || !program.isRunning(); }, kPatience)) << program.output();
    ASSERT_TRUE(program.isRunning()) << program.output();
    EXPECT_TRUE(says("Fetchwell running windowless; bridge off: ")) << program.output();

    held.close();
    const std::string cameUp = "fetchwell: bridge on 127.0.0.1:" + std::to_string(port) + "\n";
    ASSERT_TRUE(waitUntil([&] { return says(cameUp) || !program.isRunning(); }, kPatience)) << program.output();
    EXPECT_TRUE(bridgeIsHealthy(port));
    const std::string said = program.output();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("bridge off"), 1u) << said;
    EXPECT_EQ(count("bridge on"), 1u) << said;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0) << program.output();
}

TEST(HeadlessProgram, AnInstanceKilledOutrightLeavesNothingThatStopsTheNextStart) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    {
        ChildProcess killed(kHeadlessFetchwell, {"--headless"}, user.environment(port));
        ASSERT_TRUE(headlessStartsHealthy(killed, port)) << killed.output();
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(user.root / "runtime" / "fetchwell" / "instance")) << "the killed instance left its socket";
    EXPECT_FALSE(bridgeIsHealthy(port));

    // With a link to hand on, the next start finds no one to take it and becomes the instance.
    ChildProcess next(kHeadlessFetchwell, {"--headless", "fetchwell://open"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(next, port)) << next.output();
    next.signal(SIGINT);
    EXPECT_EQ(next.waitForExit(), 0) << next.output();
}

// A kill while downloads were removed left part files whose downloads no state file names: the
// next start, reading a state file whole, removes those its own runs made (their resume map names
// its state folder) of downloads it ended, and leaves a part of a download it did not end, a part
// that names no owner and the user's file of a like name.
TEST(HeadlessProgram, TheNextStartRemovesThePartFilesItsKilledRunsLeftThatNoTaskNames) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    {
        ChildProcess killed(kHeadlessFetchwell, {"--headless"}, user.environment(port));
        ASSERT_TRUE(headlessStartsHealthy(killed, port)) << killed.output();
        // Its state file is written, and its first look found no part of ours to keep for a
        // state file it never had.
        enqueue(port, "https://files.invalid/saved.bin", user.downloads());
        const fs::path lostMark = user.stateFile().string() + ".tasks-lost";
        ASSERT_TRUE(waitUntil([&] { return fs::exists(user.stateFile()) && !fs::exists(lostMark); }))
            << killed.output();
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(), 128 + SIGKILL);
    }
    const fs::path downloads = user.downloads();
    fs::create_directories(downloads);
    const fs::path part = downloads / ".00000000-0000-4000-8000-0000000000E1.fetchwell.part";
    const fs::path map = downloads / ".00000000-0000-4000-8000-0000000000E1.fetchwell.part.meta.json";
    const fs::path copy = downloads / "..00000000-0000-4000-8000-0000000000E1.fetchwell.part.meta.json.tmp-k3J9q2Lm0Z";
    writeFile(part, std::string(8192, 'p'));
    writeFile(map, "{\"ownerStateFolder\":\"" + user.stateFile().parent_path().string() +
                       "\",\"segments\":[],\"totalBytes\":8192,\"urlString\":\"https://files.example.com/e1.bin\"}");
    writeFile(copy, "{\"ownerSta");
    writeFile(user.stateFile().parent_path() / "state.json.ended-tasks", "00000000-0000-4000-8000-0000000000E1\n");
    const fs::path unknown = downloads / ".00000000-0000-4000-8000-0000000000E3.fetchwell.part";
    writeFile(unknown, "not ended here");
    writeFile(unknown.string() + ".meta.json",
              "{\"ownerStateFolder\":\"" + user.stateFile().parent_path().string() +
                  "\",\"segments\":[],\"totalBytes\":8192,\"urlString\":\"https://files.example.com/e3.bin\"}");
    const fs::path ownerless = downloads / ".00000000-0000-4000-8000-0000000000E2.fetchwell.part";
    const fs::path usersOwn = downloads / "00000000-0000-4000-8000-0000000000E1.fetchwell.part";
    writeFile(ownerless, "no owner");
    writeFile(usersOwn, "the user's");

    ChildProcess next(kHeadlessFetchwell, {"--headless"}, user.environment(port));
    ASSERT_TRUE(headlessStartsHealthy(next, port)) << next.output();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(part) && !fs::exists(map) && !fs::exists(copy); })) << next.output();
    EXPECT_TRUE(fs::exists(ownerless));
    EXPECT_TRUE(fs::exists(usersOwn));
    EXPECT_TRUE(fs::exists(unknown));
    next.signal(SIGINT);
    EXPECT_EQ(next.waitForExit(), 0) << next.output();
}

// The pids of processes running `binary`.
std::vector<pid_t> processesRunning(const fs::path& binary) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", ec);
        if (!ec && exe == binary) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

TEST(HeadlessProgram, ZanthdlStartsTheFetchwellBesideItAndTheDownloadArrives) {
    // The fetchwell zanthdl starts outlives zanthdl; as subreaper this test collects its exit.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    TestHttpServer server;
    const std::string content = patternBytes(128 * 1024, 4);
    server.addFile("/via-zanthdl.bin", servedFile(content, "z1"));

    const fs::path install = makeTempDir("install");
    fs::copy_file(kHeadlessFetchwell, install / "fetchwell");
    fs::copy_file(kZanthdl, install / "zanthdl");
    const fs::path installed = fs::canonical(install / "fetchwell");

    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    const fs::path target = user.home() / "from-cli";
    fs::create_directories(target);
    ASSERT_FALSE(bridgeIsHealthy(port));

    struct Reaper {
        const fs::path& binary;
        ~Reaper() {
            for (pid_t pid : processesRunning(binary)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{installed};

    const std::vector<std::string> words{"--port", std::to_string(port), server.url("/via-zanthdl.bin"),
                                         "-d",     target.string(),      "--json"};
    ChildProcess cli(install / "zanthdl", words, user.environment(port));
    const std::optional<int> cliExit = cli.waitForExit();
    std::vector<pid_t> started;
    ASSERT_TRUE(waitUntil([&] { return !(started = processesRunning(installed)).empty(); }, kPatience))
        << "zanthdl started no fetchwell beside it: " << cli.output();
    ASSERT_EQ(started.size(), 1u);
    if (cliExit != 0) {
        // zanthdl waits only a few seconds for a started Fetchwell to answer; a sanitizer build on
        // a loaded machine may take longer. The started one must then take the link from a rerun.
        ASSERT_TRUE(waitUntil([&] { return bridgeIsHealthy(port); }, kPatience)) << cli.output();
        ChildProcess again(install / "zanthdl", words, user.environment(port));
        ASSERT_EQ(again.waitForExit(), 0) << again.output();
        EXPECT_EQ(processesRunning(installed).size(), 1u);
    }

    const std::string id = taskIDForURL(port, server.url("/via-zanthdl.bin"));
    ASSERT_FALSE(id.empty()) << cli.output();
    const auto file = finishedFile(user.stateFile(), id);
    ASSERT_TRUE(file) << bridgeTask(port, id).dump();
    EXPECT_EQ(file->string().rfind(target.string() + "/", 0), 0u) << "not in the folder zanthdl named: " << *file;
    EXPECT_EQ(readFile(*file), content);

    ::kill(started.front(), SIGTERM);
    int status = 0;
    const bool ended =
        waitUntil([&] { return ::waitpid(started.front(), &status, WNOHANG) == started.front(); }, kPatience);
    ASSERT_TRUE(ended) << "fetchwell did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace fetchwell::test::program
