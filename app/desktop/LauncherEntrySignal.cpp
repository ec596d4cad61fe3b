/*
 * Computes the count and progress for a launcher icon and broadcasts them as a D-Bus signal.
 * forActiveTasks turns tasks into properties; SessionBusLauncherEntry::update packs them into a
 * string and a dictionary, with appendEntry adding the pairs. The connection opens on first use
 * and is guarded by the mutex. sd-bus calls return a negative number on failure, and r carries the
 * first failure past the remaining building steps.
 */
#include "app/desktop/LauncherEntrySignal.h"

#include <algorithm>

#include <systemd/sd-bus.h>

namespace fetchwell {

namespace {

// value must point to the C type sd-bus expects for the given type: int64_t for INT64, double for
// DOUBLE and int, not bool, for BOOLEAN.
int appendEntry(sd_bus_message* m, const char* key, char type, const void* value) {
    const char contents[2] = {type, '\0'};
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, key);
    if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, contents);
    if (r >= 0) r = sd_bus_message_append_basic(m, type, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

}  // namespace

LauncherEntryProperties LauncherEntryProperties::forActiveTasks(const std::vector<const DownloadTaskRecord*>& active) {
    LauncherEntryProperties p;
    if (active.size() > 1) {
        p.count = static_cast<std::int64_t>(active.size());
        p.countVisible = true;
    }
    double done = 0;
    double known = 0;
    for (const auto* task : active) {
        // A task of unknown size stays out of both sums. 50 of 100 bytes and 100 of 300 give 150 /
        // 400 = 0.375. Skipping totals of 0 or less also keeps clamp's bounds in order.
        if (task->totalBytes <= 0) continue;
        known += static_cast<double>(task->totalBytes);
        done += static_cast<double>(std::clamp<std::int64_t>(task->downloadedBytes, 0, task->totalBytes));
    }
    if (known > 0) {
        p.progress = done / known;
        p.progressVisible = true;
    }
    return p;
}

SessionBusLauncherEntry::~SessionBusLauncherEntry() { sd_bus_flush_close_unref(bus_); }

void SessionBusLauncherEntry::update(const LauncherEntryProperties& properties) {
    std::lock_guard lock(mutex_);
    if (bus_ == nullptr && sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, objectPath, interfaceName, "Update");
    if (r >= 0) r = sd_bus_message_append(m, "s", appURI);
    if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    const std::int64_t count = properties.count;
    const int countVisible = properties.countVisible ? 1 : 0;
    const double progress = properties.progress;
    const int progressVisible = properties.progressVisible ? 1 : 0;
    if (r >= 0) r = appendEntry(m, "count", SD_BUS_TYPE_INT64, &count);
    if (r >= 0) r = appendEntry(m, "count-visible", SD_BUS_TYPE_BOOLEAN, &countVisible);
    if (r >= 0) r = appendEntry(m, "progress", SD_BUS_TYPE_DOUBLE, &progress);
    if (r >= 0) r = appendEntry(m, "progress-visible", SD_BUS_TYPE_BOOLEAN, &progressVisible);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    // sd_bus_send may just queue the signal, and nothing here runs an event loop for the
    // connection, so it is pushed out now.
    if (r >= 0) r = sd_bus_flush(bus_);
    sd_bus_message_unref(m);
    // A broken connection is opened afresh next time.
    if (r < 0) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
}

}  // namespace fetchwell
