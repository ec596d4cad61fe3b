#include "kit/process/StartedPrograms.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>

namespace zanth {
namespace {

namespace fs = std::filesystem;
namespace test = fetchwell::test;

// A process table laid out as /proc: each process's "stat" line, its open sockets and, where the
// kernel keeps them, its threads' lists of the processes they started.
struct FakeProcess {
    pid_t pid;
    pid_t parent;
    pid_t session;
    bool holdsTheSocket;
    // Which of the parent's threads started it: its first, or another one.
    bool byASecondThread = false;
    // Its descriptors cannot be read (as when it made itself undumpable), and its state.
    bool hidesItsDescriptors = false;
    char state = 'S';
    // Its first thread has ended and shows as a zombie; its second holds the descriptors.
    bool onlyASecondThreadRuns = false;
};

constexpr std::uint64_t kPeerSocket = 4242;
constexpr pid_t kSecondThread = 500;

void writeStat(const fs::path& folder, const FakeProcess& process) {
    test::writeFile(folder / "stat", std::to_string(process.pid) + " (a (tool) name) " + process.state + " " +
                                         std::to_string(process.parent) + " " + std::to_string(process.session) + " " +
                                         std::to_string(process.session) + " 0 -1\n");
}

void writeProcess(const fs::path& table, const FakeProcess& process) {
    const fs::path folder = table / std::to_string(process.pid);
    fs::create_directories(folder / "task" / std::to_string(process.pid));
    if (process.hidesItsDescriptors) {
        test::writeFile(folder / "fd", "");
        return writeStat(folder, process);
    }
    fs::create_directories(folder / "fd");
    writeStat(folder, process);
    const fs::path descriptors = process.onlyASecondThreadRuns
                                     ? folder / "task" / std::to_string(process.pid + kSecondThread) / "fd"
                                     : folder / "fd";
    fs::create_directories(descriptors);
    fs::create_symlink("pipe:[7]", descriptors / "0");
    if (process.holdsTheSocket) fs::create_symlink("socket:[" + std::to_string(kPeerSocket) + "]", descriptors / "3");
}

// The lists a kernel keeps: every process gets its first thread and a second one.
void writeChildrenLists(const fs::path& table, const std::vector<FakeProcess>& processes) {
    for (const FakeProcess& process : processes) {
        for (const pid_t thread : {process.pid, process.pid + kSecondThread}) {
            std::string list;
            for (const FakeProcess& child : processes) {
                if (child.parent == process.pid && (thread != process.pid) == child.byASecondThread) {
                    list += std::to_string(child.pid) + " ";
                }
            }
            const fs::path task = table / std::to_string(process.pid) / "task" / std::to_string(thread);
            fs::create_directories(task);
            test::writeFile(task / "children", list);
        }
    }
}

// Pids far above any the tests' own children get.
constexpr pid_t kStarted = 3'900'001;

// The peer is looked for among the started program's tree only (its descendants; where the kernel
// keeps no lists of children, its session too), and a pid taken by a new process is read again
// rather than judged by the line kept for the old one.
TEST(StartedPrograms, ThePeerIsFoundAmongTheStartedProgramsOwnOnly) {
    struct Case {
        const char* name;
        std::vector<FakeProcess> processes;
        bool heldByTheTree;
        bool heldByTheListing;
    };
    const Case cases[] = {
        {"the started program", {{kStarted, 1, kStarted, true}}, true, true},
        {"its child", {{kStarted, 1, kStarted, false}, {kStarted + 1, kStarted, kStarted, true}}, true, true},
        {"a child started by another of its threads",
         {{kStarted, 1, kStarted, false}, {kStarted + 1, kStarted, kStarted, true, true}},
         true,
         true},
        {"a descendant in a session of its own",
         {{kStarted, 1, kStarted, false},
          {kStarted + 1, kStarted, kStarted, false},
          {kStarted + 2, kStarted + 1, kStarted + 2, true}},
         true,
         true},
        // Its own orphans are adopted by the started program; only the listing needs the session.
        {"an orphan it adopted, in a session of its own",
         {{kStarted, 1, kStarted, false}, {kStarted + 3, kStarted, kStarted + 3, true}},
         true,
         true},
        {"a member of its session left to another parent",
         {{kStarted, 1, kStarted, false}, {kStarted + 3, 1, kStarted, true}},
         false,
         true},
        {"a process of its tree whose descriptors cannot be read",
         {{kStarted, 1, kStarted, false}, {kStarted + 1, kStarted, kStarted, false, false, true}},
         true,
         true},
        {"a zombie of its tree, whose descriptors cannot be read",
         {{kStarted, 1, kStarted, false}, {kStarted + 1, kStarted, kStarted, false, false, true, 'Z'}},
         false,
         false},
        {"a process of its tree whose first thread ended",
         {{kStarted, 1, kStarted, false}, {kStarted + 1, kStarted, kStarted, true, false, false, 'Z', true}},
         true,
         true},
        {"a process of its tree that has ended",
         {{kStarted, 1, kStarted, false}, {kStarted + 1, kStarted, kStarted, false, false, false, 'Z'}},
         false,
         false},
        {"another program of the user",
         {{kStarted, 1, kStarted, false}, {kStarted + 4, 1, kStarted + 4, true}},
         false,
         false},
    };
    StartedPrograms::add(kStarted);
    for (const Case& c : cases) {
        for (const bool lists : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (lists ? ", children lists" : ", listing"));
            const fs::path table = test::makeTempDir("proc");
            for (const FakeProcess& process : c.processes) writeProcess(table, process);
            if (lists) writeChildrenLists(table, c.processes);
            EXPECT_EQ(StartedPrograms::holdSocketIn(table, kPeerSocket), lists ? c.heldByTheTree : c.heldByTheListing);
            // What cannot be read may hold any socket.
            const bool hidden = std::any_of(c.processes.begin(), c.processes.end(), [](const FakeProcess& p) {
                return p.hidesItsDescriptors && p.state != 'Z';
            });
            EXPECT_EQ(StartedPrograms::holdSocketIn(table, kPeerSocket + 1), hidden) << "another socket";
        }
    }

    // The rest is the listing's: the child's pid goes to a program of someone else's making, which holds the socket.
    const fs::path table = test::makeTempDir("proc-reused");
    writeProcess(table, {kStarted, 1, kStarted, false});
    writeProcess(table, {kStarted + 1, kStarted, kStarted, false});
    EXPECT_FALSE(StartedPrograms::holdSocketIn(table, kPeerSocket));
    // Made beside the old one first, as the kernel gives a new process's folder a new inode.
    const fs::path beside = test::makeTempDir("proc-new");
    writeProcess(beside, {kStarted + 1, 1, kStarted + 1, true});
    fs::remove_all(table / std::to_string(kStarted + 1));
    fs::rename(beside / std::to_string(kStarted + 1), table / std::to_string(kStarted + 1));
    EXPECT_FALSE(StartedPrograms::holdSocketIn(table, kPeerSocket)) << "judged by the old process's line";
    // While the newest pid stays the same no process was made and the listing is kept; a child
    // made since changes it and is found.
    test::writeFile(table / "loadavg", "0.50 0.40 0.30 1/100 100\n");
    EXPECT_FALSE(StartedPrograms::holdSocketIn(table, kPeerSocket));
    writeProcess(table, {kStarted + 6, kStarted, kStarted, true});
    test::writeFile(table / "loadavg", "0.50 0.40 0.30 1/101 " + std::to_string(kStarted + 6) + "\n");
    EXPECT_TRUE(StartedPrograms::holdSocketIn(table, kPeerSocket)) << "a child made since the last listing";
    fs::remove_all(table / std::to_string(kStarted + 6));

    StartedPrograms::remove(kStarted);
    writeProcess(table, {kStarted + 5, kStarted, kStarted, true});
    EXPECT_FALSE(StartedPrograms::holdSocketIn(table, kPeerSocket)) << "the program was reaped: none is ours";
}

// A started program may connect before the runner knows its pid: while its start is under way
// every connection may be its, and the walk asked for meanwhile waits until the start is recorded.
TEST(StartedPrograms, AProgramConnectingBeforeItsStartIsRecordedIsFound) {
    const pid_t started = kStarted + 20;
    const fs::path table = test::makeTempDir("proc-starting");
    writeProcess(table, {started, 1, started, true});
    ASSERT_FALSE(StartedPrograms::anyRunning());
    {
        StartedPrograms::Start failing;
        EXPECT_TRUE(StartedPrograms::anyRunning()) << "a start under way";
    }
    EXPECT_FALSE(StartedPrograms::anyRunning()) << "a start that failed";

    StartedPrograms::Start starting;
    EXPECT_TRUE(StartedPrograms::anyRunning());
    auto walk = std::async(std::launch::async, [&] { return StartedPrograms::holdSocketIn(table, kPeerSocket); });
    starting.recorded(started);
    EXPECT_TRUE(walk.get()) << "judged before the start was recorded";
    StartedPrograms::remove(started);
    EXPECT_FALSE(StartedPrograms::anyRunning());
}

}  // namespace
}  // namespace zanth
