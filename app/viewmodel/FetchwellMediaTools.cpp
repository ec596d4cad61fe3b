// The media tools: their inspection, the setup sheet, installation and the retry of what waited for them.

#include "app/viewmodel/FetchwellMediaTools.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/model/DownloadError.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

namespace {

// Tracks whether yt-dlp and ffmpeg are present, runs their installation, and restarts downloads
// that failed for want of yt-dlp. An inspection feeds the published status and the two
// availability flags, which decide whether the setup sheet opens by itself and whether an install
// starts. The install runs as a job whose status lines and outcome come back to the main thread,
// where the flags are refreshed before waiting tasks are resumed. A stored flag keeps the
// first-launch prompt from coming back once it was declined or the tools were ready.
constexpr const char* kDidPromptInitialDependenciesKey = "fetchwell.didPromptInitialDependencies.v1";
constexpr std::size_t kMaxInstallLogLines = 40;

// A key that was never stored reads as false, so a fresh profile counts as not yet prompted.
bool didPromptInitialDependencies() {
    return zanth::ZanthDefaults::standard().boolean(kDidPromptInitialDependenciesKey).value_or(false);
}

}  // namespace

FetchwellMediaTools::FetchwellMediaTools(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel), options_(options()) {}

void FetchwellMediaTools::setShowingDependencySetupSheet(bool value) {
    publish(showingDependencySetupSheet_, value, &FetchwellViewModel::showingDependencySetupSheetChanged);
}

void FetchwellMediaTools::inspectMediaTools() {
    // An inspection function given in the options replaces the real one entirely.
    MediaDependencyStatus status =
        options_.inspectMediaTools ? options_.inspectMediaTools() : MediaBinaryInstallerService::inspectStatus();
    // Both flags are read before the status is moved into the published field below; after the
    // move it may no longer hold them.
    const bool ytDlp = status.ytDlpInstalled();
    const bool ffmpeg = status.ffmpegInstalled();
    publish(dependencyStatus_, std::move(status), &FetchwellViewModel::dependencyStatusChanged);
    publish(ytDlpAvailable_, ytDlp, &FetchwellViewModel::ytDlpAvailableChanged);
    publish(ffmpegAvailable_, ffmpeg, &FetchwellViewModel::ffmpegAvailableChanged);
}

// Inspects first, so the toast names what is there now and not what the last scan found. Without
// feedback only the published state changes.
void FetchwellMediaTools::refreshBinaryAvailability(bool showFeedback) {
    inspectMediaTools();
    if (!showFeedback) return;
    const std::string ready = t("ready", "hazır");
    const std::string missing = t("missing", "yok");
    const std::string& a = ytDlpAvailable_ ? ready : missing;
    const std::string& b = ffmpegAvailable_ ? ready : missing;
    showToast(t("Binaries scanned: yt-dlp ", "Araçlar tarandı: yt-dlp ") + a + ", ffmpeg " + b, false);
}

// Opens the sheet only when a tool is missing, the stored flag is unset and the sheet is not
// already showing. Nothing is stored here: the flag is written on dismissal or after a successful
// install.
void FetchwellMediaTools::evaluateFirstLaunchDependencySetup() {
    inspectMediaTools();
    if (dependencyStatus_.allReady()) return;
    if (didPromptInitialDependencies()) return;
    if (showingDependencySetupSheet_) return;
    publish(showingDependencySetupSheet_, true, &FetchwellViewModel::showingDependencySetupSheetChanged);
}

void FetchwellMediaTools::openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall) {
    inspectMediaTools();
    // Without an ID, a task remembered by an earlier call stays remembered and is still retried
    // after the next install.
    if (retryTaskID) pendingRetryTaskIDAfterInstall_ = *retryTaskID;
    publish(mediaEngineInstallError_, std::optional<std::string>{},
            &FetchwellViewModel::mediaEngineInstallErrorChanged);
    publish(showingDependencySetupSheet_, true, &FetchwellViewModel::showingDependencySetupSheetChanged);
    // Callers pass true only for the user's own click, which is the consent.
    if (autoStartInstall && !dependencyStatus_.allReady() && !isInstallingMediaEngine_) {
        installMediaEngine(MediaInstallConsent{}, false);
    }
}

// Closing without rememberSkip while a tool is missing leaves the flag unset, so the next
// first-launch check prompts again.
void FetchwellMediaTools::dismissDependencySetupSheet(bool rememberSkip) {
    if (rememberSkip || dependencyStatus_.allReady()) {
        try {
            zanth::ZanthDefaults::standard().set(kDidPromptInitialDependenciesKey, true);
        } catch (const std::exception& e) {
            // A failed store is only logged, so the sheet still closes; the prompt may then come
            // back.
            writeLog(std::string("Could not store the media-tool prompt flag: ") + e.what());
        }
    }
    publish(showingDependencySetupSheet_, false, &FetchwellViewModel::showingDependencySetupSheetChanged);
}

void FetchwellMediaTools::installMediaEngine(MediaInstallConsent consent, bool forceUpdate) {
    // One install at a time: the flag is raised before the job starts and lowered only by finish,
    // so a second call in between returns here.
    if (isInstallingMediaEngine_) return;
    publish(isInstallingMediaEngine_, true, &FetchwellViewModel::isInstallingMediaEngineChanged);
    publish(mediaEngineInstallError_, std::optional<std::string>{},
            &FetchwellViewModel::mediaEngineInstallErrorChanged);
    publish(mediaEngineInstallLogs_, std::vector<std::string>{}, &FetchwellViewModel::mediaEngineInstallLogsChanged);
    publish(mediaEngineInstallStatus_,
            t("Preparing YouTube & Media Engine (yt-dlp + ffmpeg)…",
              "YouTube & Medya Motoru (yt-dlp + ffmpeg) hazırlanıyor…"),
            &FetchwellViewModel::mediaEngineInstallStatusChanged);

    // Shared with the job, which keeps the stop source alive after cancelling or finishing has
    // cleared the member.
    auto stop = std::make_shared<std::stop_source>();
    mediaInstallStop_ = stop;
    // Copied so that the job holds its own installer and need not read the options while it runs.
    auto installer = options_.installMediaEngine;

    // Lines arrive on the installer's thread; each is applied on the main thread in order.
    std::function<void(const std::string&)> onStatus = [this](const std::string& line) {
        postToMain([this, line] { noteInstallStatus(line); });
    };

    auto finish = [this] {
        mediaInstallStop_.reset();
        publish(isInstallingMediaEngine_, false, &FetchwellViewModel::isInstallingMediaEngineChanged);
    };

    runJob(
        [installer, consent, forceUpdate, onStatus, stop] {
            if (installer) return installer(consent, forceUpdate, onStatus, stop->get_token());
            return MediaBinaryInstallerService::installOrUpdateMediaEngine(consent, forceUpdate, onStatus,
                                                                           stop->get_token());
        },
        [this, finish](MediaEngineInstallOutcome outcome) {
            // The flags still show the state before the install, and the check for allReady below
            // depends on them.
            inspectMediaTools();
            noteInstallStatus(outcome.summary);
            if (dependencyStatus_.allReady()) {
                try {
                    zanth::ZanthDefaults::standard().set(kDidPromptInitialDependenciesKey, true);
                } catch (const std::exception& e) {
                    writeLog(std::string("Could not store the media-tool prompt flag: ") + e.what());
                }
            }
            showToast(outcome.summary, false);
            // Only yt-dlp is required here: the waiting downloads are retried even if ffmpeg is
            // still missing.
            if (outcome.ytDlpInstalled) retryPendingFailedMediaDownloads();
            finish();
        },
        [this, finish](std::exception_ptr error) {
            // Stays empty for a real failure. Cancelling can arrive as either of two error types,
            // and both end as a plain status line without an error or a toast.
            std::optional<std::string> cancelledText;
            try {
                std::rethrow_exception(error);
            } catch (const DownloadError& e) {
                if (e.kind() == DownloadError::Kind::cancelled) {
                    cancelledText = t("Installation cancelled.", "Kurulum iptal edildi.");
                }
            } catch (const zanth::ZanthProcessError& e) {
                if (e.kind() == zanth::ZanthProcessError::Kind::cancelled)
                    cancelledText = e.errorDescription(viewModel_.language());
            } catch (...) {}
            if (cancelledText) {
                noteInstallStatus(*cancelledText);
            } else {
                const std::string text = installFailureText(error);
                publish(mediaEngineInstallError_, std::optional<std::string>(text),
                        &FetchwellViewModel::mediaEngineInstallErrorChanged);
                noteInstallStatus(text);
                showToast(text, true);
            }
            finish();
        });
}

// Headed as a failed installation: the installer's own faults travel as media-tool errors, whose
// description would head them as a failed media download.
std::string FetchwellMediaTools::installFailureText(const std::exception_ptr& error) const {
    std::string detail;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        // Takes the bare text of this kind, so that the message carries only the installation
        // heading.
        detail = e.kind() == DownloadError::Kind::mediaExtractionFailed ? e.text() : describeError(error);
    } catch (...) {
        detail = describeError(error);
    }
    return t("Installation failed: ", "Kurulum başarısız: ") + detail;
}

// The log ends with how the installation ended, never with a step it did not finish.
void FetchwellMediaTools::noteInstallStatus(const std::string& line) {
    publish(mediaEngineInstallStatus_, line, &FetchwellViewModel::mediaEngineInstallStatusChanged);
    // Only a repeat of the last line is dropped: A, A, B, A is logged as A, B, A. The status above
    // is published either way.
    if (!mediaEngineInstallLogs_.empty() && mediaEngineInstallLogs_.back() == line) return;
    auto logs = mediaEngineInstallLogs_;
    logs.push_back(line);
    if (logs.size() > kMaxInstallLogLines) {
        // Drops the oldest lines: with 41 lines, 41 - 40 = 1 goes from the front.
        logs.erase(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(logs.size() - kMaxInstallLogLines));
    }
    publish(mediaEngineInstallLogs_, std::move(logs), &FetchwellViewModel::mediaEngineInstallLogsChanged);
}

void FetchwellMediaTools::cancelMediaEngineInstall() {
    // Only asks the job to stop. The installing flag stays up until the job reports, so no new
    // install can start before then; a second call finds no stop source and does nothing.
    if (mediaInstallStop_) mediaInstallStop_->request_stop();
    mediaInstallStop_.reset();
}

void FetchwellMediaTools::retryPendingFailedMediaDownloads() {
    std::vector<TaskID> ids;
    // The task that opened the sheet goes first, without the checks below, and is forgotten so
    // that a later install does not resume it again.
    if (pendingRetryTaskIDAfterInstall_) {
        ids.push_back(*pendingRetryTaskIDAfterInstall_);
        pendingRetryTaskIDAfterInstall_.reset();
    }
    for (const auto& task : viewModel_.tasks()) {
        if (task.status != DownloadStatus::failed) continue;
        if (task.sourceKind == DownloadSourceKind::directHTTP) continue;
        if (!task.errorMessage) continue;
        // The error text is the only sign that a task failed over yt-dlp; lowercasing lets
        // "YT-DLP" match too.
        if (zanth::text::lowercased(*task.errorMessage).find("yt-dlp") == std::string::npos) continue;
        // The remembered task may also be among the failed ones; it must be resumed and counted
        // once.
        if (std::find(ids.begin(), ids.end(), task.id) != ids.end()) continue;
        ids.push_back(task.id);
    }
    if (ids.empty()) return;
    // Resuming waits until the walk over the tasks is done, so changes it makes to them cannot
    // disturb that loop.
    for (const auto& id : ids) resume(id);
    const std::string n = countText(static_cast<std::int64_t>(ids.size()));
    showToast(t("Media Engine ready — automatically restarted " + n + " waiting download(s)!",
                "Medya Motoru hazır — bekleyen " + n + " indirme otomatik başlatıldı!"),
              false);
}

}  // namespace fetchwell
