/*
 * Runs the hotkey manager's portal backend over a real D-Bus connection to a fake portal on a
 * private bus daemon. The fake answers session and bind calls on its own thread and records them
 * under a mutex, while the test thread reads copies and asks for Activated signals. A signal
 * passes from the portal over the bus to the backend, which queues the action on the main queue,
 * so it runs once the test pumps. To show that a signal was ignored, tests send a valid press
 * after it and wait for that one. The portal has to be on the bus before a manager is made, since
 * the manager picks its backend at construction.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/MainQueue.h"
#include "kit/system/ZanthGlobalHotkeyManager.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {

// A stand-in for the desktop portal's GlobalShortcuts interface on a bus: it owns
// org.freedesktop.portal.Desktop, makes sessions, answers binds (or declines them) and emits
// Activated when a test asks.
class FakeShortcutsPortal {
public:
    struct Session {
        // The session's object path, which is also its key in sessions_.
        std::string handle;
        std::vector<std::string> shortcutIDs;  // as bound
        std::vector<std::string> triggers;     // their preferred triggers
        // Set by Close. The session stays in the map, so a test can still find it afterwards.
        bool closed = false;
    };

    explicit FakeShortcutsPortal(const std::string& busAddress);
    // The service's callback captures `this`, so a copy would leave it pointing at the wrong
    // object.
    FakeShortcutsPortal(const FakeShortcutsPortal&) = delete;
    FakeShortcutsPortal& operator=(const FakeShortcutsPortal&) = delete;

    bool running() const { return service_.running(); }
    void setDeclineBinds(bool decline);
    void setFailCreate(bool fail);
    std::vector<Session> sessions();
    // The session that bound `shortcutID`, once it exists.
    std::optional<Session> sessionBinding(const std::string& shortcutID);
    void emitActivated(const std::string& sessionHandle, const std::string& shortcutID);

private:
    // Follows the sd-bus convention: positive means handled, 0 means not handled here, negative is
    // an error.
    int handle(sd_bus_message* m);

    // Both flags and the map are guarded by service_'s mutex, because tests set or read them while
    // the portal's thread is in handle().
    bool declineBinds_ = false;
    bool failCreate_ = false;
    std::map<std::string, Session> sessions_;
    StandInBusService service_;  // last: its thread stops before the rest goes
};

// Emits Activated as if it were the portal, from a connection that is not the portal's.
void emitForeignActivated(const std::string& busAddress, const std::string& sessionHandle,
                          const std::string& shortcutID);

}  // namespace fetchwell::test

namespace fetchwell::test {

namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// Opens a client connection, or returns null on failure with the half-made bus released. The
// caller owns the result. Marking it as a bus client makes sd-bus register with the daemon, which
// assigns the unique name that signals are sent under.
sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Turns a unique bus name into the form used in portal object paths, where dots are not allowed:
// ":1.42" becomes "1_42". A null sender gives an empty string.
std::string senderPart(const char* sender) {
    std::string part = sender && sender[0] == ':' ? sender + 1 : (sender ? sender : "");
    for (char& c : part) {
        if (c == '.') c = '_';
    }
    return part;
}

// The string values of an a{sv} the message stands at.
std::map<std::string, std::string> readOptions(sd_bus_message* m) {
    std::map<std::string, std::string> out;
    // Anything but an array of string-to-variant entries at this point gives an empty map.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return out;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const char* contents = nullptr;
        char type = 0;
        // Looks at the type inside the variant before reading, because sd-bus needs the right
        // signature to open it.
        sd_bus_message_peek_type(m, &type, &contents);
        if (contents && std::string_view(contents) == "s") {
            const char* value = nullptr;
            sd_bus_message_read(m, "v", "s", &value);
            if (key && value) out[key] = value;
        } else {
            // The value has to be stepped over even when it is not wanted, since an entry can only
            // be left once all of it was consumed.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
}

}  // namespace

// The callback may run as soon as the service starts. service_ is the last member, so the flags
// and the map exist by then.
FakeShortcutsPortal::FakeShortcutsPortal(const std::string& busAddress)
    : service_(busAddress, "org.freedesktop.portal.Desktop", kPortalPath, true,
               [this](sd_bus_message* m) { return handle(m); }) {}

void FakeShortcutsPortal::setDeclineBinds(bool decline) {
    std::lock_guard lock(service_.mutex());
    declineBinds_ = decline;
}

void FakeShortcutsPortal::setFailCreate(bool fail) {
    std::lock_guard lock(service_.mutex());
    failCreate_ = fail;
}

std::vector<FakeShortcutsPortal::Session> FakeShortcutsPortal::sessions() {
    std::lock_guard lock(service_.mutex());
    std::vector<Session> out;
    // Copies each session, so callers can look at them without holding the mutex.
    for (const auto& [handle, session] : sessions_) out.push_back(session);
    return out;
}

std::optional<FakeShortcutsPortal::Session> FakeShortcutsPortal::sessionBinding(const std::string& shortcutID) {
    // Searches a snapshot. sessions() takes the mutex itself, so it is not taken here. With
    // several matches, the one whose handle sorts first wins.
    for (const auto& session : sessions()) {
        for (const auto& id : session.shortcutIDs) {
            if (id == shortcutID) return session;
        }
    }
    return std::nullopt;
}

void FakeShortcutsPortal::emitActivated(const std::string& sessionHandle, const std::string& shortcutID) {
    std::lock_guard lock(service_.mutex());
    // The arguments follow "osta{sv}": session path, shortcut id, a timestamp of 1 and an empty
    // options map, whose entry count is the final 0. The timestamp is spelled as 64 bits because a
    // variadic call would otherwise pass a plain int.
    sd_bus_emit_signal(service_.bus(), kPortalPath, kShortcuts, "Activated", "osta{sv}", sessionHandle.c_str(),
                       shortcutID.c_str(), std::uint64_t{1}, 0);
    // The signal was queued from the test's thread, so the portal's thread is woken to get it out.
    service_.wake();
}

// Runs on the portal's thread with its mutex held.
int FakeShortcutsPortal::handle(sd_bus_message* m) {
    const std::string_view path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    const std::string sender = senderPart(sd_bus_message_get_sender(m));
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
        const char* interface = nullptr;
        const char* property = nullptr;
        sd_bus_message_read(m, "ss", &interface, &property);
        if (std::string_view(interface ? interface : "") == kShortcuts &&
            std::string_view(property ? property : "") == "version") {
            // Only the version property is answered, as a variant holding an unsigned 1.
            return sd_bus_reply_method_return(m, "v", "u", 1u);
        }
        return 0;
    }
    if (sd_bus_message_is_method_call(m, kShortcuts, "CreateSession")) {
        // Fails the call itself, unlike a declined bind, where the call succeeds and the refusal
        // arrives later in a signal.
        if (failCreate_)
            return sd_bus_reply_method_errorf(m, "org.freedesktop.portal.Error.Failed", "no sessions today");
        auto options = readOptions(m);
        // The path comes from the caller's name and its chosen token, so a caller can work it out
        // and listen before it calls. Sender ":1.5" with token "t" gives
        // /org/freedesktop/portal/desktop/request/1_5/t.
        const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + options["handle_token"];
        const std::string handle =
            std::string(kPortalPath) + "/session/" + sender + "/" + options["session_handle_token"];
        sessions_[handle].handle = handle;
        // The reply carries only the request's path. The outcome follows as a Response signal on
        // that path, where code 0 means success and the options hold the new session's handle.
        sd_bus_reply_method_return(m, "o", request.c_str());
        sd_bus_emit_signal(service_.bus(), request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u,
                           1, "session_handle", "o", handle.c_str());
        return 1;
    }
    if (sd_bus_message_is_method_call(m, kShortcuts, "BindShortcuts")) {
        const char* handle = nullptr;
        // A message is read front to back, so the arguments are taken in their order: session,
        // shortcuts, parent window, options.
        sd_bus_message_read(m, "o", &handle);
        std::vector<std::pair<std::string, std::string>> shortcuts;
        sd_bus_message_enter_container(m, 'a', "(sa{sv})");
        while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
            const char* id = nullptr;
            sd_bus_message_read(m, "s", &id);
            auto properties = readOptions(m);
            // A shortcut without a preferred trigger is kept with an empty one.
            shortcuts.emplace_back(id ? id : "", properties["preferred_trigger"]);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        const char* parent = nullptr;
        // Not used, but it must be read to reach the options behind it.
        sd_bus_message_read(m, "s", &parent);
        auto options = readOptions(m);
        const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + options["handle_token"];
        // Recorded even when the bind will be declined, so a test can still find the session
        // through its shortcut id.
        auto& session = sessions_[handle ? handle : ""];
        for (const auto& [id, trigger] : shortcuts) {
            session.shortcutIDs.push_back(id);
            session.triggers.push_back(trigger);
        }
        sd_bus_reply_method_return(m, "o", request.c_str());
        // Built piece by piece because the number of shortcuts varies, which a single format
        // string cannot express.
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(service_.bus(), &signal, request.c_str(), "org.freedesktop.portal.Request",
                                  "Response");
        // Any code other than 0 tells the caller that its request was not granted.
        sd_bus_message_append(signal, "u", declineBinds_ ? 1u : 0u);
        sd_bus_message_open_container(signal, 'a', "{sv}");
        // A declined answer keeps the options map but leaves it empty.
        if (!declineBinds_) {
            sd_bus_message_open_container(signal, 'e', "sv");
            sd_bus_message_append(signal, "s", "shortcuts");
            sd_bus_message_open_container(signal, 'v', "a(sa{sv})");
            sd_bus_message_open_container(signal, 'a', "(sa{sv})");
            for (const auto& [id, trigger] : shortcuts) {
                sd_bus_message_open_container(signal, 'r', "sa{sv}");
                sd_bus_message_append(signal, "s", id.c_str());
                // Hands the preferred trigger straight back as the one in effect.
                sd_bus_message_append(signal, "a{sv}", 1, "trigger_description", "s", trigger.c_str());
                sd_bus_message_close_container(signal);
            }
            // Containers close from the inside out: first the array of shortcuts, then the
            // variant, then the map entry. The options map itself is closed below, in both cases.
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
        }
        sd_bus_message_close_container(signal);
        sd_bus_send(service_.bus(), signal, nullptr);
        // Sending takes its own reference, so this one is dropped here.
        sd_bus_message_unref(signal);
        return 1;
    }
    if (sd_bus_message_is_method_call(m, "org.freedesktop.portal.Session", "Close")) {
        // Close is called on the session's own object, so the message path is the key. An unknown
        // session is answered as well.
        auto it = sessions_.find(std::string(path));
        if (it != sessions_.end()) it->second.closed = true;
        // A caller that asked for no reply gets none, but the message still counts as handled.
        if (!sd_bus_message_get_expect_reply(m)) return 1;
        return sd_bus_reply_method_return(m, "");
    }
    return 0;
}

void emitForeignActivated(const std::string& busAddress, const std::string& sessionHandle,
                          const std::string& shortcutID) {
    // A connection of its own has another unique name, so the signal matches the portal's in path,
    // interface and content and differs in its sender.
    sd_bus* bus = connect(busAddress);
    if (!bus) return;
    sd_bus_emit_signal(bus, kPortalPath, kShortcuts, "Activated", "osta{sv}", sessionHandle.c_str(), shortcutID.c_str(),
                       std::uint64_t{1}, 0);
    // Flushing pushes the queued signal out before the connection closes; closing at once could
    // lose it.
    sd_bus_flush_close_unref(bus);
}

}  // namespace fetchwell::test

namespace {

using fetchwell::test::FakeShortcutsPortal;
using fetchwell::test::PrivateDBusDaemon;
using fetchwell::test::ScopedEnv;
using fetchwell::test::waitUntil;
using zanth::ZanthGlobalHotkeyManager;
using zanth::ZanthHotkeyDescriptor;

// The shortcut id the backend gives the portal: hotkey 1 is "zanth_hotkey_1".
std::string shortcut(std::uint32_t id) { return "zanth_hotkey_" + std::to_string(id); }

class PortalHotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon could not start";
        zanth::MainQueue::install(queue);
    }
    void TearDown() override { zanth::MainQueue::install(std::make_shared<zanth::ManualMainQueue>()); }

    // Pumps the main queue until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        // Signals reach the queue at an unknown time, so one pump would not do. Pumping inside the
        // wait also runs the actions on the test's thread, so their counters need no lock.
        return waitUntil([&] {
            queue->pump();
            return done();
        });
    }

    // The session bound for `id` once its bind was answered.
    FakeShortcutsPortal::Session awaitBound(FakeShortcutsPortal& portal, std::uint32_t id) {
        std::optional<FakeShortcutsPortal::Session> session;
        // handle() holds the mutex for a whole bind, so a session that shows its shortcut has had
        // its answer issued too.
        EXPECT_TRUE(waitUntil([&] { return (session = portal.sessionBinding(shortcut(id))).has_value(); }));
        // After a timeout the expectation above has failed, and an empty session lets the test go
        // on without dereferencing nothing.
        return session.value_or(FakeShortcutsPortal::Session{});
    }

    // A bus that activates nothing: only the fake portal a test starts is on it.
    PrivateDBusDaemon daemon{PrivateDBusDaemon::writeBareSessionConfig(fetchwell::test::makeTempDir("dbus"))};
    // Declared after the daemon, whose address it needs, and so undone before the daemon goes.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", daemon.address()};
    std::shared_ptr<zanth::ManualMainQueue> queue = std::make_shared<zanth::ManualMainQueue>();
};

TEST_F(PortalHotkeysTest, OursFireOnTheMainQueueOthersAreIgnored) {
    FakeShortcutsPortal portal(daemon.address());
    ASSERT_TRUE(portal.running());
    ZanthGlobalHotkeyManager manager;
    ASSERT_EQ(manager.backend(), ZanthGlobalHotkeyManager::Backend::portal);
    int first = 0;
    int second = 0;
    std::thread::id ranOn;
    const auto a = manager.registerHotkey({38, ZanthHotkeyDescriptor::cmdShiftFlag}, [&] {
        ++first;
        ranOn = std::this_thread::get_id();
    });
    const auto b = manager.registerHotkey({67, ZanthHotkeyDescriptor::cmdOptionFlag}, [&] { ++second; });
    ASSERT_EQ(a, 1u);
    ASSERT_EQ(b, 2u);
    const auto sessionA = awaitBound(portal, *a);
    const auto sessionB = awaitBound(portal, *b);
    EXPECT_NE(sessionA.handle, sessionB.handle);  // one session per binding
    EXPECT_EQ(sessionA.triggers, (std::vector<std::string>{"CTRL+SHIFT+a"}));
    EXPECT_EQ(sessionB.triggers, (std::vector<std::string>{"CTRL+ALT+F1"}));

    portal.emitActivated(sessionA.handle, shortcut(*a));
    ASSERT_TRUE(pumpUntil([&] { return first == 1; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Someone else's shortcut, ours under another session, and ours sent by an impostor.
    portal.emitActivated(sessionA.handle, "someone_else");
    // Both the session and the id exist here, but they do not belong together.
    portal.emitActivated(sessionB.handle, shortcut(*a));
    portal.emitActivated("/org/freedesktop/portal/desktop/session/1_1/other", shortcut(*a));
    fetchwell::test::emitForeignActivated(daemon.address(), sessionA.handle, shortcut(*a));
    // A press of b after them all: once it has run, the others were seen and dropped.
    portal.emitActivated(sessionB.handle, shortcut(*b));
    ASSERT_TRUE(pumpUntil([&] { return second == 1; }));
    EXPECT_EQ(first, 1);
}

TEST_F(PortalHotkeysTest, UnregisterAndDestructionCloseTheSessions) {
    FakeShortcutsPortal portal(daemon.address());
    auto manager = std::make_unique<ZanthGlobalHotkeyManager>();
    int gone = 0;
    int marker = 0;
    const auto a = manager->registerHotkey({38, 256}, [&] { ++gone; });
    const auto b = manager->registerHotkey({39, 256}, [&] { ++marker; });
    const auto sessionA = awaitBound(portal, *a);
    const auto sessionB = awaitBound(portal, *b);

    manager->unregister(*a);
    // The Close call travels over the bus, so its effect has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return portal.sessionBinding(shortcut(*a))->closed; }));
    portal.emitActivated(sessionA.handle, shortcut(*a));
    // Both signals leave on the portal's connection and arrive in order. Once b's action has run,
    // a's press has been seen as well.
    portal.emitActivated(sessionB.handle, shortcut(*b));
    ASSERT_TRUE(pumpUntil([&] { return marker == 1; }));
    EXPECT_EQ(gone, 0);

    // A press on its way when the manager goes runs nothing.
    portal.emitActivated(sessionB.handle, shortcut(*b));
    manager.reset();
    EXPECT_TRUE(waitUntil([&] { return portal.sessionBinding(shortcut(*b))->closed; }));
    // Runs whatever a press may have queued before the manager went. The count must stay at 1 from
    // the earlier press.
    queue->pump();
    EXPECT_EQ(marker, 1);
}

TEST_F(PortalHotkeysTest, ADeclinedBindNeverFires) {
    FakeShortcutsPortal portal(daemon.address());
    ZanthGlobalHotkeyManager manager;
    portal.setDeclineBinds(true);
    int declined = 0;
    int marker = 0;
    const auto a = manager.registerHotkey({38, 256}, [&] { ++declined; });
    // An id is returned although the portal declines, because the refusal comes only after
    // registration has answered.
    ASSERT_TRUE(a);
    const auto sessionA = awaitBound(portal, *a);
    // The backend gives up the session the portal would not bind in.
    EXPECT_TRUE(waitUntil([&] { return portal.sessionBinding(shortcut(*a))->closed; }));
    portal.setDeclineBinds(false);
    const auto b = manager.registerHotkey({39, 256}, [&] { ++marker; });
    const auto sessionB = awaitBound(portal, *b);
    portal.emitActivated(sessionA.handle, shortcut(*a));
    portal.emitActivated(sessionB.handle, shortcut(*b));
    ASSERT_TRUE(pumpUntil([&] { return marker == 1; }));
    EXPECT_EQ(declined, 0);
    manager.unregister(*a);  // still known to the manager; letting it go is harmless
}

TEST_F(PortalHotkeysTest, PortalErrorsAnswerNoneAndNoPortalMeansUnavailable) {
    {
        // The inner scope ends the fake portal, so its name is off the bus before the second
        // manager looks for it.
        FakeShortcutsPortal portal(daemon.address());
        portal.setFailCreate(true);
        ZanthGlobalHotkeyManager manager;
        ASSERT_EQ(manager.backend(), ZanthGlobalHotkeyManager::Backend::portal);
        EXPECT_EQ(manager.registerHotkey({38, 256}, [] {}), std::nullopt);
        portal.setFailCreate(false);
        // The failed attempt used up id 1, just as a refusal by any other backend does.
        EXPECT_EQ(manager.registerHotkey({38, 256}, [] {}), 2u);
    }
    // The bus is there but nobody serves the portal (and nothing can be activated).
    ZanthGlobalHotkeyManager manager;
    EXPECT_EQ(manager.backend(), ZanthGlobalHotkeyManager::Backend::unavailable);
    EXPECT_EQ(manager.registerHotkey({38, 256}, [] {}), std::nullopt);
}

}  // namespace
