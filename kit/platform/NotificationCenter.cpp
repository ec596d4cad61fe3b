/*
 * Delivers named notifications inside the process and, separately, as signals on the user's D-Bus
 * session bus. In-process observers of all names share one list, and a wrapper around each
 * callback drops notifications with other names. The distributed post keeps no state between
 * calls.
 */
#include "kit/platform/NotificationCenter.h"

#include <systemd/sd-bus.h>

namespace zanth {

ZanthNotificationCenter& ZanthNotificationCenter::shared() {
    static ZanthNotificationCenter center;
    return center;
}

ZanthNotificationCenter::Token ZanthNotificationCenter::addObserver(const std::string& name, Callback callback) {
    Token token = observers_.subscribe([name, cb = std::move(callback)](const ZanthNotification& n) {
        if (n.name == name) cb(n);
    });
    std::lock_guard lock(mutex_);
    names_[token] = name;
    return token;
}

void ZanthNotificationCenter::removeObserver(Token token) {
    observers_.unsubscribe(token);
    std::lock_guard lock(mutex_);
    names_.erase(token);
}

void ZanthNotificationCenter::post(const std::string& name, std::any object) {
    observers_.notify(ZanthNotification{name, std::move(object)});
}

namespace distributed {

bool post(const std::string& name, const std::string& object) {
    sd_bus* bus = nullptr;
    // Each call owns the connection opened here and releases it below, whether or not the signal
    // was emitted.
    if (sd_bus_open_user(&bus) < 0 || bus == nullptr) return false;
    int r = sd_bus_emit_signal(bus, "/com/morrowvane/Notifications", "com.morrowvane.Notifications", "Posted", "ss",
                               name.c_str(), object.c_str());
    if (r >= 0) sd_bus_flush(bus);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

}  // namespace distributed
}  // namespace zanth
