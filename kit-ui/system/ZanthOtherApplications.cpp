#include "kit-ui/system/ZanthOtherApplications.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zanth {

namespace {

// ICCCM's WM_STATE values.
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

std::vector<std::uint32_t>& hiddenByUs() {
    static std::vector<std::uint32_t> windows;
    return windows;
}

struct X11 {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

std::optional<X11> x11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return std::nullopt;
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!native || !native->connection()) return std::nullopt;
    X11 x{native->connection(), 0};
    const xcb_setup_t* setup = xcb_get_setup(x.connection);
    if (!setup) return std::nullopt;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem <= 0 || !screens.data) return std::nullopt;
    x.root = screens.data->root;
    return x;
}

xcb_atom_t otherAppsAtom(xcb_connection_t* c, std::string_view name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// A property's 32-bit values; empty when it is absent.
std::vector<std::uint32_t> otherAppsProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<std::uint32_t> values;
    if (property == XCB_ATOM_NONE) return values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::optional<std::uint32_t> wmState(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmStateAtom) {
    const auto state = otherAppsProperty(c, window, wmStateAtom);
    if (state.empty()) return std::nullopt;
    return state.front();
}

// Keeps the hidden windows honest between the two commands. A window is forgotten once it is
// destroyed (X hands its id to the next window made), withdrawn by its program (the manager drops
// its WM_STATE; shown again, it is a new window) or mapped again by any way (the user brought it
// back, or Show All did): what the user does with it afterwards is theirs. One that stays unmapped
// through Show All (a manager does not map it on another desktop) stays remembered. Each event
// tells what happened by itself: the state read later may have moved on.
class HiddenWindowWatcher : public QAbstractNativeEventFilter {
public:
    static void watch(xcb_connection_t* c, xcb_window_t window) {
        static HiddenWindowWatcher watcher;
        static QCoreApplication* installedOn = nullptr;
        if (installedOn != QCoreApplication::instance()) {
            installedOn = QCoreApplication::instance();
            installedOn->installNativeEventFilter(&watcher);
        }
        watcher.wmState_ = otherAppsAtom(c, "WM_STATE");
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        watcher.since_[window] = xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask).sequence;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_DESTROY_NOTIFY:
                forget(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window, event->full_sequence);
                break;
            case XCB_MAP_NOTIFY:
                forget(reinterpret_cast<xcb_map_notify_event_t*>(event)->window, event->full_sequence);
                break;
            case XCB_PROPERTY_NOTIFY: {
                const auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (changed->atom == wmState_ && changed->state == XCB_PROPERTY_DELETE)
                    forget(changed->window, event->full_sequence);
                break;
            }
            default: break;
        }
        return false;  // Qt still sees every event
    }

private:
    // An event the server sent before it began watching this window (by its request's number) is
    // about an earlier window that had the same id.
    void forget(xcb_window_t window, std::uint32_t sequence) {
        const auto watched = since_.find(window);
        if (watched == since_.end() || sequence < watched->second) return;
        since_.erase(watched);
        std::erase(hiddenByUs(), window);
    }

    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    std::map<xcb_window_t, std::uint32_t> since_;
};

std::vector<xcb_window_t> childrenOf(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree) {
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        out.assign(kids, kids + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    return out;
}

// The windows the window manager manages: its EWMH list, else (a manager that keeps none) the
// windows that carry WM_STATE at the top or one frame below it.
std::vector<xcb_window_t> managedClients(const X11& x) {
    const auto listed = otherAppsProperty(x.connection, x.root, otherAppsAtom(x.connection, "_NET_CLIENT_LIST"));
    if (!listed.empty()) return {listed.begin(), listed.end()};
    const xcb_atom_t wmStateAtom = otherAppsAtom(x.connection, "WM_STATE");
    std::vector<xcb_window_t> found;
    for (xcb_window_t top : childrenOf(x.connection, x.root)) {
        if (wmState(x.connection, top, wmStateAtom)) {
            found.push_back(top);
            continue;
        }
        for (xcb_window_t inner : childrenOf(x.connection, top)) {
            if (wmState(x.connection, inner, wmStateAtom)) found.push_back(inner);
        }
    }
    return found;
}

// Whether another program keeps `window` over one of ours, directly or through its own dialogs: a
// manager iconifies a dialog's owners along with the dialog, ours among them.
bool keptOverOneOf(xcb_connection_t* c, xcb_window_t window, const std::set<xcb_window_t>& ours) {
    std::set<xcb_window_t> seen{window};
    for (;;) {
        const auto owner = otherAppsProperty(c, window, XCB_ATOM_WM_TRANSIENT_FOR);
        if (owner.empty() || !seen.insert(owner.front()).second) return false;  // the top, or a loop
        if (ours.contains(owner.front())) return true;
        window = owner.front();
    }
}

// A request about `window` to the window manager: a client message to the root it listens on.
void askWindowManager(const X11& x, xcb_window_t window, xcb_atom_t type, std::uint32_t first,
                      std::uint32_t second = 0) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = first;
    event.data.data32[1] = second;
    xcb_send_event(x.connection, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

std::set<xcb_window_t> ourWindows() {
    std::set<xcb_window_t> ours;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle()) ours.insert(static_cast<xcb_window_t>(window->winId()));
    }
    return ours;
}

}  // namespace

bool ZanthOtherApplications::available() { return x11Connection().has_value(); }

void ZanthOtherApplications::hideOthers() {
    const std::optional<X11> x = x11Connection();
    if (!x) return;
    xcb_connection_t* c = x->connection;
    const xcb_atom_t changeState = otherAppsAtom(c, "WM_CHANGE_STATE");
    const xcb_atom_t wmStateAtom = otherAppsAtom(c, "WM_STATE");
    const xcb_atom_t typeAtom = otherAppsAtom(c, "_NET_WM_WINDOW_TYPE");
    const std::set<xcb_atom_t> keptTypes{otherAppsAtom(c, "_NET_WM_WINDOW_TYPE_DOCK"),
                                         otherAppsAtom(c, "_NET_WM_WINDOW_TYPE_DESKTOP")};
    const std::set<xcb_window_t> ours = ourWindows();
    const std::vector<xcb_window_t> clients = managedClients(*x);
    // What an earlier Hide Others hid stays remembered while it is still a client and still iconic
    // (the watcher forgets it once it is mapped or gone; this catches what it could not see).
    std::vector<std::uint32_t>& hidden = hiddenByUs();
    std::erase_if(hidden, [&](std::uint32_t window) {
        return std::find(clients.begin(), clients.end(), window) == clients.end() ||
               wmState(c, window, wmStateAtom) != kIconicState;
    });
    for (xcb_window_t window : clients) {
        if (ours.contains(window)) continue;
        if (keptOverOneOf(c, window, ours)) continue;
        // Panels and the desktop stay: they are the desktop's, not an application's windows.
        const auto types = otherAppsProperty(c, window, typeAtom);
        if (std::any_of(types.begin(), types.end(), [&](std::uint32_t t) { return keptTypes.contains(t); })) continue;
        if (wmState(c, window, wmStateAtom) != kNormalState) continue;
        // ICCCM: a client asks its window manager to iconify a window with this message.
        askWindowManager(*x, window, changeState, kIconicState);
        HiddenWindowWatcher::watch(c, window);
        hidden.push_back(window);
    }
    xcb_flush(c);
}

void ZanthOtherApplications::showAll(QWindow* keepFocus) {
    const std::optional<X11> x = x11Connection();
    if (!x) return;
    xcb_connection_t* c = x->connection;
    const xcb_atom_t wmStateAtom = otherAppsAtom(c, "WM_STATE");
    std::vector<std::uint32_t>& hidden = hiddenByUs();
    // Only what a Hide Others iconified and has stayed iconic since: a window the user minimised
    // themselves, or brought back meanwhile, is left as it is. Each one that comes back is forgotten
    // by the watcher as it is mapped.
    for (std::uint32_t window : hidden) {
        // ICCCM: mapping an iconic window asks its window manager to make it normal again.
        if (wmState(c, window, wmStateAtom) == kIconicState) xcb_map_window(c, window);
    }
    // A manager may focus what it maps, stamped with the server's time as it does. The window the
    // command was chosen in asks for the focus back after the maps and without a time of its own
    // (Qt's last event time is older than the manager's), so the manager stamps it later and it wins.
    if (keepFocus && keepFocus->handle() && keepFocus->isVisible() &&
        wmState(c, static_cast<xcb_window_t>(keepFocus->winId()), wmStateAtom) == kNormalState) {
        constexpr std::uint32_t kAskedByAnApplication = 1;
        askWindowManager(*x, static_cast<xcb_window_t>(keepFocus->winId()), otherAppsAtom(c, "_NET_ACTIVE_WINDOW"),
                         kAskedByAnApplication, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
}

}  // namespace zanth
