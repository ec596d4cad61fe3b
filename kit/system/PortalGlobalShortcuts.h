#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/system/ZanthGlobalHotkeyManager.h"

namespace zanth {

// The desktop portal's GlobalShortcuts interface on the session bus, or null when the bus or the
// interface is missing. One portal session per binding, as a session binds its shortcuts once.
std::unique_ptr<ZanthHotkeyBackend> makePortalHotkeyBackend(ZanthHotkeyBackend::PressHandler onPress);

// The trigger text the portal expects ("CTRL+SHIFT+k"): the modifiers, then the name of the key's
// first symbol in the default keyboard map; none when the keycode has no symbol there.
std::optional<std::string> portalTriggerText(const ZanthHotkeyDescriptor& descriptor);

}  // namespace zanth
