#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace fetchwell {

// Waits for a tray to put an icon in: a tray that starts after the program (a panel that comes
// up late in the session) still gets the icon, without a restart. Main thread.
class TrayAppearanceWatch : public QObject {
    Q_OBJECT
public:
    // `available` is asked at once and then every `interval` until it answers true.
    TrayAppearanceWatch(std::function<bool()> available, std::chrono::milliseconds interval, QObject* parent = nullptr);

    // `appeared` runs once, the first time a tray is there: at once when it is already.
    void whenAvailable(std::function<void()> appeared);

private:
    void check();

    std::function<bool()> available_;
    std::function<void()> appeared_;
    QTimer timer_;
};

// What the program asks by default: a status-notifier host on the session bus, or a tray the
// toolkit itself sees.
bool systemTrayIsAvailable();

}  // namespace fetchwell
