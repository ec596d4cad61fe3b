/*
 * Checks the app's start and return to the foreground: the name and launch line it logs, the
 * notification it posts when reopened without windows, the restoring of a minimised window, and a
 * full run through the launcher. The log, the notification center and the launcher are reached
 * through static calls and outlive a single test, so an observer must be removed again and log
 * checks look at the front entry.
 */
#include "kit-ui/chrome/ZanthAppActivationDelegate.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "kit-ui/chrome/ZanthAppLauncher.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/NotificationCenter.h"
#include "tests/kit-ui/chrome/ChromeTestSupport.h"

namespace zanth {
namespace {

class ActivationDelegateTest : public test::ChromeTest {};

TEST_F(ActivationDelegateTest, LaunchLineIsLoggedAndReadBack) {
    ZanthAppActivationDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const std::string name = ZanthAppActivationDelegate::applicationName();
    EXPECT_EQ(name, "Fetchwell");
    // The log is looked up by name, so this must be the same name that the delegate logged under.
    const auto entries = ZanthAppLogger::shared(name).recentEntries(10, ZanthLogLevel::debug);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().category, "lifecycle");
    EXPECT_EQ(entries.front().level, ZanthLogLevel::info);
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text.
    EXPECT_EQ(entries.front().message.rfind("Fetchwell v", 0), 0U) << entries.front().message;
    // The closing bracket is left out because the system's name, which differs from machine to
    // machine, may follow.
    EXPECT_NE(entries.front().message.find(" launched (Linux"), std::string::npos);
}

TEST_F(ActivationDelegateTest, NamesAndOsRelease) {
    ZanthBundle bundle;
    bundle.infoDictionary = {{"CFBundleName", "ZanthRAM"}};
    EXPECT_EQ(ZanthAppActivationDelegate::applicationName(bundle), "ZanthRAM");
    bundle.infoDictionary["CFBundleDisplayName"] = "";
    EXPECT_EQ(ZanthAppActivationDelegate::applicationName(bundle), "");  // empty text still counts

    const auto dir = fetchwell::test::makeTempDir("osr");
    // The temporary stream is closed at the end of the statement, so the text is on disk before it
    // is read.
    std::ofstream(dir / "etc") << "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    std::ofstream(dir / "lib") << "PRETTY_NAME='Other'\n";
    EXPECT_EQ(ZanthAppActivationDelegate::operatingSystemName(dir / "etc", dir / "lib"),
              "Debian GNU/Linux 12 (bookworm)");
    // The second path is used when the first file is missing. Both double and single quotes around
    // the name are removed.
    EXPECT_EQ(ZanthAppActivationDelegate::operatingSystemName(dir / "missing", dir / "lib"), "Other");
    EXPECT_EQ(ZanthAppActivationDelegate::launchLine("A", "v1.0.0 (100)", "Debian"),
              "A v1.0.0 (100) launched (Linux Debian)");
    EXPECT_EQ(ZanthAppActivationDelegate::launchLine("A", "v1.0.0 (100)", ""), "A v1.0.0 (100) launched (Linux)");
}

TEST_F(ActivationDelegateTest, ReopenWithoutWindowsPostsOnceAndRaisesNothing) {
    int posts = 0;
    // The callback holds a reference to posts, and the shared center lives longer than this test;
    // removeObserver must therefore run before posts goes out of scope.
    const auto token = ZanthNotificationCenter::shared().addObserver(zanthReopenStudioWindow,
                                                                     [&](const ZanthNotification&) { ++posts; });
    QWidget panel(nullptr, Qt::Tool);
    panel.show();
    ZanthAppActivationDelegate delegate;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));  // only a panel: nothing to bring
    EXPECT_EQ(posts, 1);
    ZanthNotificationCenter::shared().removeObserver(token);
}

TEST_F(ActivationDelegateTest, MinimisedMainWindowIsRestored) {
    QWidget window;
    window.show();
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    // No window is handed over; the call has to find it among the application's own windows.
    ZanthAppActivationDelegate::bringStudioWindowToFront();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace zanth

namespace zanth {
namespace {

TEST_F(ActivationDelegateTest, LauncherInstallsTheMenuAndRunsTheLoop) {
    QMainWindow window;
    window.show();
    ZanthAppMenuController::Options options;
    options.appName = "Fetchwell";
    // run() blocks in the event loop, so the exit must be queued beforehand. The unusual code 7
    // shows that the loop's result is passed back.
    QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
    // The delegate is moved in, so from here on the test can reach it only through
    // ZanthAppLauncher::delegate(), which still answers after the loop has ended.
    EXPECT_EQ(ZanthAppLauncher::run(std::make_unique<ZanthAppActivationDelegate>(), options, &window), 7);
    ASSERT_NE(ZanthAppLauncher::menuController(), nullptr);
    EXPECT_EQ(window.menuBar(), ZanthAppLauncher::menuController()->mainMenu());
    ASSERT_NE(ZanthAppLauncher::delegate(), nullptr);
    // The delegate heard that launching finished: its line is in the log.
    const auto entries = ZanthAppLogger::shared("Fetchwell").recentEntries(1, ZanthLogLevel::debug);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().category, "lifecycle");
}

}  // namespace
}  // namespace zanth
