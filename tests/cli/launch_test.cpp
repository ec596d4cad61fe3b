#include "tests/cli/ZanthdlRunner.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace zanthdl::test {
namespace {

using fetchwell::test::HttpRequest;
using fetchwell::test::readFile;
using fetchwell::test::TestHttpServer;
using fetchwell::test::writeFile;

const std::string kLaunchUrl = "https://example.com/a.bin";

// A folder with a copy of zanthdl and, when asked, a stand-in fetchwell beside it that records
// how it was started into record/ and then exits.
struct Install {
    explicit Install(bool withStandIn) {
        fs::copy_file(ZANTHDL_PATH, dir / "zanthdl");
        if (withStandIn) {
            fetchwell::test::writeScript(dir / "fetchwell",
                                         "r='" + record.string() +
                                             "'\n"
                                             "printf '%s\\n' \"$@\" > \"$r/args\"\n"
                                             "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                             "printf '%s\\n' \"$fds\" > \"$r/fds\"\n"
                                             "cut -d' ' -f6 /proc/$$/stat > \"$r/sid\"\n"
                                             "echo $$ > \"$r/pid\"\n"
                                             "touch \"$r/done\"\n");
        }
    }

    bool ran() const { return fs::exists(record / "done"); }

    fs::path dir = fetchwell::test::makeTempDir("install");
    fs::path record = fetchwell::test::makeTempDir("record");
};

// A fetchwell on PATH that must never be the one started.
std::string decoyPath(const fs::path& marker) {
    const fs::path bin = fetchwell::test::makeTempDir("decoy-bin");
    fetchwell::test::writeScript(bin / "fetchwell", "touch '" + marker.string() + "'\n");
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

bool waitFor(const fs::path& path) {
    return fetchwell::test::waitUntil([&] { return fs::exists(path); }, fetchwell::test::kStatePatience,
                                      std::chrono::milliseconds(25));
}

// The bridge comes up only once the stand-in has been started, as Fetchwell would.
TEST(ZanthdlLaunch, StartsTheFetchwellBesideItDetachedAndSendsOnceItAnswers) {
    Install install(true);
    TestHttpServer server;
    const std::uint16_t port = server.port();
    const fs::path done = install.record / "done";
    server.setHandler("/api/v1/health", [port, done](const HttpRequest&) {
        if (!fs::exists(done)) return jsonReply(503, Json{{"error", "starting"}});
        return jsonReply(200, fetchwellHealth(port));
    });
    server.setHandler("/api/v1/enqueue", [](const HttpRequest&) {
        return jsonReply(200, Json{{"fileName", "a.bin"}});
    });

    RunOptions options;
    options.binary = install.dir / "zanthdl";
    options.environment = {decoyPath(install.record / "decoy-ran")};
    RunResult r = runZanthdl({kLaunchUrl, "--port", portWord(port), "--json"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["fileName"], "a.bin");
    EXPECT_EQ(server.requestsFor("/api/v1/enqueue").size(), 1u);
    EXPECT_GE(server.requestsFor("/api/v1/health").size(), 2u);

    ASSERT_TRUE(waitFor(done));
    EXPECT_EQ(readFile(install.record / "args"), "--background\n");
    EXPECT_EQ(readFile(install.record / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
    // A session leader of its own: the session id is its own process id.
    EXPECT_EQ(readFile(install.record / "sid"), readFile(install.record / "pid"));
    EXPECT_FALSE(fs::exists(install.record / "decoy-ran"));
}

// This process's children, live or exited and not yet collected.
std::set<pid_t> ownChildren() {
    std::set<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) children.insert(pid);
    }
    return children;
}

TEST(ZanthdlLaunch, NoLaunchStartsNothing) {
    // As subreaper, whatever zanthdl started and left behind becomes this process's child.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreaper {
        ~Unreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreaper;
    Install install(true);
    TestHttpServer server;
    RunOptions options;
    options.binary = install.dir / "zanthdl";
    const std::set<pid_t> before = ownChildren();
    RunResult r = runZanthdl({kLaunchUrl, "--no-launch", "--port", portWord(server.port())}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: Could not connect to Fetchwell on 127.0.0.1:" + portWord(server.port()) + ".\n");
    // zanthdl is collected: a program it started would be left to this process.
    EXPECT_EQ(ownChildren(), before);
    EXPECT_FALSE(install.ran());
    EXPECT_EQ(server.requestsFor("/api/v1/health").size(), 1u);
}

// When nothing answers after the launch: one ping, the launch, 15 polls 0.35 s apart, then the
// could-not-connect line. Whatever is beside zanthdl (or nothing), PATH is never searched.
class ZanthdlLaunchGivesUp : public testing::TestWithParam<bool> {};

TEST_P(ZanthdlLaunchGivesUp, AfterFifteenPolls) {
    const bool withStandIn = GetParam();
    Install install(withStandIn);
    TestHttpServer server;
    server.setHandler("/api/v1/health", [](const HttpRequest&) { return jsonReply(200, Json{{"app", "NotIt"}}); });
    RunOptions options;
    options.binary = install.dir / "zanthdl";
    options.environment = {decoyPath(install.record / "decoy-ran")};
    RunResult r = runZanthdl({kLaunchUrl, "--port", portWord(server.port())}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Could not connect to Fetchwell on 127.0.0.1:" + portWord(server.port()) + ".\n");
    EXPECT_EQ(server.requestsFor("/api/v1/health").size(), 16u);
    EXPECT_GE(r.elapsed, std::chrono::milliseconds(15 * 350));
    EXPECT_TRUE(server.requestsFor("/api/v1/enqueue").empty());
    if (withStandIn) {
        EXPECT_TRUE(waitFor(install.record / "done"));
    }
    EXPECT_FALSE(fs::exists(install.record / "decoy-ran"));
}

INSTANTIATE_TEST_SUITE_P(StandInBeside, ZanthdlLaunchGivesUp, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "present" : "absent"; });

}  // namespace
}  // namespace zanthdl::test
