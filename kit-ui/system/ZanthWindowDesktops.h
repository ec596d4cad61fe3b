#pragma once

class QWindow;

namespace zanth {

// Keeps a window on every virtual desktop of an X11 desktop (_NET_WM_DESKTOP 0xFFFFFFFF and the
// sticky state), so a floating panel follows the user from one desktop to another. Call it just
// before and just after each show(): a hidden window gets the properties the window manager reads
// when it maps the window, a shown one asks the window manager, which forgets both whenever the
// window is hidden and may still be forgetting them when it is shown again. Wayland and the
// offscreen platform leave desktops to the compositor; there it does nothing. Main thread only.
void zanthShowOnEveryDesktop(QWindow* window);

}  // namespace zanth
