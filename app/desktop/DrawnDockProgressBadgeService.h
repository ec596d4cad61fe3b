#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/DesktopServices.h"
#include "app/desktop/LauncherEntrySignal.h"

namespace fetchwell {

// Where the drawn dock picture goes: the window and tray icon (X11 docks read the window's).
// Supplied by the window code; main thread.
class DockIconPresenter {
public:
    virtual ~DockIconPresenter() = default;
    // The application's own icon, drawn under the progress; a null image when there is none.
    virtual QImage applicationIcon() const { return {}; }
    // A drawn picture as the window and tray icon, and the tray's tooltip.
    virtual void showPicture(const QImage& picture, const std::string& toolTip) = 0;
    // The application's own icon and plain tooltip again.
    virtual void showApplicationIcon(const std::string& toolTip) = 0;
};

// Progress drawn on the application icon and sent to the launcher: up to three coloured bars
// and a badge while downloads run, a check mark for 1.5 s when the last one finishes, the own
// icon otherwise. Main thread only. Pictures are drawn at most once per 0.18 s: calls in between
// are dropped, not deferred.
class DrawnDockProgressBadgeService : public DockProgressBadgeService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Runs the work once after the delay on the main thread.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds renderInterval{180};
    static constexpr std::chrono::milliseconds flashDuration{1500};
    // Launcher signals: at most six a second (the clearing one is always sent).
    static constexpr std::chrono::milliseconds launcherEntryInterval{1000 / 6 + 1};
    static constexpr double pulseStep = 0.14;

    // Empty clock: the steady clock; empty scheduler: a Qt single-shot timer. Either channel may
    // be absent.
    DrawnDockProgressBadgeService(std::shared_ptr<DockIconPresenter> presenter,
                                  std::shared_ptr<LauncherEntryChannel> launcherEntry, Clock clock = {},
                                  Scheduler after = {});

    using DockProgressBadgeService::update;
    void update(const std::vector<const DownloadTaskRecord*>& running, bool enabled) override;
    void flashCompletion(const DownloadTaskRecord& record, bool enabled) override;
    void restoreDefaultIcon() override;

    // "Fetchwell", followed by the badge's text when there is one.
    static std::string toolTip(const std::optional<std::string>& badgeText);

    bool isShowingCustomIcon() const { return isShowingCustomIcon_; }
    bool isFlashPending() const { return flashPending_; }
    double pulsePhase() const { return pulsePhase_; }

private:
    QImage resolveBaseIcon();
    void cancelFlash();
    void sendLauncherEntry(const LauncherEntryProperties& properties, bool clearing);

    std::shared_ptr<DockIconPresenter> presenter_;
    std::shared_ptr<LauncherEntryChannel> launcherEntry_;
    Clock clock_;
    Scheduler after_;
    // Lets a pending flash timer see that the service is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<QImage> baseIcon_;
    std::optional<std::chrono::steady_clock::time_point> lastRenderTime_;
    bool isShowingCustomIcon_ = false;
    bool flashPending_ = false;
    std::uint64_t flashGeneration_ = 0;
    double pulsePhase_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastLauncherEntry_;
    bool launcherEntryShowing_ = false;
};

}  // namespace fetchwell
