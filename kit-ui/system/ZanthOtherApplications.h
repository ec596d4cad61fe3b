#pragma once

class QWindow;

namespace zanth {

// Other applications' windows on an X11 desktop: hidden by asking the window manager to iconify
// them, shown again by mapping them back. Wayland and the offscreen platform give a client no
// way to reach another client's windows, so there `available()` is false and the calls do
// nothing. Main thread only, after the QGuiApplication exists.
class ZanthOtherApplications {
public:
    // Whether this Qt application talks to an X11 server.
    static bool available();

    // Iconifies every window the window manager lists as a client (_NET_CLIENT_LIST) that is not
    // one of ours and not a panel or the desktop, and remembers them for showAll() beside those
    // an earlier call hid.
    static void hideOthers();

    // Brings back the windows hideOthers() iconified that have stayed iconic since (one the
    // window manager does not bring back, on another desktop, stays remembered for the next call);
    // `keepFocus`, the window the command was chosen in, keeps the focus unless it is minimised or
    // hidden.
    static void showAll(QWindow* keepFocus);
};

}  // namespace zanth
