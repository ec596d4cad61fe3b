/*
 * Backs the clipboard, application shell and folder dialog services with Qt. The clipboard object
 * counts Qt's change signals and reads or writes plain text. The shell and the folder chooser
 * reach the window through one shared target and look up its callbacks at each call, so these can
 * be filled in after the services are made. The factory starts from the headless set and replaces
 * three of its members.
 */
#include "app/views/shell/WindowedDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QWidget>

#include "kit/localization/ZanthText.h"

namespace fetchwell {

QtClipboardAccess::QtClipboardAccess(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard()) {
    if (clipboard_) {
        // The lambda holds `this` and the connection has no receiver object to end it, so the
        // destructor must disconnect: a later change would otherwise write to a destroyed counter.
        connection_ = QObject::connect(clipboard_, &QClipboard::dataChanged, [this] { ++changes_; });
    }
}

QtClipboardAccess::~QtClipboardAccess() { QObject::disconnect(connection_); }

std::vector<std::string> QtClipboardAccess::types() const {
    std::vector<std::string> out;
    if (!clipboard_) return out;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data) return out;
    bool concealed = false;
    for (const QString& format : data->formats()) {
        out.push_back(format.toStdString());
        concealed = concealed || format == QLatin1String(passwordManagerHint);
    }
    // The marker is added after the real formats. The hint's presence alone decides; its value is
    // not read.
    if (concealed) out.emplace_back(concealedType);
    return out;
}

std::optional<std::string> QtClipboardAccess::plainText() const {
    if (!clipboard_) return std::nullopt;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtClipboardAccess::setPlainText(const std::string& text) {
    // The program's own writes raise dataChanged too, so they count as changes.
    if (clipboard_) clipboard_->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

QtApplicationShell::QtApplicationShell(std::shared_ptr<WindowedShellTarget> target, std::shared_ptr<EventSound> sound)
    : target_(std::move(target)), sound_(sound ? std::move(sound) : std::make_shared<CanberraEventSound>()) {}

void QtApplicationShell::playCompletionSound() {
    sound_->play("complete", zanth::zanthText("Download complete", "İndirme tamamlandı"));
}

void QtApplicationShell::activate() {
    if (target_->bringForward) target_->bringForward();
}

bool QtApplicationShell::isActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

void QtApplicationShell::requestUserAttention() {
    QWidget* window = target_->mainWindow ? target_->mainWindow() : nullptr;
    if (window) QApplication::alert(window, 0);
}

void QtApplicationShell::requestTermination() {
    if (target_->quit) target_->quit();
}

std::optional<std::string> QtFolderChooser::chooseFolder(const std::string& startFolder, const std::string& title) {
    QWidget* parent = target_->mainWindow ? target_->mainWindow() : nullptr;
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QString::fromStdString(title), QString::fromStdString(startFolder), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, which becomes nullopt so that callers never take
    // it for a path.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

DesktopServices windowedDesktopServices(std::shared_ptr<WindowedShellTarget> target) {
    DesktopServices services = DesktopServices::headless({});
    services.clipboard = std::make_shared<QtClipboardAccess>();
    services.shell = std::make_shared<QtApplicationShell>(target);
    services.folderChooser = std::make_shared<QtFolderChooser>(target);
    return services;
}

}  // namespace fetchwell
