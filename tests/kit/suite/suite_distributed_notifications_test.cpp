// Distributed notifications over a real (private) session bus, within one process and between
// two processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kit/platform/DistributedNotificationCenter.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/process/ZanthProcessRunner.h"
#include "kit/suite/ZanthSuiteCommandBus.h"
#include "kit/suite/ZanthSuiteCommandLineBridge.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fetchwell::test::makeTempDir;
using fetchwell::test::ScopedEnv;
using fetchwell::test::suite::PrivateSessionBus;
using fetchwell::test::suite::ScopedMainQueue;
using fetchwell::test::suite::ScopedWorkspace;

// The child test finds the bus address and the shared directory under these names. Without both it
// skips, so running the disabled tests by hand sends nothing.
constexpr const char* kChildBus = "FETCHWELL_SUITE_CHILD_BUS";
constexpr const char* kChildBase = "FETCHWELL_SUITE_CHILD_BASE";

// Observers add from the listener thread while the test thread polls size(), hence the lock. The
// tests read items directly only after waiting for the expected count.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> items;
    void add(const std::string& n, const std::string& o) {
        std::lock_guard lock(mutex);
        items.emplace_back(n, o);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return items.size();
    }
};

// Sets no environment of its own, so it relies on the process being run without a reachable
// session bus.
TEST(DistributedNotifications, WithoutASessionBusNothingFires) {
    DistributedNotificationCenter center;
    Received received;
    center.addObserver("com.morrowvane.test.none", [&](const auto& n, const auto& o) { received.add(n, o); });
    // Not listening, the centre has no thread that could call an observer later.
    EXPECT_FALSE(center.isListening());
    EXPECT_FALSE(distributed::post("com.morrowvane.test.none", ""));
    EXPECT_EQ(received.size(), 0u);
}

// SetUp skips before touching the environment when there is no daemon. TearDown runs before env_
// is destroyed, so the shared centre is stopped while the private address is still set and carries
// no connection into the next test.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (PrivateSessionBus::address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", PrivateSessionBus::address());
        // The shared centre may hold a connection made under another environment.
        DistributedNotificationCenter::shared().stop();
    }
    void TearDown() override { DistributedNotificationCenter::shared().stop(); }
    std::optional<ScopedEnv> env_;
};

TEST_F(PrivateBusTest, ObserversAreFilteredByNameAndCanBeRemoved) {
    ScopedMainQueue main;
    DistributedNotificationCenter center;
    Received onListener, onMain;
    // No delivery is named here, and the wait below does not pump the queue, so this observer has
    // to be called without the main queue's help.
    auto a = center.addObserver("com.morrowvane.test.a", [&](const auto& n, const auto& o) { onListener.add(n, o); });
    center.addObserver(
        "com.morrowvane.test.b", [&](const auto& n, const auto& o) { onMain.add(n, o); },
        DistributedNotificationCenter::Delivery::mainQueue);
    EXPECT_TRUE(center.isListening());

    EXPECT_TRUE(distributed::post("com.morrowvane.test.a", "{\"x\":1}"));
    EXPECT_TRUE(distributed::post("com.morrowvane.test.b", ""));
    EXPECT_TRUE(distributed::post("com.morrowvane.test.c", "ignored"));
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return onListener.size() == 1; }));
    EXPECT_TRUE(main.pumpUntil([&] { return onMain.size() == 1; }));
    EXPECT_EQ(onListener.items[0], std::make_pair(std::string("com.morrowvane.test.a"), std::string("{\"x\":1}")));
    EXPECT_EQ(onMain.items[0].first, "com.morrowvane.test.b");

    center.removeObserver(a);
    distributed::post("com.morrowvane.test.a", "late");
    // That something does not arrive cannot be waited for. The marker is posted after "late", so
    // with delivery in posting order a call to the removed observer would have been seen by the
    // time the marker is in.
    distributed::post("com.morrowvane.test.b", "marker");
    EXPECT_TRUE(main.pumpUntil([&] { return onMain.size() == 2; }));
    EXPECT_EQ(onListener.size(), 1u);

    // Stopped, it hears nothing; the next observer starts it again.
    center.stop();
    EXPECT_FALSE(center.isListening());
    distributed::post("com.morrowvane.test.b", "while stopped");
    // This observer only restarts the centre. The one for b outlived stop() and is expected to
    // hear again without being added anew.
    center.addObserver("com.morrowvane.test.d", [](const auto&, const auto&) {});
    EXPECT_TRUE(center.isListening());
    distributed::post("com.morrowvane.test.b", "again");
    // What was posted while stopped would have come before what was posted after.
    EXPECT_TRUE(main.pumpUntil([&] { return onMain.size() == 3; }));
    EXPECT_EQ(onMain.items[2].second, "again");
}

// This program's second process: sends a play command to a running player and announces a
// data change. Run only by the test below.
TEST(SuiteBusChild, DISABLED_SendsPlayCommand) {
    const char* address = std::getenv(kChildBus);
    const char* base = std::getenv(kChildBase);
    if (address == nullptr || base == nullptr) GTEST_SKIP();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // The player exists only in the fake workspace, by name and without a bundle identifier, so no
    // real program is needed as a target.
    ScopedWorkspace workspace;
    workspace.setRunning({{1234, std::nullopt, "ZanthPlay"}});
    ZanthSuiteCommandBus bus{fs::path(base)};
    EXPECT_TRUE(bus.send(ZanthSuiteCommandKind::playOpenMediaURL, ZanthSuiteApp::fetchwell, ZanthSuiteApp::zanthPlay,
                         std::nullopt, "Holiday", "/home/u/Holiday.mkv", true, true));
    EXPECT_TRUE(ZanthSuiteCLIBridge::postDataChanged(ZanthSuiteApp::zanthPlay));
}

TEST_F(PrivateBusTest, TwoProcessesExchangeACommandAndANotification) {
    ScopedMainQueue main;
    fs::path base = makeTempDir("shared");
    ZanthSuiteCommandBus bus{base};
    std::vector<ZanthSuiteCommandEnvelope> handled;
    int dataChanges = 0;
    // The callbacks change handled and dataChanges without a lock, so they have to run on this
    // thread, inside the queue's pump.
    auto observing = ZanthSuiteCommandBus::observeDataChanged(ZanthSuiteApp::zanthPlay, [&] { ++dataChanges; });
    // Taken after the first observer is set up and before listening starts, so a thread begun by
    // observeDataChanged counts as known and the wait below is for the start-up check's thread.
    const std::set<int> threadsListening = fetchwell::test::threadIDs();
    auto listening =
        bus.startListening(ZanthSuiteApp::zanthPlay, [&](const ZanthSuiteCommandEnvelope& e) { handled.push_back(e); });
    // The start-up check is past once its thread has posted it and ended and the queue has run it,
    // so only the notification can deliver what follows.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] { return fetchwell::test::onlyThreadsOf(threadsListening); }));
    main.queue->pump();
    ASSERT_TRUE(handled.empty());

    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    // The filter is needed along with the flag: the child is this same program, and unfiltered it
    // would run this test too and start a child of its own.
    auto child = ZanthProcessRunner::run(
        self, {"--gtest_also_run_disabled_tests", "--gtest_filter=SuiteBusChild.DISABLED_SendsPlayCommand"},
        std::nullopt,
        std::map<std::string, std::string>{{kChildBus, PrivateSessionBus::address()}, {kChildBase, base}});
    // A failed expectation in the child gives a non-zero exit code. A skipped child also exits
    // with 0, but then the wait below runs out.
    ASSERT_EQ(child.exitCode, 0) << child.stdoutString() << child.stderrString();

    EXPECT_TRUE(main.pumpUntil([&] { return !handled.empty() && dataChanges > 0; }));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].sourceApp, ZanthSuiteApp::fetchwell);
    EXPECT_EQ(handled[0].kind, ZanthSuiteCommandKind::playOpenMediaURL);
    EXPECT_EQ(handled[0].targetName, "Holiday");
    EXPECT_EQ(handled[0].payload, "/home/u/Holiday.mkv");
    EXPECT_EQ(dataChanges, 1);
    EXPECT_FALSE(fs::exists(bus.commandFile(ZanthSuiteApp::zanthPlay)));
    // The shared centre outlives this test and the callbacks refer to its local variables, so both
    // observers must go before it returns.
    DistributedNotificationCenter::shared().removeObserver(listening);
    DistributedNotificationCenter::shared().removeObserver(observing);
}

}  // namespace
}  // namespace zanth
