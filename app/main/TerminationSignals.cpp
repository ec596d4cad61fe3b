/*
 * Turns SIGTERM and SIGINT into ordinary calls made outside any signal handler. Both are blocked
 * first and stay pending until something takes them: a zero-timeout poll before the event loop, or
 * a signalfd watched by a socket notifier once the loop runs. Without the block, their default
 * action would end the process.
 */
#include "app/main/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/signalfd.h>
#include <unistd.h>

namespace fetchwell {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool takePendingTerminationSignal() {
    const sigset_t set = terminationSet();
    const timespec none{0, 0};
    return ::sigtimedwait(&set, nullptr, &none) > 0;
}

TerminationSignalWatcher::TerminationSignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    const sigset_t set = terminationSet();
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
}

TerminationSignalWatcher::~TerminationSignalWatcher() = default;

void TerminationSignalWatcher::drain() {
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t n = ::read(fd_.get(), &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so once no signal is left the read fails and draining
        // ends here.
        if (n != static_cast<ssize_t>(sizeof info)) return;
        if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace fetchwell
