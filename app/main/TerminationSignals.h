#pragma once

#include <functional>
#include <memory>

#include "kit/platform/UniqueFd.h"

class QSocketNotifier;

namespace fetchwell {

// Blocks SIGTERM and SIGINT in the calling thread. Call first thing in main, before any thread
// exists, so every later thread inherits the block and the signals wait for the watcher.
// Programs we start get a clear mask from their spawn attributes.
void blockTerminationSignals();

// True when SIGTERM or SIGINT is pending; takes it. For loops that run before the event loop.
bool takePendingTerminationSignal();

// Reads the blocked signals through a signalfd on the Qt event loop and reports each one.
class TerminationSignalWatcher {
public:
    explicit TerminationSignalWatcher(std::function<void(int signalNumber)> onSignal);
    ~TerminationSignalWatcher();
    TerminationSignalWatcher(const TerminationSignalWatcher&) = delete;
    TerminationSignalWatcher& operator=(const TerminationSignalWatcher&) = delete;

    bool isWatching() const { return fd_.valid(); }

private:
    void drain();

    std::function<void(int)> onSignal_;
    zanth::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;  // goes before the descriptor it watches
};

}  // namespace fetchwell
