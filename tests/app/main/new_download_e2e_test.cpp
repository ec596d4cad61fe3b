// A link opened from outside reaches the running fetchwell: its New Download sheet, on an X
// server and a session bus of the test's own.

#include "tests/app/main/ProgramHarness.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fetchwell::test::program {
namespace {

const fs::path kNewDownloadFetchwell = FETCHWELL_PATH;

bool newDownloadToolExists(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::optional<std::string> newDownloadRunOn(const std::string& display, const std::vector<std::string>& words) {
    ChildProcess child("/usr/bin/env", words, {"DISPLAY=" + display});
    // A timeout and a non-zero exit both come back as nullopt; xdotool's search also fails when no
    // window matches, so callers can poll on it.
    if (child.waitForExit(30s) != 0) return std::nullopt;
    return child.output();
}

// The first visible window whose title is `title`.
std::optional<std::string> visibleWindow(const std::string& display, const std::string& title) {
    // xdotool reads the title as a regular expression and matches it anywhere in a window's name,
    // so special characters in it would need escaping.
    const auto found = newDownloadRunOn(display, {"xdotool", "search", "--onlyvisible", "--name", title});
    if (!found) return std::nullopt;
    std::istringstream lines(*found);
    std::string id;
    if (lines >> id && id.find_first_not_of("0123456789") == std::string::npos) return id;
    return std::nullopt;
}

// The task of the running program whose link is `url`, as its bridge lists it.
Json taskWithURL(std::uint16_t port, const std::string& url) {
    const Json tasks = bridgeRequest(port, "/api/v1/tasks").json();
    // A reply of another shape gives null, which the caller's is_object() check turns into one
    // more poll.
    if (!tasks.is_object() || !tasks.contains("tasks") || !tasks["tasks"].is_array()) return nullptr;
    for (const Json& task : tasks["tasks"]) {
        if (task.dump().find(url) != std::string::npos) return task;
    }
    return nullptr;
}

TEST(NewDownloadProgram, ASecondStartWithAnAddLinkOpensTheSheetInTheRunningInstance) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "dbus-daemon"}) {
        if (!newDownloadToolExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --tests installs it)";
    }
    VirtualDisplay display("1400x900x24");
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    PrivateDBusDaemon bus(PrivateDBusDaemon::writeBareSessionConfig(makeTempDir("bus")));
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    std::vector<std::string> env = user.environment(port);
    env.push_back("DISPLAY=" + display.name());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back(xcbAsanOptions());

    TestHttpServer server;
    const std::string content = patternBytes(256 * 1024, 19);
    server.addFile("/report.pdf", ServedFile{content, "application/pdf"});
    const std::string link = server.url("/report.pdf");

    ChildProcess app(kNewDownloadFetchwell, {}, env);
    // The wait also ends when the program dies, so a crash at startup fails at once with its
    // output instead of using up kPatience.
    ASSERT_TRUE(waitUntil([&] { return bridgeIsHealthy(port) || !app.isRunning(); }, kPatience) && app.isRunning())
        << app.output();
    ASSERT_TRUE(
        waitUntil([&] { return visibleWindow(display.name(), "Fetchwell — by Morrowvane").has_value(); }, kPatience))
        << app.output();

    // The link goes in as it is; one holding & or # would have to be percent-encoded first.
    const std::string add = "fetchwell://add?url=" + link;
    ChildProcess second(kNewDownloadFetchwell, {add}, env);
    EXPECT_EQ(second.waitForExit(), 0) << second.output();
    std::optional<std::string> sheet;
    ASSERT_TRUE(waitUntil(
        [&] {
            sheet = visibleWindow(display.name(), "New Accelerated Download");
            return sheet.has_value();
        },
        kPatience))
        << app.output();
    EXPECT_TRUE(app.isRunning());

    // Give the sheet a moment to draw, then keep the picture for a person to judge.
    std::this_thread::sleep_for(1s);
    const fs::path shot = fs::path(FETCHWELL_BUILD_DIR) / "fetchwell-new-download.png";
    // Removing the last run's picture makes the exists() check below speak for this run.
    fs::remove(shot);
    EXPECT_TRUE(newDownloadRunOn(display.name(), {"import", "-window", "root", shot.string()})) << "import failed";
    EXPECT_TRUE(fs::exists(shot));

    // The link is in the sheet: Start (the footer's last button) downloads exactly that file.
    const auto geometry = newDownloadRunOn(display.name(), {"xdotool", "getwindowgeometry", "--shell", *sheet});
    ASSERT_TRUE(geometry);
    int width = 0;
    int height = 0;
    std::istringstream fields(*geometry);
    for (std::string line; std::getline(fields, line);) {
        // "WIDTH=640" gives 640; a field that is absent leaves 0, which the checks below reject.
        if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    ASSERT_GT(width, 100);
    ASSERT_GT(height, 100);
    // The point is relative to the sheet's top left corner: a 640x480 sheet is clicked at (590,
    // 448). It relies on the footer's layout, so moving Start means changing these offsets.
    ASSERT_TRUE(
        newDownloadRunOn(display.name(), {"xdotool", "mousemove", "--window", *sheet, std::to_string(width - 50),
                                          std::to_string(height - 32), "click", "1"}));
    Json task;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Kept outside the lambda so that a failure prints the task as last seen.
            task = taskWithURL(port, link);
            return task.is_object() && task.value("status", "") == "completed";
        },
        kPatience))
        << app.output() << task.dump();
    EXPECT_TRUE(waitUntil([&] { return !visibleWindow(display.name(), "New Accelerated Download"); }, kPatience));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

}  // namespace
}  // namespace fetchwell::test::program
