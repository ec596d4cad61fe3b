/*
 * Provides global hotkeys through passive key grabs on the X11 root window. Installing registers a
 * factory, which builds a backend on Qt's own connection or returns null when there is no X11 to
 * use. Binding grabs a combination on the server and records it by id; key presses then arrive
 * through Qt's native event filter, are looked up in the same map and are reported by id to the
 * press handler. A combination enters the map only after the server accepted all its lock
 * variants.
 */
#include "kit-ui/system/ZanthX11Hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "kit/system/ZanthGlobalHotkeyManager.h"

namespace zanth {

namespace {

// NumLock sits on Mod2 in the keyboard maps X servers use; CapsLock is Lock.
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
// With Control (4) as the wanted modifier, these give the grabs 4, 6, 20 and 22. Grabbing and
// ungrabbing both walk this list, so the two stay matched.
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, kNumLock, XCB_MOD_MASK_LOCK | kNumLock};
// Has to contain each bit x11Modifiers() can set; a binding that used a bit outside this mask
// would be grabbed but never matched.
constexpr std::uint16_t kMatchedModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Command maps to Control and option to Mod1; other bits of the input are dropped.
std::uint16_t x11Modifiers(std::uint32_t carbon) {
    std::uint16_t mask = 0;
    if (carbon & ZanthHotkeyDescriptor::commandFlag) mask |= XCB_MOD_MASK_CONTROL;
    if (carbon & ZanthHotkeyDescriptor::optionFlag) mask |= XCB_MOD_MASK_1;
    if (carbon & ZanthHotkeyDescriptor::shiftFlag) mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

// Registers itself as an event filter for its whole lifetime, so presses can reach it from
// construction until destruction.
class X11HotkeyBackend final : public ZanthHotkeyBackend, public QAbstractNativeEventFilter {
public:
    X11HotkeyBackend(xcb_connection_t* connection, xcb_window_t root, PressHandler onPress)
        : connection_(connection), root_(root), onPress_(std::move(onPress)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11HotkeyBackend() override {
        // The application object may already be gone when this runs, and then there is no filter
        // list to leave.
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        for (const auto& [id, grab] : grabs_) ungrab(grab);
        xcb_flush(connection_);
    }

    bool bind(std::uint32_t id, const ZanthHotkeyDescriptor& descriptor) override {
        // X11 key codes run from 8 to 255; the check also keeps the cast to the 8-bit key code
        // type lossless.
        if (descriptor.keyCode < 8 || descriptor.keyCode > 255) return false;
        const Grab grab{static_cast<xcb_keycode_t>(descriptor.keyCode), x11Modifiers(descriptor.carbonModifiers)};
        // The server would let this client grab the same combination twice; the desktop would not.
        for (const auto& [other, held] : grabs_) {
            if (held.keyCode == grab.keyCode && held.modifiers == grab.modifiers) return false;
        }
        // With NumLock or CapsLock on, the server sees other modifiers: grab those variants too.
        std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
        // All four grabs are sent before the first answer is awaited, which saves a separate round
        // trip for each.
        for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
            // Async modes keep keyboard and pointer events flowing during a grab; a synchronous
            // one would freeze them until released.
            cookies[i] = xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | kLockVariants[i], grab.keyCode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        bool refused = false;
        for (auto cookie : cookies) {
            // Another client holding the combination answers BadAccess.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                refused = true;
                std::free(error);
            }
        }
        // One refused variant fails the whole binding, as the key would otherwise work only in
        // some lock states. A broken connection may give no error reply, hence the second test.
        // Ungrabbing a variant that was not obtained has no effect.
        if (refused || xcb_connection_has_error(connection_)) {
            ungrab(grab);
            xcb_flush(connection_);
            return false;
        }
        grabs_[id] = grab;
        return true;
    }

    void unbind(std::uint32_t id) override {
        auto it = grabs_.find(id);
        if (it == grabs_.end()) return;
        ungrab(it->second);
        grabs_.erase(it);
        xcb_flush(connection_);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !message) return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks events another client sent, so 0x82 and 0x02 both count as a key
        // press.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (press->event != root_) return false;
        // Removes lock and mouse button bits: Control with NumLock arrives as 20, and 20 & 13
        // leaves 4, the value stored in the grab.
        const std::uint16_t modifiers = press->state & kMatchedModifiers;
        for (const auto& [id, grab] : grabs_) {
            if (grab.keyCode == press->detail && grab.modifiers == modifiers) {
                // The loop ends right after the handler, so it never steps on through a map the
                // handler may have changed. Returning true keeps Qt from processing the press
                // further.
                onPress_(id);
                return true;
            }
        }
        return false;
    }

private:
    // Holds the modifiers without lock bits, the form in which presses are compared.
    struct Grab {
        xcb_keycode_t keyCode = 0;
        std::uint16_t modifiers = 0;
    };

    // Only queues the requests; the callers flush.
    void ungrab(const Grab& grab) {
        for (auto variant : kLockVariants) {
            xcb_ungrab_key(connection_, grab.keyCode, root_, static_cast<std::uint16_t>(grab.modifiers | variant));
        }
    }

    // Borrowed from Qt and never closed here.
    xcb_connection_t* connection_;
    xcb_window_t root_;
    PressHandler onPress_;
    std::map<std::uint32_t, Grab> grabs_;
};

}  // namespace

// The lambda captures nothing and looks up the application each time it runs, so the platform is
// judged when a backend is wanted, not at installation.
void installX11GlobalHotkeys() {
    ZanthGlobalHotkeyManager::setX11BackendFactory(
        [](ZanthHotkeyBackend::PressHandler onPress) -> std::unique_ptr<ZanthHotkeyBackend> {
            auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
            if (!app) return nullptr;
            auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
            if (!x11 || !x11->connection()) return nullptr;
            xcb_connection_t* connection = x11->connection();
            const xcb_setup_t* setup = xcb_get_setup(connection);
            if (!setup) return nullptr;
            const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
            if (screens.rem <= 0 || !screens.data) return nullptr;
            // Grabs go on the root of the first screen the server lists.
            return std::make_unique<X11HotkeyBackend>(connection, screens.data->root, std::move(onPress));
        });
}

}  // namespace zanth
