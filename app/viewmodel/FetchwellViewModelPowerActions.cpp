// The view model's power actions: per-task caps, queues, maintenance, feed
// subscriptions, recovery, end-of-queue automation and the suite hand-offs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellDesktopActions.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/coordinator/ArchiveAutoExtractor.h"
#include "core/media/DownloadErrorAdvisor.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadError.h"
#include "core/model/InstallerSecurityReport.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/platform/FileManager.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"

namespace fetchwell {

namespace {

std::string countText(std::int64_t n) { return zanth::number::formatInteger(n); }

// Up to two decimals, trailing zeros dropped; a cap too small to show that way keeps every digit
// down to the byte so it never reads as zero.
std::string formatMegabytesPerSecond(std::int64_t bytesPerSec) {
    // The same factor of 1,000,000 that setTaskSpeedLimit multiplies by, so a cap entered as 2.5
    // is held as 2,500,000 bytes and reads 2.5 again in the toast.
    const double megabytes = static_cast<double>(bytesPerSec) / 1'000'000.0;
    auto trimmed = [](std::string text) {
        // Zeros go only when there is a decimal point, or "100" would shrink to "1". "2.50"
        // becomes "2.5"; "3.00" loses its zeros and then the bare point, leaving "3".
        if (text.find('.') != std::string::npos) {
            while (!text.empty() && text.back() == '0') text.pop_back();
            if (!text.empty() && text.back() == '.') text.pop_back();
        }
        return text;
    };
    std::string text = trimmed(zanth::number::formatFixed(megabytes, 2));
    // Six decimals reach down to a single byte, which is 0.000001 MB. A cap of 1,200 bytes rounds
    // to "0.00" and trims to "0", so the second pass shows it as "0.0012".
    if (text == "0") text = trimmed(zanth::number::formatFixed(megabytes, 6));
    return text;
}

// The last component of a folder path, also when the path ends with a separator.
std::string lastPathComponent(const std::string& folder) {
    std::filesystem::path path(folder);
    // With a trailing separator the filename is empty, so "/data/videos/" first becomes
    // "/data/videos" and then gives "videos". The root folder has no last component and gives an
    // empty string.
    if (!path.has_filename()) path = path.parent_path();
    return path.filename().string();
}

// Stops a timer that may be the sender of the signal being handled; it is deleted once the
// handler has returned.
void retireTimer(std::unique_ptr<QTimer>& timer) {
    // An empty pointer is accepted, so callers retire the timer without asking whether one is
    // running.
    if (!timer) return;
    timer->stop();
    // Ownership passes to Qt's event loop and the pointer is null from here on, so the caller can
    // put a new timer in it at once. Deleting directly would destroy the sender, and the slot
    // connected to it, in the middle of its own timeout.
    timer.release()->deleteLater();
}

bool isWebPage(const std::string& url) {
    const std::string lower = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(url));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The Chrome extension folder

void FetchwellViewModel::openChromeExtensionFolder() {
    // Only the folder that came with the program: whatever a working folder or the home folder
    // holds under that name would be loaded into the browser with access to the bridge.
    if (const auto& resources = zanth::ZanthBundle::main().resourcesDirectory) {
        const auto packaged = *resources / "chrome-extension";
        std::error_code ec;
        // The error_code form reports a missing or unreadable folder as false instead of throwing,
        // so such a case falls through to the error toast at the end.
        if (std::filesystem::is_directory(packaged, ec)) {
            if (desktop_.workspace) desktop_.workspace->openFolder(packaged);
            showToast(t("Opened Chrome extension folder", "Chrome eklenti klasörü açıldı"), false);
            return;
        }
    }
    showToast(t("Chrome extension folder not found.", "Chrome eklenti klasörü bulunamadı."), true);
}

// ---------------------------------------------------------------------------------------------
// Per-task cap and live stop

void FetchwellViewModel::setTaskSpeedLimit(const TaskID& taskID, std::optional<double> megabytesPerSecond) {
    // Not a number, endless or beyond a 64-bit byte rate: refused, the cap stays as it is.
    if (megabytesPerSecond && !std::isfinite(*megabytesPerSecond)) return;
    // Stays empty for no value, zero and negative rates alike; all of them mean "remove the cap"
    // to the code below.
    std::optional<std::int64_t> bytesPerSec;
    if (megabytesPerSecond && *megabytesPerSecond > 0) {
        const double bytes = std::trunc(*megabytesPerSecond * 1'000'000.0);
        // The product can overflow to infinity, and the constant is 2^63, one past the largest
        // 64-bit integer. Converting a double that large would be undefined, so the bound must be
        // checked before the cast: 1e13 MB/s gives 1e19 bytes and is refused.
        if (!std::isfinite(bytes) || bytes >= 9'223'372'036'854'775'808.0) return;
        // A cap that truncates to zero bytes is no cap: the coordinator clears it, and so says the toast.
        if (bytes >= 1) bytesPerSec = static_cast<std::int64_t>(bytes);
    }

    // The id and the cap are captured by value because the caller's reference may be gone by the
    // time the worker lane runs this.
    runOffMain([this, taskID, bytesPerSec] { coordinator_.setTaskSpeedLimit(taskID, bytesPerSec); },
               [this, bytesPerSec] {
                   // The toast is built from the rounded-down byte count and not from the number
                   // typed in, so it names the cap that was really handed over.
                   if (bytesPerSec) {
                       const std::string number = formatMegabytesPerSecond(*bytesPerSec);
                       showToast(t("Task speed limit set to " + number + " MB/s",
                                   "Görev hız sınırı " + number + " MB/s olarak ayarlandı"),
                                 false);
                   } else {
                       showToast(t("Task speed limit removed", "Görev hız sınırı kaldırıldı"), false);
                   }
               });
}

void FetchwellViewModel::stopAndFinalizeLiveRecording(const TaskID& taskID) {
    runOffMain(
        [this, taskID] {
            // When the coordinator has no live recording to signal it returns false, and the task
            // is paused instead, within the same worker step. That outcome travels to the second
            // lambda, so a plain pause is not announced as a finalized recording.
            const bool signalled = coordinator_.stopAndFinalizeLiveRecording(taskID);
            if (!signalled) coordinator_.pause(taskID);
            return signalled;
        },
        [this](bool signalled) {
            if (!signalled) return;
            showToast(t("Finalizing live recording into a playable video…",
                        "Canlı yayın kaydı oynatılabilir video olarak sonlandırılıyor…"),
                      false);
        });
}

// ---------------------------------------------------------------------------------------------
// Queues

void FetchwellViewModel::toggleQueuePause(const TaskID& queueID) {
    // The pending settings are captured on the main thread at the moment of the call and applied
    // ahead of the toggle. A queue created just before may exist in settings_ but not yet in the
    // coordinator, which would then not know the id.
    runOffMain(
        [this, queueID, pending = pendingSettings_] {
            if (pending) applyPendingSettings(coordinator_, *pending);
            coordinator_.toggleQueuePause(queueID);
        },
        [] {});
}

void FetchwellViewModel::moveTask(const TaskID& taskID, const TaskID& queueID) {
    // As with the pause toggle, pending settings go in first so that a queue added a moment ago
    // can already be a target.
    runOffMain(
        [this, taskID, queueID, pending = pendingSettings_] {
            if (pending) applyPendingSettings(coordinator_, *pending);
            const bool moved = coordinator_.moveTask(taskID, queueID);
            std::optional<DownloadQueueProfile> queue;
            // The queue is looked up in the coordinator's own settings, after the move and in the
            // same worker step, so the answer matches the state the move worked on. The profile is
            // copied out because it travels back to the main thread for its name.
            for (const auto& profile : coordinator_.currentSettings().queues) {
                if (profile.id == queueID) queue = profile;
            }
            return std::make_pair(moved, queue);
        },
        [this](std::pair<bool, std::optional<DownloadQueueProfile>> outcome) {
            const auto& [moved, queue] = outcome;
            // A missing queue is reported ahead of the move result, since that is the case the
            // user can be told something about.
            if (!queue) {
                showToast(t("Queue not found.", "Kuyruk bulunamadı."), true);
                return;
            }
            // The queue exists, so only an unknown task leaves nothing moved: nothing to report.
            if (!moved) return;
            const std::string name = queue->displayName(language_);
            showToast(t("Moved to queue: " + name, "Kuyruğa taşındı: " + name), false);
        });
}

void FetchwellViewModel::addQueueProfile(const std::string& name, int maxConcurrent, std::int64_t speedLimitMBps,
                                         QueueColorToken color) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(name);
    // A name of nothing but blanks creates no queue and shows no message.
    if (trimmed.empty()) return;
    std::optional<std::int64_t> cap;
    if (speedLimitMBps >= 1) {
        constexpr std::int64_t maxMegabytes = std::numeric_limits<std::int64_t>::max() / 1'000'000;
        // The clamp comes before the multiplication so the product cannot overflow: 25 becomes
        // 25,000,000 bytes, and anything above 9,223,372,036,854 MB is held at that figure. Zero
        // and negative limits skip this and leave the queue uncapped.
        cap = std::min(speedLimitMBps, maxMegabytes) * 1'000'000;
    }
    FetchwellSettings copy = settings_;
    // Each queue gets a fresh random id, so two queues with the same name stay distinct; tasks,
    // filters and deletion go by the id.
    copy.queues.push_back(DownloadQueueProfile::make(zanth::ZanthUUID::random(), trimmed, maxConcurrent, cap, false,
                                                     std::nullopt, color));
    saveSettings(std::move(copy));
    showToast(t("Queue created: " + trimmed, "Kuyruk oluşturuldu: " + trimmed), false);
}

void FetchwellViewModel::deleteQueueProfile(const TaskID& id) {
    // The main queue cannot be removed; the request is dropped without a message.
    if (id == DownloadQueueProfile::mainQueueID()) return;
    FetchwellSettings copy = settings_;
    std::erase_if(copy.queues, [&](const DownloadQueueProfile& profile) { return profile.id == id; });
    // If the sidebar is showing the queue being deleted, it moves to the full list before the
    // settings are saved, so the selection does not point at a queue that is gone.
    if (selectedFilter_ == FetchSidebarFilter::queue(id)) {
        publish(selectedFilter_, FetchSidebarFilter::all(), &FetchwellViewModel::selectedFilterChanged);
    }
    saveSettings(std::move(copy));
}

// ---------------------------------------------------------------------------------------------
// Installer inspection and leftover part files

void FetchwellViewModel::inspectInstallerSecurity(const TaskID& taskID) {
    runJob([this, taskID] { return coordinator_.inspectInstallerSecurityNow(taskID); },
           [this](std::optional<InstallerSecurityReport> report) {
               // With no report there is nothing to say, and the job ends silently.
               if (!report) return;
               showToast(label(report->status, language_), false);
           });
}

void FetchwellViewModel::scanOrphanPartFiles() {
    runJob([this] { return coordinator_.scanOrphanPartFiles(); },
           [this](OrphanPartList items) {
               // Size and count are taken first because the list is moved into the published field
               // below and must not be read after that.
               std::int64_t total = 0;
               for (const auto& item : items) total += item.sizeBytes;
               const auto n = static_cast<std::int64_t>(items.size());
               // Published even when empty, so a scan that finds nothing also clears the list left
               // by an earlier one.
               publish(orphanPartItems_, std::move(items), &FetchwellViewModel::orphanPartItemsChanged);
               if (n == 0) {
                   showToast(t("No orphaned .part temp files found.", "Yetim .part geçici dosyası bulunmadı."), false);
                   return;
               }
               const std::string size = zanth::ZanthByteFormatter::format(total);
               showToast(t("Found " + countText(n) + " orphaned temp file(s) (" + size + ")",
                           countText(n) + " yetim geçici dosya bulundu (" + size + ")"),
                         false);
           });
}

void FetchwellViewModel::cleanOrphanPartFiles() {
    // Cleaning works on the list the last scan published; without one there is nothing to do, and
    // no scan is started here.
    if (orphanPartItems_.empty()) return;
    runJob(
        [this, items = orphanPartItems_] {
            const auto [removed, freed] = coordinator_.cleanOrphanPartFiles(items);
            // The rescan follows the removal in the same job, so what gets published is what is
            // still on disk, including files that could not be removed, and not merely an emptied
            // list.
            return std::make_tuple(removed, freed, coordinator_.scanOrphanPartFiles());
        },
        [this](std::tuple<int, std::int64_t, OrphanPartList> outcome) {
            // Bound by non-const reference so that the rescan can be moved out of the tuple
            // instead of copied.
            auto& [removed, freed, rescan] = outcome;
            publish(orphanPartItems_, std::move(rescan), &FetchwellViewModel::orphanPartItemsChanged);
            const std::string size = zanth::ZanthByteFormatter::format(freed);
            showToast(t("Cleaned " + countText(removed) + " file(s), freed " + size,
                        countText(removed) + " dosya temizlendi, " + size + " alan açıldı"),
                      false);
        });
}

// ---------------------------------------------------------------------------------------------
// Feed subscriptions

void FetchwellViewModel::configureSubscriptionWatcher() {
    // Brings the timer in line with the settings and can be called repeatedly: it runs as long as
    // at least one feed is enabled and is dropped once none is.
    const bool anyEnabled = std::any_of(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                        [](const FeedSubscription& s) { return s.isEnabled; });
    if (!anyEnabled) {
        // Destroying the timer also ends its connection, so no further tick arrives. Enabling a
        // feed later builds a new timer, which starts a full interval afresh.
        subscriptionTimer_.reset();
        return;
    }
    // A running watcher keeps its rhythm.
    if (subscriptionTimer_) return;
    subscriptionTimer_ = std::make_unique<QTimer>();
    subscriptionTimer_->setInterval(options_.subscriptionInterval);
    QObject::connect(subscriptionTimer_.get(), &QTimer::timeout, this, [this] {
        // The time is taken on the main thread at the tick, so which feeds are due is judged by
        // that moment even if the job has to wait for its lane.
        runJob([this, at = now()] { return coordinator_.checkDueSubscriptions(at); },
               [this](int queued) {
                   // A round that queued nothing stays quiet; the manual check, by contrast, tells
                   // the user that the feed is up to date.
                   if (queued <= 0) return;
                   const std::string n = countText(queued);
                   showToast(t("Auto-Watcher queued " + n + " new item(s)!",
                               "Otomatik Takipçi " + n + " yeni içeriği kuyruğa ekledi!"),
                             false);
               });
    });
    // The timer repeats, and its first tick comes after one whole interval; starting the watcher
    // does not itself check any feed.
    subscriptionTimer_->start();
}

void FetchwellViewModel::addSubscription(FeedSubscription subscription) {
    FetchwellSettings copy = settings_;
    // The name is copied out before the subscription is moved into the list, because the toast
    // still needs it afterwards.
    const std::string name = subscription.name;
    // Inserted at the front, so the newest subscription comes first.
    copy.subscriptions.insert(copy.subscriptions.begin(), std::move(subscription));
    saveSettings(std::move(copy));
    showToast(t("Subscribed: " + name, "Takip eklendi: " + name), false);
}

void FetchwellViewModel::toggleSubscription(const TaskID& id, bool isEnabled) {
    FetchwellSettings copy = settings_;
    auto it = std::find_if(copy.subscriptions.begin(), copy.subscriptions.end(),
                           [&](const FeedSubscription& s) { return s.id == id; });
    // An unknown id leaves the settings untouched and causes no save.
    if (it == copy.subscriptions.end()) return;
    it->isEnabled = isEnabled;
    saveSettings(std::move(copy));
}

void FetchwellViewModel::deleteSubscription(const TaskID& id) {
    FetchwellSettings copy = settings_;
    std::erase_if(copy.subscriptions, [&](const FeedSubscription& s) { return s.id == id; });
    saveSettings(std::move(copy));
}

void FetchwellViewModel::checkSubscriptionNow(const TaskID& id) {
    // The id stays in the set while its check is running, so a second request for the same feed is
    // ignored. Different feeds can be checked side by side.
    if (checkingSubscriptionIDs_.count(id) != 0) return;
    // The set is changed as a copy and handed to publish, so the change is announced along with
    // the new value; editing the member in place would skip the signal.
    auto checking = checkingSubscriptionIDs_;
    checking.insert(id);
    publish(checkingSubscriptionIDs_, std::move(checking), &FetchwellViewModel::checkingSubscriptionIDsChanged);

    // A feed followed a moment before is known to the coordinator once its settings are there.
    runJob(
        [this, id, pending = pendingSettings_] {
            if (pending) applyPendingSettings(coordinator_, *pending);
            return coordinator_.checkSubscription(id);
        },
        [this, id](std::pair<int, std::optional<std::string>> outcome) {
            // Taken from the member as it is now, not from a copy made at the start, since other
            // checks may have begun or ended meanwhile. If A and then B were started, A's result
            // removes A and leaves B marked.
            auto remaining = checkingSubscriptionIDs_;
            remaining.erase(id);
            publish(checkingSubscriptionIDs_, std::move(remaining),
                    &FetchwellViewModel::checkingSubscriptionIDsChanged);
            const auto& [added, error] = outcome;
            // An error takes precedence over the count, so a check that failed is not reported as
            // a feed without new items.
            if (error) {
                showToast(*error, true);
            } else if (added < 1) {
                showToast(t("Feed is up to date — no new items.", "Takip güncel — yeni içerik yok."), false);
            } else {
                const std::string n = countText(added);
                showToast(
                    t("Queued " + n + " new item(s) from feed!", "Beslemeden " + n + " yeni içerik kuyruğa eklendi!"),
                    false);
            }
        });
}

// ---------------------------------------------------------------------------------------------
// Recovery and source-page refresh

std::vector<std::string> FetchwellViewModel::logsForTask(const TaskID& taskID) const {
    // Looked up with find, so asking about a task without log lines gives an empty list and adds
    // no entry to the map.
    const auto it = taskLogs_.find(taskID);
    return it == taskLogs_.end() ? std::vector<std::string>{} : it->second;
}

DownloadErrorAdvice FetchwellViewModel::errorAdvice(const DownloadTaskRecord& task) const {
    // The advice is worked out anew on each call from the task, its log lines and whether yt-dlp
    // is available, so it follows a change in any of them.
    return DownloadErrorAdvisor::diagnose(task, logsForTask(task.id), ytDlpAvailable_, language_);
}

void FetchwellViewModel::executeRecoveryAction(const DownloadRecoveryActionKind& action,
                                               const DownloadTaskRecord& task) {
    using Kind = DownloadRecoveryActionKind::Kind;
    // Copied here because the worker lambdas below may run after the caller's record is gone.
    const TaskID taskID = task.id;
    switch (action.kind) {
        case Kind::goToSourcePageAndRefresh: beginSourcePageRefresh(task, action.sourcePageURL); return;
        case Kind::pasteFreshURL:
            publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>(task),
                    &FetchwellViewModel::refreshURLSheetTaskChanged);
            return;
        case Kind::retryWithBrowserCookies: {
            // Read on the main thread and passed by value, so the worker does not touch settings_.
            const CookieBrowserSource browser = settings_.defaultCookieBrowser;
            runOffMain([this, taskID, browser] { coordinator_.retryWithBrowserCookies(taskID, browser); },
                       [this] {
                           const std::string name(displayName(settings_.defaultCookieBrowser));
                           showToast(t("Retrying with " + name + " cookies…", name + " çerezleriyle tekrar deneniyor…"),
                                     false);
                       });
            return;
        }
        case Kind::installMediaEngine:
            // The recovery button is the user's click.
            openDependencySetupSheet(taskID, true);
            return;
        case Kind::updateMediaEngine:
            openDependencySetupSheet(taskID, false);
            installMediaEngine(MediaInstallConsent{}, true);
            return;
        case Kind::retryWithProxy: {
            // Only an address the user chose: with no proxy, or a custom one that is no usable
            // address, nothing is retried and the settings open so one can be picked.
            std::optional<std::string> chosen;
            // The two built-in modes have fixed addresses. A custom one goes through validation,
            // which may give nothing, and that leaves `chosen` as empty as the mode without a
            // proxy does.
            switch (settings_.proxy.mode) {
                case NetworkProxyMode::zanthTor:
                    chosen = std::string(NetworkProxyConfig::zanthTorProxyURLString);
                    break;
                case NetworkProxyMode::zanthProxy: chosen = std::string(NetworkProxyConfig::zanthProxyURLString); break;
                case NetworkProxyMode::custom:
                    chosen = NetworkProxyConfig::validatedProxyURLString(settings_.proxy.customURLString);
                    break;
                case NetworkProxyMode::none: break;
            }
            if (!chosen) {
                showToast(t("Choose a proxy in Settings first, then retry.",
                            "Önce Ayarlar'dan bir proxy seçin, sonra tekrar deneyin."),
                          true);
                setSelectedFilter(FetchSidebarFilter::of(FetchSidebarFilter::Kind::settings));
                return;
            }
            // From here two strings are kept apart: the worker lambda captures the full address
            // and the toast lambda just the masked one.
            const std::string proxy = *chosen;
            // The coordinator gets the real address; the toast never shows a password.
            const std::string shown = NetworkProxyConfig::maskedProxyURLString(proxy);
            runOffMain([this, taskID, proxy] { coordinator_.retryWithProxy(taskID, proxy); },
                       [this, shown] {
                           showToast(t("Retrying via proxy (" + shown + ")…",
                                       "Proxy üzerinden tekrar deneniyor (" + shown + ")…"),
                                     false);
                       });
            return;
        }
        case Kind::chooseDifferentFolder: {
            if (!desktop_.folderChooser) return;
            // The dialog opens in the task's own folder, or in the default download folder when
            // the task has none recorded.
            const std::string start = task.baseDestinationDirectory.empty() ? settings_.defaultDownloadDirectory
                                                                            : task.baseDestinationDirectory;
            const auto folder = desktop_.folderChooser->chooseFolder(
                start, t("Choose Destination Folder with Free Space", "Boş Alanı Olan Klasör Seçin"));
            // A closed dialog or an empty path leaves the task as it was.
            if (!folder || folder->empty()) return;
            // The toast shows just the last component: "/data/videos" is named "videos", while the
            // coordinator gets the full path.
            const std::string name = lastPathComponent(*folder);
            runOffMain([this, taskID, folder = *folder] { coordinator_.relocateAndResume(taskID, folder); },
                       [this, name] {
                           showToast(t("Relocated to " + name + " and resumed.",
                                       name + " klasörüne taşındı ve devam ediliyor."),
                                     false);
                       });
            return;
        }
        case Kind::simpleRetry: resume(taskID); return;
    }
}

void FetchwellViewModel::beginSourcePageRefresh(const DownloadTaskRecord& task,
                                                std::optional<std::string> sourcePageURL) {
    std::optional<std::string> page = sourcePageURL;
    // The page given with the action wins; when it is missing or empty, the advisor derives one
    // from the task.
    if (!page || page->empty()) page = DownloadErrorAdvisor::resolvedSourcePageURL(task);
    // Only web pages go to the browser: a stored page comes from outside and must not start
    // another kind of handler. The wait for a fresh link (its banner and the coordinator's mark)
    // begins only once a page is open: with none, the sheet asks for the link instead.
    if (!page || !isWebPage(*page)) {
        publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>(task),
                &FetchwellViewModel::refreshURLSheetTaskChanged);
        return;
    }
    // A page that could not be opened ends here with a failure notice, before any waiting state is
    // set, so there is no banner to cancel.
    if (!desktop_.workspace || !desktop_.workspace->openURL(*page)) {
        desktopActions_->showWorkspaceFailure(WorkspaceFailure::noOpener);
        return;
    }
    publish(awaitingSourceRefreshTask_, std::optional<DownloadTaskRecord>(task),
            &FetchwellViewModel::awaitingSourceRefreshTaskChanged);
    const TaskID taskID = task.id;
    // The coordinator is marked on a worker lane with an empty completion; the banner and the
    // toast do not wait for it.
    runOffMain([this, taskID] { coordinator_.beginAwaitingSourceRefresh(taskID); }, [] {});
    showToast(t("Opened source page — start the download there and Fetchwell will resume saved bytes!",
                "Kaynak sayfa açıldı — oradan indirmeyi yeniden başlatın, Fetchwell kaldığı yerden devam eder!"),
              false);
}

void FetchwellViewModel::cancelAwaitingSourceRefresh() {
    // Undoes both halves of beginSourcePageRefresh: the banner goes at once, and the coordinator's
    // mark is lifted on a worker lane.
    publish(awaitingSourceRefreshTask_, std::optional<DownloadTaskRecord>{},
            &FetchwellViewModel::awaitingSourceRefreshTaskChanged);
    runOffMain([this] { coordinator_.cancelAwaitingSourceRefresh(); }, [] {});
}

// ---------------------------------------------------------------------------------------------
// End-of-queue automation

void FetchwellViewModel::setQueueCompletionAction(QueueCompletionAction action) {
    FetchwellSettings copy = settings_;
    copy.queueCompletionAction = action;
    saveSettings(std::move(copy));
}

void FetchwellViewModel::runPostCompletionAutomation(const DownloadTaskRecord& record) {
    // The setting is read on each call, so a choice changed while downloads are running applies
    // from the next record handed in.
    switch (settings_.queueCompletionAction) {
        case QueueCompletionAction::none: return;
        case QueueCompletionAction::autoExtractArchives: {
            if (!record.finalFilePath) return;
            const std::filesystem::path archive(*record.finalFilePath);
            // Checked before a job is started, so a finished file of another kind costs no worker
            // time.
            if (!ArchiveAutoExtractor::isSupportedArchive(archive)) return;
            // The path is captured by value, and the job takes a stop token that it passes on to
            // the extractor so a long extraction can be told to end.
            runJob([archive](std::stop_token stop) { return ArchiveAutoExtractor::extractIfArchive(archive, stop); },
                   [this](std::optional<std::filesystem::path> folder) {
                       if (!folder) return;
                       const std::string name = folder->filename().string();
                       showToast(t("Auto-extracted archive → " + name, "Arşiv otomatik açıldı → " + name), false);
                   },
                   [this](std::exception_ptr error) {
                       // An exception thrown by the extraction arrives here instead of in the
                       // success lambda, so a broken archive becomes an error toast.
                       const std::string text = describeError(error);
                       showToast(t("Archive extraction failed: " + text, "Arşiv açılamadı: " + text), true);
                   });
            return;
        }
        case QueueCompletionAction::openInZanthPlay:
            if (MediaThumbnailService::isMediaTask(record)) sendToZanthPlay(record);
            return;
        case QueueCompletionAction::sleepMac:
            // The countdown waits for the last active task: while another is still counted, the
            // completion of this one starts nothing.
            if (activeTasksCount() != 0) return;
            startCancellableQueueAction(
                15,
                [this](int n) {
                    const std::string s = countText(n);
                    return t("All downloads finished — computer will sleep in " + s + "s",
                             "Tüm indirmeler tamamlandı — bilgisayar " + s + " sn içinde uyutulacak");
                },
                [this] {
                    // The service is looked up when the countdown ends, not when it starts, and
                    // without one the countdown simply ends.
                    if (desktop_.power) desktop_.power->suspendNow();
                });
            return;
        case QueueCompletionAction::quitApp:
            // As with sleep, quitting is held back while any task is still active.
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

void FetchwellViewModel::startCancellableQueueAction(int seconds, std::function<std::string(int)> messageBuilder,
                                                     std::function<void()> onFire) {
    // A running countdown stops here; its line stays until the new one's first step.
    retireTimer(countdownTimer_);
    // These three members hold the state of the one countdown there can be. They are overwritten
    // together, so an earlier countdown's message and action cannot mix with the new ones.
    countdownRemaining_ = seconds;
    countdownMessage_ = std::move(messageBuilder);
    countdownFire_ = std::move(onFire);

    // One step: show the line for the remaining seconds, or after the last second fire, unless
    // new work arrived meanwhile.
    auto step = [this] {
        // Tested first on each step, the firing one included, so a download that begins in the
        // last second still calls the action off.
        if (activeTasksCount() > 0) {
            retireTimer(countdownTimer_);
            publish(pendingQueueActionMessage_, std::optional<std::string>{},
                    &FetchwellViewModel::pendingQueueActionMessageChanged);
            return;
        }
        if (countdownRemaining_ >= 1) {
            const std::string line = countdownMessage_ ? countdownMessage_(countdownRemaining_) : std::string{};
            --countdownRemaining_;
            publish(pendingQueueActionMessage_, std::optional<std::string>(line),
                    &FetchwellViewModel::pendingQueueActionMessageChanged);
            return;
        }
        // The timer is retired and the line cleared before the action runs, so nothing ticks on or
        // stays on screen while it does.
        retireTimer(countdownTimer_);
        publish(pendingQueueActionMessage_, std::optional<std::string>{},
                &FetchwellViewModel::pendingQueueActionMessageChanged);
        // The action is moved to a local and the member emptied before the call, so an action that
        // itself starts a countdown would not have its new callback wiped. The explicit null is
        // needed because a moved-from std::function has no specified content.
        auto fire = std::move(countdownFire_);
        countdownFire_ = nullptr;
        if (fire) fire();
    };

    countdownTimer_ = std::make_unique<QTimer>();
    countdownTimer_->setInterval(options_.countdownStep);
    // With the view model as context object, Qt drops the connection when it is destroyed, so no
    // step runs on a dead object.
    QObject::connect(countdownTimer_.get(), &QTimer::timeout, this, step);
    countdownTimer_->start();
    // Runs at once so the first line appears without waiting an interval. It must come after the
    // timer is created and started: if this step already cancels or fires, it retires that timer,
    // whereas one started afterwards would keep ticking.
    step();
}

void FetchwellViewModel::cancelPendingQueueAction() {
    // Works without a countdown too: the retire step does nothing on an empty pointer, and the
    // line is published as empty either way.
    retireTimer(countdownTimer_);
    countdownFire_ = nullptr;
    publish(pendingQueueActionMessage_, std::optional<std::string>{},
            &FetchwellViewModel::pendingQueueActionMessageChanged);
}

// ---------------------------------------------------------------------------------------------
// Suite hand-offs and the command-line link

void FetchwellViewModel::installZanthDLCLI() {
    std::optional<std::filesystem::path> tool;
    // An unset path in the options is passed on as no value rather than as an empty path.
    if (!options_.zanthdlTool.empty()) tool = options_.zanthdlTool;
    const ZanthDLCLIInstallResult result = ZanthSuiteBridgeService::installZanthDLCLI(tool);
    // The installed flag and the link path below are reached only on success; a failure shows the
    // service's own message and leaves the flag as it was.
    if (!result.succeeded()) {
        showToast(result.errorMessage, true);
        return;
    }
    publish(isZanthDLCLIInstalled_, true, &FetchwellViewModel::isZanthDLCLIInstalledChanged);
    const std::string path = result.linkPath->string();
    showToast(t("Installed zanthdl CLI → " + path, "zanthdl CLI kuruldu → " + path), false);
}

// ---------------------------------------------------------------------------------------------
// Desktop services lent by the window

std::shared_ptr<DockProgressBadgeService> FetchwellViewModel::replaceDockBadge(
    std::shared_ptr<DockProgressBadgeService> badge) {
    // Passing null means going back to a plain default badge, so the later calls through
    // desktop_.dockBadge still have an object to work on.
    if (!badge) badge = std::make_shared<DockProgressBadgeService>();
    // The outgoing badge restores the icon before the swap, while desktop_ still refers to it;
    // afterwards the same call would reach the new one.
    desktop_.dockBadge->restoreDefaultIcon();
    // After the swap the local variable holds the previous badge, which is returned so the caller
    // can keep it or put it back later.
    std::swap(desktop_.dockBadge, badge);
    // The new badge is given the current tasks right away, so it does not stay blank until the
    // next change to the list.
    desktop_.dockBadge->update(*taskList_, settings_.enableDockProgressBadge);
    return badge;
}

}  // namespace fetchwell
