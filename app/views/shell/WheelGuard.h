#pragma once

#include <QObject>

class QWidget;

namespace fetchwell {

// Installed on the application: a drop-down, spin box or slider inside a scrolled page takes
// the wheel only while it has the keyboard focus; otherwise the wheel scrolls the page. A turn
// of the wheel over a settings page must never change (and save) a value on its way down.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    explicit WheelGuard(QObject* parent = nullptr);

    // A value control whose wheel is guarded: combo boxes, spin boxes and sliders (never a
    // scroll bar, whose wheel is the scrolling itself).
    static bool isGuarded(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace fetchwell
