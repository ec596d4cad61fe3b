#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/QuickLookPreviewController.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/SharedTaskList.h"

// What the view model asks of the desktop, each behind a small interface: the windowless program
// passes the headless forms, the window passes Qt-backed ones, tests pass recording fakes.
namespace fetchwell {

// The general clipboard as the clipboard watcher and the copy command see it.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    // Grows by one with every change of the clipboard's content.
    virtual std::int64_t changeCount() const = 0;
    // Type names the current content declares (marker types such as "org.nspasteboard.ConcealedType").
    virtual std::vector<std::string> types() const = 0;
    virtual std::optional<std::string> plainText() const = 0;
    virtual void setPlainText(const std::string& text) = 0;
    // False where no clipboard exists (no display): the watcher is then never armed.
    virtual bool isAvailable() const { return true; }
};

// A clipboard held in memory: the windowless program's (unavailable to the watcher) and the tests'.
class MemoryClipboard : public ClipboardAccess {
public:
    explicit MemoryClipboard(bool available = true) : available_(available) {}
    std::int64_t changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<std::string> plainText() const override;
    void setPlainText(const std::string& text) override;
    bool isAvailable() const override { return available_; }
    // A change as another program would make it: new text and the types it declares.
    void simulateCopy(std::optional<std::string> text, std::vector<std::string> types = {});

private:
    mutable std::mutex mutex_;
    bool available_;
    std::int64_t changeCount_ = 0;
    std::vector<std::string> types_{};
    std::optional<std::string> text_{};
};

// The running application as a whole: activation, attention, the completion sound, quitting.
class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;
    // Brings the application to the front, ignoring other applications.
    virtual void activate() = 0;
    virtual bool isActive() const = 0;
    // The informational attention request.
    virtual void requestUserAttention() = 0;
    // The freedesktop sound "complete" where a sound service exists; silence otherwise.
    virtual void playCompletionSound() = 0;
    // Asks the application to quit through its normal quit path (which pauses and saves).
    virtual void requestTermination() = 0;
};

// Why something the user asked to see did not open; each has its own advice.
enum class WorkspaceFailure {
    noOpener,       // xdg-open could not be started
    noBrowser,      // xdg-open found no web browser for a link
    noApplication,  // xdg-open found no application for a file
    noFileManager,  // neither the file manager nor xdg-open showed the file or folder
};

// Opening links, files and folders with the user's applications.
class Workspace {
public:
    // Told, on any thread, of an open, reveal or folder that failed after its call returned.
    using FailureReporter = std::function<void(WorkspaceFailure)>;

    virtual ~Workspace() = default;
    // Opens a web link or file in its default application; false when nothing could be started.
    virtual bool openURL(const std::string& url) = 0;
    // Shows the file selected in the file manager.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    virtual void openFolder(const std::filesystem::path& folder) = 0;

    void setFailureReporter(FailureReporter reporter);

protected:
    void reportFailure(WorkspaceFailure failure) const;
    // For checks that outlive the call (and may outlive this object).
    struct ReporterBox {
        std::mutex mutex;
        FailureReporter reporter;
        void report(WorkspaceFailure failure);
    };
    std::shared_ptr<ReporterBox> reporterBox() const { return reporter_; }

private:
    std::shared_ptr<ReporterBox> reporter_ = std::make_shared<ReporterBox>();
};

// xdg-open and the file manager over D-Bus, all spawned with argument vectors. Each call
// returns at once; whether the desktop really showed something is checked in the background
// (the opener's exit status, the file manager's answer) and a failure goes to the reporter.
class SystemWorkspace : public Workspace {
public:
    // An opener still running after this has started something; its exit status says no more.
    static constexpr std::chrono::milliseconds openerVerdictWindow{5000};
    // Starts a background check on a thread; empty: a thread of its own. Where no thread can
    // start (std::system_error), the check runs on the caller's thread instead.
    using ThreadStart = std::function<void(std::function<void()>)>;

    explicit SystemWorkspace(ThreadStart startThread = {}) : startThread_(std::move(startThread)) {}

    bool openURL(const std::string& url) override;
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;

private:
    ThreadStart startThread_;
};

// A modal folder picker. The windowless program has none and answers nothing.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    virtual std::optional<std::string> chooseFolder(const std::string& startFolder, const std::string& title) = 0;
};

// Keeps the system from idle sleep while held; released when destroyed.
class SleepInhibition {
public:
    virtual ~SleepInhibition() = default;
};

// Where sleep inhibitions come from and how the computer is put to sleep now.
class SystemPower {
public:
    virtual ~SystemPower() = default;
    // None when the system refuses or has no power manager.
    virtual std::unique_ptr<SleepInhibition> inhibitIdleSleep(const std::string& reason) = 0;
    virtual void suspendNow() = 0;
};

// logind on the system bus: Inhibit("sleep:idle", ...) held as a file descriptor, Suspend.
class LogindSystemPower : public SystemPower {
public:
    std::unique_ptr<SleepInhibition> inhibitIdleSleep(const std::string& reason) override;
    void suspendNow() override;

    // After a refusal (or no logind at all) the next requests answer none without asking, so a
    // guard re-synced on every progress report does not reach for the system bus each time.
    static constexpr std::chrono::seconds refusalBackoff{30};

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> lastRefusal_;
};

// Holds at most one inhibition for the view model; no token means the system may sleep.
class IdleSleepGuard {
public:
    explicit IdleSleepGuard(std::shared_ptr<SystemPower> power) : power_(std::move(power)) {}
    bool isHolding() const { return activityToken != nullptr; }
    // Asks for an inhibition unless one is held.
    void begin(const std::string& reason);
    void end() { activityToken.reset(); }

    std::unique_ptr<SleepInhibition> activityToken{};

private:
    std::shared_ptr<SystemPower> power_;
};

// Progress on the application icon. The windowless program shows no icon: every call does nothing.
class DockProgressBadgeService {
public:
    virtual ~DockProgressBadgeService() = default;
    // `running`: the tasks that probe, download or verify, in list order.
    virtual void update(const std::vector<const DownloadTaskRecord*>& running, bool enabled) {
        (void)running;
        (void)enabled;
    }
    // The same, picked out of a whole list.
    void update(const SharedTaskList& tasks, bool enabled) {
        std::vector<const DownloadTaskRecord*> running;
        for (const DownloadTaskRecord& task : tasks) {
            if (isActive(task.status)) running.push_back(&task);
        }
        update(running, enabled);
    }
    virtual void flashCompletion(const DownloadTaskRecord& record, bool enabled) {
        (void)record;
        (void)enabled;
    }
    virtual void restoreDefaultIcon() {}
};

// An application shell with no window: nothing to activate, never in front, no sound.
class HeadlessApplicationShell : public ApplicationShell {
public:
    explicit HeadlessApplicationShell(std::function<void()> quit) : quit_(std::move(quit)) {}
    void activate() override {}
    bool isActive() const override { return false; }
    void requestUserAttention() override {}
    void playCompletionSound() override {}
    void requestTermination() override {
        if (quit_) quit_();
    }

private:
    std::function<void()> quit_;
};

class NoFolderChooser : public FolderChooser {
public:
    std::optional<std::string> chooseFolder(const std::string&, const std::string&) override { return std::nullopt; }
};

// Everything the view model uses of the desktop.
struct DesktopServices {
    std::shared_ptr<ClipboardAccess> clipboard;
    std::shared_ptr<ApplicationShell> shell;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<FolderChooser> folderChooser;
    std::shared_ptr<SystemPower> power;
    std::shared_ptr<DockProgressBadgeService> dockBadge;
    std::shared_ptr<QuickLookPreviewController> quickLook;

    // The windowless program's set; `quit` runs the application's quit path.
    static DesktopServices headless(std::function<void()> quit);
};

}  // namespace fetchwell
