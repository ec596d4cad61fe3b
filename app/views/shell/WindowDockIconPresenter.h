#pragma once

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>

#include <string>

#include "app/desktop/DrawnDockProgressBadgeService.h"

namespace fetchwell {

// The drawn dock picture as the application's window icon (X11 docks and task bars read the
// window's), with the badge's text in the tray's tooltip; the tray keeps its own fixed icon.
// Main thread.
class WindowDockIconPresenter : public DockIconPresenter {
public:
    // `normalIcon` is what the windows show without progress; `baseImage` is drawn under the
    // progress. `tray` may be null (no tray) and may go away before the presenter.
    WindowDockIconPresenter(QIcon normalIcon, QImage baseImage, QSystemTrayIcon* tray);

    QImage applicationIcon() const override { return baseImage_; }
    // A tray that came up after the presenter: its tooltip tells the progress from then on.
    void setTray(QSystemTrayIcon* tray) { tray_ = tray; }
    void showPicture(const QImage& picture, const std::string& toolTip) override;
    void showApplicationIcon(const std::string& toolTip) override;

private:
    void show(const QIcon& icon, const std::string& toolTip);

    QIcon normalIcon_;
    QImage baseImage_;
    QPointer<QSystemTrayIcon> tray_;
};

}  // namespace fetchwell
