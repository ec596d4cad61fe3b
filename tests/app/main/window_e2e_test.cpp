// The built fetchwell with its window, on an X server and a session bus of the test's own.

#include "tests/app/main/ProgramHarness.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sstream>

namespace fetchwell::test::program {
namespace {

const fs::path kFetchwell = FETCHWELL_PATH;
const std::string kTitle = "Fetchwell — by Morrowvane";

bool toolExists(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One run of a helper program on the display; its output, or none when it failed.
std::optional<std::string> runOn(const std::string& display, const std::string& tool,
                                 const std::vector<std::string>& args) {
    ChildProcess child("/usr/bin/env",
                       [&] {
                           std::vector<std::string> words{tool};
                           words.insert(words.end(), args.begin(), args.end());
                           return words;
                       }(),
                       {"DISPLAY=" + display});
    const auto code = child.waitForExit(30s);
    if (code != 0) return std::nullopt;
    return child.output();
}

// The main window is mapped (viewable) on the display.
bool windowMapped(const std::string& display) {
    const auto found = runOn(display, "xdotool", {"search", "--onlyvisible", "--name", kTitle});
    return found && found->find_first_of("0123456789") != std::string::npos;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

class WindowProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "dbus-daemon"}) {
            if (!toolExists(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --tests installs it)";
        }
        display_ = std::make_unique<VirtualDisplay>("1400x900x24");
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
        bus_ = std::make_unique<PrivateDBusDaemon>(PrivateDBusDaemon::writeBareSessionConfig(makeTempDir("bus")));
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        port_ = freeLoopbackPort();
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = user_.environment(port_);
        env.push_back("DISPLAY=" + display_->name());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back(xcbAsanOptions());
        return env;
    }

    bool startsHealthy(ChildProcess& child) {
        return waitUntil([&] { return bridgeIsHealthy(port_) || !child.isRunning(); }, kPatience) && child.isRunning();
    }

    UserFolders user_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<PrivateDBusDaemon> bus_;
    std::uint16_t port_ = 0;
};

TEST_F(WindowProgram, ShowsItsWindowDownloadsThroughTheBridgeAndSavesOnSigterm) {
    TestHttpServer server;
    const std::string content = patternBytes(512 * 1024, 7);
    ServedFile served;
    served.content = content;
    served.etag = "\"w1\"";
    server.addFile("/window.bin", served);

    ChildProcess app(kFetchwell, {}, environment());
    ASSERT_TRUE(startsHealthy(app)) << app.output();
    ASSERT_TRUE(waitUntil([&] { return windowMapped(display_->name()); }, kPatience)) << app.output();

    const HttpReply reply = bridgeRequest(
        port_, "/api/v1/enqueue",
        Json{{"url", server.url("/window.bin")}, {"baseDestinationDirectory", user_.downloads().string()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = reply.json().value("id", "");
    ASSERT_FALSE(id.empty()) << reply.body;
    std::optional<fs::path> file;
    ASSERT_TRUE(waitUntil(
        [&] {
            const Json record = stateRecord(user_.stateFile(), id);
            if (!record.is_object() || record.value("status", "") != "completed") return false;
            file = fs::path(record.value("finalFilePath", ""));
            return true;
        },
        kPatience))
        << app.output() << bridgeTask(port_, id).dump();
    EXPECT_EQ(sha256Hex(readFile(*file)), sha256Hex(content));

    // A picture of the screen for a person to look at, beside the build's other pictures.
    const fs::path shot = fs::path(FETCHWELL_BUILD_DIR) / "fetchwell-main-window.png";
    fs::remove(shot);
    EXPECT_TRUE(runOn(display_->name(), "import", {"-window", "root", shot.string()})) << "import failed";
    EXPECT_TRUE(fs::exists(shot));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
    const Json saved = stateRecord(user_.stateFile(), id);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.value("status", ""), "completed");
    EXPECT_FALSE(fs::exists(user_.root / "runtime" / "fetchwell" / "instance")) << "the socket goes with the instance";
}

TEST_F(WindowProgram, ABackgroundStartMapsNothingUntilAPlainStartAsksForTheWindow) {
    ChildProcess background(kFetchwell, {"--background"}, environment());
    ASSERT_TRUE(startsHealthy(background)) << background.output();
    // The instance answers a forwarded start on its event loop, after everything its own start
    // queued there: a window that start would show, at once or late, is mapped by the answer.
    // A forwarded background start must map none either: the next answer comes after it.
    for (const char* round : {"the background start", "a forwarded background start"}) {
        ChildProcess again(kFetchwell, {"--background"}, environment());
        EXPECT_EQ(again.waitForExit(), 0) << again.output();
        EXPECT_FALSE(windowMapped(display_->name())) << round << "\n" << background.output();
    }

    ChildProcess plain(kFetchwell, {}, environment());
    EXPECT_EQ(plain.waitForExit(), 0) << plain.output();
    EXPECT_TRUE(waitUntil([&] { return windowMapped(display_->name()); }, kPatience)) << background.output();
    EXPECT_TRUE(background.isRunning());

    background.signal(SIGTERM);
    EXPECT_EQ(background.waitForExit(), 0) << background.output();
}

// The inspector beside the list shows the finished download (the only one, so the selected one):
// its engine, its lanes and its SHA-256; the picture is kept for a person to judge.
TEST_F(WindowProgram, TheInspectorShowsAFinishedSplitDownload) {
    TestHttpServer server;
    const std::string content = patternBytes(12 * 1024 * 1024, 11);
    ServedFile served;
    served.content = content;
    served.etag = "\"i1\"";
    server.addFile("/inspected.iso", served);

    ChildProcess app(kFetchwell, {}, environment());
    ASSERT_TRUE(startsHealthy(app)) << app.output();
    ASSERT_TRUE(waitUntil([&] { return windowMapped(display_->name()); }, kPatience)) << app.output();

    const HttpReply reply = bridgeRequest(
        port_, "/api/v1/enqueue",
        Json{{"url", server.url("/inspected.iso")}, {"baseDestinationDirectory", user_.downloads().string()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = reply.json().value("id", "");
    Json record;
    ASSERT_TRUE(waitUntil(
        [&] {
            record = stateRecord(user_.stateFile(), id);
            return record.is_object() && record.value("status", "") == "completed" && record.contains("checksum") &&
                   record["checksum"].is_object() && record["checksum"].value("actualSHA256", Json()).is_string();
        },
        kPatience))
        << app.output() << bridgeTask(port_, id).dump();
    EXPECT_EQ(record["checksum"].value("actualSHA256", ""), sha256Hex(content));
    ASSERT_TRUE(record.contains("segments") && record["segments"].is_array());
    EXPECT_GE(record["segments"].size(), 2u) << "a split download has lanes for the inspector to list";

    // Give the window a moment to draw the finished state.
    std::this_thread::sleep_for(1s);
    const fs::path shot = fs::path(FETCHWELL_BUILD_DIR) / "fetchwell-inspector.png";
    fs::remove(shot);
    EXPECT_TRUE(runOn(display_->name(), "import", {"-window", "root", shot.string()})) << "import failed";
    EXPECT_TRUE(fs::exists(shot));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

// Where the main window stands, in the screen's pixels: its content, and with the frame the window
// manager drew around it; none until the window is mapped and its frame known.
struct ScreenBox {
    long left = 0, top = 0, right = 0, bottom = 0;  // right and bottom: one past the last pixel
};
struct ManagedWindow {
    ScreenBox content;
    ScreenBox frame;
};
std::optional<ManagedWindow> managedWindow(const std::string& display) {
    const auto found = runOn(display, "xdotool", {"search", "--onlyvisible", "--name", kTitle});
    if (!found) return std::nullopt;
    const std::string id = found->substr(0, found->find('\n'));
    // xwininfo reads the content's place on the screen through the window manager's frame.
    const auto info = runOn(display, "xwininfo", {"-id", id});
    const auto extents = runOn(display, "xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
    if (!info || !extents || extents->find('=') == std::string::npos) return std::nullopt;
    const auto field = [&](const std::string& name) {
        const auto at = info->find(name + ":");
        return at == std::string::npos ? 0L : std::stol(info->substr(at + name.size() + 1));
    };
    long sides[4] = {};  // left, right, top, bottom
    std::istringstream numbers(extents->substr(extents->find('=') + 1));
    for (long& side : sides) {
        numbers >> side;
        numbers.ignore(1, ',');
    }
    const ScreenBox content{field("Absolute upper-left X"), field("Absolute upper-left Y"),
                            field("Absolute upper-left X") + field("Width"),
                            field("Absolute upper-left Y") + field("Height")};
    return ManagedWindow{
        content,
        {content.left - sides[0], content.top - sides[2], content.right + sides[1], content.bottom + sides[3]}};
}

// The first window opens with the whole of it, the window manager's frame included, on the screen:
// at Qt's scale 1.5 on 1600 x 1000 (smaller than the least size with its frame) and on 1366 x 768
// (the default size with the frame is taller); at the default size where there is room.
TEST_F(WindowProgram, TheFirstWindowOpensInsideTheScreenWithItsFrame) {
    for (const char* tool : {"openbox", "xprop", "xwininfo"}) {
        if (!toolExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --tests installs it)";
    }
    const fs::path openboxConfig = makeTempDir("wm") / "rc.xml";
    writeFile(openboxConfig,
              "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard/><mouse/></openbox_config>\n");
    const struct Case {
        const char* screen;
        const char* scale;
        long width, height;
        std::optional<std::pair<long, long>> client;  // the window's own size where it has room for its default
    } cases[] = {
        {"1600x1000x24", "1.5", 1600, 1000, std::nullopt},
        {"1366x768x24", "1", 1366, 768, std::nullopt},
        {"1920x1080x24", "1", 1920, 1080, std::pair{1200L, 760L}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + c.scale);
        VirtualDisplay display(c.screen);
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        ChildProcess manager("/usr/bin/env", {"openbox", "--sm-disable", "--config-file", openboxConfig.string()},
                             {"DISPLAY=" + display.name()});
        // A user of its own: no frame remembered from another round.
        UserFolders user;
        std::vector<std::string> env = user.environment(port_);
        env.insert(env.end(), {"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                               "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + c.scale, xcbAsanOptions()});
        ChildProcess app(kFetchwell, {}, env);
        ASSERT_TRUE(startsHealthy(app)) << app.output();
        std::optional<ManagedWindow> window;
        const auto inside = [&] {
            window = managedWindow(display.name());
            return window && window->frame.left >= 0 && window->frame.top >= 0 && window->frame.right <= c.width &&
                   window->frame.bottom <= c.height;
        };
        EXPECT_TRUE(waitUntil(inside, kPatience))
            << (window ? std::to_string(window->frame.left) + "," + std::to_string(window->frame.top) + " to " +
                             std::to_string(window->frame.right) + "," + std::to_string(window->frame.bottom)
                       : std::string("never managed"))
            << "\n"
            << app.output();
        if (c.client && window) {
            EXPECT_EQ(window->content.right - window->content.left, c.client->first);
            EXPECT_EQ(window->content.bottom - window->content.top, c.client->second);
        }
        if (std::string(c.scale) == "1.5") {
            const fs::path shot = fs::path(FETCHWELL_BUILD_DIR) / "fetchwell-window-scale-1.5.png";
            fs::remove(shot);
            EXPECT_TRUE(runOn(display.name(), "import", {"-window", "root", shot.string()})) << "import failed";
        }
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0) << app.output();
        manager.signal(SIGTERM);
        manager.waitForExit();
    }
}

}  // namespace
}  // namespace fetchwell::test::program
