#pragma once

namespace zanth {

// Lets ZanthGlobalHotkeyManager grab its keys on this Qt application's X11 connection. Call once
// on the main thread after the QGuiApplication exists; on another platform (Wayland, offscreen)
// the managers made afterwards find no X11 display and fall back as they would without it.
void installX11GlobalHotkeys();

}  // namespace zanth
