#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fetchwell {

// How this start runs.
enum class LaunchMode {
    window,      // the main window shown and brought forward
    background,  // the main window made but hidden; a later plain start shows it
    windowless,  // no display: the core event loop alone (bridge, coordinator, timers)
};

struct LaunchPlan {
    LaunchMode mode = LaunchMode::windowless;
    // The tray icon, which opens the quick panel, is put up as soon as a tray is there: a desktop
    // panel may start after the program.
    bool trayIcon = false;
    // A background start with nowhere to show an icon: say so in the log, as nothing else shows.
    bool reportNoTray = false;

    friend bool operator==(const LaunchPlan&, const LaunchPlan&) = default;
};

// `background`: "--background" or "--headless" was given. `trayAvailable`: a tray is there at
// start; asked only with a display.
LaunchPlan planLaunch(bool background, bool hasDisplay, bool trayAvailable);

// Whether a display server answers: the X server DISPLAY names (its local socket, or taken on
// trust for a remote one), else the Wayland compositor WAYLAND_DISPLAY names (a socket in
// `runtimeFolder` unless absolute). Unset or empty values name none.
bool displayReachable(const std::optional<std::string>& display, const std::optional<std::string>& waylandDisplay,
                      const std::optional<std::filesystem::path>& runtimeFolder);

}  // namespace fetchwell
