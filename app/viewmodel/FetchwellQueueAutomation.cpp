// What runs when a download completes and the queue runs dry: extraction, a hand-off, or a
// cancellable countdown to suspend or quit.

#include "app/viewmodel/FetchwellQueueAutomation.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/coordinator/ArchiveAutoExtractor.h"
#include "core/media/MediaThumbnailService.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

namespace {

// Why an archive was not extracted, as "its entry ... <reason>" reads on.
std::pair<std::string, std::string> refusalReason(ArchiveEntryRefused::Reason reason) {
    using Reason = ArchiveEntryRefused::Reason;
    // The first string is the English phrase and the second the Turkish one, the order in which
    // the error handler below unpacks them. Each is a predicate that follows the entry's name, so
    // a new reason has to fit that sentence in both languages.
    switch (reason) {
        case Reason::absolutePath: return {"is an absolute path", "mutlak bir yol"};
        case Reason::climbsOut:
            return {"climbs out of its folder through a .. step", "bir .. adımıyla klasörünün dışına çıkıyor"};
        case Reason::linkLeadsOut:
            return {"is a link that leads out of its folder", "klasörünün dışına giden bir bağlantı"};
        case Reason::throughLink: return {"would be written through a link", "bir bağlantının içinden yazılacaktı"};
        case Reason::specialFile: return {"is a device, pipe or socket", "bir aygıt, boru ya da soket"};
    }
    // Each case above returns, so only a value outside the listed reasons gets here.
    return {"is not safe", "güvenli değil"};
}

// Stops a timer that may be the sender of the signal being handled; it is deleted once the
// handler has returned.
void retireTimer(std::unique_ptr<QTimer>& timer) {
    // An empty pointer means that no countdown is running, so callers need not check first.
    if (!timer) return;
    timer->stop();
    // release() empties the owner at once, while Qt deletes the object later from the event loop.
    // Resetting the pointer instead would destroy the timer inside its own timeout signal.
    timer.release()->deleteLater();
}

}  // namespace

FetchwellQueueAutomation::FetchwellQueueAutomation(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel), options_(options()), desktop_(desktop()), settings_(viewModel.settings()) {}

// settings_ is read-only here, so the change is made on a copy that goes through saveSettings.
void FetchwellQueueAutomation::setQueueCompletionAction(QueueCompletionAction action) {
    FetchwellSettings copy = settings_;
    copy.queueCompletionAction = action;
    saveSettings(std::move(copy));
}

// The action is read afresh at each completion. Extraction and the hand-off concern this one
// record, while suspend and quit also need the whole queue to be idle.
void FetchwellQueueAutomation::runPostCompletionAutomation(const DownloadTaskRecord& record) {
    switch (settings_.queueCompletionAction) {
        case QueueCompletionAction::none: return;
        case QueueCompletionAction::autoExtractArchives: {
            if (!record.finalFilePath) return;
            const std::filesystem::path archive(*record.finalFilePath);
            if (!ArchiveAutoExtractor::isSupportedArchive(archive)) return;
            // The job holds its own copy of the path, since record is only a reference. The stop
            // token is passed on so that a long extraction can be told to end.
            runJob([archive](std::stop_token stop) { return ArchiveAutoExtractor::extractIfArchive(archive, stop); },
                   [this](std::optional<std::filesystem::path> folder) {
                       // No folder means that there is nothing to announce.
                       if (!folder) return;
                       const std::string name = folder->filename().string();
                       showToast(t("Auto-extracted archive → " + name, "Arşiv otomatik açıldı → " + name), false);
                   },
                   [this, name = archive.filename().string()](std::exception_ptr error) {
                       // A refused archive says that nothing was extracted and which entry stopped it.
                       try {
                           // An exception_ptr can be told apart by type only by rethrowing it. A
                           // refused entry gets its own message; anything else is swallowed by the
                           // catch-all and described after the block.
                           std::rethrow_exception(error);
                       } catch (const ArchiveEntryRefused& refused) {
                           // For an entry ../a.txt refused with climbsOut, the English toast ends
                           // "since its entry ../a.txt climbs out of its folder through a ..
                           // step."
                           const auto [en, tr] = refusalReason(refused.reason());
                           const std::string& entry = refused.entry();
                           showToast(
                               t("Archive extraction failed: " + name + " was not extracted, since its entry " + entry +
                                     " " + en + ".",
                                 "Arşiv açılamadı: " + name + " açılmadı, çünkü " + entry + " girdisi " + tr + "."),
                               true);
                           // Without this return the general failure toast would follow the
                           // specific one.
                           return;
                       } catch (...) {}
                       const std::string text = describeError(error);
                       showToast(t("Archive extraction failed: " + text, "Arşiv açılamadı: " + text), true);
                   });
            return;
        }
        case QueueCompletionAction::openInZanthPlay:
            if (MediaThumbnailService::isMediaTask(record)) sendToZanthPlay(record);
            return;
        case QueueCompletionAction::sleepMac:
            // While other tasks are active no countdown begins; a later completion that finds none
            // active starts it.
            if (activeTasksCount() != 0) return;
            // The number counts steps, each lasting options_.countdownStep, so the real wait is 15
            // seconds only when that step is one second.
            startCancellableQueueAction(
                15,
                [this](int n) {
                    const std::string s = countText(n);
                    return t("All downloads finished — computer will sleep in " + s + "s",
                             "Tüm indirmeler tamamlandı — bilgisayar " + s + " sn içinde uyutulacak");
                },
                [this] {
                    // The power service may be absent; the countdown then runs out without a
                    // suspend.
                    if (desktop_.power) desktop_.power->suspendNow();
                });
            return;
        case QueueCompletionAction::quitApp:
            if (activeTasksCount() != 0) return;
            startCancellableQueueAction(
                10,
                [this](int n) {
                    const std::string s = countText(n);
                    return t("All downloads finished — quitting Fetchwell in " + s + "s",
                             "Tüm indirmeler tamamlandı — Fetchwell " + s + " sn içinde kapanacak");
                },
                [this] {
                    if (desktop_.shell) desktop_.shell->requestTermination();
                });
            return;
    }
}

// The countdown lives in members, and one step function serves both the first display and each
// timeout. With 10 seconds, the direct call shows 10, the next nine timeouts show 9 down to 1, and
// the tenth fires. Zero seconds would fire during the call itself.
void FetchwellQueueAutomation::startCancellableQueueAction(int seconds, std::function<std::string(int)> messageBuilder,
                                                           std::function<void()> onFire) {
    // A running countdown stops here; its line stays until the new one's first step.
    retireTimer(countdownTimer_);
    countdownRemaining_ = seconds;
    countdownMessage_ = std::move(messageBuilder);
    countdownFire_ = std::move(onFire);

    // One step: show the line for the remaining seconds, or after the last second fire, unless
    // new work arrived meanwhile.
    auto step = [this] {
        // Checked before every step, the firing one included, so a download that starts during the
        // last second still calls the action off.
        if (activeTasksCount() > 0) {
            retireTimer(countdownTimer_);
            publish(pendingQueueActionMessage_, std::optional<std::string>{},
                    &FetchwellViewModel::pendingQueueActionMessageChanged);
            return;
        }
        if (countdownRemaining_ >= 1) {
            // The line is built before the decrement, so the first one shows the full count.
            const std::string line = countdownMessage_ ? countdownMessage_(countdownRemaining_) : std::string{};
            --countdownRemaining_;
            publish(pendingQueueActionMessage_, std::optional<std::string>(line),
                    &FetchwellViewModel::pendingQueueActionMessageChanged);
            return;
        }
        retireTimer(countdownTimer_);
        publish(pendingQueueActionMessage_, std::optional<std::string>{},
                &FetchwellViewModel::pendingQueueActionMessageChanged);
        // The action moves to a local and the member is cleared before the call, so an action that
        // starts or cancels a countdown cannot destroy the function it is running from.
        auto fire = std::move(countdownFire_);
        countdownFire_ = nullptr;
        if (fire) fire();
    };

    countdownTimer_ = std::make_unique<QTimer>();
    countdownTimer_->setInterval(options_.countdownStep);
    // With the view model as context object, Qt drops the connection when the view model is
    // destroyed.
    QObject::connect(countdownTimer_.get(), &QTimer::timeout, &viewModel_, step);
    countdownTimer_->start();
    // The first timeout comes a full interval later, so this call shows the line at once. It must
    // follow start(): the step may retire the timer and leave the pointer empty.
    step();
}

void FetchwellQueueAutomation::cancelPendingQueueAction() {
    retireTimer(countdownTimer_);
    // Dropping the action also frees whatever it captured; with the timer retired, no step is left
    // to call it.
    countdownFire_ = nullptr;
    publish(pendingQueueActionMessage_, std::optional<std::string>{},
            &FetchwellViewModel::pendingQueueActionMessageChanged);
}

}  // namespace fetchwell
