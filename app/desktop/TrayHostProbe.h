#pragma once

namespace fetchwell {

// Whether a status-notifier tray host runs on the session bus now (its watcher's name has an
// owner). False without a session bus. Any thread; asks the bus each time.
bool sessionBusHasStatusNotifierWatcher();

}  // namespace fetchwell
