#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace zanth {

// The desktop's package service on the system bus (org.freedesktop.PackageKit): it installs the
// distribution's packages and asks the user for authorization itself (through the desktop's
// authorization agent). The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the
// standard one.
struct SystemPackageService {
    // The service runs on the system bus or the bus can start it.
    static bool available();

    struct InstallResult {
        bool installed = false;
        // Why not, when not installed: the service's own words where it gave any.
        std::string failure;
    };

    // Resolves `packageName` to the distribution's package not installed yet, then installs it
    // (trusted packages only). `onPercentage` gets the install's progress, 0 to 100, each new
    // value once, on this thread. Blocks until the service finishes; a stop cancels the
    // transaction under way. Never throws.
    static InstallResult install(const std::string& packageName, const std::function<void(int)>& onPercentage,
                                 std::stop_token stop = {});
};

}  // namespace zanth
