/*
 * Checks the quick-action strip, and the buttons on the virtual memory card, against fake sibling
 * applications in a temporary home. The fixture points HOME and the XDG data variables there, and
 * each test adds what it needs: desktop files, shell scripts posing as tools, or a live process. A
 * press ends either in a command file plus a notified or started application, or in a tool run
 * whose result returns as feedback text. The command bus is shared between tests, so its directory
 * is emptied before each one.
 */
#include "kit-ui/chrome/ZanthSuiteQuickActionsStrip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>

#include "kit-ui/chrome/ZanthVirtualMemoryBadgeView.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit/platform/DistributedNotificationCenter.h"
#include "kit/suite/ZanthSuiteCommandBus.h"
#include "tests/kit-ui/chrome/ChromeTestSupport.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using fetchwell::test::makeTempDir;
using fetchwell::test::ScopedEnv;
using fetchwell::test::writeFile;
using fetchwell::test::writeScript;
using fetchwell::test::suite::PrivateSessionBus;

// Fake siblings in this test's own home: desktop files, command-line tools and, when asked, a
// sleeping child under a sibling's name.
class QuickActionsTest : public test::ChromeTest {
protected:
    // Has to stay ahead of the ScopedEnv members: members are initialised in declaration order,
    // and each of those builds its value from home_.
    fs::path home_ = makeTempDir("qa-home");
    ScopedEnv homeEnv_{"HOME", home_.string()};
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (home_ / "data").string()};
    // Nothing creates this directory, so siblings installed on the machine that runs the tests
    // cannot be found through it.
    ScopedEnv dirsEnv_{"XDG_DATA_DIRS", (home_ / "none").string()};
    std::unique_ptr<QProcess> sleeper_;

    void SetUp() override {
        test::ChromeTest::SetUp();
        // An earlier test's command file would upset the exists checks made here. remove_all
        // accepts a directory that is not there.
        fs::remove_all(ZanthSuiteCommandBus::shared().commandsDirectory());
    }
    void TearDown() override {
        if (sleeper_) {
            // kill only sends the signal. Waiting for the exit keeps a later test from finding the
            // sibling still running, and keeps QProcess from being destroyed around a live child.
            sleeper_->kill();
            sleeper_->waitForFinished(5000);
        }
    }

    // exec goes into the entry unquoted, so it has to be a command without spaces. Installing the
    // same name again replaces the entry, which is how a test turns a working start into a failing
    // one.
    fs::path install(const std::string& lowerName, const std::string& exec) {
        const fs::path desktop = home_ / "data" / "applications" / (lowerName + ".desktop");
        writeFile(desktop, "[Desktop Entry]\nType=Application\nName=" + lowerName + "\nExec=" + exec + "\n");
        return desktop;
    }
    void tool(const std::string& name, const std::string& body) {
        writeScript(home_ / ".local" / "bin" / name, "#!/bin/sh\n" + body + "\n");
    }
    // Copies sleep under the sibling's name so that the child's executable carries that name. The
    // ASSERT macros return from this helper only: a failed start is recorded, but the calling test
    // runs on.
    void runAs(const std::string& lowerName) {
        const fs::path copy = makeTempDir("sibling") / lowerName;
        fs::copy_file("/bin/sleep", copy);
        sleeper_ = std::make_unique<QProcess>();
        sleeper_->start(QString::fromStdString(copy.string()), {QStringLiteral("60")});
        ASSERT_TRUE(sleeper_->waitForStarted(5000));
        // A started process may not be visible to the lookup yet, so this waits for the answer the
        // strip's code depends on. The question is about zanthKill, so lowerName has to be that
        // application's name.
        ASSERT_TRUE(fetchwell::test::waitUntil([&] { return ZanthSuiteApp(ZanthSuiteApp::zanthKill).isRunning(); }));
    }
    static fs::path commandFile(ZanthSuiteApp app) { return ZanthSuiteCommandBus::shared().commandFile(app); }
    // Handles Qt events before each check, so that feedback queued to this thread can arrive while
    // the test waits for it.
    static bool pumpUntil(const std::function<bool()>& done) {
        return fetchwell::test::waitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
    static std::vector<std::string> titles(const ZanthSuiteQuickActionsStrip& strip) {
        std::vector<std::string> out;
        for (const auto& chip : strip.chips()) out.push_back(chip.title);
        return out;
    }
    // Compares the whole title, count included: "Kill Frozen" does not match a chip reading "Kill
    // Frozen (2)". Gives nullptr when no chip matches.
    static ZanthActionChipButton* chipTitled(const ZanthSuiteQuickActionsStrip& strip, const std::string& title) {
        for (auto* b : strip.chipButtons()) {
            if (b->chip().title == title) return b;
        }
        return nullptr;
    }
};

TEST_F(QuickActionsTest, ChipsFollowTheInputs) {
    // Availability is handed in directly, so these cases do not depend on what is installed on
    // disk.
    const ZanthSiblingAvailability all{true, true, true};
    ZanthVirtualMemorySummary frozen;
    frozen.frozenAppCount = 3;
    ZanthKillLiveStatus problems;
    problems.problematicCount = 2;
    struct Case {
        std::string name;
        std::optional<ZanthVirtualMemorySummary> vm;
        std::optional<ZanthKillLiveStatus> kill;
        ZanthLanguage language;
        bool compact;
        std::vector<std::string> titles;
    };
    // A count appears only with its input: 3 frozen apps add "Thaw Apps (3)", and 2 problems turn
    // "Kill Frozen" into "Kill Frozen (2)". The compact row drops the disk lab, 24h usage and
    // thermals, leaving six of nine chips.
    const std::vector<Case> cases{
        {"plain",
         std::nullopt,
         std::nullopt,
         ZanthLanguage::en,
         false,
         {"Smart RAM Offload", "Virtual Disk Lab", "Kill Frozen", "Target Window", "Quick Kill HUD", "24h Usage",
          "Pulse HUD", "Thermals & Fan"}},
        {"counts",
         frozen,
         problems,
         ZanthLanguage::en,
         false,
         {"Smart RAM Offload", "Thaw Apps (3)", "Virtual Disk Lab", "Kill Frozen (2)", "Target Window",
          "Quick Kill HUD", "24h Usage", "Pulse HUD", "Thermals & Fan"}},
        {"Turkish compact",
         frozen,
         problems,
         ZanthLanguage::tr,
         true,
         {"Akıllı RAM Aç", "Donukları Uyandır (3)", "Donmuşları Öldür (2)", "Pencere Hedefle", "Hızlı Öldür HUD",
          "Pulse HUD"}},
    };
    for (const Case& c : cases) {
        const auto chips = zanthQuickActionChips(ZanthSuiteApp::fetchwell, c.vm, c.kill, c.language, c.compact, all);
        std::vector<std::string> got;
        for (const auto& chip : chips) got.push_back(chip.title);
        EXPECT_EQ(got, c.titles) << c.name;
        for (const auto& chip : chips) {
            // Emphasis needs both the kill-all chip and a live status: the plain case has that
            // chip too, but without emphasis.
            const bool killChip = chip.kind == ZanthSuiteCommandKind::killAllFrozen;
            EXPECT_EQ(chip.emphasized, killChip && c.kill.has_value()) << chip.title;
        }
    }
    // The application showing the strip has no chips of its own.
    const auto inPulse =
        zanthQuickActionChips(ZanthSuiteApp::zanthPulse, std::nullopt, std::nullopt, ZanthLanguage::en, true, all);
    EXPECT_EQ(inPulse.back().title, "Quick Kill HUD");
}

TEST_F(QuickActionsTest, AvailabilityIsLookedUpOnDisk) {
    ZanthSuiteQuickActionsStrip strip(ZanthSuiteApp::zanthRAM, std::nullopt, std::nullopt, ZanthLanguage::en, false);
    EXPECT_FALSE(strip.hasContent());
    EXPECT_EQ(strip.sizeHint(), QSize(0, 0));
    install("zanthkill", "/bin/true");
    strip.refresh();
    // Only the kill sibling was added, so its four chips are the whole strip. The strip's own
    // application, zanthRAM, adds none.
    EXPECT_EQ(titles(strip), (std::vector<std::string>{"Kill Frozen", "Target Window", "Quick Kill HUD", "24h Usage"}));
    tool("zanthpulse-cli", "exit 0");
    // New inputs also repeat the lookup: the tool alone, without a desktop file, makes ZanthPulse
    // available and brings 4 chips to 6.
    strip.setInputs(std::nullopt, std::nullopt, ZanthLanguage::en);
    EXPECT_EQ(strip.chips().size(), 6U);
    EXPECT_EQ(strip.chipButtons().size(), 6U);
}

TEST_F(QuickActionsTest, QuickKillHudReachesTheRunningSibling) {
    if (PrivateSessionBus::address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", PrivateSessionBus::address()};
    // Atomic because the observer may run on another thread while the test reads the count.
    std::atomic<int> notified{0};
    auto& center = DistributedNotificationCenter::shared();
    const auto token = center.addObserver(ZanthSuiteCommandBus::notificationName(ZanthSuiteApp::zanthKill),
                                          [&](const std::string&, const std::string&) { ++notified; });
    install("zanthkill", "/bin/false");  // never started here: it already runs
    runAs("zanthkill");
    std::vector<std::string> feedback;
    ZanthSuiteQuickActionsStrip strip(ZanthSuiteApp::fetchwell, std::nullopt, std::nullopt, ZanthLanguage::en, false,
                                      [&](const std::string& text) { feedback.push_back(text); });
    auto* chip = chipTitled(strip, "Quick Kill HUD");
    ASSERT_NE(chip, nullptr);
    chip->click();
    EXPECT_EQ(feedback, (std::vector<std::string>{"Toggled ZanthKill Quick HUD"}));
    // Of any age: what was written is checked here, not when.
    const auto pending = ZanthSuiteCommandBus::shared().peekPendingCommand(ZanthSuiteApp::zanthKill, {},
                                                                           std::numeric_limits<double>::infinity());
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->kind, ZanthSuiteCommandKind::killToggleQuickHUD);
    EXPECT_EQ(pending->sourceApp, ZanthSuiteApp::fetchwell);
    // Exactly 0600: only the owner may read or write a pending command.
    EXPECT_EQ(fs::status(commandFile(ZanthSuiteApp::zanthKill)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return notified.load() == 1; }));
    // The observer holds a reference to the local counter, so it must be gone before this function
    // returns.
    center.removeObserver(token);
}

TEST_F(QuickActionsTest, InstalledSiblingIsStartedAndAFailedStartTakesTheCommandBack) {
    const fs::path marker = home_ / "started";
    // The marker file is the proof that the Exec line really ran, since the feedback text alone
    // would not show it.
    const fs::path starter = writeScript(home_ / "bin" / "pulse", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    install("zanthpulse", starter.string());
    std::vector<std::string> feedback;
    ZanthSuiteQuickActionsStrip strip(ZanthSuiteApp::fetchwell, std::nullopt, std::nullopt, ZanthLanguage::en, false,
                                      [&](const std::string& text) { feedback.push_back(text); });
    chipTitled(strip, "Thermals & Fan")->click();
    EXPECT_EQ(feedback, (std::vector<std::string>{"Opening ZanthPulse Thermals & Power"}));
    EXPECT_TRUE(fs::exists(commandFile(ZanthSuiteApp::zanthPulse)));  // read by the sibling once it runs
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return fs::exists(marker); }));

    // Cleared so that the last check speaks of the second click alone.
    fs::remove(commandFile(ZanthSuiteApp::zanthPulse));
    // The strip is not refreshed, so its chip is still there although the Exec target does not
    // exist. The click has to discover that itself.
    install("zanthpulse", (home_ / "missing" / "pulse").string());
    chipTitled(strip, "Pulse HUD")->click();
    EXPECT_EQ(feedback.back(), "ZanthPulse is not installed");
    EXPECT_FALSE(fs::exists(commandFile(ZanthSuiteApp::zanthPulse)));
}

TEST_F(QuickActionsTest, ToolRouteReportsOnTheMainThreadEvenAfterTheStripIsGone) {
    tool("zanthram-cli", "echo '{\"summary\":\"Offloaded <b>2 GB</b>\"}'");
    std::vector<std::string> feedback;
    auto strip = std::make_unique<ZanthSuiteQuickActionsStrip>(
        ZanthSuiteApp::fetchwell, std::nullopt, std::nullopt, ZanthLanguage::tr, false,
        [&](const std::string& text) { feedback.push_back(text); });
    strip->press(strip->chips().front());
    // Destroys the strip while the tool's result is still undelivered. The callback refers only to
    // feedback, which lives on in the test.
    strip.reset();
    ASSERT_TRUE(pumpUntil([&] { return !feedback.empty(); }));
    EXPECT_EQ(feedback.front(), "Offloaded <b>2 GB</b>");

    // A tool that fails, and one that prints megabytes of bytes that are not UTF-8.
    tool("zanthram-cli", "exit 3");
    ZanthSuiteQuickActionsStrip again(ZanthSuiteApp::fetchwell, std::nullopt, std::nullopt, ZanthLanguage::en, false,
                                      [&](const std::string& text) { feedback.push_back(text); });
    // The counts below accumulate over the whole test: one message from the first run, then 2
    // after the failing tool and 3 after the flood of bytes.
    again.press(again.chips().front());
    ASSERT_TRUE(pumpUntil([&] { return feedback.size() == 2; }));
    EXPECT_EQ(feedback.back(), "zanthram-cli exited with code 3.");
    // Turns three million zero bytes into 0xFF, a byte that cannot occur in UTF-8. That is far
    // more than a pipe holds, so a tool whose output is not drained would block. Only the arrival
    // of a message is checked, not its text.
    tool("zanthram-cli", "head -c 3000000 /dev/zero | tr '\\000' '\\377'");
    again.press(again.chips().front());
    ASSERT_TRUE(pumpUntil([&] { return feedback.size() == 3; }));
}

TEST_F(QuickActionsTest, CardButtonsFollowZanthRamsPresence) {
    ZanthVirtualMemorySummary s;
    s.pressureLevel = "normal";
    ZanthVirtualMemoryGaugeCard none(s, ZanthLanguage::en, Qt::cyan, ZanthSuiteApp::fetchwell);
    EXPECT_FALSE(none.actionsShown());

    tool("zanthram-cli", "echo '{}'");
    s.frozenAppCount = 2;
    std::vector<std::string> feedback;
    ZanthVirtualMemoryGaugeCard toolOnly(s, ZanthLanguage::en, Qt::cyan, ZanthSuiteApp::fetchwell,
                                         [&](const std::string& text) { feedback.push_back(text); });
    EXPECT_TRUE(toolOnly.actionsShown());
    ASSERT_NE(toolOnly.thawButton(), nullptr);
    EXPECT_EQ(toolOnly.thawButton()->text().toStdString(), "Thaw (2)");
    // The tool is enough for offload and thaw, but the disk lab opens the application itself,
    // which has no desktop file yet.
    EXPECT_EQ(toolOnly.diskLabButton(), nullptr);
    toolOnly.smartOffloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !feedback.empty(); }));
    // {} has no summary key: its one line is the summary.
    EXPECT_EQ(feedback.front(), "{}");

    const fs::path marker = home_ / "ram-started";
    install("zanthram", writeScript(home_ / "bin" / "ram", "#!/bin/sh\ntouch '" + marker.string() + "'\n").string());
    s.frozenAppCount = 0;
    // One call changes both buttons: zero frozen apps removes thaw, and the repeated lookup finds
    // the new desktop file and adds the disk lab. Buttons are fetched again afterwards, not kept
    // from before.
    toolOnly.setSummary(s, ZanthLanguage::en);
    EXPECT_EQ(toolOnly.thawButton(), nullptr);
    ASSERT_NE(toolOnly.diskLabButton(), nullptr);
    toolOnly.diskLabButton()->click();
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return fs::exists(marker); }));
    EXPECT_TRUE(fs::exists(commandFile(ZanthSuiteApp::zanthRAM)));
    EXPECT_EQ(feedback.size(), 1U);  // the disk lab reports nothing
}

}  // namespace
}  // namespace zanth
