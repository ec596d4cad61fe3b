// The settings screen of the built fetchwell, reached as a person reaches it: the sidebar entry is
// found on the screen by its text and clicked, on an X server and a session bus of the test's own.

#include "kit/vision/ZanthVisionServices.h"
#include "tests/app/main/ProgramHarness.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>

namespace fetchwell::test::program {
namespace {

const fs::path kSettingsFetchwell = FETCHWELL_PATH;
const std::string kSettingsTitle = "Fetchwell — by Morrowvane";
constexpr int kScreenWidth = 1400, kScreenHeight = 900;
using Clock = std::chrono::steady_clock;

bool settingsToolExists(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One run of a helper program on the display; false when it failed.
bool settingsRunOn(const std::string& display, const std::vector<std::string>& words) {
    ChildProcess child("/usr/bin/env", words, {"DISPLAY=" + display});
    return child.waitForExit(30s) == 0;
}

// The main window's place on the screen: x, y, width, height.
std::optional<std::array<int, 4>> windowGeometry(const std::string& display) {
    ChildProcess child("/usr/bin/env",
                       {"xdotool", "search", "--onlyvisible", "--name", kSettingsTitle, "getwindowgeometry", "--shell"},
                       {"DISPLAY=" + display});
    if (child.waitForExit(30s) != 0) return std::nullopt;
    std::array<int, 4> geometry{-1, -1, -1, -1};
    std::istringstream lines(child.output());
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X") geometry[0] = value;
        if (name == "Y") geometry[1] = value;
        if (name == "WIDTH") geometry[2] = value;
        if (name == "HEIGHT") geometry[3] = value;
    }
    if (std::any_of(geometry.begin(), geometry.end(), [](int v) { return v < 0; }) || geometry[2] == 0) {
        return std::nullopt;
    }
    return geometry;
}

struct ScreenLine {
    std::string text;
    int centreX = 0, centreY = 0;  // screen pixels
};

// The text lines of a part of the screen (x, y, width, height). The recogniser reads dark text
// on a light ground, and the window draws light text on dark glass: the picture is cut to black
// and white and turned over first.
std::vector<ScreenLine> screenLines(const std::string& display, const fs::path& folder, std::array<int, 4> area) {
    const fs::path shot = folder / "screen.png", prepared = folder / "prepared.png";
    if (!settingsRunOn(display, {"import", "-window", "root", shot.string()})) return {};
    const std::string crop = std::to_string(area[2]) + "x" + std::to_string(area[3]) + "+" + std::to_string(area[0]) +
                             "+" + std::to_string(area[1]);
    if (!settingsRunOn(display, {"convert", shot.string(), "-crop", crop, "+repage", "-colorspace", "Gray",
                                 "-threshold", "45%", "-negate", "-strip", prepared.string()})) {
        return {};
    }
    const std::string bytes = readFile(prepared);
    // Reading takes seconds on a busy machine: a picture already read is not read again.
    static std::map<std::array<int, 4>, std::pair<std::string, std::vector<ScreenLine>>> lastRead;
    auto& [lastBytes, lastLines] = lastRead[area];
    if (!bytes.empty() && bytes == lastBytes) return lastLines;
    std::vector<ScreenLine> lines;
    try {
        const auto result = zanth::ZanthVisionServices::recognizeText(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {"en"}, false);
        for (const auto& line : result.lines) {
            const auto& box = line.boundingBox;  // image-relative, origin at the lower left
            lines.push_back({line.text, area[0] + static_cast<int>((box.x + box.width / 2) * area[2]),
                             area[1] + static_cast<int>((1 - box.y - box.height / 2) * area[3])});
        }
    } catch (const zanth::ZanthVisionError&) {}
    lastBytes = bytes;
    lastLines = lines;
    return lines;
}

const ScreenLine* findLine(const std::vector<ScreenLine>& lines, std::string_view needle) {
    for (const auto& line : lines) {
        if (line.text.find(needle) != std::string::npos) return &line;
    }
    return nullptr;
}

std::string joined(const std::vector<ScreenLine>& lines) {
    std::string all;
    for (const auto& line : lines) all += line.text + " | ";
    return all;
}

class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "dbus-daemon"}) {
            if (!settingsToolExists(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --tests installs it)";
        }
        if (zanth::ZanthVisionServices::tesseractLanguages({"en"}).empty()) {
            GTEST_SKIP() << "no English text recognition data (scripts/install-deps.sh --tests installs it)";
        }
        display_ = std::make_unique<VirtualDisplay>(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) +
                                                    "x24");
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

    UserFolders user_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<PrivateDBusDaemon> bus_;
    std::uint16_t port_ = 0;
};

TEST_F(SettingsProgram, TheSidebarEntryOpensTheSettingsScreen) {
    ChildProcess app(kSettingsFetchwell, {}, environment());
    const std::string display = display_->name();
    std::optional<std::array<int, 4>> window;
    ASSERT_TRUE(waitUntil([&] { return (window = windowGeometry(display)) || !app.isRunning(); }, kPatience) &&
                app.isRunning())
        << app.output();
    // The sidebar is the window's left column; read alone, its entries are not run together with
    // the centre's text on the same height.
    const std::array<int, 4> sidebar{(*window)[0], (*window)[1], (*window)[2] / 5, (*window)[3]};

    const fs::path work = makeTempDir("screens");
    std::vector<ScreenLine> seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            seen = screenLines(display, work, sidebar);
            return findLine(seen, "Engine &") != nullptr;
        },
        kPatience, 200ms))
        << "sidebar: " << joined(seen) << app.output();
    ScreenLine entry = *findLine(seen, "Engine &");

    // Clicked again while the screen has not changed: a click before the window took input is lost.
    // The entry is looked for again first, as the window may have laid itself out anew meanwhile.
    std::optional<Clock::time_point> clicked;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!clicked || Clock::now() - *clicked > 10s) {
                if (clicked) {
                    const std::vector<ScreenLine> now = screenLines(display, work, sidebar);
                    if (const ScreenLine* line = findLine(now, "Engine &")) entry = *line;
                }
                settingsRunOn(display, {"xdotool", "mousemove", "--sync", std::to_string(entry.centreX),
                                        std::to_string(entry.centreY), "click", "1"});
                clicked = Clock::now();
            }
            seen = screenLines(display, work, *window);
            return findLine(seen, "Download Folder") != nullptr;
        },
        kPatience, 200ms))
        << "window: " << joined(seen) << app.output();

    // A picture of the screen for a person to look at, beside the build's other pictures.
    const fs::path shot = fs::path(FETCHWELL_BUILD_DIR) / "fetchwell-settings.png";
    fs::remove(shot);
    EXPECT_TRUE(settingsRunOn(display, {"import", "-window", "root", shot.string()}));
    EXPECT_TRUE(fs::exists(shot));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

}  // namespace
}  // namespace fetchwell::test::program
