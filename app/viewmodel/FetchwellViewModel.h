#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/desktop/DesktopServices.h"
#include "app/desktop/ZanthSuiteBridgeService.h"
#include "app/viewmodel/FetchSidebarFilter.h"
#include "app/viewmodel/TaskListTotals.h"
#include "core/bridge/BridgeProbeRoutes.h"
#include "core/bridge/BridgeRouter.h"
#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/http/DownloadErrorAdvice.h"
#include "core/http/DownloadRecoveryActionKind.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/media/MediaPlaybackRouter.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/MediaMetadataInfo.h"
#include "core/model/OrphanPartCleaner.h"
#include "core/model/PlaylistBatchRequest.h"
#include "core/model/PlaylistMetadataInfo.h"
#include "core/model/FetchwellSettings.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

class FetchwellBridgeLink;
class FetchwellDesktopActions;
class FetchwellMediaTools;
class FetchwellFeedWatcher;
class FetchwellIntake;
class FetchwellQueueAutomation;
class FetchwellQueueCommands;
class FetchwellRecovery;
class FetchwellSettingsEditor;
class FetchwellTaskCommands;

using TaskLogMap = std::map<zanth::ZanthUUID, std::vector<std::string>>;
using TaskIDSet = std::set<zanth::ZanthUUID>;
using TaskList = std::vector<DownloadTaskRecord>;
using OrphanPartList = std::vector<OrphanPartItem>;
using PlayerList = std::vector<MediaPlayerCandidate>;

// The store, the engines and the coordinator beneath the view model, built in start-up order.
class FetchwellEngineStack {
public:
    // No folder: the application's folder under $XDG_DATA_HOME.
    explicit FetchwellEngineStack(std::optional<std::filesystem::path> stateFolder = std::nullopt);

    DownloadQueueStore store;
    MediaAdapterService mediaAdapter;
    DownloadCoordinator coordinator;
};

// The one object behind every window, the tray panel and the menu commands. It lives on the
// main thread: every published property is read and written there and announced by its own
// change signal (and `objectWillChange` before the value is stored). Commands that need the
// coordinator return at once; the coordinator call runs on a worker thread and its outcome comes
// back to the main thread as published state and one toast.
class FetchwellViewModel : public QObject {
    Q_OBJECT

public:
    using TaskID = zanth::ZanthUUID;
    using Clock = std::chrono::system_clock;

    struct Options {
        // Port 0 binds any free port; `startBridge` false leaves the bridge off (tests).
        std::uint16_t bridgePort = BrowserExtensionBridgeServer::defaultPort;
        bool startBridge = true;
        // How often a held bridge port is tried again.
        std::chrono::milliseconds bridgeRetryInterval{3000};
        DesktopServices desktop{};

        std::chrono::milliseconds toastDuration{3200};
        std::chrono::milliseconds clipboardInterval{1400};
        std::chrono::milliseconds scheduleInterval{30'000};
        std::chrono::milliseconds subscriptionInterval{300'000};
        std::chrono::milliseconds telemetryInterval{1000};
        // One step of the end-of-queue countdown.
        std::chrono::milliseconds countdownStep{1000};
        // Quiet time before a start-up offer of the media-tool setup.
        std::chrono::milliseconds firstLaunchDelay{250};

        // Empty members fall back to the real service.
        std::function<Clock::time_point()> now{};
        // What a daily window's hours are read in.
        WallClockCalendar calendar = WallClockCalendar::current();
        std::function<MediaDependencyStatus()> inspectMediaTools{};
        std::function<MediaEngineInstallOutcome(MediaInstallConsent, bool forceUpdate,
                                                const std::function<void(const std::string&)>& onStatus,
                                                std::stop_token stop)>
            installMediaEngine{};
        std::function<PlayerList()> discoverVideoPlayers{};
        // The zanthdl executable the command-line link points at; empty: beside this program.
        std::filesystem::path zanthdlTool{};
        // The live tile and sibling hand-offs; empty: a new service.
        std::shared_ptr<ZanthSuiteBridgeService> suiteBridge{};
        // How long a started player is watched for a failing exit before it counts as opened.
        std::chrono::milliseconds playerLaunchWatch{5000};
        // Where a bridge start failure and other events are written; empty: the kit's app log.
        std::function<void(const std::string&)> log{};
        // False where no window can show a sheet (no display): links that would open one are
        // queued with the sheet's defaults, and each is told to `intakeReport`, one line a link.
        bool sheetsShown = true;
        std::function<void(const std::string&)> intakeReport{};
        // Where links handed over from outside wait, once a sheet shows them, until the user
        // queues or dismisses them; they come back after a restart. Empty: kept in memory only.
        std::filesystem::path heldLinksFile{};
        // How long after a failed write of the held links it is tried again.
        std::chrono::milliseconds heldLinksRetry{2000};
        // How long a hand-over's answer waits for the write of its held links: one the disk holds
        // up is answered as not saved, as an enqueue is, and the write goes on behind.
        std::chrono::milliseconds heldLinksWritePatience{10'000};
        // Writes the held links' text; throws on failure. Empty: an atomic replace.
        std::function<void(const std::filesystem::path&, const std::string&)> heldLinksWriteFile{};
        // Where handed links go that the held-links file cannot keep at quitting: a private file
        // of their own beside the instance's socket, which it names (none, with why, when it
        // cannot be written). Empty: they are told lost. Downloads the state file lacks at a quit
        // that could not save it have their links written there too.
        std::function<std::optional<std::filesystem::path>(const std::vector<std::string>& links, std::string& why)>
            writeLinksAside{};
    };

    // `coordinator` must outlive the view model. Builds the services, inspects the media tools,
    // starts the bridge off the main thread and schedules the start-up work; returns at once.
    FetchwellViewModel(DownloadCoordinator& coordinator, MediaAdapterService mediaAdapter, Options options,
                       QObject* parent = nullptr);
    // Stops the bridge, waits for the worker jobs and detaches from the coordinator.
    ~FetchwellViewModel() override;
    FetchwellViewModel(const FetchwellViewModel&) = delete;
    FetchwellViewModel& operator=(const FetchwellViewModel&) = delete;

    // --- The process-wide instance -------------------------------------------------------------
    // Options and state folder for the instance `shared()` builds; call before the first access.
    static void configureShared(Options options, std::optional<std::filesystem::path> stateFolder = std::nullopt);
    // Built on first access (main thread), with its engine stack, and kept until releaseShared().
    static FetchwellViewModel& shared();
    static bool hasShared();
    // Orderly teardown at process end: the view model first, then the coordinator (which stops
    // its runs and flushes the state file).
    static void releaseShared();

    // --- Published state (each with a `...Changed` signal) ---------------------------------------
    // The clock and calendar every screen reads the time of day with.
    Clock::time_point now() const;
    const WallClockCalendar& calendar() const { return options_.calendar; }

    const SharedTaskList& tasks() const { return *taskList_; }
    const FetchwellSettings& settings() const;
    const FetchSidebarFilter& selectedFilter() const { return selectedFilter_; }
    void setSelectedFilter(FetchSidebarFilter value);
    const std::optional<TaskID>& selectedTaskID() const { return selectedTaskID_; }
    void setSelectedTaskID(std::optional<TaskID> value);
    const std::string& searchQuery() const { return searchQuery_; }
    void setSearchQuery(std::string value);
    const std::string& quickURLInput() const;
    void setQuickURLInput(std::string value);
    zanth::ZanthLanguage language() const { return language_; }
    const std::vector<double>& speedHistoryBytesPerSec() const { return speedHistoryBytesPerSec_; }
    double peakSpeedBytesPerSec() const { return peakSpeedBytesPerSec_; }
    bool showingNewDownloadSheet() const;
    void setShowingNewDownloadSheet(bool value);
    const std::string& sheetInitialURL() const;
    bool showingPlaylistSheet() const;
    void setShowingPlaylistSheet(bool value);
    const std::string& playlistInitialURL() const;
    bool showingBulkImportSheet() const;
    void setShowingBulkImportSheet(bool value);
    const std::string& bulkImportInitialText() const;
    void setBulkImportInitialText(std::string value);
    bool showingDependencySetupSheet() const;
    void setShowingDependencySetupSheet(bool value);
    const std::optional<DownloadTaskRecord>& refreshURLSheetTask() const;
    void setRefreshURLSheetTask(std::optional<DownloadTaskRecord> value);
    const std::optional<DownloadTaskRecord>& awaitingSourceRefreshTask() const;
    const TaskLogMap& taskLogs() const { return taskLogs_; }
    const std::optional<std::string>& pendingQueueActionMessage() const;
    const OrphanPartList& orphanPartItems() const;
    // Where the state file this start could not read was moved (its downloads and settings are
    // not loaded); none when it was read, or once the user closed the notice.
    const std::optional<std::string>& unreadStateFileMovedTo() const;
    void dismissUnreadStateNotice();
    const TaskIDSet& checkingSubscriptionIDs() const;
    bool isZanthDLCLIInstalled() const;
    const MediaDependencyStatus& dependencyStatus() const;
    bool ytDlpAvailable() const;
    bool ffmpegAvailable() const;
    bool isInstallingMediaEngine() const;
    const std::string& mediaEngineInstallStatus() const;
    const std::vector<std::string>& mediaEngineInstallLogs() const;
    const std::optional<std::string>& mediaEngineInstallError() const;
    bool browserBridgeRunning() const;
    std::uint16_t browserBridgePort() const;
    // Why the bridge is off after a failed start; none while it runs or is still starting.
    const std::optional<std::string>& browserBridgeError() const;
    const std::optional<std::string>& detectedClipboardURL() const;
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    bool toastIsError() const { return toastIsError_; }
    // Why the state file is not being written (its folder takes no writes): none while it is.
    const std::optional<std::string>& stateSaveProblem() const { return stateSaveProblem_; }
    const PlayerList& availableVideoPlayers() const { return availableVideoPlayers_; }

    // --- Counted once per task list (and filter, search or selection), with `tasksChanged` ---------
    // Counts, speed and running tasks of the whole list, and the selected task's record.
    const TaskListTotals& taskTotals() const { return taskTotals_; }
    // The tasks the filter and search show, as the list's own shared records: a task that did not
    // change since the last list is the same record.
    const std::vector<SharedTaskRecord>& shownTaskRecords() const { return shownTasks_; }

    // --- Derived on every read ----------------------------------------------------------------
    TaskList filteredTasks() const;
    std::vector<SharedTaskRecord> filteredTaskRecords() const { return shownTasks_; }
    // The selected task from the whole list, even while the filter or search hides it; without a
    // selection, or when it was removed, the first listed task.
    std::optional<DownloadTaskRecord> selectedTask() const;
    // Queued, probing, downloading or verifying.
    int activeTasksCount() const;
    // Those tasks, in list order.
    std::vector<DownloadTaskRecord> activeTasks() const;
    // While the state folder takes no writes, the downloads its state file lacks: gone if
    // Fetchwell ends before it takes them. None while it is written.
    std::vector<DownloadTaskRecord> tasksNotInStateFile() const;
    // The links handed over from outside that the held-links file lacks: gone if Fetchwell ends
    // before it takes them, unless set aside.
    std::vector<std::string> handedLinksNotKept() const;
    // Writes those links aside now, to the file a quit would leave them in, and names it (none
    // when there are none or it cannot be written). Taken back when the quit does not go ahead.
    std::optional<std::filesystem::path> setAsideHandedLinks();
    void takeBackHandedLinksSetAside();
    int completedTasksCount() const;
    double totalActiveSpeedBytesPerSec() const;

    // --- Toasts, language, shutdown -------------------------------------------------------------
    void showToast(const std::string& text, bool isError);
    std::string t(std::string_view en, std::string_view tr) const;
    // The name the task's file has, or will have once placed: a direct download whose name is
    // taken in its folder is written as "name (n).ext".
    std::string placedFileName(const DownloadTaskRecord& task) const;
    void setLanguage(zanth::ZanthLanguage language);
    void toggleLanguage();
    // Cancels a countdown, pauses every task (state written), releases the sleep inhibition,
    // restores the icon, clears a published live tile, stops the telemetry timer; then `done`
    // runs on the main thread.
    void prepareForTermination(std::function<void()> done);

    // --- Clipboard banner and players ---------------------------------------------------------
    void refreshAvailableVideoPlayers();
    void acceptDetectedClipboardURL();
    void dismissDetectedClipboardURL();

    // --- Quick field, enqueue, probes, sheets ----------------------------------------------------
    void enqueueQuickURL();
    void enqueue(EnqueueDownloadRequest request, bool checkDuplicates);
    // Run on a worker thread; `done` gets the result or the exception on the main thread.
    void probeMedia(const std::string& urlString, bool useBrowserCookies,
                    std::optional<CookieBrowserSource> cookieBrowser,
                    std::function<void(std::optional<MediaMetadataInfo>, std::exception_ptr)> done);
    void probePlaylist(const std::string& urlString, bool useBrowserCookies,
                       std::optional<CookieBrowserSource> cookieBrowser,
                       std::function<void(std::optional<PlaylistMetadataInfo>, std::exception_ptr)> done);
    void openNewDownloadSheet(std::optional<std::string> prefillURL);
    void openPlaylistSheet(std::optional<std::string> prefillURL);
    // One playlist sheet for each link, in turn: the next opens once the one before is closed.
    void openPlaylistSheets(std::vector<std::string> urls);
    std::size_t pendingPlaylistCount() const;
    void openBulkImportSheet(const std::string& prefillText);
    // The links already found in `text`, the initial text or an arrival of the Bulk Import sheet,
    // given once so a long list is parsed once and never on the window's thread; none when the
    // text was not parsed here.
    std::optional<std::vector<BulkParsedLink>> takeParsedBulkLinks(const std::string& text);
    // The options every media request the view model builds by itself carries.
    MediaDownloadOptions quickMediaOptions() const;
    // A request for one parsed link with the quick and bulk defaults.
    EnqueueDownloadRequest linkRequest(const BulkParsedLink& link, int segmentCount,
                                       std::optional<std::string> destinationDirectory) const;
    // Where no sheet can show: queues every link in `text` and reports each; false where sheets show.
    bool queueWithoutSheet(const std::string& text);

    // --- Bulk links and playlist batches ---------------------------------------------------------
    void enqueueBulkLinks(std::vector<BulkParsedLink> links, const std::string& destinationDirectory, int segmentCount);
    void enqueuePlaylistBatch(PlaylistBatchRequest request);

    // --- Drops, opened URLs, clipboard -----------------------------------------------------------
    // Text files and web-location files are read on a worker thread, at most 1 MiB each.
    void handleDroppedContent(std::vector<std::string> rawItems, std::vector<std::filesystem::path> fileURLs);
    // Web links and files handed over from outside (the command line, a later start). The same
    // intake as a drop, so no link is lost: several open or join Bulk Import; a single one
    // opens New Download instead of starting at once.
    void handleOpenedContent(std::vector<std::string> webLinks, std::vector<std::filesystem::path> fileURLs);
    void handleIncomingExternalURL(const std::string& url);
    // Links and files handed over from outside (a later start): the files as a drop, then each
    // link as an opened link. `settled` runs on the main thread once every task they added
    // without a sheet is in the state file or taken out again, with the links that could not be
    // saved (none: all saved, or nothing was added). What opens a sheet settles at once.
    using HandOverSettled = std::function<void(std::vector<std::string> unsaved)>;
    // Where the links of a hand-over that quitting came before are: told once nothing more of
    // them is written.
    struct HandOverAtQuit {
        // How many of its links the state file lacks; none: they are all saved.
        std::size_t notSaved = 0;
        // How many of those are in the held-links file, taken up again at the next start.
        std::size_t inHeldFile = 0;
        std::filesystem::path heldFile{};
        // How many are listed in a file of their own instead, the held-links file having refused
        // the write (why: `problem`).
        std::size_t inListFile = 0;
        std::optional<std::filesystem::path> listFile{};
        std::string problem{};
        // The rest: in neither file, lost with the program.
        std::vector<std::string> lost{};
    };
    // What else whoever handed links over hears, on the main thread, while a list they added
    // without a sheet goes in.
    struct HandOverWatch {
        // `added` of the list's `total` links are in the task list so far.
        std::function<void(std::size_t added, std::size_t total)> progress;
        // Quitting stopped the list: what it had not added is kept on disk with the held links
        // and queued at the next start. Called instead of `settled`; without it, `settled` is
        // never called for such a list.
        std::function<void()> keptForNextStart;
        // Quitting came before the hand-over settled, whatever stage it was at: called instead
        // of `settled` and `keptForNextStart`, at the view model's end.
        std::function<void(const HandOverAtQuit&)> atQuit;
    };
    void handOverExternal(std::vector<std::string> urls, std::vector<std::filesystem::path> files,
                          HandOverSettled settled, HandOverWatch watch = {});
    // The open New Download sheet holds `heldLink` when `arrivedLink` comes: the sheet gives way
    // to Bulk Import with both, so neither is dropped.
    void gatherNewDownloadLinksIntoBulkImport(const std::string& heldLink, const std::string& arrivedLink);
    // Several links pasted into the open New Download sheet: the sheet gives way to Bulk Import
    // with all of them, as a clipboard of several links opens it.
    void takeNewDownloadLinksToBulkImport(const std::string& text);

    // --- Task commands -----------------------------------------------------------------------
    void pause(const TaskID& taskID);
    void resume(const TaskID& taskID);
    void pauseAll();
    void resumeAll();
    void clearCompleted();
    void remove(const TaskID& taskID);
    void removeAndTrashFile(const TaskID& taskID);
    void moveToTopOfQueue(const TaskID& taskID);
    void redownload(const TaskID& taskID);
    void refreshDownloadURL(const TaskID& taskID, const std::string& newURLString, bool resumeImmediately);
    void verifyExpectedSHA256(const std::string& expected, const TaskID& taskID);
    void openRefreshURLSheet(const DownloadTaskRecord& task);
    void copyToClipboard(const std::string& text, const std::string& label);
    void revealInFinder(const DownloadTaskRecord& task);
    // A web page (the feedback form, a help page) in the browser; one that does not open says why.
    void openWebLink(const std::string& url);

    // --- Settings and the schedule timer ---------------------------------------------------------
    void saveSettings(FetchwellSettings settings);
    void setGlobalSpeedLimitMBps(std::optional<double> megabytesPerSecond);
    void setDefaultSegmentCount(int count);
    void setMinimumSplitSizeMB(std::int64_t megabytes);
    void chooseDefaultDownloadFolder();

    // --- Media tools -------------------------------------------------------------------------
    void refreshBinaryAvailability(bool showFeedback);
    void evaluateFirstLaunchDependencySetup();
    // Outside requests (URL scheme, bridge) pass autoStartInstall false: only a click may install.
    void openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall);
    void dismissDependencySetupSheet(bool rememberSkip);
    // Only the setup screens and the user's recovery click hold a consent value.
    void installMediaEngine(MediaInstallConsent consent, bool forceUpdate);
    void cancelMediaEngineInstall();
    void openChromeExtensionFolder();

    // --- Per-task cap and live stop -------------------------------------------------------------
    void setTaskSpeedLimit(const TaskID& taskID, std::optional<double> megabytesPerSecond);
    void stopAndFinalizeLiveRecording(const TaskID& taskID);

    // --- Queues ------------------------------------------------------------------------------
    void toggleQueuePause(const TaskID& queueID);
    void moveTask(const TaskID& taskID, const TaskID& queueID);
    void addQueueProfile(const std::string& name, int maxConcurrent, std::int64_t speedLimitMBps,
                         QueueColorToken color);
    void deleteQueueProfile(const TaskID& id);

    // --- Installer inspection and leftover part files -----------------------------------------
    void inspectInstallerSecurity(const TaskID& taskID);
    void scanOrphanPartFiles();
    void cleanOrphanPartFiles();

    // --- Feed subscriptions -------------------------------------------------------------------
    void configureSubscriptionWatcher();
    void addSubscription(FeedSubscription subscription);
    void toggleSubscription(const TaskID& id, bool isEnabled);
    void deleteSubscription(const TaskID& id);
    void checkSubscriptionNow(const TaskID& id);

    // --- Recovery and source-page refresh ------------------------------------------------------
    std::vector<std::string> logsForTask(const TaskID& taskID) const;
    DownloadErrorAdvice errorAdvice(const DownloadTaskRecord& task) const;
    void executeRecoveryAction(const DownloadRecoveryActionKind& action, const DownloadTaskRecord& task);
    void beginSourcePageRefresh(const DownloadTaskRecord& task, std::optional<std::string> sourcePageURL);
    void cancelAwaitingSourceRefresh();

    // --- End-of-queue automation ----------------------------------------------------------------
    void setQueueCompletionAction(QueueCompletionAction action);
    void runPostCompletionAutomation(const DownloadTaskRecord& record);
    void cancelPendingQueueAction();

    // --- Opening finished files and the preview ------------------------------------------------
    // Media with the best player (another one when it fails), anything else with its default
    // application; a file that would run as a program is shown in the file manager instead.
    void openDownloadedFile(const DownloadTaskRecord& task);
    void openDownloadedFile(const DownloadTaskRecord& task, const MediaPlayerCandidate& player);
    void quickLook(const DownloadTaskRecord& task);
    void toggleQuickLookForSelected();

    // --- Suite hand-offs and the command-line link --------------------------------------------
    void sendToZanthPlay(const DownloadTaskRecord& task);
    void sendToZanthConvert(const DownloadTaskRecord& task);
    void sendToSuiteApp(const DownloadTaskRecord& task, ZanthSuiteTargetApp target);
    void installZanthDLCLI();

    // --- For the program and tests ------------------------------------------------------------
    DownloadCoordinator& coordinator() const { return coordinator_; }
    ZanthSuiteBridgeService& suiteBridge() const { return *suiteBridge_; }
    // The window lends its drawn badge once it exists (main thread): the old badge is cleared
    // and handed back, the new one shows the current tasks at once. Null: a badge that shows nothing.
    std::shared_ptr<DockProgressBadgeService> replaceDockBadge(std::shared_ptr<DockProgressBadgeService> badge);
    // Worker jobs started and not yet reported back on the main thread.
    int pendingWorkCount() const { return pendingWork_; }
    bool isClipboardWatcherArmed() const;
    bool isSubscriptionWatcherArmed() const;
    bool isTelemetryTimerRunning() const { return telemetryTimer_ != nullptr; }
    bool isScheduleTimerRunning() const;
    bool isHoldingSleepInhibition() const { return sleepGuard_.isHolding(); }
    // True once the start-up work (settings, watchers, first schedule tick, observers) has run.
    bool isStarted() const { return started_; }
    // How long a newly shown window waits before offering the media-tool setup.
    std::chrono::milliseconds firstLaunchDelay() const { return options_.firstLaunchDelay; }

signals:
    // Before every assignment of a published property, also of an equal value.
    void objectWillChange();

    void tasksChanged();
    void settingsChanged();
    void selectedFilterChanged();
    void selectedTaskIDChanged();
    void searchQueryChanged();
    void quickURLInputChanged();
    void languageChanged();
    void speedHistoryBytesPerSecChanged();
    void peakSpeedBytesPerSecChanged();
    void showingNewDownloadSheetChanged();
    void sheetInitialURLChanged();
    // A link for the New Download sheet that is already open.
    void newDownloadLinkArrived(const std::string& url);
    // Text with links for the Bulk Import sheet that is already open.
    void bulkImportTextArrived(const std::string& text);
    // Settings is on show for a proxy to be chosen: it brings its proxy choice into view.
    void proxySettingsRequested();
    void showingPlaylistSheetChanged();
    void playlistInitialURLChanged();
    void showingBulkImportSheetChanged();
    void bulkImportInitialTextChanged();
    void showingDependencySetupSheetChanged();
    void refreshURLSheetTaskChanged();
    void awaitingSourceRefreshTaskChanged();
    void taskLogsChanged();
    void pendingQueueActionMessageChanged();
    void stateSaveProblemChanged();
    void orphanPartItemsChanged();
    void unreadStateFileMovedToChanged();
    void checkingSubscriptionIDsChanged();
    void isZanthDLCLIInstalledChanged();
    void dependencyStatusChanged();
    void ytDlpAvailableChanged();
    void ffmpegAvailableChanged();
    void isInstallingMediaEngineChanged();
    void mediaEngineInstallStatusChanged();
    void mediaEngineInstallLogsChanged();
    void mediaEngineInstallErrorChanged();
    void browserBridgeRunningChanged();
    void browserBridgePortChanged();
    void browserBridgeErrorChanged();
    void detectedClipboardURLChanged();
    void toastMessageChanged();
    void toastIsErrorChanged();
    void availableVideoPlayersChanged();

private:
    // The collaborators reach the view model's own steps and services only through their base;
    // each holds the published state it writes.
    friend class FetchwellViewModelPart;

    // Announces, stores, signals.
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        emit objectWillChange();
        field = std::move(value);
        emit(this->*changed)();
    }

    // The same for a change made in place (one entry of a map, one element of a set).
    template <typename Mutate, typename Signal>
    void publishInPlace(Mutate mutate, Signal changed) {
        emit objectWillChange();
        mutate();
        emit(this->*changed)();
    }

    // Runs `work` on a worker thread; `then` gets its result on the main thread unless the view
    // model is gone by then. An exception from `work` reaches `failed` instead (or is dropped).
    // runOffMain is the lane of the user's commands, in order; runJob the lane of long jobs,
    // whose `work` may take the job's std::stop_token, requested at quit.
    template <typename Work, typename Then>
    void runOffMain(Work work, Then then, std::function<void(std::exception_ptr)> failed = {});
    template <typename Work, typename Then>
    void runJob(Work work, Then then, std::function<void(std::exception_ptr)> failed = {});
    // An addition: `add` (a coordinator enqueue made with SaveWait::later) on the commands' lane,
    // in order with them; the wait for the state file on a lane of its own, so that a disk that
    // does not answer holds neither the commands nor other additions, each answered within its
    // own patience. `then` gets the result with `saved` set.
    template <typename Add, typename Then>
    void runEnqueue(Add add, Then then, std::function<void(std::exception_ptr)> failed = {});
    // A list's addition: as runEnqueue, but on the long jobs' lane, so commands are not held
    // behind a long list and two lists go in side by side; `add` may take the job's stop token,
    // asked when quitting begins.
    template <typename Add, typename Then>
    void runListEnqueue(Add add, Then then, std::function<void(std::exception_ptr)> failed = {});
    // What an addition does once `add` returned: wait for the state file on the save waits' lane,
    // then `then`.
    template <typename Then>
    auto thenOnceSaved(Then then);
    // The held links' writes, in order, on a lane of their own: a disk that does not answer holds
    // them, never the commands.
    template <typename Work, typename Then>
    void runHeldLinksWrite(Work work, Then then, std::function<void(std::exception_ptr)> failed = {});
    template <typename Work, typename Then>
    void runOn(class WorkerPool& pool, Work work, Then then, std::function<void(std::exception_ptr)> failed);
    // Stops the probes started for a sheet (or all), killing the media tool they run.
    enum class ProbeSheet { newDownload, playlist };
    void cancelProbes(std::optional<ProbeSheet> sheet);
    void postToMain(std::function<void()> work);
    // Safe from any thread, also after the view model is gone: `work` runs on the main thread
    // only while `alive` holds.
    static void postIfAlive(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> work);
    void applySettingsFromCoordinator(FetchwellSettings settings);
    void applyTaskLog(const TaskID& taskID, std::vector<std::string> lines);
    std::string describeError(const std::exception_ptr& error) const;

    void runStartUp();
    void installCoordinatorObservers();
    void applyTaskList(DownloadCoordinator::TaskListSnapshot tasks);
    // Task lists posted to the main thread one after another become one: the main thread
    // applies the newest, so lists never pile up in its event queue during a burst. A post of
    // anything else ends the open one, keeping the coordinator's order.
    // The coordinator's own shared list: holding it costs no copy on the delivering thread.
    struct PendingTaskListPost {
        DownloadCoordinator::TaskListSnapshot tasks{};
    };
    void postTaskList(DownloadCoordinator::TaskListSnapshot tasks);
    void closeTaskListPost();
    void handleTaskCompleted(const DownloadTaskRecord& record);
    void syncActiveResourceGuards();
    void startTelemetryTimerIfNeeded();
    void telemetryTick();
    void configureClipboardWatcher(bool enabled);
    // The source page of a refresh did not open: the fresh link is asked for in the sheet.
    void showSourcePageFailure(const DownloadTaskRecord& task, WorkspaceFailure failure);
    void writeLog(const std::string& line) const;

    DownloadCoordinator& coordinator_;
    MediaAdapterService mediaAdapter_;
    Options options_;
    DesktopServices desktop_;
    std::shared_ptr<ZanthSuiteBridgeService> suiteBridge_;
    IdleSleepGuard sleepGuard_;

    std::unique_ptr<QTimer> telemetryTimer_;
    QTimer toastTimer_;

    // Settings saves reach the coordinator one at a time and the newest always last; the
    // settings editor holds the pending one.
    struct PendingSettings;
    // Hands the newest saved settings to the coordinator unless a job already did. Worker threads:
    // a command that names a queue runs it first, so a queue saved a moment before exists there.
    static void applyPendingSettings(DownloadCoordinator& coordinator, PendingSettings& pending);

    bool started_ = false;
    int pendingWork_ = 0;
    // Shared with worker jobs and coordinator observers: false once the view model is gone.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::mutex taskListPostMutex_;
    std::shared_ptr<PendingTaskListPost> openTaskListPost_{};  // guarded by taskListPostMutex_
    std::unique_ptr<class WorkerPool> workers_;                // long jobs
    std::unique_ptr<class WorkerPool> commands_;               // the user's commands
    std::unique_ptr<class WorkerPool> saveWaits_;              // additions waiting for the state file
    std::unique_ptr<class WorkerPool> heldLinksWrites_;        // the held links' file

    // Published storage the view model writes itself; each collaborator holds what it writes.
    // Shared with the coordinator, which never changes a list it handed out.
    DownloadCoordinator::TaskListSnapshot taskList_ = std::make_shared<const SharedTaskList>();
    // Counted from taskList_, selectedTaskID_, selectedFilter_ and searchQuery_ before any of them
    // is announced.
    TaskListTotals taskTotals_{};
    std::vector<SharedTaskRecord> shownTasks_{};
    void tallyTasks();
    // The change from `before` to taskList_ taken into the totals; false when it needs tallyTasks.
    bool tallyTaskChange(const SharedTaskList& before);
    void findSelectedRecord();
    FetchSidebarFilter selectedFilter_{};
    std::optional<TaskID> selectedTaskID_{};
    std::string searchQuery_{};
    zanth::ZanthLanguage language_ = zanth::ZanthLanguage::en;
    std::vector<double> speedHistoryBytesPerSec_ = std::vector<double>(32, 0.0);
    double peakSpeedBytesPerSec_ = 0;
    TaskLogMap taskLogs_{};
    // How many tasks had logs after the last look for logs whose task left the list.
    std::size_t taskLogsAfterSweep_ = 0;
    std::optional<std::string> toastMessage_{};
    bool toastIsError_ = false;
    std::optional<std::string> stateSaveProblem_{};
    // Publishes the store's word on saving as it is now (main thread).
    void readStateSaveProblem();
    PlayerList availableVideoPlayers_{};

    // The collaborators, built last over the state above and gone first.
    std::unique_ptr<FetchwellIntake> intake_;
    std::unique_ptr<FetchwellBridgeLink> bridgeLink_;
    std::unique_ptr<FetchwellDesktopActions> desktopActions_;
    std::unique_ptr<FetchwellMediaTools> mediaTools_;
    std::unique_ptr<FetchwellFeedWatcher> feedWatcher_;
    std::unique_ptr<FetchwellQueueAutomation> queueAutomation_;
    std::unique_ptr<FetchwellSettingsEditor> settingsEditor_;
    std::unique_ptr<FetchwellTaskCommands> taskCommands_;
    std::unique_ptr<FetchwellQueueCommands> queueCommands_;
    std::unique_ptr<FetchwellRecovery> recovery_;
};

}  // namespace fetchwell
