/*
 * Holds the state the screens show and joins it to the download coordinator, leaving each area of
 * work to a part object built in the constructor. Commands go out to worker pools; the
 * coordinator's observers are called on other threads and post what they receive to the main
 * thread, where it is published through Qt signals. Task lists that wait are merged, then tallied
 * into the totals, shown tasks and selected record that the getters read. A shared alive flag,
 * cleared first in the destructor, drops late posts. At start-up the settings are loaded before
 * the observers are installed.
 */
#include "app/viewmodel/FetchwellViewModel.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/viewmodel/FetchwellBridgeLink.h"
#include "app/viewmodel/FetchwellDesktopActions.h"
#include "app/viewmodel/FetchwellFeedWatcher.h"
#include "app/viewmodel/FetchwellIntake.h"
#include "app/viewmodel/FetchwellMediaTools.h"
#include "app/viewmodel/FetchwellQueueAutomation.h"
#include "app/viewmodel/FetchwellQueueCommands.h"
#include "app/viewmodel/FetchwellRecovery.h"
#include "app/viewmodel/FetchwellSettingsEditor.h"
#include "app/viewmodel/FetchwellTaskCommands.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/model/DownloadError.h"
#include "core/model/WallClockCalendar.h"
#include "kit/localization/ZanthText.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSleepReason = "Fetchwell active file transfer in progress";
// The constructor fills the history with 32 zeros, so the first eight ticks lengthen it to 40
// samples. From the ninth on, each new sample pushes out the oldest.
constexpr std::size_t kSpeedSamplesKept = 40;

// Shared by activeTasks() and the check on an awaited source refresh, so that both mean the same
// by active.
bool isViewModelActive(DownloadStatus status) { return isListedAsActive(status); }

// Lower-cased and composed, so that a precomposed letter matches its decomposed spelling.
std::string searchForm(std::string_view text) {
    // Plain ASCII, most links and names, needs neither case mapping nor composition: each search
    // runs over every task at every progress publication.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            // Works on the byte values alone, independent of the locale: 'Q' is 81, and 81 - 65 +
            // 97 gives 113, which is 'q'.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const std::string lowered = zanth::text::lowercased(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without a normalizer the lower-cased text is still usable: equal spellings match, and just a
    // composed letter against its decomposed form is missed.
    if (U_FAILURE(status) || nfc == nullptr) return lowered;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(lowered);
    // For example, "e" followed by the combining acute accent U+0301 becomes the single letter
    // U+00E9, so both ways of typing it find the same file name.
    icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return lowered;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// The parts of a desktop set the caller left empty, from the windowless set.
DesktopServices completedDesktop(DesktopServices given) {
    // The quit callback looks for the application when it is called, not now, because there may be
    // none at that moment.
    DesktopServices fallback = DesktopServices::headless([] {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
    });
    // Code further down uses these pointers without a null check, so a service left empty must be
    // filled here. A service added to the struct needs a line of its own.
    if (!given.clipboard) given.clipboard = fallback.clipboard;
    if (!given.shell) given.shell = fallback.shell;
    if (!given.workspace) given.workspace = fallback.workspace;
    if (!given.folderChooser) given.folderChooser = fallback.folderChooser;
    if (!given.power) given.power = fallback.power;
    if (!given.dockBadge) given.dockBadge = fallback.dockBadge;
    if (!given.quickLook) given.quickLook = fallback.quickLook;
    return given;
}

// The one process-wide instance and what it is built from.
struct SharedSlot {
    // Guards all the other members. It is not recursive, so code that runs while it is held must
    // not come back to the shared functions.
    std::mutex mutex;
    std::optional<FetchwellViewModel::Options> options;
    std::optional<fs::path> stateFolder;
    std::unique_ptr<FetchwellEngineStack> stack;
    // Declared after the stack, so at program end it is destroyed before the stack whose
    // coordinator it refers to.
    std::unique_ptr<FetchwellViewModel> viewModel;
};

SharedSlot& sharedSlot() {
    // Built on the first call; the language guarantees that this happens once even if two threads
    // arrive together.
    static SharedSlot slot;
    return slot;
}

}  // namespace

// --- Engine stack and the shared instance -----------------------------------------------------

FetchwellEngineStack::FetchwellEngineStack(std::optional<fs::path> stateFolder)
    : store(std::move(stateFolder)),
      mediaAdapter(),
      coordinator(store,
                  SegmentedDownloadEngine{.prober = DownloadMetadataProber{},
                                          .maxRetriesPerSegment = 4,
                                          .minimumBytesForSplitting = 65'536,
                                          .minimumStealRemainingBytes = 1'048'576},
                  HLSDownloadEngine{}, MediaAdapterService{}) {}

// Takes effect when shared() next builds the instance. While one exists, the new values just wait
// in the slot until releaseShared() has dropped it.
void FetchwellViewModel::configureShared(Options options, std::optional<fs::path> stateFolder) {
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    slot.options = std::move(options);
    slot.stateFolder = std::move(stateFolder);
}

FetchwellViewModel& FetchwellViewModel::shared() {
    SharedSlot& slot = sharedSlot();
    // Held during the whole build, so two threads that ask together get the same instance. For the
    // same reason the constructor must not call shared() or hasShared().
    std::lock_guard lock(slot.mutex);
    if (!slot.viewModel) {
        // The stack has to exist first, because the view model takes a reference to its
        // coordinator.
        slot.stack = std::make_unique<FetchwellEngineStack>(slot.stateFolder);
        // A copy, so the slot keeps the configured options for another build after
        // releaseShared().
        Options options = slot.options.value_or(Options{});
        if (options.heldLinksFile.empty()) {
            // Without a path of its own the list lies beside the state file: with the state file
            // in /data/fw it is /data/fw/held-links.txt.
            options.heldLinksFile = slot.stack->store.stateFileURL().parent_path() / "held-links.txt";
        }
        slot.viewModel =
            std::make_unique<FetchwellViewModel>(slot.stack->coordinator, MediaAdapterService{}, std::move(options));
    }
    return *slot.viewModel;
}

bool FetchwellViewModel::hasShared() {
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    // Looks without building, so a caller can ask whether there is an instance without starting
    // the engine.
    return slot.viewModel != nullptr;
}

void FetchwellViewModel::releaseShared() {
    SharedSlot& slot = sharedSlot();
    std::unique_ptr<FetchwellViewModel> viewModel;
    std::unique_ptr<FetchwellEngineStack> stack;
    {
        std::lock_guard lock(slot.mutex);
        // Both are moved out under the lock and destroyed after it. The destructor waits for
        // running jobs, and one of them asking for the shared instance would otherwise wait for
        // this lock without end.
        viewModel = std::move(slot.viewModel);
        stack = std::move(slot.stack);
    }
    // The view model goes first, since its destructor still calls the coordinator that the stack
    // owns.
    viewModel.reset();
    stack.reset();
}

// --- Construction and teardown ----------------------------------------------------------------

namespace {

// Where the links of downloads a quit could not save are: those kept for the next start where
// they are, the rest written aside; none when the rest could not be written.
DownloadCoordinator::LostLinksKeeper lostLinksKeeper(
    std::function<std::optional<fs::path>(const std::vector<std::string>&, std::string&)> writeAside,
    std::vector<FetchwellIntake::KeptLinks> kept) {
    // The function owns copies of all it uses and refers to no view model, so the coordinator can
    // call it after the view model is gone.
    return [writeAside = std::move(writeAside),
            kept = std::move(kept)](const std::vector<std::string>& links) -> std::optional<std::string> {
        // Runs parallel to kept: keptIn[i] counts the lost links found in kept[i].
        std::vector<std::size_t> keptIn(kept.size(), 0);
        std::vector<std::string> rest;
        for (const std::string& link : links) {
            // The first file that holds a link gets the count, so a link kept in two files is
            // still counted once and the counts add up to links.size().
            const auto in = std::find_if(kept.begin(), kept.end(), [&](const FetchwellIntake::KeptLinks& where) {
                return where.links.contains(link);
            });
            if (in == kept.end()) {
                rest.push_back(link);
            } else {
                ++keptIn[static_cast<std::size_t>(in - kept.begin())];
            }
        }
        const auto their = [&](std::size_t count) {
            // With five links, three of them kept in file A and two written to file B, the text
            // reads "3 of their links are kept in A, and 2 of their links are listed in B". If one
            // place holds all five, the number is left out.
            return count == links.size() ? std::string("their links") : std::to_string(count) + " of their links";
        };
        std::vector<std::string> said;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (keptIn[i] > 0) said.push_back(their(keptIn[i]) + " are kept in " + kept[i].file.string());
        }
        if (!rest.empty()) {
            std::string why;
            const std::optional<fs::path> file = writeAside(rest, why);
            // The whole answer is given up here, even when some links were found in kept files, so
            // the caller is not told of a part as if it were all.
            if (!file) return std::nullopt;
            said.push_back(their(rest.size()) + " are listed in " + file->string());
        }
        std::string text;
        // The joining words go before each part but the first. An empty list of links gives an
        // empty text, which is not the same as no answer.
        for (const std::string& part : said) text += (text.empty() ? "" : ", and ") + part;
        return text;
    };
}

}  // namespace

// The coordinator is held by reference and must outlive this object, whose destructor still calls
// it. The settings are not fetched here but in runStartUp(), so until then the view model shows
// default ones.
FetchwellViewModel::FetchwellViewModel(DownloadCoordinator& coordinator, MediaAdapterService mediaAdapter,
                                       Options options, QObject* parent)
    : QObject(parent),
      coordinator_(coordinator),
      mediaAdapter_(std::move(mediaAdapter)),
      options_(std::move(options)),
      desktop_(completedDesktop(options_.desktop)),
      suiteBridge_(options_.suiteBridge ? options_.suiteBridge : std::make_shared<ZanthSuiteBridgeService>()),
      sleepGuard_(desktop_.power) {
    // First: the others read the settings it holds.
    settingsEditor_ = std::make_unique<FetchwellSettingsEditor>(*this);
    intake_ = std::make_unique<FetchwellIntake>(*this);
    bridgeLink_ = std::make_unique<FetchwellBridgeLink>(*this);
    desktopActions_ = std::make_unique<FetchwellDesktopActions>(*this);
    mediaTools_ = std::make_unique<FetchwellMediaTools>(*this);
    feedWatcher_ = std::make_unique<FetchwellFeedWatcher>(*this);
    queueAutomation_ = std::make_unique<FetchwellQueueAutomation>(*this);
    taskCommands_ = std::make_unique<FetchwellTaskCommands>(*this);
    queueCommands_ = std::make_unique<FetchwellQueueCommands>(*this);
    recovery_ = std::make_unique<FetchwellRecovery>(*this);
    // The pools come after the parts, so a part's constructor must not start a job: there is no
    // pool yet to run it.
    workers_ = std::make_unique<WorkerPool>(4);
    commands_ = std::make_unique<WorkerPool>(1);
    saveWaits_ = std::make_unique<WorkerPool>(1);
    heldLinksWrites_ = std::make_unique<WorkerPool>(1);

    // One timeout clears one toast; showToast() starts the timer again for the next.
    toastTimer_.setSingleShot(true);
    toastTimer_.setTimerType(Qt::PreciseTimer);
    connect(&toastTimer_, &QTimer::timeout, this,
            [this] { publish(toastMessage_, std::optional<std::string>{}, &FetchwellViewModel::toastMessageChanged); });

    // An open preview follows the selection.
    connect(this, &FetchwellViewModel::selectedTaskIDChanged, this,
            [this] { desktopActions_->followSelectionInPreview(); });
    // Files, folders and links open in the background; one that shows nothing says so.
    desktop_.workspace->setFailureReporter([alive = alive_, this](WorkspaceFailure failure) {
        // The reporter keeps its own share of the alive flag, so there is still something to check
        // when a failure is reported after the view model has gone.
        postIfAlive(alive, [this, failure] { desktopActions_->showWorkspaceFailure(failure); });
    });

    publish(language_, zanth::ZanthLanguage::current(), &FetchwellViewModel::languageChanged);
    publish(speedHistoryBytesPerSec_, std::vector<double>(32, 0.0),
            &FetchwellViewModel::speedHistoryBytesPerSecChanged);
    mediaTools_->inspectMediaTools();
    // A discovery function given in the options replaces the search of the system;
    // refreshAvailableVideoPlayers() makes the same choice.
    publish(availableVideoPlayers_,
            options_.discoverVideoPlayers ? options_.discoverVideoPlayers()
                                          : MediaPlaybackRouter::discoverInstalledVideoPlayers(),
            &FetchwellViewModel::availableVideoPlayersChanged);
    bridgeLink_->startBridge();
    // Downloads a quit cannot save are told by their links, kept where handed links go.
    if (options_.writeLinksAside) coordinator_.setLostLinksKeeper(lostLinksKeeper(options_.writeLinksAside, {}));

    // Queued, so start-up runs from the event loop after the constructor has returned, and the
    // caller has time to connect to the signals. Qt drops the call if this object is destroyed
    // before that.
    QMetaObject::invokeMethod(
        this, [this] { runStartUp(); }, Qt::QueuedConnection);
}

FetchwellViewModel::~FetchwellViewModel() {
    // Comes first: work already posted to the main thread finds the flag cleared and does nothing,
    // even while the parts below are being taken down.
    alive_->store(false);
    desktop_.workspace->setFailureReporter(nullptr);
    bridgeLink_->stopServing();
    // A media-tool installation may take minutes; the jobs below are waited for.
    mediaTools_->cancelMediaEngineInstall();
    cancelProbes(std::nullopt);
    intake_->stopAddingLists();
    workers_.reset();  // stops the jobs under way and waits for them
    // The pools end while the parts and the coordinator still exist, because jobs under way may be
    // using them.
    commands_.reset();
    saveWaits_.reset();
    heldLinksWrites_.reset();
    // With the pool for held-link writes gone, no earlier write can land after this one and
    // replace its result.
    intake_->keepHeldLinksAtQuit();
    // Links kept for the next start are not listed again among the downloads the quit lost.
    try {
        // Building the keeper copies containers and can throw, which must not leave a destructor.
        // The keeper set in the constructor then stays in place.
        if (options_.writeLinksAside) {
            coordinator_.setLostLinksKeeper(lostLinksKeeper(options_.writeLinksAside, intake_->linksKeptAtQuit()));
        }
    } catch (...) {}
    bridgeLink_.reset();
    // The installed observers call closeTaskListPost() or postTaskList() on this object before the
    // alive flag is looked at, so they have to be replaced before its members are destroyed.
    coordinator_.setSettingsObserver([](const FetchwellSettings&) {});
    coordinator_.setCompletionObserver([](const DownloadTaskRecord&) {});
    coordinator_.setLogObserver([](const TaskID&, const std::vector<std::string>&) {});
    coordinator_.setSharedObserver([](const DownloadCoordinator::TaskListSnapshot&) {});
    coordinator_.setStateSaveObserver({});
}

// --- Posting back to the main thread -----------------------------------------------------------

void FetchwellViewModel::postIfAlive(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to run the work, so it is dropped, as it is
    // when the view model has already ended.
    if (app == nullptr || !alive->load()) return;
    QMetaObject::invokeMethod(
        app,
        [alive, work = std::move(work)] {
            // Checked a second time because the view model may be destroyed between posting and
            // running. This holds as long as it is destroyed on the main thread, where nothing can
            // come between the check and the work.
            if (alive->load()) work();
        },
        Qt::QueuedConnection);
}

void FetchwellViewModel::postToMain(std::function<void()> work) { postIfAlive(alive_, std::move(work)); }

void FetchwellViewModel::writeLog(const std::string& line) const {
    // A log function from the options takes the place of the app log, so a line goes to one of the
    // two, not to both.
    if (options_.log) {
        options_.log(line);
        return;
    }
    zanth::ZanthAppLogger::shared("Fetchwell").warn(line, "runtime");
}

FetchwellViewModel::Clock::time_point FetchwellViewModel::now() const {
    // The schedule checks take their time from here, so a clock given in the options moves them
    // along with it.
    return options_.now ? options_.now() : Clock::now();
}

std::string FetchwellViewModel::describeError(const std::exception_ptr& error) const {
    if (!error) return t("Unknown error", "Bilinmeyen hata");
    // Rethrowing is the way to learn the type behind an exception_ptr. The handlers are tried from
    // the top, so the DownloadError text in the current language comes before the untranslated
    // what().
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.errorDescription(language_);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return t("Unknown error", "Bilinmeyen hata");
    }
}

// --- Start-up and the coordinator observers ----------------------------------------------------

void FetchwellViewModel::runStartUp() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { return coordinator.currentSettings(); },
               [this](FetchwellSettings fetched) {
                   // The order matters: the two watchers configured next read the settings
                   // published here.
                   settingsEditor_->showStoredSettings(fetched);
                   configureClipboardWatcher(settings().watchClipboardForURLs);
                   configureSubscriptionWatcher();
                   settingsEditor_->startScheduleTimer();
                   // Last, so the coordinator's changes start to arrive when the stored settings
                   // are already shown.
                   installCoordinatorObservers();
               });
}

void FetchwellViewModel::installCoordinatorObservers() {
    DownloadCoordinator& coordinator = coordinator_;
    auto alive = alive_;
    // Time and calendar are read now, on the main thread, and copied into the job, which then need
    // not touch the view model's options.
    const Clock::time_point at = now();
    const WallClockCalendar calendar = options_.calendar;
    // The observers run on whichever thread delivers the coordinator's notifications: they copy
    // and post, nothing more.
    runOffMain(
        [&coordinator, alive, this, at, calendar] {
            coordinator.evaluateScheduleTick(at, calendar);
            coordinator.setSettingsObserver([alive, this](const FetchwellSettings& settings) {
                // Keeps messages in order. Say list A is waiting, this notice follows and then
                // list B: without closing, B would take A's place and be shown ahead of the
                // notice. Closed, A keeps its place and B gets a post of its own behind the
                // notice.
                closeTaskListPost();
                postIfAlive(alive, [this, settings] { applySettingsFromCoordinator(settings); });
            });
            coordinator.setCompletionObserver([alive, this](const DownloadTaskRecord& record) {
                closeTaskListPost();
                // The record is copied into the post, as the reference is good just for the length
                // of the observer call.
                postIfAlive(alive, [this, record] { handleTaskCompleted(record); });
            });
            coordinator.setLogObserver([alive, this](const TaskID& taskID, const std::vector<std::string>& lines) {
                closeTaskListPost();
                postIfAlive(alive, [this, taskID, lines] { applyTaskLog(taskID, lines); });
            });
            coordinator.setSharedObserver(
                [this](const DownloadCoordinator::TaskListSnapshot& tasks) { postTaskList(tasks); });
            // Each call reads the store's word as it is when it arrives, so calls that cross on
            // their way never leave an older one shown.
            coordinator.setStateSaveObserver([alive, this](const std::optional<std::string>&) {
                postIfAlive(alive, [this] { readStateSaveProblem(); });
            });
            // One reading without being called, so that a save problem from before the observer
            // was set is shown too.
            postIfAlive(alive, [this] { readStateSaveProblem(); });
        },
        [this] {
            // Set after the job has installed the observers, so started_ also tells that they are
            // in place. The held links are restored after that.
            started_ = true;
            intake_->restoreHeldLinks();
        });
}

void FetchwellViewModel::readStateSaveProblem() {
    publish(stateSaveProblem_, coordinator_.stateSaveProblem(), &FetchwellViewModel::stateSaveProblemChanged);
}

void FetchwellViewModel::postTaskList(DownloadCoordinator::TaskListSnapshot tasks) {
    std::shared_ptr<PendingTaskListPost> post;
    {
        std::lock_guard lock(taskListPostMutex_);
        // A list still waiting is replaced, not queued behind: ten lists that arrive before the
        // main thread gets to them cost one post, which shows the tenth.
        if (openTaskListPost_) {
            openTaskListPost_->tasks = std::move(tasks);
            return;
        }
        post = std::make_shared<PendingTaskListPost>();
        post->tasks = std::move(tasks);
        openTaskListPost_ = post;
    }
    // Posted after the lock is released. The closure shares ownership of the post, so
    // closeTaskListPost() can let go of it without losing the list inside.
    postIfAlive(alive_, [this, post] {
        DownloadCoordinator::TaskListSnapshot newest;
        {
            std::lock_guard lock(taskListPostMutex_);
            // The open post may by now be a newer one, opened after this one was closed. Clearing
            // that would stop later lists from being merged into it.
            if (openTaskListPost_ == post) openTaskListPost_.reset();
            // Taken under the lock, because until this moment postTaskList() may still be
            // replacing the list on another thread.
            newest = std::move(post->tasks);
        }
        if (newest) applyTaskList(std::move(newest));
    });
}

void FetchwellViewModel::closeTaskListPost() {
    std::lock_guard lock(taskListPostMutex_);
    // Only the way in is closed. The queued closure still holds the post and will apply its list.
    openTaskListPost_.reset();
}

void FetchwellViewModel::applySettingsFromCoordinator(FetchwellSettings settings) {
    // Shown, not saved: a save here would send the coordinator's own settings back to it.
    settingsEditor_->showStoredSettings(std::move(settings));
    configureSubscriptionWatcher();
}

void FetchwellViewModel::applyTaskLog(const TaskID& taskID, std::vector<std::string> lines) {
    // The new lines replace the task's log as a whole; nothing is appended.
    publishInPlace([&] { taskLogs_[taskID] = std::move(lines); }, &FetchwellViewModel::taskLogsChanged);
}

namespace {

// Whether a search for `query` (in search form, not empty) finds `task`.
bool searchFinds(const DownloadTaskRecord& task, const std::string& query) {
    // The query must already be in search form, since only the task's side is converted here. A
    // query "iso" then finds "Film.ISO", as any part of the name, link or subfolder may match.
    if (searchForm(task.fileName).find(query) != std::string::npos) return true;
    if (searchForm(task.urlString).find(query) != std::string::npos) return true;
    return task.resolvedSubfolder && searchForm(*task.resolvedSubfolder).find(query) != std::string::npos;
}

}  // namespace

void FetchwellViewModel::tallyTasks() {
    // Counts the whole list under the sidebar filter. The search below narrows shownTasks_ alone,
    // so the totals stay the same whatever the user types.
    taskTotals_ = tallyTaskList(*taskList_, selectedTaskID_, selectedFilter_, shownTasks_);
    const std::string query = searchForm(zanth::text::trimWhitespaceAndNewlines(searchQuery_));
    // A query of white space alone trims to nothing and counts as no search.
    if (query.empty()) return;
    std::erase_if(shownTasks_, [&](const SharedTaskRecord& shared) { return !searchFinds(*shared, query); });
}

bool FetchwellViewModel::tallyTaskChange(const SharedTaskList& before) {
    const std::optional<TaskListSplice> splice = findTaskListSplice(
        before.shared(), [](const SharedTaskRecord& record) -> const SharedTaskRecord& { return record; },
        taskList_->shared());
    // False sends applyTaskList() to the full tallyTasks().
    if (!splice) return false;
    const std::string query = searchForm(zanth::text::trimWhitespaceAndNewlines(searchQuery_));
    // Corrects the totals and shown tasks instead of counting again, so on entry they must still
    // be those of the list in before.
    return tallyTaskListSplice(
        taskTotals_, before, *taskList_, *splice, selectedTaskID_,
        [&](const DownloadTaskRecord& task) {
            // Must select the same tasks as tallyTasks() does, or the list shown would depend on
            // which of the two ways an update took.
            return sidebarFilterShows(selectedFilter_, task) && (query.empty() || searchFinds(task, query));
        },
        shownTasks_);
}

void FetchwellViewModel::findSelectedRecord() {
    // Emptied first, so an id that is not in the list leaves no record of the task selected
    // before.
    taskTotals_.selected.reset();
    if (!selectedTaskID_) return;
    for (const SharedTaskRecord& record : taskList_->shared()) {
        if (record->id == *selectedTaskID_) {
            taskTotals_.selected = record;
            return;
        }
    }
}

void FetchwellViewModel::applyTaskList(DownloadCoordinator::TaskListSnapshot tasks) {
    emit objectWillChange();
    // The old list is kept until the method ends, because the comparison on the next lines reads
    // both.
    const DownloadCoordinator::TaskListSnapshot before = std::exchange(taskList_, std::move(tasks));
    // A batch of a long list, or a report, changes a few tasks: those are counted, not the list.
    const bool spliced = tallyTaskChange(*before);
    if (!spliced) tallyTasks();
    emit tasksChanged();

    // Logs of tasks that left the list would otherwise stay for the life of the process. Few tasks
    // have logs: the list is scanned for those, not hashed whole at every publication. A change
    // counted as a splice took no task away: only a run's last lines that came after its task left
    // can be left over then, and those are swept once the logs have doubled, so a long list's
    // batches do not each walk it.
    if (!taskLogs_.empty() && (!spliced || taskLogs_.size() >= 2 * taskLogsAfterSweep_)) {
        // Takes each task with a log as gone, then strikes out those found in the list. Whatever
        // is left has no task any more. The walk ends early once nothing is left to strike out.
        std::unordered_set<TaskID> gone;
        gone.reserve(taskLogs_.size());
        for (const auto& entry : taskLogs_) gone.insert(entry.first);
        for (const DownloadTaskRecord& task : *taskList_) {
            if (gone.erase(task.id) && gone.empty()) break;
        }
        if (!gone.empty()) {
            publishInPlace(
                [&] { std::erase_if(taskLogs_, [&](const auto& entry) { return gone.contains(entry.first); }); },
                &FetchwellViewModel::taskLogsChanged);
        }
        // With 10 logs left after a sweep, changes counted as splices skip the next ones until
        // there are 20.
        taskLogsAfterSweep_ = taskLogs_.size();
    }

    if (const std::optional<DownloadTaskRecord>& awaiting = awaitingSourceRefreshTask()) {
        const auto it = std::find_if(taskList_->begin(), taskList_->end(),
                                     [&](const DownloadTaskRecord& t) { return t.id == awaiting->id; });
        // Completed counts as well, because a short download can go from waiting to done between
        // two lists and never be seen as active.
        if (it != taskList_->end() && (isViewModelActive(it->status) || it->status == DownloadStatus::completed)) {
            recovery_->forgetAwaitingSourceRefresh();
        }
    }

    // Comes after the tally, since the guards, the badge and the live tile read the totals.
    syncActiveResourceGuards();

    // A selection that is gone (removed, or none yet) becomes the newest task of the whole list,
    // whatever the filter or search shows. One they only hide stays: clearing them brings it back.
    if (!taskTotals_.selected) {
        std::optional<TaskID> newest;
        if (!taskList_->empty()) newest = taskList_->front().id;
        emit objectWillChange();
        selectedTaskID_ = newest;
        // The first record is taken directly, which spares a search of the list. An empty list
        // leaves both the id and the record empty.
        if (!taskList_->empty()) taskTotals_.selected = taskList_->shared().front();
        emit selectedTaskIDChanged();
    }
}

// --- Completion, guards, telemetry ------------------------------------------------------------

void FetchwellViewModel::handleTaskCompleted(const DownloadTaskRecord& record) {
    // Flashes when no active task is left: of three downloads under way, the first two to finish
    // find others still active.
    if (activeTasksCount() == 0) desktop_.dockBadge->flashCompletion(record, settings().enableDockProgressBadge);
    if (record.keptExistingFile) {
        // Nothing was fetched: the user hears no completion, but learns the old file stayed.
        showToast(
            t("Skipped, existing file kept: " + record.fileName, "Atlandı, mevcut dosya korundu: " + record.fileName),
            false);
    } else if (settings().notifyOnCompletion) {
        desktop_.shell->playCompletionSound();
        // The sound plays in either case. A toast is of use just while the app is in front;
        // otherwise the system is asked to draw attention.
        if (desktop_.shell->isActive()) {
            showToast(t("Completed: " + record.fileName, "Tamamlandı: " + record.fileName), false);
        } else {
            desktop_.shell->requestUserAttention();
        }
    }
    // Outside the branches above, so it also runs for a kept file and when notifications are off.
    runPostCompletionAutomation(record);
}

void FetchwellViewModel::syncActiveResourceGuards() {
    // Runs at each new task list and each save of the settings, so both a change of the count and
    // a switched option take effect at once.
    const int active = activeTasksCount();
    if (active > 0 && settings().preventSleepWhileDownloading) {
        sleepGuard_.begin(kSleepReason);
    } else {
        sleepGuard_.end();
    }
    // Called with no running tasks too, so the badge and the tile are told when the last one has
    // ended.
    desktop_.dockBadge->update(taskTotals_.running, settings().enableDockProgressBadge);
    suiteBridge_->syncZanthNotchLiveTile(taskTotals_.running, settings().enableZanthNotchLiveTile);
    // The timer is just started here. It ends itself in telemetryTick(), after the graph has come
    // down to zero.
    if (active > 0) startTelemetryTimerIfNeeded();
}

void FetchwellViewModel::startTelemetryTimerIfNeeded() {
    // A timer that exists is a timer that runs: an empty pointer is the sign that a new one is
    // needed.
    if (telemetryTimer_) return;
    telemetryTimer_ = std::make_unique<QTimer>();
    telemetryTimer_->setInterval(options_.telemetryInterval);
    connect(telemetryTimer_.get(), &QTimer::timeout, this, [this] { telemetryTick(); });
    telemetryTimer_->start();
}

void FetchwellViewModel::telemetryTick() {
    if (activeTasksCount() > 0) {
        DownloadCoordinator& coordinator = coordinator_;
        // The settling works on the coordinator's side, off the main thread.
        runOffMain([&coordinator] { coordinator.settleStalledTransfers(); }, [] {});
    }
    const double speed = totalActiveSpeedBytesPerSec();
    if (speed > peakSpeedBytesPerSec_)
        publish(peakSpeedBytesPerSec_, speed, &FetchwellViewModel::peakSpeedBytesPerSecChanged);
    // One zero is still recorded after the last transfer. If the last sample was 3,000,000 and the
    // speed is now 0, this tick adds the 0; the next tick finds 0 at the end and stops.
    const bool record = activeTasksCount() > 0 || speed > 0 ||
                        (!speedHistoryBytesPerSec_.empty() && speedHistoryBytesPerSec_.back() > 0);
    if (!record) {
        // Stopped from inside its own tick: deleted once the tick has returned.
        telemetryTimer_->stop();
        // Letting go of the pointer at once leaves telemetryTimer_ empty, so
        // startTelemetryTimerIfNeeded() can make a new timer before the old one has been deleted.
        telemetryTimer_.release()->deleteLater();
        return;
    }
    publishInPlace(
        [&] {
            speedHistoryBytesPerSec_.push_back(speed);
            if (speedHistoryBytesPerSec_.size() > kSpeedSamplesKept) {
                // Removes the oldest samples: with 41 held, 41 - 40 leaves one to drop from the
                // front.
                speedHistoryBytesPerSec_.erase(
                    speedHistoryBytesPerSec_.begin(),
                    speedHistoryBytesPerSec_.begin() +
                        static_cast<std::ptrdiff_t>(speedHistoryBytesPerSec_.size() - kSpeedSamplesKept));
            }
        },
        &FetchwellViewModel::speedHistoryBytesPerSecChanged);
}

std::shared_ptr<DockProgressBadgeService> FetchwellViewModel::replaceDockBadge(
    std::shared_ptr<DockProgressBadgeService> badge) {
    // Passing no badge puts a fresh default one in place, so desktop_.dockBadge is not left empty.
    if (!badge) badge = std::make_shared<DockProgressBadgeService>();
    // The outgoing badge restores the icon itself before the swap, so its last drawing does not
    // stay behind.
    desktop_.dockBadge->restoreDefaultIcon();
    // After the swap badge holds the former service, which is returned so that the caller can put
    // it back later.
    std::swap(desktop_.dockBadge, badge);
    desktop_.dockBadge->update(taskTotals_.running, settings().enableDockProgressBadge);
    return badge;
}

// --- Toasts, language, shutdown -----------------------------------------------------------------

void FetchwellViewModel::showToast(const std::string& text, bool isError) {
    // Stopped first, so the timeout of an earlier toast cannot clear this one before its own time
    // is up.
    toastTimer_.stop();
    publish(toastMessage_, std::optional<std::string>(text), &FetchwellViewModel::toastMessageChanged);
    publish(toastIsError_, isError, &FetchwellViewModel::toastIsErrorChanged);
    toastTimer_.start(options_.toastDuration);
}

std::string FetchwellViewModel::t(std::string_view en, std::string_view tr) const {
    // The language is chosen at the moment of the call, so a toast already on screen keeps the one
    // it was made in.
    return zanth::zanthText(en, tr, language_);
}

void FetchwellViewModel::setLanguage(zanth::ZanthLanguage language) {
    publish(language_, language, &FetchwellViewModel::languageChanged);
    // The constructor starts from ZanthLanguage::current(), so a view model built later in this
    // process takes up the choice.
    zanth::ZanthLanguage::setCurrent(language);
}

void FetchwellViewModel::toggleLanguage() {
    setLanguage(language_ == zanth::ZanthLanguage::en ? zanth::ZanthLanguage(zanth::ZanthLanguage::tr)
                                                      : zanth::ZanthLanguage(zanth::ZanthLanguage::en));
}

void FetchwellViewModel::prepareForTermination(std::function<void()> done) {
    // Cancelled before the tasks are paused, so a pending queue action does not go ahead during
    // the quit.
    cancelPendingQueueAction();
    // Quitting waits for no probe, checksum or extraction: they are stopped.
    cancelProbes(std::nullopt);
    workers_->stopRunning();
    // A long list stops after its batch under way; what it did not add is kept for the next start.
    intake_->stopAddingLists();
    DownloadCoordinator& coordinator = coordinator_;
    // The program ends next: the file must hold every interrupted task as paused first. The
    // quit's own deadline bounds the wait for a disk that does not answer.
    runOffMain(
        [&coordinator] {
            coordinator.pauseAll();
            // Has to follow pauseAll(), as a flush before it would write the tasks in their
            // running state.
            coordinator.flushState();
        },
        [this, done = std::move(done)] {
            // Runs back on the main thread once the state has been flushed, so the computer is
            // kept from sleeping until then.
            sleepGuard_.end();
            desktop_.dockBadge->restoreDefaultIcon();
            // Clears the tile just when this service published one, and leaves it alone otherwise.
            if (suiteBridge_->didPublishLiveTile) suiteBridge_->clearPublishedLiveTile();
            telemetryTimer_.reset();
            // Called last, since it may end the program. An empty function is allowed.
            if (done) done();
        });
}

// --- Derived values -----------------------------------------------------------------------------

TaskList FetchwellViewModel::filteredTasks() const {
    TaskList out;
    // Copies the records, so the caller's list does not change with the next tally.
    for (const SharedTaskRecord& task : shownTasks_) out.push_back(*task);
    return out;
}

std::optional<DownloadTaskRecord> FetchwellViewModel::selectedTask() const {
    // The selected task is returned even while the filter or search hides it. Without a selected
    // record the first shown task stands in, and with nothing shown there is none.
    if (selectedTaskID_ && taskTotals_.selected) return *taskTotals_.selected;
    if (shownTasks_.empty()) return std::nullopt;
    return *shownTasks_.front();
}

// Read from the last tally rather than counted, so it is cheap enough for each tick and list.
int FetchwellViewModel::activeTasksCount() const { return taskTotals_.active(); }

std::vector<DownloadTaskRecord> FetchwellViewModel::activeTasks() const {
    std::vector<DownloadTaskRecord> out;
    for (const DownloadTaskRecord& task : *taskList_) {
        if (isViewModelActive(task.status)) out.push_back(task);
    }
    return out;
}

std::vector<DownloadTaskRecord> FetchwellViewModel::tasksNotInStateFile() const {
    std::vector<DownloadTaskRecord> out;
    // Without a save problem the answer is an empty list, and the coordinator is not asked.
    if (!stateSaveProblem_) return out;
    const std::vector<zanth::ZanthUUID> written = coordinator_.stateFileTaskIDs();
    // A hash set, so each task of the list is looked up at once instead of by a walk through the
    // written ids.
    const std::unordered_set<zanth::ZanthUUID> inFile(written.begin(), written.end());
    for (const DownloadTaskRecord& task : *taskList_) {
        if (!inFile.contains(task.id)) out.push_back(task);
    }
    return out;
}

int FetchwellViewModel::completedTasksCount() const { return taskTotals_.completed(); }

double FetchwellViewModel::totalActiveSpeedBytesPerSec() const { return taskTotals_.downloadingSpeedBytesPerSec; }

// --- Setters of the screens' bindings -----------------------------------------------------------

void FetchwellViewModel::setSelectedFilter(FetchSidebarFilter value) {
    emit objectWillChange();
    selectedFilter_ = std::move(value);
    // Tallied before the signal goes out, because its receivers read the shown tasks straight
    // away.
    tallyTasks();
    emit selectedFilterChanged();
}
void FetchwellViewModel::setSelectedTaskID(std::optional<TaskID> value) {
    emit objectWillChange();
    selectedTaskID_ = std::move(value);
    // An id that is not in the list stays selected without a record. If the next list does not
    // have it either, applyTaskList() moves the selection to the newest task.
    findSelectedRecord();
    emit selectedTaskIDChanged();
}
void FetchwellViewModel::setSearchQuery(std::string value) {
    emit objectWillChange();
    searchQuery_ = std::move(value);
    tallyTasks();
    emit searchQueryChanged();
}

// The state behind this and the setters below lives in the parts, which also publish its changes;
// nothing is kept here.
void FetchwellViewModel::setQuickURLInput(std::string value) { intake_->setQuickURLInput(std::move(value)); }
void FetchwellViewModel::setShowingNewDownloadSheet(bool value) { intake_->setShowingNewDownloadSheet(value); }
void FetchwellViewModel::setShowingPlaylistSheet(bool value) { intake_->setShowingPlaylistSheet(value); }
void FetchwellViewModel::setShowingBulkImportSheet(bool value) { intake_->setShowingBulkImportSheet(value); }
void FetchwellViewModel::setBulkImportInitialText(std::string value) {
    intake_->setBulkImportInitialText(std::move(value));
}
void FetchwellViewModel::setShowingDependencySetupSheet(bool value) {
    mediaTools_->setShowingDependencySetupSheet(value);
}
void FetchwellViewModel::setRefreshURLSheetTask(std::optional<DownloadTaskRecord> value) {
    recovery_->setRefreshURLSheetTask(std::move(value));
}

// --- Clipboard banner and players ---------------------------------------------------------------

void FetchwellViewModel::refreshAvailableVideoPlayers() {
    // Searches again in the same way as the constructor, so a player installed since the start can
    // appear without a restart.
    publish(availableVideoPlayers_,
            options_.discoverVideoPlayers ? options_.discoverVideoPlayers()
                                          : MediaPlaybackRouter::discoverInstalledVideoPlayers(),
            &FetchwellViewModel::availableVideoPlayersChanged);
}

void FetchwellViewModel::acceptDetectedClipboardURL() { intake_->acceptDetectedClipboardURL(); }
void FetchwellViewModel::dismissDetectedClipboardURL() { intake_->dismissDetectedClipboardURL(); }

}  // namespace fetchwell
