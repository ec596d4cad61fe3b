/*
 * Pins a window to all virtual desktops by talking xcb over the X11 connection Qt already holds.
 * The one exported function finds the connection, the first screen's root and three atoms, and
 * returns quietly if one of them is missing. It then takes one of two routes: a visible window is
 * handled by client messages to the root, a hidden one by writing its properties directly. Nothing
 * is kept between calls, so each call repeats the lookups.
 */
#include "kit-ui/system/ZanthWindowDesktops.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zanth {
namespace {

// Also sent by address as one format-32 property item, so it has to stay exactly 32 bits wide.
constexpr std::uint32_t kEveryDesktop = 0xFFFFFFFF;
// EWMH action code for a state change: 0 removes, 1 adds, 2 toggles. Adding leaves a window that
// is already sticky as it is, so repeated calls do no harm.
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

// Waits for a server round trip. The 0 means the atom is created if it does not exist yet, so
// XCB_ATOM_NONE comes back only when the request itself failed.
xcb_atom_t desktopsAtom(xcb_connection_t* c, std::string_view name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Gives an empty list when the property is absent, has another type or cannot be read. The limit
// of 1024 counts 32-bit units, which here means atoms.
std::vector<xcb_atom_t> desktopsAtomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_atom_t> values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length is in bytes: 12 bytes are 3 atoms.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// A request to the window manager about a mapped window (EWMH client message to the root).
void desktopsAsk(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                 const std::array<std::uint32_t, 5>& data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    // The window manager is the client listening on the root with the redirect mask, so this mask
    // is what gets the event to it.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

void zanthShowOnEveryDesktop(QWindow* window) {
    if (window == nullptr) return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = native ? native->connection() : nullptr;
    if (c == nullptr) return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t screens = setup ? xcb_setup_roots_iterator(setup) : xcb_screen_iterator_t{};
    if (screens.rem <= 0 || screens.data == nullptr) return;

    // winId() creates the native window if there is none yet, so a window that was never shown can
    // still take the properties.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t desktop = desktopsAtom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = desktopsAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = desktopsAtom(c, "_NET_WM_STATE_STICKY");
    if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;

    if (window->isVisible()) {
        desktopsAsk(c, screens.data->root, id, desktop, {kEveryDesktop, kSourceApplication, 0, 0, 0});
        // The source field sits in another slot here than in the desktop message: action, first
        // state, second state (0 for none), then source.
        desktopsAsk(c, screens.data->root, id, state, {kStateAdd, sticky, 0, kSourceApplication, 0});
    } else {
        // A withdrawn window: the window manager reads both when the window is mapped. Qt keeps
        // state atoms it finds there when it adds its own.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kEveryDesktop);
        // The write below replaces the whole property, so the present states are read first and
        // kept. A second call finds the sticky atom in the list and writes nothing.
        std::vector<xcb_atom_t> states = desktopsAtomList(c, id, state);
        if (std::find(states.begin(), states.end(), sticky) == states.end()) {
            states.push_back(sticky);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(states.size()), states.data());
        }
    }
    // xcb only queues these requests and nothing above waits for an answer to them; without the
    // flush they could stay in the buffer.
    xcb_flush(c);
}

}  // namespace zanth
