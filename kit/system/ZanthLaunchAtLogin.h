#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zanth {

// The application's own login item: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<app>.desktop, that starts this executable with "--background".
// <app> is ZanthDefaults::standardAppName().
namespace ZanthLaunchAtLogin {

// True when our entry exists in the user's autostart folder and is not hidden.
bool isEnabled();
// Writes (true) or withdraws (false) the entry; false when the folder cannot be written. Withdrawing
// also masks a system-wide entry of the same name, which would start the application otherwise.
bool setEnabled(bool enabled);
std::filesystem::path autostartFileURL();

}  // namespace ZanthLaunchAtLogin

// An Exec value for a desktop entry that runs exactly `arguments`: each one quoted where the
// Desktop Entry rules require it, "%" doubled, then the value's string escapes applied.
std::string desktopEntryExecValue(const std::vector<std::string>& arguments);

}  // namespace zanth
