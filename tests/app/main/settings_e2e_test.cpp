// The settings screen of the built fetchwell, reached as a person reaches it: the sidebar entry is
// clicked where it stands on the screen, on an X server and a session bus of the test's own. What
// shows, and where, is read as a screen reader reads it: from the window's accessibility tree,
// over the accessibility bus the system's launcher starts beside the test's session bus.

#include "tests/app/main/ProgramHarness.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <regex>
#include <sstream>

namespace fetchwell::test::program {
namespace {

const fs::path kSettingsFetchwell = FETCHWELL_PATH;
constexpr int kScreenWidth = 1400, kScreenHeight = 900;

bool settingsToolExists(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Where the distribution keeps the accessibility bus launcher; empty when it is not installed.
fs::path accessibilityBusLauncher() {
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher",
                             "/usr/lib/at-spi2/at-spi-bus-launcher"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

// One run of a helper program on the display; false when it failed.
bool settingsRunOn(const std::string& display, const std::vector<std::string>& words) {
    ChildProcess child("/usr/bin/env", words, {"DISPLAY=" + display});
    return child.waitForExit(30s) == 0;
}

// Whether the program's one fault at its end is a leak report none of whose allocations passed
// through the program's own code: every frame above the allocator's lies in a shared library or
// could not be told. With Qt's accessibility bridge, which only this test's program runs, Qt now
// and then leaves an allocation made on its D-Bus path behind at exit on a busy machine; a leak of
// ours shows a frame of the program itself.
bool onlyTheToolkitLeaked(const std::string& output) {
    if (output.find("ERROR: LeakSanitizer: detected memory leaks") == std::string::npos ||
        output.find("ERROR: AddressSanitizer") != std::string::npos ||
        output.find("runtime error:") != std::string::npos) {
        return false;
    }
    static const std::regex frame(R"(^\s*#(\d+) 0x[0-9a-f]+ )");
    static const std::regex library(R"(\((/[^()]*\.so(\.[0-9]+)*\+0x[0-9a-f]+|<unknown module>)\))");
    std::istringstream lines(output);
    std::string line;
    std::smatch number;
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, number, frame) || number[1] == "0") continue;
        if (!std::regex_search(line, library)) return false;
    }
    return true;
}

TEST(SettingsProgramExit, OnlyALeakOfTheToolkitsAloneIsTakenForIt) {
    const std::string head =
        "==1==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 152 byte(s) in 1 object(s) "
        "allocated from:\n    #0 0x1d79ebd in operator new(unsigned long) (/b/app/fetchwell+0x1d79ebd) "
        "(BuildId: 9b)\n    #1 0x7ff35abf3481  (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1f3481) "
        "(BuildId: 69)\n";
    const std::string unknown = "    #2 0xe51095fa660112ff  (<unknown module>)\n";
    const std::string ours = "    #2 0x55d0 in fetchwell::FetchwellSettingsView::refresh() /src/app/views/x.cpp:12:3\n";
    const std::string oursUnsymbolized = "    #2 0x55d0  (/b/app/fetchwell+0x55d0)\n";
    const std::string summary = "\nSUMMARY: AddressSanitizer: 152 byte(s) leaked in 1 allocation(s).\n";
    struct Case {
        const char* name;
        std::string output;
        bool taken;
    };
    const Case cases[] = {
        {"the toolkit's frames alone", head + unknown + summary, true},
        {"a frame of ours", head + ours + summary, false},
        {"a frame of the program, unsymbolized", head + oursUnsymbolized + summary, false},
        {"another sanitizer error beside it", "==1==ERROR: AddressSanitizer: heap-use-after-free\n" + head + summary,
         false},
        {"no leak report", "fetchwell: while saving: disk full\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(onlyTheToolkitLeaked(c.output), c.taken) << c.name;
}

// One connection to a bus; every call on it waits 10 s at most, so a busy peer slows a read and
// never holds it for good.
class BusConnection {
public:
    explicit BusConnection(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_set_method_call_timeout(bus_, 10'000'000) < 0 || sd_bus_start(bus_) < 0) {
            bus_ = sd_bus_flush_close_unref(bus_);
        }
    }
    ~BusConnection() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

// The accessibility bus's address, as the launcher on the session bus tells it; none before it
// answers.
std::optional<std::string> accessibilityBusAddress(const std::string& sessionAddress) {
    BusConnection session(sessionAddress);
    if (!session.get()) return std::nullopt;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    sd_bus_message* reply = nullptr;
    std::optional<std::string> address;
    const char* text = nullptr;
    if (sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0 && text && *text) {
        address = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return address;
}

// The accessible objects of the programs on the accessibility bus.
class AccessibleTree {
public:
    struct Object {
        std::string bus, path;
    };

    explicit AccessibleTree(const std::string& address) : connection_(address) {}
    bool connected() const { return connection_.get() != nullptr; }

    // The program registered under `name`; none before it registered.
    std::optional<Object> application(std::string_view name) {
        for (const Object& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
            if (this->name(app) == name) return app;
        }
        return std::nullopt;
    }

    // The first object under `root`, breadth first, named `name` and showing on the screen.
    std::optional<Object> findShowing(const Object& root, std::string_view name) {
        std::deque<Object> queue{root};
        // A bound on the walk: the window holds a few hundred objects.
        for (int visited = 0; !queue.empty() && visited < 5000; ++visited) {
            Object next = std::move(queue.front());
            queue.pop_front();
            if (this->name(next) == name && showing(next)) return next;
            for (Object& child : children(next)) queue.push_back(std::move(child));
        }
        return std::nullopt;
    }

    // Where the object stands on the screen: x, y, width, height.
    std::optional<std::array<int, 4>> extents(const Object& object) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        sd_bus_message* reply = nullptr;
        std::optional<std::array<int, 4>> box;
        std::array<int, 4> read{};
        if (sd_bus_call_method(connection_.get(), object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Component",
                               "GetExtents", &error, &reply, "u", 0u) >= 0 &&
            sd_bus_message_read(reply, "(iiii)", &read[0], &read[1], &read[2], &read[3]) >= 0) {
            box = read;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return box;
    }

private:
    std::vector<Object> children(const Object& object) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        sd_bus_message* reply = nullptr;
        std::vector<Object> out;
        if (sd_bus_call_method(connection_.get(), object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Accessible",
                               "GetChildren", &error, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(so)") >= 0) {
            const char* bus = nullptr;
            const char* path = nullptr;
            while (sd_bus_message_read(reply, "(so)", &bus, &path) > 0) out.push_back({bus, path});
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return out;
    }

    std::string name(const Object& object) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        char* text = nullptr;
        std::string out;
        if (sd_bus_get_property_string(connection_.get(), object.bus.c_str(), object.path.c_str(),
                                       "org.a11y.atspi.Accessible", "Name", &error, &text) >= 0 &&
            text) {
            out = text;
        }
        std::free(text);
        sd_bus_error_free(&error);
        return out;
    }

    // The object's state set holds "showing": it is visible and none of its parents is hidden.
    bool showing(const Object& object) {
        constexpr unsigned kShowing = 25;
        sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
        sd_bus_message* reply = nullptr;
        std::uint32_t first = 0;
        bool shows = false;
        if (sd_bus_call_method(connection_.get(), object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Accessible",
                               "GetState", &error, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "u") >= 0 && sd_bus_message_read(reply, "u", &first) > 0) {
            shows = (first >> kShowing) & 1u;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return shows;
    }

    BusConnection connection_;
};

class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "dbus-daemon"}) {
            if (!settingsToolExists(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --tests installs it)";
        }
        if (accessibilityBusLauncher().empty()) {
            GTEST_SKIP() << "at-spi-bus-launcher is not installed (scripts/install-deps.sh --tests installs it)";
        }
        display_ = std::make_unique<VirtualDisplay>(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) +
                                                    "x24");
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
        bus_ = std::make_unique<PrivateDBusDaemon>(PrivateDBusDaemon::writeBareSessionConfig(makeTempDir("bus")));
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        port_ = freeLoopbackPort();
        // The accessibility bus, and the registry it starts, live as long as the session bus.
        launcher_ = std::make_unique<ChildProcess>(accessibilityBusLauncher(),
                                                   std::vector<std::string>{"--launch-immediately"}, environment());
        ASSERT_TRUE(
            waitUntil([&] { return (a11yAddress_ = accessibilityBusAddress(bus_->address())).has_value(); }, kPatience))
            << "the accessibility bus did not start\n"
            << launcher_->output();
    }

    void TearDown() override {
        if (launcher_) {
            launcher_->signal(SIGTERM);
            launcher_->waitForExit();
        }
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = user_.environment(port_);
        env.push_back("DISPLAY=" + display_->name());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
        env.push_back("QT_QPA_PLATFORM=xcb");
        // Qt offers its tree to the accessibility bus whether or not a screen reader runs.
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        env.push_back(xcbAsanOptions());
        return env;
    }

    UserFolders user_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<PrivateDBusDaemon> bus_;
    std::unique_ptr<ChildProcess> launcher_;
    std::optional<std::string> a11yAddress_;
    std::uint16_t port_ = 0;
};

TEST_F(SettingsProgram, TheSidebarEntryOpensTheSettingsScreen) {
    ChildProcess app(kSettingsFetchwell, {}, environment());
    const std::string display = display_->name();
    AccessibleTree tree(*a11yAddress_);
    ASSERT_TRUE(tree.connected());

    // The entry, shown, where it stands once the window has laid itself out: the same place read
    // twice in a row.
    std::optional<AccessibleTree::Object> window;
    std::optional<std::array<int, 4>> entry, before;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!app.isRunning()) return true;
            if (!window) window = tree.application("Fetchwell");
            if (!window) return false;
            const auto found = tree.findShowing(*window, "Engine & Settings");
            before = entry;
            entry = found ? tree.extents(*found) : std::nullopt;
            return entry && before && *entry == *before && (*entry)[2] > 0 && (*entry)[3] > 0;
        },
        kPatience))
        << "no settings entry shows in the sidebar\n"
        << app.output();
    ASSERT_TRUE(app.isRunning()) << app.output();

    const int x = (*entry)[0] + (*entry)[2] / 2, y = (*entry)[1] + (*entry)[3] / 2;
    ASSERT_TRUE(
        settingsRunOn(display, {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
    EXPECT_TRUE(waitUntil([&] { return tree.findShowing(*window, "Default Download Folder").has_value(); }, kPatience))
        << "the settings screen did not show\n"
        << app.output();

    // A picture of the screen for a person to look at, beside the build's other pictures.
    const fs::path shot = fs::path(FETCHWELL_BUILD_DIR) / "fetchwell-settings.png";
    fs::remove(shot);
    EXPECT_TRUE(settingsRunOn(display, {"import", "-window", "root", shot.string()}));
    EXPECT_TRUE(fs::exists(shot));

    app.signal(SIGTERM);
    const std::optional<int> status = app.waitForExit();
    if (status == 128 + SIGABRT && onlyTheToolkitLeaked(app.output())) {
        std::cerr << "the toolkit left allocations of its own at the exit:\n" << app.output();
    } else {
        EXPECT_EQ(status, 0) << app.output();
    }
}

}  // namespace
}  // namespace fetchwell::test::program
