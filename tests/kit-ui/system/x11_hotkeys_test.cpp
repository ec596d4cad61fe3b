#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Qt before Xlib, whose macros (Bool, Status, None) break Qt's headers.
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit-ui/system/ZanthOtherApplications.h"
#include "kit-ui/system/ZanthWindowDesktops.h"
#include "kit-ui/system/ZanthX11Hotkeys.h"
#include "kit/platform/MainQueue.h"
#include "kit/system/ZanthGlobalHotkeyManager.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

namespace {

using zanth::ZanthGlobalHotkeyManager;
using zanth::ZanthHotkeyDescriptor;

// The tests' Xvfb, stopped after the last test (after the application that talks to it).
struct XServer {
    std::unique_ptr<fetchwell::test::VirtualDisplay> server;
    std::string display;

    void start() {
        server = std::make_unique<fetchwell::test::VirtualDisplay>("640x480x24");
        display = server->name();
    }
    void stop() { server.reset(); }
};

XServer& xserver() {
    static XServer server;
    return server;
}

// The process's Qt application: on the test's Xvfb (xcb), or offscreen in the child that checks
// the fallback. Made on first use, inside a test, after the test main set up the sandbox.
QGuiApplication* application(bool onX11) {
    static QGuiApplication* app = [onX11]() -> QGuiApplication* {
        if (onX11) {
            xserver().start();
            if (xserver().display.empty()) return nullptr;
            ::setenv("DISPLAY", xserver().display.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            // No session bus, and none started for the display (the accessibility bridge asks for
            // one once a window has the focus).
            ::setenv("DBUS_SESSION_BUS_ADDRESS",
                     ("unix:path=" + (fetchwell::test::makeTempDir("bus") / "no-session-bus").string()).c_str(), 1);
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "kit-ui_system_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QGuiApplication(argc, argv);
        zanth::installX11GlobalHotkeys();
        return made;
    }();
    return app;
}

class XTeardown : public ::testing::Environment {
public:
    void TearDown() override {
        delete QCoreApplication::instance();
        xserver().stop();
    }
};
::testing::Environment* const kXTeardown = ::testing::AddGlobalTestEnvironment(new XTeardown);

// A second client of the X server: presses keys through XTest and holds grabs of its own.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(xserver().display.c_str())) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    unsigned keycode(KeySym symbol) const { return XKeysymToKeycode(display_, symbol); }

    // Holds modifiers, taps the key, lets go.
    void press(unsigned key, const std::vector<KeySym>& modifiers) {
        for (auto m : modifiers) XTestFakeKeyEvent(display_, keycode(m), True, CurrentTime);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            XTestFakeKeyEvent(display_, keycode(*it), False, CurrentTime);
        }
        XSync(display_, False);
    }

    void tap(KeySym symbol) { press(keycode(symbol), {}); }

    bool numLockOn() {
        unsigned state = 0;
        XkbGetIndicatorState(display_, XkbUseCoreKbd, &state);
        return (state & 2u) != 0;  // the second indicator is NumLock
    }

    void grab(unsigned key, unsigned modifiers) {
        XGrabKey(display_, static_cast<int>(key), modifiers, DefaultRootWindow(display_), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
    }
    // Whether this client could grab the combination (nobody else holds it); lets it go again.
    bool canGrab(unsigned key, unsigned modifiers) {
        static bool refused;
        refused = false;
        auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            refused = refused || e->error_code == BadAccess;
            return 0;
        });
        grab(key, modifiers);
        XSetErrorHandler(previous);
        ungrab(key, modifiers);
        return !refused;
    }
    void ungrab(unsigned key, unsigned modifiers) {
        XUngrabKey(display_, static_cast<int>(key), modifiers, DefaultRootWindow(display_));
        XSync(display_, False);
    }

private:
    Display* display_;
};

class TestWindowManager;
class OtherApplicationWindow;

class X11HotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!application(true)) GTEST_SKIP() << "Xvfb could not start";
        zanth::MainQueue::install(queue);
        other = std::make_unique<OtherClient>();
        ASSERT_TRUE(*other);
    }
    void TearDown() override { zanth::MainQueue::install(std::make_shared<zanth::ManualMainQueue>()); }

    // Runs Qt's events and the main queue until `done` holds.
    bool spinUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = fetchwell::test::kStatePatience) {
        return fetchwell::test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                queue->pump();
                return done();
            },
            limit);
    }
    void spinFor(std::chrono::milliseconds span) {
        spinUntil([] { return false; }, span);
    }

    // Waits until the window manager manages every one of `windows`, as `probe` reads it.
    ::testing::AssertionResult managed(const TestWindowManager& manager, const OtherApplicationWindow& probe,
                                       std::initializer_list<Window> windows);

    std::shared_ptr<zanth::ManualMainQueue> queue = std::make_shared<zanth::ManualMainQueue>();
    std::unique_ptr<OtherClient> other;  // made once the server runs
    OtherClient& client() { return *other; }
};

constexpr std::uint32_t kCtrlShift = ZanthHotkeyDescriptor::cmdShiftFlag;

TEST_F(X11HotkeysTest, APressFiresOnceOnTheMainThreadAlsoWithNumLock) {
    ZanthGlobalHotkeyManager manager;
    ASSERT_EQ(manager.backend(), ZanthGlobalHotkeyManager::Backend::x11);
    const unsigned k = client().keycode(XK_k);
    int runs = 0;
    std::thread::id ranOn;
    ASSERT_EQ(manager.registerHotkey({k, kCtrlShift},
                                     [&] {
                                         ++runs;
                                         ranOn = std::this_thread::get_id();
                                     }),
              1u);

    client().press(k, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Other modifiers than the binding's do not fire it.
    client().press(k, {XK_Control_L});
    client().press(k, {XK_Control_L, XK_Shift_L, XK_Alt_L});
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(runs, 1);

    ASSERT_FALSE(client().numLockOn());
    client().tap(XK_Num_Lock);
    ASSERT_TRUE(client().numLockOn());
    client().press(k, {XK_Control_L, XK_Shift_L});
    EXPECT_TRUE(spinUntil([&] { return runs == 2; }));
    client().tap(XK_Num_Lock);
    EXPECT_FALSE(client().numLockOn());
}

TEST_F(X11HotkeysTest, ACombinationAnotherClientHoldsIsRefused) {
    const unsigned j = client().keycode(XK_j);
    client().grab(j, ControlMask | Mod1Mask);
    ZanthGlobalHotkeyManager manager;
    EXPECT_EQ(manager.registerHotkey({j, ZanthHotkeyDescriptor::cmdOptionFlag}, [] {}), std::nullopt);
    // The same combination twice from this process is refused too.
    const unsigned h = client().keycode(XK_h);
    EXPECT_EQ(manager.registerHotkey({h, kCtrlShift}, [] {}), 2u);
    EXPECT_EQ(manager.registerHotkey({h, kCtrlShift}, [] {}), std::nullopt);
    // Keycodes X cannot have.
    EXPECT_EQ(manager.registerHotkey({3, kCtrlShift}, [] {}), std::nullopt);
    EXPECT_EQ(manager.registerHotkey({300, kCtrlShift}, [] {}), std::nullopt);

    client().ungrab(j, ControlMask | Mod1Mask);
    int runs = 0;
    const auto id = manager.registerHotkey({j, ZanthHotkeyDescriptor::cmdOptionFlag}, [&] { ++runs; });
    ASSERT_EQ(id, 6u);
    client().press(j, {XK_Control_L, XK_Alt_L});
    EXPECT_TRUE(spinUntil([&] { return runs == 1; }));
}

TEST_F(X11HotkeysTest, NothingFiresAfterUnregisterOrDestruction) {
    const unsigned k = client().keycode(XK_k);
    const unsigned m = client().keycode(XK_m);
    ZanthGlobalHotkeyManager marker;
    int markers = 0;
    ASSERT_TRUE(marker.registerHotkey({m, kCtrlShift}, [&] { ++markers; }));

    int runs = 0;
    {
        ZanthGlobalHotkeyManager manager;
        const auto id = manager.registerHotkey({k, kCtrlShift}, [&] { ++runs; });
        ASSERT_TRUE(id);
        manager.unregister(*id);
        client().press(k, {XK_Control_L, XK_Shift_L});
        client().press(m, {XK_Control_L, XK_Shift_L});
        ASSERT_TRUE(spinUntil([&] { return markers == 1; }));
        EXPECT_EQ(runs, 0);
        // Registered again, then the manager goes with the grab still held. The server takes the
        // manager's release and this client's grab from two connections, in either order.
        EXPECT_TRUE(spinUntil([&] { return client().canGrab(k, ControlMask | ShiftMask | Mod2Mask); }));
        ASSERT_TRUE(manager.registerHotkey({k, kCtrlShift}, [&] { ++runs; }));
        EXPECT_FALSE(client().canGrab(k, ControlMask | ShiftMask | Mod2Mask));
    }
    client().press(k, {XK_Control_L, XK_Shift_L});
    client().press(m, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(spinUntil([&] { return markers == 2; }));
    EXPECT_EQ(runs, 0);
    // The grabs went with it.
    EXPECT_TRUE(spinUntil([&] { return client().canGrab(k, ControlMask | ShiftMask | LockMask | Mod2Mask); }));
    EXPECT_TRUE(client().canGrab(k, ControlMask | ShiftMask));
}

// A window manager on the test's display, with no key bindings of its own; gone with the object.
class TestWindowManager {
public:
    TestWindowManager() {
        const std::filesystem::path config = fetchwell::test::makeTempDir("wm") / "rc.xml";
        std::ofstream(config) << "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard/><mouse/>"
                                 "</openbox_config>\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::setenv("DISPLAY", xserver().display.c_str(), 1);
            ::execlp("openbox", "openbox", "--sm-disable", "--config-file", config.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TestWindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TestWindowManager(const TestWindowManager&) = delete;
    TestWindowManager& operator=(const TestWindowManager&) = delete;

    // Whether the manager still runs (it ends at once when the program is missing).
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Another X client with one top-level window, and a look at any window's ICCCM state.
class OtherApplicationWindow {
public:
    // `unmapped`: a probe that only reads, which Hide Others passes over.
    enum class Start { shown, minimised, unmapped };
    // `over`: a window of another client this one's window is kept over (WM_TRANSIENT_FOR).
    explicit OtherApplicationWindow(Start start = Start::shown, Window over = 0)
        : display_(XOpenDisplay(xserver().display.c_str())) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 120, 0, 0, 0);
        if (over) XSetTransientForHint(display_, window_, over);
        if (start == Start::minimised) startMinimised();
        if (start != Start::unmapped) XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~OtherApplicationWindow() {
        if (display_) XCloseDisplay(display_);
    }
    OtherApplicationWindow(const OtherApplicationWindow&) = delete;
    OtherApplicationWindow& operator=(const OtherApplicationWindow&) = delete;

    Window id() const { return window_; }
    Display* display() const { return display_; }
    // What the user does through the window manager, asked by the client itself.
    void minimise() {
        XIconifyWindow(display_, window_, DefaultScreen(display_));
        XSync(display_, False);
    }
    void restore() {
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    // The program takes its window off the screen (ICCCM withdrawal) and puts it back minimised.
    void withdraw() {
        XWithdrawWindow(display_, window_, DefaultScreen(display_));
        XSync(display_, False);
    }
    void mapMinimised() {
        startMinimised();
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    void goToDesktop(long desktop) {
        const Window root = DefaultRootWindow(display_);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = root;
        event.xclient.message_type = XInternAtom(display_, "_NET_CURRENT_DESKTOP", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = desktop;
        XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }
    // Whether the window manager lists the window among its clients (_NET_CLIENT_LIST).
    bool listed(Window window) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom clients = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        bool found = false;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), clients, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* ids = reinterpret_cast<unsigned long*>(data);
            found = std::find(ids, ids + count, window) != ids + count;
        }
        if (data) XFree(data);
        return found;
    }
    // The window the window manager calls active (_NET_ACTIVE_WINDOW of the root); 0 for none.
    Window activeWindow() const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        Window value = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 32 && count > 0) {
            value = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        }
        if (data) XFree(data);
        return value;
    }
    // Writes the root's _NET_ACTIVE_WINDOW as the window manager would, without moving the focus.
    void setActiveWindow(Window window) {
        const unsigned long value = window;
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(display_, False);
    }
    // WM_STATE as the window manager set it: 1 normal, 3 iconic, 0 not managed.
    long state(Window window) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom wmState = XInternAtom(display_, "WM_STATE", False);
        long value = 0;
        if (XGetWindowProperty(display_, window, wmState, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count > 0) {
            value = reinterpret_cast<long*>(data)[0];
        }
        if (data) XFree(data);
        return value;
    }
    long state() const { return state(window_); }

private:
    void startMinimised() {
        XWMHints hints{};
        hints.flags = StateHint;
        hints.initial_state = IconicState;
        XSetWMHints(display_, window_, &hints);
    }

    Display* display_;
    Window window_ = 0;
};

::testing::AssertionResult X11HotkeysTest::managed(const TestWindowManager& manager,
                                                   const OtherApplicationWindow& probe,
                                                   std::initializer_list<Window> windows) {
    if (spinUntil(
            [&] { return std::all_of(windows.begin(), windows.end(), [&](Window w) { return probe.state(w) == 1; }); }))
        return ::testing::AssertionSuccess();
    if (!manager.running()) return ::testing::AssertionFailure() << "no window manager (openbox) to run the test with";
    return ::testing::AssertionFailure() << "the window manager did not manage our windows";
}

// Hide Others iconifies the other clients' windows through the window manager and Show All
// brings them back; our own window stays as it is throughout.
TEST_F(X11HotkeysTest, HideOthersAndShowAllReachOtherClientsOnly) {
    ASSERT_TRUE(zanth::ZanthOtherApplications::available());
    TestWindowManager manager;
    QWindow ours;
    ours.resize(160, 100);
    ours.show();
    OtherApplicationWindow first;
    OtherApplicationWindow second;
    ASSERT_TRUE(first.id() && second.id());
    if (!spinUntil([&] { return first.state() == 1 && second.state() == 1; })) {
        ASSERT_TRUE(manager.running()) << "no window manager (openbox) to run the test with";
        FAIL() << "the window manager did not manage the windows";
    }
    const Window ourId = static_cast<Window>(ours.winId());
    ASSERT_TRUE(spinUntil([&] { return first.state(ourId) == 1; }));
    // Another program's dialog over our window: hiding it would take ours along.
    OtherApplicationWindow dialog(OtherApplicationWindow::Start::shown, ourId);
    OtherApplicationWindow dialogOfTheDialog(OtherApplicationWindow::Start::shown, dialog.id());
    ASSERT_TRUE(spinUntil([&] { return dialog.state() == 1 && dialogOfTheDialog.state() == 1; }));

    zanth::ZanthOtherApplications::hideOthers();
    EXPECT_TRUE(spinUntil([&] { return first.state() == 3 && second.state() == 3; }));
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(first.state(ourId), 1);
    EXPECT_EQ(dialog.state(), 1);
    EXPECT_EQ(dialogOfTheDialog.state(), 1);
    EXPECT_NE(ours.visibility(), QWindow::Minimized);

    zanth::ZanthOtherApplications::showAll(&ours);
    EXPECT_TRUE(spinUntil([&] { return first.state() == 1 && second.state() == 1; }));
    EXPECT_EQ(first.state(ourId), 1);

    // Our own minimised window is neither hidden nor shown by them.
    ours.showMinimized();
    ASSERT_TRUE(spinUntil([&] { return first.state(ourId) == 3; }));
    zanth::ZanthOtherApplications::hideOthers();
    ASSERT_TRUE(spinUntil([&] { return first.state() == 3 && second.state() == 3; }));
    zanth::ZanthOtherApplications::showAll(&ours);
    EXPECT_TRUE(spinUntil([&] { return first.state() == 1 && second.state() == 1; }));
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(first.state(ourId), 3);
}

// Show All brings back what every Hide Others since the last Show All hid, also clients opened
// between two of them, and leaves the focus with us; a client closed meanwhile is passed over.
TEST_F(X11HotkeysTest, ShowAllBringsBackWhatEveryHideOthersHidAndKeepsTheFocus) {
    ASSERT_TRUE(zanth::ZanthOtherApplications::available());
    TestWindowManager manager;
    QWindow ours;
    ours.resize(160, 100);
    ours.show();
    OtherApplicationWindow probe(OtherApplicationWindow::Start::unmapped);
    ASSERT_TRUE(probe.id());
    const Window ourId = static_cast<Window>(ours.winId());
    ASSERT_TRUE(managed(manager, probe, {ourId}));

    enum class Step { open, hide, closeFirst };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The window manager names no window of ours as active when Show All is chosen, as after a
        // menu's popup closed and before the focus came back.
        bool managerNamesNone = false;
    };
    const Case cases[] = {
        {"one Hide Others", {Step::open, Step::open, Step::hide}},
        {"two, a client opened between", {Step::open, Step::hide, Step::open, Step::hide}},
        {"three, clients opened between",
         {Step::open, Step::hide, Step::open, Step::hide, Step::open, Step::open, Step::hide}},
        {"a hidden client closed meanwhile",
         {Step::open, Step::open, Step::hide, Step::closeFirst, Step::open, Step::hide}},
        {"two, the window manager naming none of ours", {Step::open, Step::hide, Step::open, Step::hide}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<OtherApplicationWindow>> clients;
        ours.requestActivate();
        ASSERT_TRUE(spinUntil([&] { return ours.isActive(); }));
        for (const Step step : c.steps) {
            switch (step) {
                case Step::open:
                    clients.push_back(std::make_unique<OtherApplicationWindow>());
                    ASSERT_TRUE(
                        spinUntil([&] { return clients.back()->state() == 1 && probe.listed(clients.back()->id()); }));
                    break;
                case Step::hide:
                    zanth::ZanthOtherApplications::hideOthers();
                    ASSERT_TRUE(spinUntil([&] {
                        return std::all_of(clients.begin(), clients.end(),
                                           [](const auto& w) { return w->state() == 3; });
                    }));
                    break;
                case Step::closeFirst: clients.erase(clients.begin()); break;
            }
        }
        ours.requestActivate();
        ASSERT_TRUE(spinUntil([&] { return ours.isActive(); }));
        if (c.managerNamesNone) probe.setActiveWindow(0);

        zanth::ZanthOtherApplications::showAll(&ours);
        // The manager handles the maps before the request for the focus that follows them.
        EXPECT_TRUE(spinUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& w) { return w->state() == 1; });
        }));
        EXPECT_TRUE(spinUntil([&] { return probe.activeWindow() == ourId && ours.isActive(); }));
        spinFor(std::chrono::milliseconds(200));
        EXPECT_EQ(probe.activeWindow(), ourId);
        EXPECT_TRUE(ours.isActive());
        EXPECT_EQ(probe.state(ourId), 1);
    }
}

// The window Show All was chosen in gets the focus, also below another window of ours; a minimised
// one stays minimised.
TEST_F(X11HotkeysTest, ShowAllGivesTheFocusToTheWindowItWasChosenIn) {
    TestWindowManager manager;
    OtherApplicationWindow probe(OtherApplicationWindow::Start::unmapped);
    ASSERT_TRUE(probe.id());
    for (const bool chosenInMinimised : {false, true}) {
        SCOPED_TRACE(chosenInMinimised ? "chosen in a window minimised since" : "chosen in the lower window");
        QWindow lower;
        lower.resize(160, 100);
        lower.show();
        QWindow upper;
        upper.resize(160, 100);
        upper.show();
        const Window lowerId = static_cast<Window>(lower.winId());
        const Window upperId = static_cast<Window>(upper.winId());
        ASSERT_TRUE(managed(manager, probe, {lowerId, upperId}));
        lower.requestActivate();
        ASSERT_TRUE(spinUntil([&] { return lower.isActive(); }));
        upper.requestActivate();
        ASSERT_TRUE(spinUntil([&] { return upper.isActive(); }));
        OtherApplicationWindow hidden;
        ASSERT_TRUE(spinUntil([&] { return hidden.state() == 1 && probe.listed(hidden.id()); }));
        zanth::ZanthOtherApplications::hideOthers();
        ASSERT_TRUE(spinUntil([&] { return hidden.state() == 3; }));
        if (chosenInMinimised) {
            lower.showMinimized();
            ASSERT_TRUE(spinUntil([&] { return probe.state(lowerId) == 3; }));
        }
        probe.setActiveWindow(0);

        zanth::ZanthOtherApplications::showAll(&lower);
        EXPECT_TRUE(spinUntil([&] { return hidden.state() == 1; }));
        if (chosenInMinimised) {
            spinFor(std::chrono::milliseconds(200));
            EXPECT_EQ(probe.state(lowerId), 3);
            EXPECT_NE(probe.activeWindow(), lowerId);
        } else {
            EXPECT_TRUE(spinUntil([&] { return probe.activeWindow() == lowerId && lower.isActive(); }));
            spinFor(std::chrono::milliseconds(200));
            EXPECT_EQ(probe.activeWindow(), lowerId);
        }
    }
}

// Counts the property changes Qt has handled, by property: a change another client makes after
// some events reaches Qt after them.
class PropertyChangesSeen : public QAbstractNativeEventFilter {
public:
    PropertyChangesSeen() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~PropertyChangesSeen() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    PropertyChangesSeen(const PropertyChangesSeen&) = delete;
    PropertyChangesSeen& operator=(const PropertyChangesSeen&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            ++seen[reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom];
        return false;
    }
    std::map<std::uint32_t, int> seen;
};

// What the user did with a hidden window between the two commands is theirs: brought back and
// minimised again, or closed, with a new window taking its id, it stays minimised. One Show All
// could not bring back (it lies on another desktop) comes back with the next one.
TEST_F(X11HotkeysTest, ShowAllLeavesAloneWhatTheUserTookOver) {
    TestWindowManager manager;
    QWindow ours;
    ours.resize(160, 100);
    ours.show();
    OtherApplicationWindow probe(OtherApplicationWindow::Start::unmapped);
    ASSERT_TRUE(probe.id());
    const Window ourId = static_cast<Window>(ours.winId());
    ASSERT_TRUE(managed(manager, probe, {ourId}));
    // Waits until Qt has handled what the server told it of the other clients so far, as it has
    // long before a user chooses the next command.
    PropertyChangesSeen changes;
    const Atom mark = XInternAtom(probe.display(), "FETCHWELL_TEST_MARK", False);
    auto letQtCatchUp = [&] {
        const int before = changes.seen[static_cast<std::uint32_t>(mark)];
        const long value = 1;
        XChangeProperty(probe.display(), ourId, mark, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(probe.display(), False);
        return spinUntil([&] { return changes.seen[static_cast<std::uint32_t>(mark)] > before; });
    };
    enum class Meanwhile {
        broughtBackAndMinimised,
        withdrawnAndMappedMinimised,
        showAllOnAnotherDesktop,
        closedAndItsIdReused
    };
    // The row that may be skipped comes last.
    for (const Meanwhile meanwhile : {Meanwhile::broughtBackAndMinimised, Meanwhile::withdrawnAndMappedMinimised,
                                      Meanwhile::showAllOnAnotherDesktop, Meanwhile::closedAndItsIdReused}) {
        const char* const names[] = {"brought back and minimised again", "withdrawn and mapped again minimised",
                                     "Show All on another desktop first", "closed, its id reused"};
        SCOPED_TRACE(names[static_cast<int>(meanwhile)]);
        auto window = std::make_unique<OtherApplicationWindow>();
        ASSERT_TRUE(spinUntil([&] { return window->state() == 1 && probe.listed(window->id()); }));
        // Hidden after the window and brought back by Show All: once it is back, the window manager
        // has handled whatever Show All asked of the window before it.
        OtherApplicationWindow control;
        ASSERT_TRUE(spinUntil([&] { return control.state() == 1 && probe.listed(control.id()); }));
        zanth::ZanthOtherApplications::hideOthers();
        ASSERT_TRUE(spinUntil([&] { return window->state() == 3 && control.state() == 3; }));
        switch (meanwhile) {
            case Meanwhile::broughtBackAndMinimised:
                window->restore();
                ASSERT_TRUE(spinUntil([&] { return window->state() == 1; }));
                window->minimise();
                ASSERT_TRUE(spinUntil([&] { return window->state() == 3; }));
                break;
            case Meanwhile::withdrawnAndMappedMinimised:
                window->withdraw();
                ASSERT_TRUE(spinUntil([&] { return !probe.listed(window->id()); }));
                window->mapMinimised();
                ASSERT_TRUE(spinUntil([&] { return window->state() == 3 && probe.listed(window->id()); }));
                break;
            case Meanwhile::closedAndItsIdReused: {
                const Window id = window->id();
                window.reset();
                ASSERT_TRUE(spinUntil([&] { return !probe.listed(id); }));
                window = std::make_unique<OtherApplicationWindow>(OtherApplicationWindow::Start::minimised);
                ASSERT_TRUE(spinUntil([&] { return window->state() == 3 && probe.listed(window->id()); }));
                // X hands a closed client's ids to the next client; without that the row shows nothing.
                if (window->id() != id) GTEST_SKIP() << "the server gave the new window another id";
                break;
            }
            case Meanwhile::showAllOnAnotherDesktop:
                probe.goToDesktop(1);
                ASSERT_TRUE(spinUntil([&] { return probe.state(ourId) == 3; }));
                ASSERT_TRUE(letQtCatchUp());
                zanth::ZanthOtherApplications::showAll(&ours);
                spinFor(std::chrono::milliseconds(200));
                ASSERT_EQ(window->state(), 3);
                probe.goToDesktop(0);
                ASSERT_TRUE(spinUntil([&] { return probe.state(ourId) == 1; }));
                ASSERT_TRUE(letQtCatchUp());
                zanth::ZanthOtherApplications::showAll(&ours);
                EXPECT_TRUE(spinUntil([&] { return window->state() == 1; }));
                continue;
        }
        ASSERT_TRUE(letQtCatchUp());
        zanth::ZanthOtherApplications::showAll(&ours);
        ASSERT_TRUE(spinUntil([&] { return control.state() == 1; }));
        EXPECT_EQ(window->state(), 3);
    }
}

// A window kept on every desktop stays in view when the user moves to another desktop, also when
// it was hidden and shown again; a window not kept there stays behind.
TEST_F(X11HotkeysTest, AWindowKeptOnEveryDesktopFollowsTheUser) {
    TestWindowManager manager;
    OtherApplicationWindow probe(OtherApplicationWindow::Start::unmapped);
    ASSERT_TRUE(probe.id());
    Display* d = probe.display();
    auto goToDesktop = [&](long desktop) { probe.goToDesktop(desktop); };
    auto viewable = [&](Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
    };

    struct Case {
        const char* name;
        bool everyDesktop;
        bool shownAgain;  // hidden and shown again before the move
        bool inView;      // after the move to the second desktop
    };
    const Case cases[] = {
        {"kept on every desktop", true, false, true},
        {"kept, hidden and shown again", true, true, true},
        {"a plain window", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        goToDesktop(0);
        QWindow panel;
        panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        panel.resize(120, 80);
        auto show = [&] {
            if (c.everyDesktop) zanth::zanthShowOnEveryDesktop(&panel);
            panel.show();
            if (c.everyDesktop) zanth::zanthShowOnEveryDesktop(&panel);
        };
        show();
        const Window id = static_cast<Window>(panel.winId());
        if (!spinUntil([&] { return probe.state(id) == 1 && viewable(id); })) {
            ASSERT_TRUE(manager.running()) << "no window manager (openbox) to run the test with";
            FAIL() << "the window manager did not manage the window";
        }
        if (c.shownAgain) {
            panel.hide();
            ASSERT_TRUE(spinUntil([&] { return !viewable(id); }));
            show();
            ASSERT_TRUE(spinUntil([&] { return probe.state(id) == 1 && viewable(id); }));
        }
        // A plain window beside it shows when the move has happened.
        QWindow plain;
        plain.resize(100, 60);
        plain.show();
        const Window plainId = static_cast<Window>(plain.winId());
        ASSERT_TRUE(spinUntil([&] { return probe.state(plainId) == 1 && viewable(plainId); }));
        goToDesktop(1);
        ASSERT_TRUE(spinUntil([&] { return !viewable(plainId); }));
        EXPECT_EQ(viewable(id), c.inView);
    }
    goToDesktop(0);
}

// Runs only in the child process OffscreenIsUnavailable starts.
TEST(X11HotkeysChild, OffscreenReportsUnavailable) {
    if (!std::getenv("ZANTH_HOTKEY_OFFSCREEN_CHILD")) GTEST_SKIP() << "runs in its own offscreen process";
    ASSERT_TRUE(application(false));
    ZanthGlobalHotkeyManager manager;
    EXPECT_EQ(manager.backend(), ZanthGlobalHotkeyManager::Backend::unavailable);
    EXPECT_EQ(manager.registerHotkey({45, kCtrlShift}, [] {}), std::nullopt);
    // No other client's windows to reach either: Hide Others and Show All are left out.
    EXPECT_FALSE(zanth::ZanthOtherApplications::available());
}

TEST(X11Hotkeys, OffscreenIsUnavailable) {
    // One platform per process: the offscreen case runs in a child of its own.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = "ZANTH_HOTKEY_OFFSCREEN_CHILD=1 '" + self.string() +
                                "' --gtest_filter=X11HotkeysChild.OffscreenReportsUnavailable 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
