/*
 * Polls an availability callback until it answers true, then runs a stored callback once. The
 * pending callback doubles as the state: while it is set the timer runs, and handing it over ends
 * the wait.
 */
#include "app/views/shell/TrayAppearanceWatch.h"

#include <QSystemTrayIcon>

#include <utility>

#include "app/desktop/TrayHostProbe.h"

namespace fetchwell {

TrayAppearanceWatch::TrayAppearanceWatch(std::function<bool()> available, std::chrono::milliseconds interval,
                                         QObject* parent)
    : QObject(parent), available_(std::move(available)) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &TrayAppearanceWatch::check);
}

void TrayAppearanceWatch::whenAvailable(std::function<void()> appeared) {
    appeared_ = std::move(appeared);
    timer_.stop();
    check();
    // `check()` empties `appeared_` when it succeeds at once, so the timer starts only if the wait
    // goes on.
    if (appeared_) timer_.start();
}

void TrayAppearanceWatch::check() {
    if (!appeared_ || !available_ || !available_()) return;
    timer_.stop();
    // Cleared before the call, so the callback can register a new wait without having it erased
    // afterwards.
    auto appeared = std::exchange(appeared_, nullptr);
    appeared();
}

bool systemTrayIsAvailable() {
    // The bus first: asking the toolkit settles, once per process, which kind of tray it talks to.
    return sessionBusHasStatusNotifierWatcher() || QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace fetchwell
