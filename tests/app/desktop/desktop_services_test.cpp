/*
 * Exercises the services the application uses to reach the desktop: clipboard, sleep inhibition,
 * opening links and folders, and the headless set that bundles them. The sleep guard runs against
 * a fake that counts live inhibitions, while the workspace starts a real child process, a script
 * named xdg-open found through a replaced PATH. An opening can fail in two ways: openURL returns
 * false when nothing could be started, and a started opener's bad exit status reaches the failure
 * reporter later, usually from another thread. The tests therefore wait for a record file and for
 * threads to end before they compare reports.
 */
#include "app/desktop/DesktopServices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/ChildSignals.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// One clipboard is carried through the whole test, so the expected counts add up: two texts set
// and two simulated copies end at 4.
TEST(MemoryClipboard, EveryChangeCountsOnceAndDeclaresItsTypes) {
    MemoryClipboard clipboard;
    EXPECT_TRUE(clipboard.isAvailable());
    EXPECT_EQ(clipboard.changeCount(), 0);
    EXPECT_FALSE(clipboard.plainText());
    EXPECT_TRUE(clipboard.types().empty());

    clipboard.setPlainText("https://example.com/a.zip");
    EXPECT_EQ(clipboard.changeCount(), 1);
    EXPECT_EQ(clipboard.plainText(), "https://example.com/a.zip");
    EXPECT_EQ(clipboard.types(), std::vector<std::string>{"public.utf8-plain-text"});

    // The same text again is still a change of the clipboard.
    clipboard.setPlainText("https://example.com/a.zip");
    EXPECT_EQ(clipboard.changeCount(), 2);

    clipboard.simulateCopy("secret", {"org.nspasteboard.ConcealedType"});
    EXPECT_EQ(clipboard.changeCount(), 3);
    EXPECT_EQ(clipboard.plainText(), "secret");
    // The copy named the concealed type alone, yet the plain text type is listed too, because the
    // copy carried text. Code that looks for the concealed mark must search the list rather than
    // compare it whole.
    auto types = clipboard.types();
    EXPECT_NE(std::find(types.begin(), types.end(), "org.nspasteboard.ConcealedType"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "public.utf8-plain-text"), types.end());

    // An image copy: no text, and the old text is gone.
    clipboard.simulateCopy(std::nullopt, {"public.png"});
    EXPECT_EQ(clipboard.changeCount(), 4);
    EXPECT_FALSE(clipboard.plainText());
    EXPECT_EQ(clipboard.types(), std::vector<std::string>{"public.png"});

    EXPECT_FALSE(MemoryClipboard(false).isAvailable());
}

TEST(MemoryClipboard, ConcurrentWritersLoseNoChange) {
    // Threads 0 and 2 set text while 1 and 3 simulate copies, with reads mixed in. Each write must
    // raise the count by one, so 4 * 500 gives 2000, and an increment lost between two threads
    // would leave it lower.
    MemoryClipboard clipboard;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (t % 2 == 0)
                    clipboard.setPlainText("x");
                else
                    clipboard.simulateCopy("y", {"public.utf8-plain-text"});
                (void)clipboard.types();
                (void)clipboard.plainText();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(clipboard.changeCount(), 4 * kPerThread);
}

// A power manager that hands out counted inhibitions, or refuses.
struct FakePower : SystemPower {
    // Ties the live count to the object's lifetime: up on construction, down on destruction. It
    // refers to the counter inside FakePower, so the power manager must outlive the inhibitions it
    // handed out; the tests keep their own shared pointer to it for that.
    struct Inhibition : SleepInhibition {
        explicit Inhibition(int& live) : live_(live) { ++live_; }
        ~Inhibition() override { --live_; }
        int& live_;
    };
    int requests = 0;
    int live = 0;
    bool refuse = false;
    std::vector<std::string> reasons;

    std::unique_ptr<SleepInhibition> inhibitIdleSleep(const std::string& reason) override {
        // Counted before the refusal, so a refused request shows up in requests and reasons as
        // well, while live stays untouched.
        ++requests;
        reasons.push_back(reason);
        if (refuse) return nullptr;
        return std::make_unique<Inhibition>(live);
    }
    void suspendNow() override { ADD_FAILURE() << "the guard never suspends"; }
};

TEST(IdleSleepGuard, HoldsAtMostOneInhibitionAndReleasesItOnEnd) {
    auto power = std::make_shared<FakePower>();
    IdleSleepGuard guard(power);
    EXPECT_FALSE(guard.isHolding());

    guard.begin("Fetchwell active file transfer in progress");
    // The second begin finds an inhibition already held and asks for none, which is why requests
    // and live both stay at 1 below.
    guard.begin("Fetchwell active file transfer in progress");
    EXPECT_TRUE(guard.isHolding());
    EXPECT_EQ(power->requests, 1);
    EXPECT_EQ(power->live, 1);
    EXPECT_EQ(power->reasons.front(), "Fetchwell active file transfer in progress");

    guard.end();
    EXPECT_FALSE(guard.isHolding());
    EXPECT_EQ(power->live, 0);
    guard.end();  // nothing held: nothing happens
    EXPECT_EQ(power->live, 0);

    // Free again: the next begin asks anew.
    guard.begin("again");
    // Two requests for three calls of begin: the repeated one at the start was not passed on.
    EXPECT_EQ(power->requests, 2);
    EXPECT_EQ(power->live, 1);
}

TEST(IdleSleepGuard, ARefusalLeavesItFreeAndTheNextBeginAsksAgain) {
    auto power = std::make_shared<FakePower>();
    power->refuse = true;
    IdleSleepGuard guard(power);
    guard.begin("r");
    EXPECT_FALSE(guard.isHolding());
    power->refuse = false;
    guard.begin("r");
    EXPECT_TRUE(guard.isHolding());
    // A refused request and a granted one. The guard must not take the null answer for a held
    // inhibition, or the second begin would be swallowed.
    EXPECT_EQ(power->requests, 2);
}

TEST(IdleSleepGuard, DestroyingTheGuardReleasesItsInhibition) {
    auto power = std::make_shared<FakePower>();
    {
        // The guard goes out of scope without end being called, so its destruction alone has to
        // bring live back to 0.
        IdleSleepGuard guard(power);
        guard.begin("r");
        EXPECT_EQ(power->live, 1);
    }
    EXPECT_EQ(power->live, 0);
}

TEST(LogindSystemPower, WithoutASystemBusThereIsNoInhibitionAndNoException) {
    // Points at a socket path inside the test sandbox, so the test does not depend on the
    // machine's own system bus.
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (test::sandboxRoot() / "no-such-system-bus").string());
    LogindSystemPower power;
    std::unique_ptr<SleepInhibition> first;
    EXPECT_NO_THROW(first = power.inhibitIdleSleep("Fetchwell active file transfer in progress"));
    EXPECT_EQ(first, nullptr);
    // Asked again right away: still none, still no exception.
    EXPECT_EQ(power.inhibitIdleSleep("again"), nullptr);

    // The guard over the real power manager treats the missing bus like a refusal: begin returns
    // normally and nothing is held.
    IdleSleepGuard guard(std::make_shared<LogindSystemPower>());
    guard.begin("r");
    EXPECT_FALSE(guard.isHolding());
}

TEST(SystemWorkspace, RefusesLinksThatCouldBeReadAsOptionsOrHideControlCharacters) {
    SystemWorkspace workspace;
    // Beside the empty string and leading dashes, the list holds a newline, the control bytes 0x01
    // and 0x7f, the invisible left-to-right mark U+200E, and bytes that are not valid UTF-8.
    for (const std::string& url :
         {std::string(), std::string("-e"), std::string("--help"), std::string("https://example.com/\n-x"),
          std::string("https://a\x01.com"), std::string("https://a.com/\x7f"), std::string("https://a.com/\u200e"),
          std::string("https://a.com/\xff\xfe")}) {
        EXPECT_FALSE(workspace.openURL(url)) << url;
    }
}

TEST(SystemWorkspace, ReportsFailureWhenTheOpenerCannotBeStarted) {
    // No xdg-open on an empty PATH: nothing started, and that is what is reported.
    const auto empty = test::makeTempDir("empty-path");
    ScopedEnv path("PATH", empty.string());
    // With no session bus either, revealing a file cannot be handed to a file manager over D-Bus.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
    // Checks that cannot get a thread run here, so every report is in once the call returns.
    SystemWorkspace workspace([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::vector<WorkspaceFailure> reports;
    workspace.setFailureReporter([&](WorkspaceFailure f) { reports.push_back(f); });
    EXPECT_FALSE(workspace.openURL("https://example.com/"));
    // A folder or file that nothing could start to show is xdg-open's absence, not a file manager's.
    workspace.openFolder("/tmp");
    workspace.revealFile("/tmp/some file.txt");
    // Three calls but two reports: openURL tells its failure through the return value, while
    // openFolder and revealFile go through the reporter.
    EXPECT_EQ(reports, (std::vector<WorkspaceFailure>{WorkspaceFailure::noOpener, WorkspaceFailure::noOpener}));
}

// A PATH whose xdg-open exits with `status` after writing its argument to `record`.
struct FakeOpener {
    explicit FakeOpener(int status)
        : folder(test::makeTempDir("fake-opener")),
          record(folder / "opened.txt"),
          path("PATH", folder.string() + ":/usr/bin:/bin"),
          bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()) {
        // The record is written under a temporary name and renamed, so once it exists it is
        // complete. The exit follows the rename, so finding the record does not yet mean that the
        // exit status has been judged.
        test::writeScript(folder / "xdg-open", "printf '%s' \"$1\" > '" + record.string() + ".tmp'\nmv '" +
                                                   record.string() + ".tmp' '" + record.string() + "'\nexit " +
                                                   std::to_string(status) + "\n");
    }
    // Keep this order: members are initialized as declared, and record, path and bus are built
    // from folder. The two environment overrides last as long as this object.
    std::filesystem::path folder;
    std::filesystem::path record;
    ScopedEnv path;
    ScopedEnv bus;
};

TEST(SystemWorkspace, AnOpenerThatFindsNothingIsReportedWithWhatFailed) {
    struct Case {
        const char* name;
        int status;
        std::function<void(SystemWorkspace&)> act;
        std::optional<WorkspaceFailure> reported;
        // No thread can start: a check meant for the background runs on the caller's thread.
        bool noThreads = false;
    };
    // The same exit status 3 means noBrowser for a link and noFileManager for a folder, so the
    // verdict depends on what was asked as well as on the status. openURL is true even where a
    // failure follows, since the opener itself did start.
    const std::vector<Case> cases{
        {"link without a browser", 3, [](SystemWorkspace& w) { EXPECT_TRUE(w.openURL("https://example.com/")); },
         WorkspaceFailure::noBrowser},
        {"file without an application", 4, [](SystemWorkspace& w) { EXPECT_TRUE(w.openURL("file:///tmp/a.pdf")); },
         WorkspaceFailure::noApplication},
        {"folder without a file manager", 3, [](SystemWorkspace& w) { w.openFolder("/tmp"); },
         WorkspaceFailure::noFileManager},
        {"reveal without a file manager on the bus or xdg-open", 3,
         [](SystemWorkspace& w) { w.revealFile("/tmp/some file.txt"); }, WorkspaceFailure::noFileManager},
        {"a link that opened", 0, [](SystemWorkspace& w) { EXPECT_TRUE(w.openURL("https://example.com/")); },
         std::nullopt},
        {"a folder that opened", 0, [](SystemWorkspace& w) { w.openFolder("/tmp"); }, std::nullopt},
        {"reveal when no thread can start", 3, [](SystemWorkspace& w) { w.revealFile("/tmp/some file.txt"); },
         WorkspaceFailure::noFileManager, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpener opener(c.status);
        std::mutex mutex;
        std::vector<WorkspaceFailure> reports;
        // This is the error std::thread gives when the system has no thread to spare.
        SystemWorkspace::ThreadStart noThreads = [](std::function<void()>) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        auto workspace = std::make_unique<SystemWorkspace>(c.noThreads ? noThreads : SystemWorkspace::ThreadStart{});
        workspace->setFailureReporter([&](WorkspaceFailure f) {
            // The reporter may run on a watching thread while the test reads the same vector.
            std::lock_guard lock(mutex);
            reports.push_back(f);
        });
        // Each opener is watched on a thread of its own that tells its verdict and ends: once every
        // thread the case started has ended, every report it would make is made.
        const std::set<int> threadsBefore = test::threadIDs();
        c.act(*workspace);
        // First the opener must have run, then its watcher must have ended. Waiting for the
        // threads alone could succeed before any had started.
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(opener.record); }));
        ASSERT_TRUE(test::waitUntil([&] { return test::onlyThreadsOf(threadsBefore); }));
        workspace->setFailureReporter(nullptr);  // later checks no longer reach this test's locals
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports, c.reported ? std::vector<WorkspaceFailure>{*c.reported} : std::vector<WorkspaceFailure>{});
    }
}

// The opener runs with nothing of ours: no blocked or ignored signals, no descriptor beyond the
// standard three.
TEST(SystemWorkspace, TheOpenerStartsCleanWhateverTheCallerHolds) {
    const auto folder = test::makeTempDir("clean-opener");
    const auto record = folder / "seen.txt";
    ScopedEnv path("PATH", folder.string() + ":/usr/bin:/bin");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    // Read by the shell itself: while it starts a command, the shell blocks every signal for a moment,
    // so a command reading the shell's status could see that instead of what the opener gave it.
    test::writeScript(folder / "xdg-open",
                      "while IFS= read -r line; do case $line in SigBlk*|SigIgn*) printf '%s\\n' \"$line\";; "
                      "esac; done < /proc/$$/status > '" +
                          record.string() + ".tmp'\nls -l /proc/$$/fd >> '" + record.string() + ".tmp'\nmv '" +
                          record.string() + ".tmp' '" + record.string() + "'\n");
    const auto marker = folder / "leaked-marker";
    test::writeFile(marker, "x");
    // Opened without O_CLOEXEC, so a child would inherit it across exec unless the launcher closes
    // it. It stays open until openURL has returned.
    const int leaked = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    SystemWorkspace workspace;
    // A signal mask belongs to one thread and is inherited by a child started from it. Blocking on
    // a short-lived thread puts openURL under that mask and leaves the test's own thread as it
    // was.
    std::thread([&] {
        test::blockInterruptAndTerminate();
        EXPECT_TRUE(workspace.openURL("https://example.com/"));
    }).join();
    ::close(leaked);
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(record); }));
    const std::string seen = test::readFile(record);
    // No signal at all may be blocked, whereas the ignored ones are checked within the mask of
    // ordinary signals.
    EXPECT_EQ(test::statusMask(seen, "SigBlk"), 0u) << seen;
    EXPECT_EQ(test::statusMask(seen, "SigIgn") & test::kOrdinarySignals, 0u) << seen;
    // The listing shows where each descriptor points, so an inherited one would appear under the
    // marker's file name.
    EXPECT_EQ(seen.find("leaked-marker"), std::string::npos) << seen;
}

TEST(DesktopServices, HeadlessSetHasNoClipboardAndQuitsThroughTheGivenPath) {
    int quits = 0;
    auto services = DesktopServices::headless([&] { ++quits; });
    ASSERT_TRUE(services.clipboard && services.shell && services.workspace && services.folderChooser &&
                services.power && services.dockBadge);
    EXPECT_FALSE(services.clipboard->isAvailable());
    EXPECT_FALSE(services.shell->isActive());
    EXPECT_FALSE(services.folderChooser->chooseFolder("/tmp", "Choose"));
    // Sleep inhibition and opening links are the real implementations even without a desktop.
    EXPECT_NE(dynamic_cast<LogindSystemPower*>(services.power.get()), nullptr);
    EXPECT_NE(dynamic_cast<SystemWorkspace*>(services.workspace.get()), nullptr);
    // The given function is called before requestTermination returns, and once.
    services.shell->requestTermination();
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace fetchwell
