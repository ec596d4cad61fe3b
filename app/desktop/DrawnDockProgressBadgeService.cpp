/*
 * Decides when the dock picture and the launcher entry change and when the plain icon returns.
 * update draws a frame for the running tasks, flashCompletion shows the check mark and schedules
 * its end, and both pass their numbers to sendLauncherEntry. restoreDefaultIcon undoes either one.
 * isShowingCustomIcon_ records that there is something to undo, while flashPending_ and
 * flashGeneration_ tell a timer whether the flash it was set for still stands.
 */
#include "app/desktop/DrawnDockProgressBadgeService.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <utility>

#include "app/desktop/DockBadgeLayout.h"
#include "app/desktop/DockIconRenderer.h"

namespace fetchwell {

namespace {

// With the application object as context, the work runs on that object's thread and is dropped if
// the application is destroyed first.
void qtSingleShot(std::chrono::milliseconds delay, std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QTimer::singleShot(delay, app, std::move(work));
}

}  // namespace

DrawnDockProgressBadgeService::DrawnDockProgressBadgeService(std::shared_ptr<DockIconPresenter> presenter,
                                                             std::shared_ptr<LauncherEntryChannel> launcherEntry,
                                                             Clock clock, Scheduler after)
    : presenter_(std::move(presenter)),
      launcherEntry_(std::move(launcherEntry)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      after_(after ? std::move(after) : Scheduler(qtSingleShot)) {}

std::string DrawnDockProgressBadgeService::toolTip(const std::optional<std::string>& badgeText) {
    if (!badgeText || badgeText->empty()) return "Fetchwell";
    return "Fetchwell \u2014 " + *badgeText;
}

// A null icon is cached as well, so the presenter is asked once. copy() gives the cache pixels of
// its own.
QImage DrawnDockProgressBadgeService::resolveBaseIcon() {
    if (!baseIcon_) {
        QImage icon = presenter_ ? presenter_->applicationIcon() : QImage();
        // Read before the first picture replaces the icon, and kept.
        baseIcon_ = icon.isNull() ? QImage() : icon.copy();
    }
    return *baseIcon_;
}

void DrawnDockProgressBadgeService::cancelFlash() {
    flashPending_ = false;
    // Scheduler offers no way to withdraw a timer, so it is made stale instead: when flash 1 is
    // replaced by flash 2, the first timer finds 1 != 2 and leaves the newer picture alone.
    ++flashGeneration_;
}

void DrawnDockProgressBadgeService::sendLauncherEntry(const LauncherEntryProperties& properties, bool clearing) {
    if (!launcherEntry_) return;
    const auto now = clock_();
    // Signals less than 167 ms after the last one sent are dropped. A clearing one must go
    // through, because restoreDefaultIcon returns early the next time and would not send it again.
    if (!clearing && lastLauncherEntry_ && now - *lastLauncherEntry_ < launcherEntryInterval) return;
    launcherEntry_->update(properties);
    lastLauncherEntry_ = now;
    launcherEntryShowing_ = !clearing;
}

void DrawnDockProgressBadgeService::update(const std::vector<const DownloadTaskRecord*>& active, bool enabled) {
    if (!enabled) {
        restoreDefaultIcon();
        return;
    }
    if (active.empty()) {
        // A completion picture stays until its own timer ends it.
        if (isShowingCustomIcon_ && !flashPending_) restoreDefaultIcon();
        return;
    }
    // Comes before the interval check, so that a flash is cancelled even when this frame is
    // dropped; otherwise its timer would bring back the plain icon during a download.
    cancelFlash();
    const auto now = clock_();
    if (lastRenderTime_ && now - *lastRenderTime_ < renderInterval) return;
    lastRenderTime_ = now;
    // Advances with each drawn frame and wraps below 1: 0.98 + 0.14 gives 0.12.
    pulsePhase_ = std::fmod(pulsePhase_ + pulseStep, 1.0);

    const std::vector<const DownloadTaskRecord*> shown(active.begin(),
                                                       active.begin() + std::min<std::ptrdiff_t>(3, active.size()));
    const int total = static_cast<int>(active.size());
    if (presenter_) {
        const QImage picture = dock_badge::renderDockIcon(resolveBaseIcon(), shown, total, pulsePhase_);
        const auto badge = dock_badge::progressBadge(shown, total);
        presenter_->showPicture(picture, toolTip(badge ? std::optional<std::string>(badge->text) : std::nullopt));
    }
    isShowingCustomIcon_ = true;
    sendLauncherEntry(LauncherEntryProperties::forActiveTasks(active), /*clearing=*/false);
}

void DrawnDockProgressBadgeService::flashCompletion(const DownloadTaskRecord& record, bool enabled) {
    if (!enabled) return;
    cancelFlash();
    if (presenter_) {
        const QImage picture = dock_badge::renderCompletionFlash(resolveBaseIcon(), classifyDockFileColor(record));
        presenter_->showPicture(picture, toolTip(dock_badge::completionBadge().text));
    }
    isShowingCustomIcon_ = true;
    sendLauncherEntry({0, false, 1.0, true}, /*clearing=*/false);

    flashPending_ = true;
    const std::uint64_t generation = flashGeneration_;
    std::weak_ptr<bool> alive = alive_;
    after_(std::chrono::duration_cast<std::chrono::milliseconds>(flashDuration), [this, alive, generation] {
        // alive is tested first, since the other tests read members of a service that may be gone.
        if (alive.expired() || !flashPending_ || generation != flashGeneration_) return;
        flashPending_ = false;
        restoreDefaultIcon();
    });
}

void DrawnDockProgressBadgeService::restoreDefaultIcon() {
    cancelFlash();
    if (!isShowingCustomIcon_) return;
    if (presenter_) presenter_->showApplicationIcon(toolTip(std::nullopt));
    isShowingCustomIcon_ = false;
    if (launcherEntryShowing_) sendLauncherEntry(LauncherEntryProperties::cleared(), /*clearing=*/true);
}

}  // namespace fetchwell
