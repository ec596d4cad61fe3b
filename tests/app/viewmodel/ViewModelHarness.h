#pragma once

// A view model over a real store and coordinator in a private folder, with recording desktop
// fakes, short intervals and a pumped main queue. Shared by every view-model test file.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/DesktopServices.h"
#include "app/desktop/ZanthSuiteBridgeService.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/media/MediaAdapterService.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {

using namespace std::chrono_literals;

// The one QCoreApplication of the test process, made on first use and kept to the end.
inline QCoreApplication& coreApplication() {
    static int argc = 1;
    static char name[] = "app_viewmodel_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the main queue until `done` holds or `timeout` passes; answers `done()` at the end.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kStatePatience) {
    coreApplication();
    return waitUntil(
        [&] {
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        timeout, 1ms);
}

// Runs the main queue for a while (to see that something does NOT happen).
inline void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

// Runs the main queue until everything posted to it before this call has been handled: a marker
// posted now comes after it. Then what those events did, or did not do, can be checked.
inline bool drainMainQueue() {
    coreApplication();
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return pumpUntil([&] { return *reached; });
}

// Runs the main queue until a timer of `interval` started now has fired `ticks` times, so a
// timer of that interval or shorter that runs has had at least `ticks - 1` turns, however slowly
// the machine goes.
inline bool pumpTimerTicks(std::chrono::milliseconds interval, int ticks) {
    coreApplication();
    auto fired = std::make_shared<int>(0);
    QTimer timer;
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, [fired] { ++*fired; });
    timer.start();
    return pumpUntil([&] { return *fired >= ticks; });
}

class RecordingShell : public ApplicationShell {
public:
    void activate() override { ++activations; }
    bool isActive() const override { return active; }
    void requestUserAttention() override { ++attentionRequests; }
    void playCompletionSound() override { ++sounds; }
    void requestTermination() override { ++terminations; }

    bool active = true;
    int activations = 0;
    int attentionRequests = 0;
    int sounds = 0;
    int terminations = 0;
};

class RecordingWorkspace : public Workspace {
public:
    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return openResult;
    }
    void revealFile(const std::filesystem::path& file) override { revealed.push_back(file); }
    void openFolder(const std::filesystem::path& folder) override { openedFolders.push_back(folder); }

    bool openResult = true;
    std::vector<std::string> openedURLs;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> openedFolders;
};

class ScriptedFolderChooser : public FolderChooser {
public:
    std::optional<std::string> chooseFolder(const std::string& startFolder, const std::string& title) override {
        startFolders.push_back(startFolder);
        titles.push_back(title);
        if (beforeAnswer) beforeAnswer();
        return answer;
    }

    std::optional<std::string> answer;
    // Runs while the "panel" is open (e.g. to change the settings meanwhile).
    std::function<void()> beforeAnswer;
    std::vector<std::string> startFolders;
    std::vector<std::string> titles;
};

class RecordingPower : public SystemPower {
public:
    class Inhibition : public SleepInhibition {
    public:
        explicit Inhibition(std::shared_ptr<std::atomic<int>> held) : held_(std::move(held)) { ++*held_; }
        ~Inhibition() override { --*held_; }

    private:
        std::shared_ptr<std::atomic<int>> held_;
    };

    std::unique_ptr<SleepInhibition> inhibitIdleSleep(const std::string& reason) override {
        reasons.push_back(reason);
        if (refuse) return nullptr;
        return std::make_unique<Inhibition>(held);
    }
    void suspendNow() override { ++suspends; }

    bool refuse = false;
    std::vector<std::string> reasons;
    std::shared_ptr<std::atomic<int>> held = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> suspends{0};
};

class RecordingDockBadge : public DockProgressBadgeService {
public:
    void update(const std::vector<const DownloadTaskRecord*>& running, bool enabled) override {
        ++updates;
        lastRunningCount = running.size();
        lastEnabled = enabled;
    }
    void flashCompletion(const DownloadTaskRecord& record, bool enabled) override {
        flashes.push_back(record.id);
        lastFlashEnabled = enabled;
    }
    void restoreDefaultIcon() override { ++restores; }

    int updates = 0;
    std::size_t lastRunningCount = 0;
    bool lastEnabled = false;
    std::vector<zanth::ZanthUUID> flashes;
    bool lastFlashEnabled = false;
    int restores = 0;
};

struct ViewModelHarness : CoordinatorHarness {
    struct Config {
        // Settings and tasks written to the state file before the coordinator loads it. The
        // download folder defaults to the harness's; `maxConcurrentDownloads` defaults to 0 so
        // nothing starts unless a test asks for real transfers (`runDownloads`).
        std::optional<FetchwellSettings> settings{};
        std::vector<DownloadTaskRecord> tasks{};
        bool runDownloads = false;
        // What the media-tool inspection answers (both missing by default).
        MediaDependencyStatus tools{};
        // The extractor the coordinator's and the probes' adapter find; none by default.
        std::optional<std::filesystem::path> ytDlp{};
        bool startBridge = false;
        std::uint16_t bridgePort = 0;
        // Last word on the view model's options.
        std::function<void(FetchwellViewModel::Options&)> customize{};
        // Wait for the start-up work (settings, observers, first task list) before returning.
        bool waitForStart = true;
        // The wall-clock time at which the test starts, for daily windows.
        std::chrono::minutes timeOfDay{12 * 60};
        // Writes the state file's text in place of the store (a disk of the test's own).
        std::function<void(const std::filesystem::path&, const std::string&)> writeFile{};
        // Last word on the coordinator's options.
        std::function<void(DownloadCoordinator::Options&)> customizeCoordinator{};
        // As CoordinatorHarness::Config::stateFileText.
        std::optional<std::string> stateFileText{};
    };

    std::filesystem::path stateFolder = dir / "state";

    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>(true);
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<ScriptedFolderChooser> folderChooser = std::make_shared<ScriptedFolderChooser>();
    std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
    std::shared_ptr<RecordingDockBadge> dockBadge = std::make_shared<RecordingDockBadge>();
    // No desktop previewer and no window: previews show nowhere unless a test brings its own.
    std::shared_ptr<QuickLookPreviewController> quickLook =
        std::make_shared<QuickLookPreviewController>(nullptr, [] { return false; });

    // Read by the view model's inspection on the main thread; tests may change it.
    MediaDependencyStatus tools{};
    std::mutex trashedMutex;
    std::vector<std::filesystem::path> trashed;
    std::mutex logMutex;
    std::vector<std::string> logLines;

    std::unique_ptr<FetchwellViewModel> vm;
    // The texts of the toasts shown, oldest first, less those a wait has taken.
    std::vector<std::string> toastsShown;

    ViewModelHarness() : ViewModelHarness(Config{}) {}
    explicit ViewModelHarness(Config config) : CoordinatorHarness(coordinatorConfig(config, this)) {
        coreApplication();
        tools = config.tools;
        const auto ytDlp = config.ytDlp;
        auto adapter = [ytDlp] { return adapterWithTools(ytDlp); };

        FetchwellViewModel::Options options;
        options.startBridge = config.startBridge;
        options.bridgePort = config.bridgePort;
        options.desktop = DesktopServices{clipboard, shell, workspace, folderChooser, power, dockBadge, quickLook};
        // A toast stays until the next one: a loaded machine may take longer than any short
        // lifetime between showing a toast and the look at it. Tests of hiding set their own.
        options.toastDuration = std::chrono::hours(1);
        options.clipboardInterval = 40ms;
        options.scheduleInterval = 200ms;
        options.subscriptionInterval = subscriptionInterval;
        options.telemetryInterval = 40ms;
        options.calendar = calendar();
        options.countdownStep = countdownStep;
        options.firstLaunchDelay = 20ms;
        options.inspectMediaTools = [this] { return tools; };
        options.installMediaEngine = [](MediaInstallConsent, bool, const std::function<void(const std::string&)>&,
                                        std::stop_token) -> MediaEngineInstallOutcome {
            throw std::runtime_error("no installer in tests");
        };
        options.discoverVideoPlayers = [] { return PlayerList{}; };
        options.zanthdlTool = dir / "zanthdl-tool";
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
        if (config.customize) config.customize(options);
        vm = std::make_unique<FetchwellViewModel>(*coordinator, adapter(), std::move(options));
        // Every toast is kept: on a loaded machine one may come and go between two looks.
        QObject::connect(vm.get(), &FetchwellViewModel::toastMessageChanged, [this] {
            if (vm->toastMessage()) toastsShown.push_back(*vm->toastMessage());
        });
        if (config.waitForStart) {
            EXPECT_TRUE(pumpUntil([this] { return vm->isStarted(); })) << "start-up work did not finish";
        }
    }

    ~ViewModelHarness() override { vm.reset(); }

    // The download folder defaults to the harness's and nothing starts, unless the test gives
    // its own settings or asks for real transfers. Removed files are recorded, not trashed.
    static CoordinatorHarness::Config coordinatorConfig(const Config& config, ViewModelHarness* self) {
        CoordinatorHarness::Config result;
        result.tasks = config.tasks;
        result.settings = config.settings.value_or(FetchwellSettings{});
        result.downloadsAsDefaultFolder = !config.settings;
        // A state folder that takes writes again is written at once.
        result.failedWriteRetry = std::chrono::milliseconds(20);
        if (!config.runDownloads && !config.settings) result.settings.maxConcurrentDownloads = 0;
        result.writeInterval = 20ms;
        result.writeFile = config.writeFile;
        result.timeOfDay = config.timeOfDay;
        result.adapter = adapterWithTools(config.ytDlp);
        result.customize = [self, customize = config.customizeCoordinator](DownloadCoordinator::Options& options) {
            options.moveToTrash = [self](const std::filesystem::path& file) {
                std::error_code ignored;
                if (!std::filesystem::exists(file, ignored)) return false;
                std::filesystem::remove(file, ignored);
                std::lock_guard lock(self->trashedMutex);
                self->trashed.push_back(file);
                return true;
            };
            if (customize) customize(options);
        };
        result.folderPrefix = "viewmodel";
        result.stateFileText = config.stateFileText;
        return result;
    }

    ViewModelHarness(const ViewModelHarness&) = delete;
    ViewModelHarness& operator=(const ViewModelHarness&) = delete;

    // The intervals of the end-of-queue countdown and the feed watcher's timer.
    static constexpr std::chrono::milliseconds countdownStep{20};
    static constexpr std::chrono::milliseconds subscriptionInterval{200};

    // Every worker job reported back and the coordinator's notifications delivered.
    bool settle(std::chrono::milliseconds timeout = kStatePatience) {
        return pumpUntil(
                   [this] {
                       coordinator->waitForReports();
                       return vm->pendingWorkCount() == 0;
                   },
                   timeout) &&
               pumpUntil([this] { return vm->tasks().size() == coordinator->currentTasks().size(); }, timeout);
    }

    std::vector<std::string> logs() {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    std::vector<std::filesystem::path> trashedFiles() {
        std::lock_guard lock(trashedMutex);
        return trashed;
    }

    // Replaces the coordinator's list and waits until the view model shows it.
    void showTasks(std::vector<DownloadTaskRecord> list) {
        const std::size_t size = list.size();
        DownloadCoordinatorTestPeer::replaceTasks(*coordinator, std::move(list));
        EXPECT_TRUE(
            pumpUntil([&] { return vm->tasks().size() == size && vm->tasks() == coordinator->currentTasks(); }));
    }

    std::string toast() const { return vm->toastMessage().value_or(""); }

    // Waits until a toast with this text has been shown, however briefly, and counts it as seen:
    // a second wait for the same text needs a second such toast.
    bool waitForToast(const std::string& text, std::chrono::milliseconds timeout = kStatePatience) {
        return pumpUntil(
            [&] {
                const auto shown = std::find(toastsShown.begin(), toastsShown.end(), text);
                if (shown == toastsShown.end()) return false;
                toastsShown.erase(shown);
                return true;
            },
            timeout);
    }

    static DownloadTaskRecord task(DownloadStatus status, const std::string& name,
                                   const std::filesystem::path& folder) {
        return DownloadTaskRecord::make({.urlString = "https://example.com/files/" + name,
                                         .fileName = name,
                                         .baseDestinationDirectory = folder.string(),
                                         .status = status});
    }
    DownloadTaskRecord task(DownloadStatus status, const std::string& name) const {
        return task(status, name, downloads);
    }
};

// Tasks stay where a test puts them: the main queue is paused, so nothing starts.
// The links the held-links file holds, one a line, without the lines saying when they were handed over.
inline std::string heldLinksIn(const std::filesystem::path& held) {
    const std::string text = readFile(held);
    std::string links;
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find('\n', line);
        end = end == std::string::npos ? text.size() : end + 1;
        if (!std::string_view(text).substr(line, end - line).starts_with("# handed "))
            links += text.substr(line, end - line);
        line = end;
    }
    return links;
}

inline FetchwellSettings idleSettings() {
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = makeTempDir("downloads").string();
    settings.queues.front().isPaused = true;
    return settings;
}

// Tests whose texts are the English ones: the process language and every view model's.
class EnglishViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en); }

    static std::unique_ptr<ViewModelHarness> makeEnglish(ViewModelHarness::Config config) {
        auto h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(zanth::ZanthLanguage::en);
        return h;
    }

    // Over these tasks; `idle` keeps them where they are (see idleSettings).
    static std::unique_ptr<ViewModelHarness> make(std::vector<DownloadTaskRecord> tasks = {}, bool idle = false) {
        ViewModelHarness::Config config;
        if (idle) config.settings = idleSettings();
        config.tasks = std::move(tasks);
        return makeEnglish(std::move(config));
    }
};

}  // namespace fetchwell::test
