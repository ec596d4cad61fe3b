#include "app/views/shell/WindowDockIconPresenter.h"

#include <QApplication>
#include <QPixmap>

#include <utility>

namespace fetchwell {

WindowDockIconPresenter::WindowDockIconPresenter(QIcon normalIcon, QImage baseImage, QSystemTrayIcon* tray)
    : normalIcon_(std::move(normalIcon)), baseImage_(std::move(baseImage)), tray_(tray) {}

void WindowDockIconPresenter::showPicture(const QImage& picture, const std::string& toolTip) {
    if (picture.isNull()) return;
    show(QIcon(QPixmap::fromImage(picture)), toolTip);
}

void WindowDockIconPresenter::showApplicationIcon(const std::string& toolTip) { show(normalIcon_, toolTip); }

void WindowDockIconPresenter::show(const QIcon& icon, const std::string& toolTip) {
    // Every window without an icon of its own follows the application's.
    QApplication::setWindowIcon(icon);
    // The tray keeps its fixed icon and tells the progress in its tooltip.
    if (tray_) tray_->setToolTip(QString::fromStdString(toolTip));
}

}  // namespace fetchwell
