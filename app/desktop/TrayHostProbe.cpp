/*
 * Asks the session bus daemon whether the tray watcher's name has an owner, over a connection
 * opened and closed within the call, and answers false on any failure.
 */
#include "app/desktop/TrayHostProbe.h"

#include <systemd/sd-bus.h>

namespace fetchwell {

bool sessionBusHasStatusNotifierWatcher() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", &error, &reply, "s", "org.kde.StatusNotifierWatcher");
    // A reply that holds no readable boolean counts as no owner.
    if (r >= 0 && sd_bus_message_read(reply, "b", &owned) < 0) owned = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0 && owned != 0;
}

}  // namespace fetchwell
