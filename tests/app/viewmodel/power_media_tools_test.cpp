// Media-tool inspection, the first-launch offer, the setup sheet and the cancellable installation.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/model/DownloadError.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {
namespace {

// Runs the media engine's installation with a scripted installer hooked into the view model's
// options, and checks the status, log, toasts and restarted tasks that follow. The installer works
// on another thread: a test starts it, holds it while watching the view model, then releases or
// cancels it and pumps the main queue until the installation has ended. What an inspection finds
// is set separately through the harness's tools, so an installer reporting success does not by
// itself make the tools present. This key names a flag in the stored defaults, which outlives a
// single test and is therefore removed before each one.
constexpr const char* kPromptKey = "fetchwell.didPromptInitialDependencies.v1";

// A path stands for a tool that is present and an empty optional for one that is missing. The
// tests hand this to the harness as the result of the next inspection.
MediaDependencyStatus bothTools() { return {"/opt/tools/yt-dlp", "/opt/tools/ffmpeg", std::nullopt}; }

// An installer that reports its lines, then waits until the test lets it finish (or the stop is
// requested) and ends as `finish` says.
struct ScriptedInstaller {
    // These three plain fields are read on the installer's thread without a lock, so they are set
    // before an installation starts or after it has ended.
    std::vector<std::string> lines;
    bool waitForRelease = false;
    // Runs last, on the installer's thread. It may throw instead of returning, which is how the
    // failure and cancellation tests end an installation.
    std::function<MediaEngineInstallOutcome(std::stop_token)> finish = [](std::stop_token) {
        return MediaEngineInstallOutcome{true, true, "Media Engine installed."};
    };

    // Atomic, like the three flags below, because the installer's thread and the test's thread
    // share them while an installation is running.
    std::atomic<int> calls{0};
    std::atomic<bool> lastForceUpdate{false};
    std::atomic<bool> released{false};
    std::atomic<bool> sawStop{false};

    // The hook captures this object by address. It must outlive the view model, which is why the
    // tests declare the installer before the harness, so that it is destroyed after it.
    void install(FetchwellViewModel::Options& options) {
        options.installMediaEngine = [this](MediaInstallConsent, bool forceUpdate,
                                            const std::function<void(const std::string&)>& onStatus,
                                            std::stop_token stop) {
            // Counted before anything else, so calls == 1 tells a waiting test that the
            // installation has begun, not that it is over.
            ++calls;
            lastForceUpdate = forceUpdate;
            for (const auto& line : lines) onStatus(line);
            // Ends when the test releases it or a stop is requested, and is skipped if no release
            // is needed. Once released is true it stays so, and a later installation passes
            // straight through.
            while (waitForRelease && !released && !stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Taken after the wait, so it tells whether a stop request had arrived by the time the
            // installation went on to finish.
            sawStop = stop.stop_requested();
            return finish(stop);
        };
    }
};

class MediaToolsTest : public EnglishViewModelTest {
protected:
    void SetUp() override {
        // The flag must be gone before the base set-up runs, or a skip remembered by an earlier
        // test would still be in force.
        zanth::ZanthDefaults::standard().remove(kPromptKey);
        EnglishViewModelTest::SetUp();
    }

    // Replaces a customize hook already in the given config, so a test that needs its own options
    // cannot pass them that way. The installer is captured by reference.
    std::unique_ptr<ViewModelHarness> make(ScriptedInstaller& installer, ViewModelHarness::Config config = {}) {
        config.customize = [&installer](FetchwellViewModel::Options& options) { installer.install(options); };
        return makeEnglish(std::move(config));
    }

    // A missing key reads as false, which is the state after SetUp.
    static bool promptFlag() { return zanth::ZanthDefaults::standard().boolean(kPromptKey).value_or(false); }
};

TEST_F(MediaToolsTest, StatusLinesAreDedupedAndTheLogKeepsTheLast40) {
    ScriptedInstaller installer;
    installer.lines = {"A", "A", "B"};
    for (int i = 0; i < 45; ++i) installer.lines.push_back("line " + std::to_string(i));
    installer.waitForRelease = true;
    auto h = make(installer);
    auto& vm = *h->vm;

    vm.installMediaEngine(MediaInstallConsent{}, false);
    // Checked without pumping: the call itself sets the running state and the first status. The
    // installer's lines come from another thread and show up once the main queue runs.
    EXPECT_TRUE(vm.isInstallingMediaEngine());
    EXPECT_EQ(vm.mediaEngineInstallStatus(), "Preparing YouTube & Media Engine (yt-dlp + ffmpeg)…");

    // The installer is still held here, so its closing summary cannot yet have joined the log and
    // pushed out another line.
    ASSERT_TRUE(pumpUntil([&] { return vm.mediaEngineInstallStatus() == "line 44"; }));
    const auto& logs = vm.mediaEngineInstallLogs();
    ASSERT_EQ(logs.size(), 40u);
    EXPECT_EQ(logs.front(), "line 5");
    EXPECT_EQ(logs.back(), "line 44");

    installer.released = true;
    ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
    // The summary from the outcome becomes both the last status and the toast, as no download was
    // waiting for the tools.
    EXPECT_EQ(vm.mediaEngineInstallStatus(), "Media Engine installed.");
    EXPECT_EQ(vm.toastMessage(), std::optional<std::string>("Media Engine installed."));
    EXPECT_FALSE(vm.toastIsError());
}

TEST_F(MediaToolsTest, ConsecutiveRepeatsAreLoggedOnce) {
    ScriptedInstaller installer;
    installer.lines = {"Downloading", "Downloading", "Verifying", "Downloading"};
    installer.waitForRelease = true;
    auto h = make(installer);
    auto& vm = *h->vm;

    vm.installMediaEngine(MediaInstallConsent{}, false);
    ASSERT_TRUE(pumpUntil([&] { return vm.mediaEngineInstallLogs().size() == 3; }));
    // A line is dropped only when it equals the one directly before it. The last "Downloading"
    // follows "Verifying" and is kept, so four reported lines make three.
    EXPECT_EQ(vm.mediaEngineInstallLogs(), (std::vector<std::string>{"Downloading", "Verifying", "Downloading"}));
    installer.released = true;
    ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
}

TEST_F(MediaToolsTest, SuccessRestartsTheRememberedTaskAndWaitingMediaTasks) {
    auto failed = [](DownloadSourceKind kind, std::optional<std::string> error, const std::string& name,
                     const std::filesystem::path& folder) {
        auto record = ViewModelHarness::task(DownloadStatus::failed, name, folder);
        record.sourceKind = kind;
        record.errorMessage = std::move(error);
        return record;
    };
    ViewModelHarness::Config config;
    config.settings = idleSettings();
    const auto folder = makeTempDir("media-retry");
    // The failed tasks differ in one point each. The error is matched without regard to case, and
    // an HLS stream counts like a media task. The same error on a direct download, a media task
    // without an error text, and one with another error are all left alone.
    const auto shouting = failed(DownloadSourceKind::mediaAdapter, "ERROR: YT-DLP is not installed", "a.mp4", folder);
    const auto hls = failed(DownloadSourceKind::hlsStream, "yt-dlp missing", "b.mp4", folder);
    const auto direct = failed(DownloadSourceKind::directHTTP, "yt-dlp missing", "c.bin", folder);
    const auto silent = failed(DownloadSourceKind::mediaAdapter, std::nullopt, "d.mp4", folder);
    const auto other = failed(DownloadSourceKind::mediaAdapter, "HTTP 403", "e.mp4", folder);
    // Paused and without an error, so no rule about failed tasks covers it. It is restarted only
    // because the setup sheet was opened for it.
    auto remembered = ViewModelHarness::task(DownloadStatus::paused, "f.mp4", folder);
    config.tasks = {shouting, hls, direct, silent, other, remembered};

    ScriptedInstaller installer;
    installer.waitForRelease = true;
    auto h = make(installer, config);
    auto& vm = *h->vm;

    // Opening the sheet for a task is what makes the view model remember it. With false, no
    // installation starts yet.
    vm.openDependencySetupSheet(remembered.id, false);
    EXPECT_TRUE(vm.showingDependencySetupSheet());
    vm.installMediaEngine(MediaInstallConsent{}, false);
    // The tools stay missing until the installer is running, so the change below is met first by
    // the inspection that follows the installation.
    ASSERT_TRUE(pumpUntil([&] { return installer.calls == 1; }));
    h->tools = bothTools();  // what the inspection after the installation finds
    installer.released = true;

    // Three are the two failed media tasks whose error names the tool, plus the remembered one.
    ASSERT_TRUE(h->waitForToast("Media Engine ready — automatically restarted 3 waiting download(s)!"));
    ASSERT_TRUE(h->settle());
    auto status = [&](const DownloadTaskRecord& t) { return h->coordinator->task(t.id)->status; };
    EXPECT_EQ(status(shouting), DownloadStatus::queued);
    EXPECT_EQ(status(hls), DownloadStatus::queued);
    EXPECT_EQ(status(remembered), DownloadStatus::queued);
    EXPECT_EQ(status(direct), DownloadStatus::failed);
    EXPECT_EQ(status(silent), DownloadStatus::failed);
    EXPECT_EQ(status(other), DownloadStatus::failed);

    EXPECT_TRUE(vm.ytDlpAvailable());
    EXPECT_TRUE(vm.ffmpegAvailable());
    EXPECT_EQ(vm.dependencyStatus(), bothTools());
    EXPECT_TRUE(promptFlag()) << "both tools present after the installation";
    EXPECT_FALSE(vm.isInstallingMediaEngine());
}

TEST_F(MediaToolsTest, SuccessWithoutWaitingTasksShowsOnlyTheSummary) {
    ScriptedInstaller installer;
    // An outcome with one tool ready still counts as a success. The harness's tools are not
    // changed, so the inspection afterwards does not find both and the prompt flag stays unset.
    installer.finish = [](std::stop_token) { return MediaEngineInstallOutcome{true, false, "yt-dlp ready"}; };
    auto h = make(installer);
    auto& vm = *h->vm;

    vm.installMediaEngine(MediaInstallConsent{}, false);
    ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
    EXPECT_EQ(vm.toastMessage(), std::optional<std::string>("yt-dlp ready"));
    EXPECT_FALSE(promptFlag()) << "ffmpeg is still missing";
}

TEST_F(MediaToolsTest, FailureIsPublishedAndToastedAsAnError) {
    ScriptedInstaller installer;
    installer.lines = {"Downloading yt-dlp…"};
    // Thrown on the installer's thread. The view model has to catch it and publish it on the main
    // thread; an exception that left the thread would end the program.
    installer.finish = [](std::stop_token) -> MediaEngineInstallOutcome {
        throw DownloadError::mediaExtractionFailed("checksum of yt-dlp_linux does not match");
    };
    auto h = make(installer);
    auto& vm = *h->vm;

    vm.installMediaEngine(MediaInstallConsent{}, false);
    ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
    // Headed as what failed, the installation, not as a media download.
    EXPECT_EQ(vm.mediaEngineInstallError(),
              std::optional<std::string>("Installation failed: checksum of yt-dlp_linux does not match"));
    // One text serves as error, status, last log line and toast, so the parts of the interface
    // cannot tell different stories.
    EXPECT_EQ(vm.mediaEngineInstallStatus(), *vm.mediaEngineInstallError());
    EXPECT_EQ(vm.mediaEngineInstallLogs(),
              (std::vector<std::string>{"Downloading yt-dlp…", *vm.mediaEngineInstallError()}))
        << "the log ends on a step that never finished";
    EXPECT_EQ(vm.toastMessage(), vm.mediaEngineInstallError());
    EXPECT_TRUE(vm.toastIsError());

    // Opening the sheet again clears the old error.
    vm.openDependencySetupSheet(std::nullopt, false);
    EXPECT_FALSE(vm.mediaEngineInstallError().has_value());
}

// One way for a cancelled installation to end: raise throws what the interrupted step would throw,
// and status is the text then shown.
struct CancelCase {
    const char* name;
    std::function<void()> raise;
    std::optional<std::string> status;  // none: the failure branch
};

// What counts is the kind of error, not that a stop was requested. The two cancellation errors end
// without an error or a toast, while another exception is reported as a failure even though the
// user had cancelled.
TEST_F(MediaToolsTest, CancellationEndsQuietlyAndKeepsTheRememberedTask) {
    const std::vector<CancelCase> cases = {
        {"process runner", [] { throw zanth::ZanthProcessError::cancelled(); }, "Operation cancelled."},
        {"download", [] { throw DownloadError::cancelled(); }, "Installation cancelled."},
        {"other error of a cancelled step", [] { throw std::runtime_error("pipe closed"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = makeTempDir("cancel");
        auto remembered = ViewModelHarness::task(DownloadStatus::failed, "r.mp4", folder);
        ViewModelHarness::Config config;
        config.settings = idleSettings();
        config.tasks = {remembered};
        ScriptedInstaller installer;
        installer.waitForRelease = true;
        installer.finish = [&c](std::stop_token stop) -> MediaEngineInstallOutcome {
            // Throws only for a stopped run. The second installation of the same round gets a
            // token without a stop request and returns normally, so one script serves both.
            if (stop.stop_requested()) c.raise();
            return {true, true, "done"};
        };
        auto h = make(installer, config);
        auto& vm = *h->vm;

        vm.openDependencySetupSheet(remembered.id, false);
        vm.installMediaEngine(MediaInstallConsent{}, false);
        // Cancelling is tried on an installer that is already running and waiting, so the stop
        // request is what ends its wait.
        ASSERT_TRUE(pumpUntil([&] { return installer.calls == 1; }));
        vm.cancelMediaEngineInstall();
        ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
        EXPECT_TRUE(installer.sawStop);

        ASSERT_FALSE(vm.mediaEngineInstallLogs().empty());
        // Holds for both branches: a quiet ending must also be written to the log, or the log
        // would stop at a step that seems to be still going on.
        EXPECT_EQ(vm.mediaEngineInstallLogs().back(), vm.mediaEngineInstallStatus()) << "the log hides the ending";
        if (c.status) {
            EXPECT_EQ(vm.mediaEngineInstallStatus(), *c.status);
            EXPECT_FALSE(vm.mediaEngineInstallError().has_value());
            EXPECT_FALSE(vm.toastMessage().has_value());
        } else {
            EXPECT_EQ(vm.mediaEngineInstallError(), std::optional<std::string>("Installation failed: pipe closed"));
            EXPECT_TRUE(vm.toastIsError());
        }

        // The remembered task is still handed on by the next successful installation.
        installer.waitForRelease = false;
        vm.installMediaEngine(MediaInstallConsent{}, false);
        // The test gives this failed task no error text, so it is restarted because it was
        // remembered. The count of 1 shows that the cancelled run did not use up that memory.
        ASSERT_TRUE(h->waitForToast("Media Engine ready — automatically restarted 1 waiting download(s)!"));
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->coordinator->task(remembered.id)->status, DownloadStatus::queued);
    }
}

TEST_F(MediaToolsTest, ASecondRequestDuringAnInstallationIsIgnored) {
    ScriptedInstaller installer;
    installer.lines = {"Step 1"};
    installer.waitForRelease = true;
    auto h = make(installer);
    auto& vm = *h->vm;

    vm.installMediaEngine(MediaInstallConsent{}, false);
    ASSERT_TRUE(pumpUntil([&] { return vm.mediaEngineInstallLogs().size() == 1; }));
    // Asks for an update, unlike the first request, so the flag read at the end can tell the two
    // apart. The status must not fall back to the preparing text either.
    vm.installMediaEngine(MediaInstallConsent{}, true);
    EXPECT_EQ(vm.mediaEngineInstallStatus(), "Step 1");
    EXPECT_EQ(vm.mediaEngineInstallLogs(), std::vector<std::string>{"Step 1"});

    installer.released = true;
    ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(installer.calls, 1);
    EXPECT_FALSE(installer.lastForceUpdate);
}

TEST_F(MediaToolsTest, FirstLaunchOfferRules) {
    ScriptedInstaller installer;
    auto h = make(installer);
    auto& vm = *h->vm;
    int sheetAssignments = 0;
    // Counts the signals, because an assignment of the same value could not be seen from the value
    // itself.
    QObject::connect(&vm, &FetchwellViewModel::showingDependencySetupSheetChanged, [&] { ++sheetAssignments; });

    // Both tools present: no offer.
    h->tools = bothTools();
    // Each call inspects the tools anew, so the test can change what is installed between calls.
    vm.evaluateFirstLaunchDependencySetup();
    EXPECT_FALSE(vm.showingDependencySetupSheet());

    // A tool missing: offered, and offered again after a dismissal that does not remember the skip.
    h->tools = {"/opt/tools/yt-dlp", std::nullopt, std::nullopt};
    vm.evaluateFirstLaunchDependencySetup();
    EXPECT_TRUE(vm.showingDependencySetupSheet());
    EXPECT_TRUE(vm.ytDlpAvailable());
    EXPECT_FALSE(vm.ffmpegAvailable());

    // Already showing: nothing assigned.
    const int before = sheetAssignments;
    vm.evaluateFirstLaunchDependencySetup();
    EXPECT_EQ(sheetAssignments, before);

    vm.dismissDependencySetupSheet(false);
    EXPECT_FALSE(vm.showingDependencySetupSheet());
    // The skip was not to be remembered and ffmpeg is missing, so nothing sets the flag and the
    // next evaluation offers the sheet again.
    EXPECT_FALSE(promptFlag());
    vm.evaluateFirstLaunchDependencySetup();
    EXPECT_TRUE(vm.showingDependencySetupSheet());

    // Skip remembered: never offered again.
    vm.dismissDependencySetupSheet(true);
    EXPECT_TRUE(promptFlag());
    // ffmpeg is still missing here, so the stored flag alone holds the offer back.
    vm.evaluateFirstLaunchDependencySetup();
    EXPECT_FALSE(vm.showingDependencySetupSheet());

    // A dismissal while both tools are present also sets the flag.
    zanth::ZanthDefaults::standard().remove(kPromptKey);
    h->tools = bothTools();
    // Brings the view model up to date with the changed tools without a toast. The dismissal below
    // can then set the flag although its argument does not ask for it.
    vm.refreshBinaryAvailability(false);
    vm.dismissDependencySetupSheet(false);
    EXPECT_TRUE(promptFlag());
}

TEST_F(MediaToolsTest, ScanWithFeedbackNamesEachTool) {
    ScriptedInstaller installer;
    auto h = make(installer);
    auto& vm = *h->vm;

    h->tools = {"/opt/tools/yt-dlp", std::nullopt, std::nullopt};
    // With true the result is shown as a toast that gives the state of both tools, found or not.
    // With false, as at the end of this test, the inspection is silent.
    vm.refreshBinaryAvailability(true);
    EXPECT_EQ(h->toast(), "Binaries scanned: yt-dlp ready, ffmpeg missing");

    vm.setLanguage(zanth::ZanthLanguage::tr);
    h->tools = {std::nullopt, "/opt/tools/ffmpeg", std::nullopt};
    vm.refreshBinaryAvailability(true);
    EXPECT_EQ(h->toast(), "Araçlar tarandı: yt-dlp yok, ffmpeg hazır");
    vm.setLanguage(zanth::ZanthLanguage::en);

    vm.showToast("-", false);
    vm.refreshBinaryAvailability(false);
    EXPECT_EQ(h->toast(), "-");
}

TEST_F(MediaToolsTest, TheSheetStartsAnInstallationOnlyWhenAskedAndNeeded) {
    ScriptedInstaller installer;
    auto h = make(installer);
    auto& vm = *h->vm;

    h->tools = bothTools();
    // Asks for an installation, but with both tools present there is nothing to install, so the
    // sheet merely opens.
    vm.openDependencySetupSheet(std::nullopt, true);
    EXPECT_TRUE(vm.showingDependencySetupSheet());
    EXPECT_FALSE(vm.isInstallingMediaEngine());

    h->tools = {};
    vm.openDependencySetupSheet(std::nullopt, false);
    EXPECT_FALSE(vm.isInstallingMediaEngine()) << "an outside request never installs";

    vm.openDependencySetupSheet(std::nullopt, true);
    EXPECT_TRUE(vm.isInstallingMediaEngine());
    ASSERT_TRUE(pumpUntil([&] { return !vm.isInstallingMediaEngine(); }));
    // Of the three openings, one both asked for an installation and lacked the tools. The single
    // call confirms that the other two started nothing, not even briefly.
    EXPECT_EQ(installer.calls, 1);
}

TEST_F(MediaToolsTest, RecoveryButtonsInstallOrUpdate) {
    const auto folder = makeTempDir("recovery-install");
    auto failedTask = ViewModelHarness::task(DownloadStatus::failed, "clip.mp4", folder);
    failedTask.sourceKind = DownloadSourceKind::mediaAdapter;
    // The task has a media source but no error text set here, so the rule for waiting media tasks
    // would pass it over. It is restarted because the recovery action remembers it.
    ViewModelHarness::Config config;
    config.settings = idleSettings();
    config.tasks = {failedTask};
    ScriptedInstaller installer;
    installer.finish = [](std::stop_token) { return MediaEngineInstallOutcome{true, true, "ok"}; };
    auto h = make(installer, config);
    auto& vm = *h->vm;

    vm.executeRecoveryAction(DownloadRecoveryActionKind::installMediaEngine(), failedTask);
    EXPECT_TRUE(vm.showingDependencySetupSheet());
    ASSERT_TRUE(h->waitForToast("Media Engine ready — automatically restarted 1 waiting download(s)!"));
    // The install button runs an ordinary installation. The update button further down must pass
    // the force flag, as the tools are already there and would otherwise give no reason to
    // install.
    EXPECT_FALSE(installer.lastForceUpdate);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->task(failedTask.id)->status, DownloadStatus::queued);

    // The update button installs even when both tools are there.
    h->tools = bothTools();
    vm.executeRecoveryAction(DownloadRecoveryActionKind::updateMediaEngine(), failedTask);
    // Waits for the second call and for its end. The running state alone could not tell a finished
    // update from one that never began.
    ASSERT_TRUE(pumpUntil([&] { return installer.calls == 2 && !vm.isInstallingMediaEngine(); }));
    EXPECT_TRUE(installer.lastForceUpdate);
}

// Changes the working folder for one scope.
class ScopedWorkingFolder {
public:
    // The old folder is saved in the initialiser list, which runs before the body changes it.
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // The working folder belongs to the whole process. Restoring it in the destructor covers an
    // early exit from the scope too, so later code does not resolve relative paths in the wrong
    // place.
    ~ScopedWorkingFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST_F(MediaToolsTest, OnlyThePackagedChromeExtensionFolderOpens) {
    ScriptedInstaller installer;
    auto h = make(installer);
    auto& vm = *h->vm;
    // The test program's resources hold no extension; a working folder and a developer copy in
    // the home folder that do must not stand in for it.
    const auto& resources = zanth::ZanthBundle::main().resourcesDirectory;
    // A precondition of the test: with a packaged extension present, opening it would be right and
    // the checks below would mean nothing. Having no resources folder at all also satisfies it.
    ASSERT_FALSE(resources && std::filesystem::exists(*resources / "chrome-extension"));
    const auto working = makeTempDir("cwd-ext");
    std::filesystem::create_directories(working / "chrome-extension");
    const auto homeCopy = zanth::xdg::homeDirectory() / "develop/Morrowvane/Fetchwell/chrome-extension";
    std::filesystem::create_directories(homeCopy);
    {
        // The scope is limited to the call, so the previous working folder is back before the
        // results are checked.
        ScopedWorkingFolder cwd(working);
        vm.openChromeExtensionFolder();
    }
    // Removed before the checks, so the copy does not stay in the home folder when one of them
    // fails.
    std::filesystem::remove_all(zanth::xdg::homeDirectory() / "develop");
    // The harness's workspace records the folders it is asked to open. An empty list shows that
    // neither decoy was used, and the toast that the user was told.
    EXPECT_TRUE(h->workspace->openedFolders.empty());
    EXPECT_EQ(h->toast(), "Chrome extension folder not found.");
    EXPECT_TRUE(vm.toastIsError());
}

}  // namespace
}  // namespace fetchwell::test
