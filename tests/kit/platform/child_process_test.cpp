// The one program start: whatever the starting thread blocked, the process ignored or left open,
// the child starts clean and in a session of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "kit/platform/ChildProcess.h"
#include "kit/platform/UniqueFd.h"
#include "tests/support/ChildSignals.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;

// Descriptor number -> what it points at.
std::map<int, std::string> openDescriptors(pid_t pid) {
    std::map<int, std::string> open;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        open[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec).string();
    }
    return open;
}

// The session id, the sixth field of /proc/<pid>/stat (after the parenthesised name).
pid_t sessionOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    rest >> state >> parent >> group >> session;
    return session;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Both ways of starting: the plain one and the one whose child adopts its descendants' orphans.
class ChildProcessStart : public ::testing::TestWithParam<bool> {
protected:
    ChildStartOptions options() const {
        ChildStartOptions options;
        options.adoptOrphans = GetParam();
        return options;
    }
};

TEST_P(ChildProcessStart, StartsWithNoBlockedOrIgnoredSignalsNoInheritedDescriptorsInItsOwnSession) {
    const fs::path marker = fetchwell::test::makeTempDir("child") / "inherited-marker";
    fetchwell::test::writeFile(marker, "x");
    // Open without close-on-exec, as a library might leave a descriptor.
    UniqueFd leaked(::open(marker.c_str(), O_RDONLY));
    ASSERT_TRUE(leaked.valid());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);

    // The start runs on a thread that blocks SIGINT and SIGTERM, as the application's threads do.
    pid_t pid = -1;
    std::thread([&] {
        fetchwell::test::blockInterruptAndTerminate();
        pid = startChildProcess({"sleep", "30"}, options());
    }).join();
    ::sigaction(SIGUSR2, &previous, nullptr);
    ASSERT_GT(pid, 0);

    // posix_spawn returns once the program runs, so /proc shows the started program.
    const std::string status = fetchwell::test::readFile("/proc/" + std::to_string(pid) + "/status");
    EXPECT_EQ(fetchwell::test::statusMask(status, "SigBlk"), 0u) << status;
    EXPECT_EQ(fetchwell::test::statusMask(status, "SigIgn") & fetchwell::test::kOrdinarySignals, 0u) << status;
    // The program's loader opens and closes files of its own as it starts; a descriptor we left
    // open would stay.
    const std::map<int, std::string> given{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    std::map<int, std::string> seen;
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return (seen = openDescriptors(pid)) == given; }))
        << ::testing::PrintToString(seen);
    EXPECT_EQ(sessionOf(pid), pid);
    endChild(pid);
}

TEST_P(ChildProcessStart, GivenStreamsAndFolderAreTheChildsAndAFailedStartThrows) {
    const fs::path folder = fetchwell::test::makeTempDir("child-folder");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ChildStartOptions options = this->options();
    options.standardOutput = writeEnd.get();
    options.workingDirectory = folder;
    const pid_t pid = startChildProcess({"/bin/sh", "-c", "pwd"}, options);
    writeEnd.reset();
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(out, folder.string() + "\n");

    struct Case {
        std::vector<std::string> arguments;
        int error;
    };
    for (const Case& c : {Case{{}, ENOENT}, Case{{""}, ENOENT}, Case{{"no-such-program-here"}, ENOENT},
                          Case{{(folder / "missing").string()}, ENOENT}}) {
        try {
            endChild(startChildProcess(c.arguments, this->options()));
            ADD_FAILURE() << "started " << (c.arguments.empty() ? "nothing" : c.arguments.front());
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
        }
    }
    EXPECT_FALSE(startDetachedProcess({"no-such-program-here"}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndAdopting, ChildProcessStart, ::testing::Bool());

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return -1;
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// A program the started one runs in the background and leaves (a daemon) stays below it when the
// start adopts orphans, and goes to another parent when it does not.
TEST(ChildProcess, AnAdoptingStartKeepsTheOrphansOfItsTree) {
    for (const bool adopt : {true, false}) {
        SCOPED_TRACE(adopt ? "adopting" : "plain");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        UniqueFd readEnd(ends[0]);
        UniqueFd writeEnd(ends[1]);
        ChildStartOptions options;
        options.adoptOrphans = adopt;
        options.standardOutput = writeEnd.get();
        // The middle shell prints the daemon's pid and ends; the started shell then waits on.
        const pid_t pid = startChildProcess(
            {"/bin/sh", "-c", "/bin/sh -c 'sleep 30 >/dev/null 2>&1 & echo $!'; exec sleep 30"}, options);
        writeEnd.reset();
        std::string out;
        char buffer[64];
        ssize_t n = 0;
        while (out.find('\n') == std::string::npos && (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        const pid_t daemon = static_cast<pid_t>(std::stoi(out));
        // The middle shell has ended once the started one runs sleep in its place.
        ASSERT_TRUE(fetchwell::test::waitUntil([&] {
            return fetchwell::test::readFile("/proc/" + std::to_string(pid) + "/cmdline").starts_with("sleep");
        }));
        if (adopt) {
            EXPECT_EQ(parentOf(daemon), pid);
        } else {
            EXPECT_NE(parentOf(daemon), pid);
        }
        ::kill(-pid, SIGKILL);
        endChild(pid);
    }
}

}  // namespace
}  // namespace zanth
