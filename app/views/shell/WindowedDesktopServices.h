#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/DesktopServices.h"
#include "app/desktop/EventSound.h"

class QClipboard;
class QWidget;

namespace fetchwell {

// The desktop's clipboard. The change counter grows with every dataChanged, so it sees only
// changes made while the program runs; a password manager's copy (KDE's hint
// "x-kde-passwordManagerHint") is declared concealed, as the watcher expects.
class QtClipboardAccess : public ClipboardAccess {
public:
    static constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";
    static constexpr const char* concealedType = "org.nspasteboard.ConcealedType";

    // Main thread, with the application made.
    explicit QtClipboardAccess(QClipboard* clipboard = nullptr);
    ~QtClipboardAccess() override;

    std::int64_t changeCount() const override { return changes_.load(); }
    std::vector<std::string> types() const override;
    std::optional<std::string> plainText() const override;
    void setPlainText(const std::string& text) override;

private:
    QPointer<QClipboard> clipboard_;
    std::atomic<std::int64_t> changes_{0};
    QMetaObject::Connection connection_;
};

// What the window side lends the shell once the window exists; until then each call does nothing.
struct WindowedShellTarget {
    // Shows the main window, raises and activates it.
    std::function<void()> bringForward;
    std::function<QWidget*()> mainWindow;
    // The quit path (the end-of-queue action asks it).
    std::function<void()> quit;
};

class QtApplicationShell : public ApplicationShell {
public:
    // Without a sound given, the desktop's own through libcanberra.
    explicit QtApplicationShell(std::shared_ptr<WindowedShellTarget> target,
                                std::shared_ptr<EventSound> sound = nullptr);
    void activate() override;
    bool isActive() const override;
    // The window's urgency hint (the taskbar entry asks for attention) until it is activated.
    void requestUserAttention() override;
    void playCompletionSound() override;
    void requestTermination() override;

private:
    std::shared_ptr<WindowedShellTarget> target_;
    std::shared_ptr<EventSound> sound_;
};

// The folder dialog, modal to the main window.
class QtFolderChooser : public FolderChooser {
public:
    explicit QtFolderChooser(std::shared_ptr<WindowedShellTarget> target) : target_(std::move(target)) {}
    std::optional<std::string> chooseFolder(const std::string& startFolder, const std::string& title) override;

private:
    std::shared_ptr<WindowedShellTarget> target_;
};

// The headless set with the clipboard, the shell and the folder dialog of the window.
DesktopServices windowedDesktopServices(std::shared_ptr<WindowedShellTarget> target);

}  // namespace fetchwell
