// Opening finished files, the quick preview and the hand-offs to sibling applications.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/QuickLookPreviewController.h"
#include "kit/platform/FileManager.h"
#include "tests/app/desktop/RecordingPreviewWindow.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// A desktop on which only the applications a test installs exist.
class DesktopActionsTest : public EnglishViewModelTest {
protected:
    // The system data path leads to a new temporary folder and the user's applications folder is
    // emptied, so players installed on the machine that runs the tests cannot be found. A test
    // sees just the desktop entries it writes itself.
    void SetUp() override {
        EnglishViewModelTest::SetUp();
        dataDirs_.emplace("XDG_DATA_DIRS", makeTempDir("system-data").string());
        applications_ = zanth::xdg::dataHome() / "applications";
        fs::remove_all(applications_);
        fs::create_directories(applications_);
        work_ = makeTempDir("desktop-actions");
    }
    void TearDown() override {
        // The entries written by a test are deleted and the environment override is ended here, so
        // neither reaches the next test.
        fs::remove_all(applications_);
        dataDirs_.reset();
    }

    // A player whose program writes its arguments, one per line, into the returned file, or
    // (with `exitCode`) exits at once with that status.
    fs::path installPlayer(const std::string& desktopID, const std::string& name, std::optional<int> exitCode = {}) {
        const fs::path record = work_ / (desktopID + "-args.txt");
        const fs::path script = work_ / (desktopID + ".sh");
        // A player with an exit code writes no record. The tests use this: if the record file
        // exists, a working player was started.
        if (exitCode) {
            writeScript(script, "exit " + std::to_string(*exitCode) + "\n");
        } else {
            // The arguments go to a .tmp file that mv then renames, so the record appears complete
            // or not at all and a test polling for it never reads half of it. The shell's printf
            // repeats its format for each argument, which gives one line per argument.
            writeScript(script, "printf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" + record.string() +
                                    ".tmp\" \"" + record.string() + "\"\n");
        }
        // The %f in Exec is replaced by the path of the file to open, so the script receives that
        // path as its argument.
        writeFile(applications_ / (desktopID + ".desktop"),
                  "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
                      " %f\nMimeType=video/mp4;video/x-matroska;audio/flac;\n");
        return record;
    }

    // The contents can matter as well as the name: the readme case passes a script's first line to
    // make a file without an extension recognisable as a program.
    fs::path downloaded(const std::string& name, std::string_view contents = "data") {
        const fs::path file = work_ / name;
        writeFile(file, contents);
        return file;
    }

    // Does not look at the disk. Passing a path that was never written therefore gives a completed
    // task whose file is gone, which several tests rely on.
    static DownloadTaskRecord finished(const fs::path& file) {
        auto record = ViewModelHarness::task(DownloadStatus::completed, file.filename().string(), file.parent_path());
        record.finalFilePath = file.string();
        return record;
    }

    // Passing nullopt leaves the user without a preferred player. Tasks are needed just where a
    // test goes through the selection or the coordinator; most commands here take the record
    // directly.
    static std::unique_ptr<ViewModelHarness> makeWithPreferredPlayer(std::optional<std::string> preferred,
                                                                     std::vector<DownloadTaskRecord> tasks = {}) {
        ViewModelHarness::Config config;
        config.settings = idleSettings();
        config.settings->preferredVideoPlayerBundleID = std::move(preferred);
        config.tasks = std::move(tasks);
        // The script of a broken player exits at once, so its status is due well within these
        // three seconds.
        config.customize = [](FetchwellViewModel::Options& options) { options.playerLaunchWatch = 3s; };
        return makeEnglish(std::move(config));
    }

    // Optional so that the override can begin in SetUp and end in TearDown instead of lasting as
    // long as the fixture object.
    std::optional<ScopedEnv> dataDirs_;
    fs::path applications_;
    fs::path work_;
};

TEST_F(DesktopActionsTest, OtherFilesOpenWithTheirDefaultApplicationUnlessTheyCouldRun) {
    auto h = makeWithPreferredPlayer(std::nullopt);
    auto& vm = *h->vm;
    const fs::path pdf = downloaded("manual.pdf");
    // A PDF is neither media nor a program, so it goes to the workspace as a file URI and no toast
    // is raised.
    vm.openDownloadedFile(finished(pdf));
    EXPECT_EQ(h->workspace->openedURLs, std::vector<std::string>{zanth::desktop::fileURIForPath(pdf)});
    EXPECT_FALSE(vm.toastMessage());

    // Programs in disguise are shown, never handed to a default application.
    const fs::path executable = downloaded("notes.txt");
    ::chmod(executable.c_str(), 0755);
    struct Case {
        fs::path file;
    };
    // Each file gives itself away differently: the .sh ending, the .AppImage ending, a desktop
    // entry, a #! first line under a plain name, and for notes.txt nothing but the 0755 mode. A
    // check of names alone would miss the last two.
    const std::vector<fs::path> programs{downloaded("install.sh"), downloaded("Tool.AppImage"),
                                         downloaded("launcher.desktop", "[Desktop Entry]\nExec=sh -c 'touch x'\n"),
                                         downloaded("readme", "#!/bin/sh\necho hi\n"), executable};
    for (const auto& file : programs) {
        // Cleared for each file, so the comparison below sees what this one call revealed.
        h->workspace->revealed.clear();
        vm.openDownloadedFile(finished(file));
        EXPECT_EQ(h->workspace->revealed, std::vector<fs::path>{file}) << file;
        EXPECT_EQ(h->toast(), "\u201C" + file.filename().string() +
                                  "\u201D may be a program, so it is shown in the file manager instead of run.");
    }
    // The one entry is still the PDF from the start, so none of the five programs reached openURL.
    EXPECT_EQ(h->workspace->openedURLs.size(), 1u);

    // A file that is gone: its folder is shown, no toast.
    auto h2 = makeWithPreferredPlayer(std::nullopt);
    // A second harness starts with no toast and no recorded calls, which the two checks below
    // need.
    h2->vm->openDownloadedFile(finished(work_ / "moved-away.pdf"));
    EXPECT_EQ(h2->workspace->openedFolders, std::vector<fs::path>{work_});
    EXPECT_FALSE(h2->vm->toastMessage());
}

TEST_F(DesktopActionsTest, MediaOpensWithThePlayerAndFallsBackOnlyForCommonFormats) {
    // Two players are set up: one that works and records its arguments, and one that exits with
    // status 3. The preference "io.mpv" has to lead to mpv.desktop, as the toasts further down
    // name Broken Player.
    const fs::path vlcRecord = installPlayer("vlc", "VLC Stand-in");
    installPlayer("mpv", "Broken Player", 3);
    auto h = makeWithPreferredPlayer("io.mpv");
    auto& vm = *h->vm;

    // The preferred player exits with status 3 on an MP4: the other player gets the file.
    const fs::path mp4 = downloaded("talk.mp4");
    vm.openDownloadedFile(finished(mp4));
    // The second try starts from the main thread.
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(vlcRecord); }));
    // The record holds the path and a line break and nothing else, so the player was given exactly
    // one argument.
    EXPECT_EQ(awaitFile(vlcRecord), mp4.string() + "\n");
    // The other player runs only once the main thread has handled the first one's exit, in the
    // step that would otherwise raise the toast; the second is not watched, so nothing else can.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(vm.toastMessage());
    // Must be deleted before the MKV step, where a missing record is the proof that the other
    // player was not tried.
    fs::remove(vlcRecord);

    // On an MKV there is no second try: the toast names the player and why.
    const fs::path mkv = downloaded("film.mkv");
    vm.openDownloadedFile(finished(mkv));
    EXPECT_TRUE(h->waitForToast("Could not open media in Broken Player: The program exited with status 3."))
        << h->toast();
    EXPECT_TRUE(vm.toastIsError());
    // Read after the toast, when the failure of the preferred player has been dealt with and a
    // second try would have been chosen.
    EXPECT_FALSE(fs::exists(vlcRecord));

    // A player picked by the user: no fallback either.
    auto broken = MediaPlaybackRouter::candidate(applications_ / "mpv.desktop");
    ASSERT_TRUE(broken);
    // An MP4 falls back when the preferred player fails, but not when the player is passed in.
    // This toast says "open in" where the earlier one says "open media in", so the wait cannot be
    // satisfied by the text still showing.
    vm.openDownloadedFile(finished(mp4), *broken);
    EXPECT_TRUE(h->waitForToast("Could not open in Broken Player: The program exited with status 3.")) << h->toast();
    auto good = MediaPlaybackRouter::candidate(applications_ / "vlc.desktop");
    ASSERT_TRUE(good);
    // The record was deleted earlier and has not been written since, so what is read here comes
    // from this call. The broken preferred player plays no part once a player is passed in.
    vm.openDownloadedFile(finished(mkv), *good);
    EXPECT_EQ(awaitFile(vlcRecord), mkv.string() + "\n");
}

TEST_F(DesktopActionsTest, MediaWithoutAnyPlayerIsShownWithTheLowerCasedExtension) {
    // No player is installed in this test, so the media route finds no candidate.
    auto h = makeWithPreferredPlayer(std::nullopt);
    const fs::path flac = downloaded("Song.FLAC");
    h->vm->openDownloadedFile(finished(flac));
    // The name keeps its capitals on disk while the toast says .flac. It is read with no wait, and
    // it counts as an error even though the file is still shown in the file manager.
    EXPECT_EQ(h->toast(), "No compatible media player found for .flac. Showing in the file manager.");
    EXPECT_TRUE(h->vm->toastIsError());
    EXPECT_EQ(h->workspace->revealed, std::vector<fs::path>{flac});
}

TEST_F(DesktopActionsTest, SiblingHandOffsReportWhatHappened) {
    auto h = makeWithPreferredPlayer(std::nullopt);
    auto& vm = *h->vm;
    const fs::path zip = downloaded("bundle.zip");
    // No desktop entry exists yet, so both ways of handing a file over must fail with a toast that
    // names the application.
    vm.sendToSuiteApp(finished(zip), ZanthSuiteTargetApp::zanthBeam);
    EXPECT_EQ(h->toast(), "ZanthBeam is not installed.");
    EXPECT_TRUE(vm.toastIsError());
    vm.sendToZanthConvert(finished(zip));
    EXPECT_EQ(h->toast(), "ZanthConvert is not installed.");

    const fs::path record = work_ / "convert-args.txt";
    // Written whole by a rename, so the test never reads it half written.
    writeScript(work_ / "convert.sh", "printf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" +
                                          record.string() + ".tmp\" \"" + record.string() + "\"\n");
    // Writing this entry is what turns "not installed" into success. The same view model has just
    // reported the application missing, so it must look again at each call and not remember the
    // earlier answer.
    writeFile(applications_ / "zanthconvert.desktop",
              "[Desktop Entry]\nType=Application\nExec=" + (work_ / "convert.sh").string() + " %f\n");
    vm.sendToZanthConvert(finished(zip));
    EXPECT_EQ(h->toast(), "Opened in ZanthConvert");
    EXPECT_EQ(awaitFile(record), zip.string() + "\n");
    // Without this, the wait after the second hand-off could be satisfied by the record of the
    // first.
    fs::remove(record);
    // Same target as before through the general command, which has its own wording: "Sent to"
    // instead of "Opened in".
    vm.sendToSuiteApp(finished(zip), ZanthSuiteTargetApp::zanthConvert);
    EXPECT_EQ(h->toast(), "Sent to ZanthConvert");
    EXPECT_TRUE(awaitFile(record));

    // Nothing finished to send: the folder is shown, no toast.
    auto h2 = makeWithPreferredPlayer(std::nullopt);
    // ZanthConvert is installed by now, so the missing file alone decides the outcome.
    h2->vm->sendToSuiteApp(finished(work_ / "gone.zip"), ZanthSuiteTargetApp::zanthConvert);
    EXPECT_EQ(h2->workspace->openedFolders, std::vector<fs::path>{work_});
    EXPECT_FALSE(h2->vm->toastMessage());
}

TEST_F(DesktopActionsTest, ThePlayerHandOffWithoutThePlayerOpensTheFileAsTheOpenCommandDoes) {
    const fs::path vlcRecord = installPlayer("vlc", "VLC Stand-in");
    auto h = makeWithPreferredPlayer(std::nullopt);
    const fs::path mp4 = downloaded("clip.mp4");
    // There is no entry for ZanthPlay, so the clip must take the same route as openDownloadedFile
    // and reach the one installed player. The empty openedURLs shows that it did not go to a
    // default application instead.
    h->vm->sendToZanthPlay(finished(mp4));
    EXPECT_EQ(awaitFile(vlcRecord), mp4.string() + "\n");
    EXPECT_TRUE(h->workspace->openedURLs.empty());
}

// --- Quick preview ------------------------------------------------------------------------------

TEST_F(DesktopActionsTest, QuickPreviewTogglesFollowsTheSelectionAndReportsMissingFiles) {
    // Shared between the test and the windows, so events can still be read after a window has been
    // closed and destroyed.
    auto log = std::make_shared<RecordingPreviewWindow::Log>();
    const fs::path a = downloaded("a.png");
    const fs::path b = downloaded("b.txt");
    auto taskA = finished(a);
    auto taskB = finished(b);
    auto queued = ViewModelHarness::task(DownloadStatus::queued, "later.bin", work_);
    auto downloading = ViewModelHarness::task(DownloadStatus::downloading, "now.bin", work_);
    // Points at a file that exists, so the status alone can be the reason why the toggle refuses
    // this task.
    downloading.finalFilePath = a.string();

    ViewModelHarness::Config config;
    config.settings = idleSettings();
    config.tasks = {taskA, taskB, queued, downloading};
    // The controller is given a factory that makes recording windows in place of real ones. The
    // factory holds the log by value, so windows opened one after another write to the same list.
    config.customize = [log](FetchwellViewModel::Options& options) {
        options.desktop.quickLook = std::make_shared<QuickLookPreviewController>(
            nullptr, [] { return false; }, [log] { return std::make_unique<RecordingPreviewWindow>(log); });
    };
    auto h = makeEnglish(std::move(config));
    auto& vm = *h->vm;

    vm.setSelectedTaskID(taskA.id);
    // The first toggle opens the preview and the second closes it, with the selection unchanged in
    // between.
    vm.toggleQuickLookForSelected();
    vm.toggleQuickLookForSelected();
    EXPECT_EQ(log->events, (std::vector<std::string>{"show a.png", "close"}));

    // Open on A; the selection moves to B (switched without focus), then to a queued task.
    vm.toggleQuickLookForSelected();
    // No toggle is needed here: with the preview open, setting the selection is enough to move it.
    // The file b.txt gives a "switch" and not a second "show", and the queued task, which has no
    // file, closes the preview.
    vm.setSelectedTaskID(taskB.id);
    vm.setSelectedTaskID(queued.id);
    EXPECT_EQ(log->events, (std::vector<std::string>{"show a.png", "close", "show a.png", "switch b.txt", "close"}));

    // Closed: selection changes leave it closed; a downloading task is never previewed.
    vm.setSelectedTaskID(taskA.id);
    vm.setSelectedTaskID(downloading.id);
    vm.toggleQuickLookForSelected();
    // The count stays at the five events already listed, so neither the selection changes nor the
    // toggle on the downloading task added one. The refusal is silent as well.
    EXPECT_EQ(log->events.size(), 5u);
    EXPECT_FALSE(vm.toastMessage());

    // The card's preview shows any task's existing file and reports a missing one.
    vm.quickLook(downloading);
    // Unlike the toggle, quickLook does not mind the status: the downloading task is shown because
    // its file exists, and the queued one is reported because it has none.
    EXPECT_EQ(log->events.back(), "show a.png");
    vm.quickLook(queued);
    EXPECT_EQ(h->toast(), "File is not yet available for Quick Look.");
    EXPECT_TRUE(vm.toastIsError());
}

// A workspace whose background checks fail as a test says, right after the call.
class FailingWorkspace : public RecordingWorkspace {
public:
    // The call is recorded first, and a failure is reported just when the opener started. A start
    // that fails already reaches the caller through the false result, so the two kinds of failure
    // stay apart.
    bool openURL(const std::string& url) override {
        const bool started = RecordingWorkspace::openURL(url);
        if (started && failure) reportFailure(*failure);
        return started;
    }
    // This call returns nothing, so reportFailure is how the view model learns that the file was
    // not shown.
    void revealFile(const fs::path& file) override {
        RecordingWorkspace::revealFile(file);
        if (failure) reportFailure(*failure);
    }
    void openFolder(const fs::path& folder) override {
        RecordingWorkspace::openFolder(folder);
        if (failure) reportFailure(*failure);
    }

    // Empty means that the background check found nothing wrong.
    std::optional<WorkspaceFailure> failure;
};

TEST_F(DesktopActionsTest, ActionsThatShowNothingGiveAnErrorToastThatSaysWhatToDo) {
    const fs::path pdf = downloaded("report.pdf");
    const auto done = finished(pdf);
    const auto video = finished(downloaded("clip.mp4"));
    auto failed = ViewModelHarness::task(DownloadStatus::failed, "movie.mkv", work_);
    // With no final path there is no file to reveal, so the command turns to the folder, which
    // does exist.
    failed.finalFilePath.reset();
    // Finished, then its file and its folder were removed.
    const auto gone = finished(work_ / "removed folder" / "gone.zip");

    // These texts are shared by several rows. A missing xdg-open has two wordings: a source page
    // asks for a fresh link, because that gets the user further without installing anything.
    const std::string noOpener = "Nothing could be opened: xdg-open is missing. Install the xdg-utils package.";
    const std::string noApplication =
        "No application opens this kind of file. Install one for it, or use Show in Folder.";
    const std::string noFileManager =
        "No file manager could show it. Install a file manager, or open the folder yourself.";
    const std::string noPreviewer =
        "Nothing here can preview this file. Install a previewer (the sushi package), or open the file.";
    // A refresh whose page does not open asks for the link in the sheet.
    const std::string pageNoOpener =
        "The source page could not be opened: xdg-open is missing. Paste a fresh link instead.";
    const std::string pageNoBrowser =
        "The source page did not open: no web browser is set up. Paste a fresh link instead.";
    const std::string noPlayerNoFileManager =
        "No compatible media player found for .mp4, and no file manager could show the file. Install a media "
        "player.";
    // The two middle fields stand for failures at different times: starts = false makes the open
    // call itself fail, while a failure arrives after a successful start. A row with neither must
    // fail on what the view model or the preview finds out for itself.
    struct Case {
        const char* name;
        bool starts;                              // the opener could be started
        std::optional<WorkspaceFailure> failure;  // what the background check finds
        std::function<void(FetchwellViewModel&)> act;
        std::string toast;
    };
    // The lambdas capture the records by reference, which is valid because the rows are run inside
    // this same function. The row for a folder that is gone expects baseDestinationDirectory in
    // its text, which finished() took from the parent of the file's path.
    const std::vector<Case> cases{
        {"show in folder, no file manager", true, WorkspaceFailure::noFileManager,
         [&](FetchwellViewModel& vm) { vm.revealInFinder(done); }, noFileManager},
        {"folder of a missing file, no file manager", true, WorkspaceFailure::noFileManager,
         [&](FetchwellViewModel& vm) { vm.revealInFinder(failed); }, noFileManager},
        {"show in folder, no opener", true, WorkspaceFailure::noOpener,
         [&](FetchwellViewModel& vm) { vm.revealInFinder(done); }, noOpener},
        {"show in folder, the file and its folder are gone", true, std::nullopt,
         [&](FetchwellViewModel& vm) { vm.revealInFinder(gone); },
         "Folder no longer exists: " + gone.baseDestinationDirectory},
        {"source page, no opener", false, std::nullopt,
         [&](FetchwellViewModel& vm) { vm.beginSourcePageRefresh(failed, "https://example.com/page"); }, pageNoOpener},
        {"source page, no browser", true, WorkspaceFailure::noBrowser,
         [&](FetchwellViewModel& vm) { vm.beginSourcePageRefresh(failed, "https://example.com/page"); }, pageNoBrowser},
        {"play, no player and no file manager", true, WorkspaceFailure::noFileManager,
         [&](FetchwellViewModel& vm) { vm.openDownloadedFile(video); }, noPlayerNoFileManager},
        {"open a file, no opener", false, std::nullopt, [&](FetchwellViewModel& vm) { vm.openDownloadedFile(done); },
         noOpener},
        {"open a file, no application", true, WorkspaceFailure::noApplication,
         [&](FetchwellViewModel& vm) { vm.openDownloadedFile(done); }, noApplication},
        {"quick look, nothing previews", true, std::nullopt, [&](FetchwellViewModel& vm) { vm.quickLook(done); },
         noPreviewer},
        {"quick look on the selection, nothing previews", true, std::nullopt,
         [&](FetchwellViewModel& vm) {
             // The toggle takes no record and works on the selection, so the task has to be
             // selected first. The expected text is the same as for quickLook.
             vm.setSelectedTaskID(done.id);
             vm.toggleQuickLookForSelected();
         },
         noPreviewer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new workspace and harness for each row, so that no toast, open sheet or failure
        // carries over from the one before.
        auto workspace = std::make_shared<FailingWorkspace>();
        workspace->openResult = c.starts;
        workspace->failure = c.failure;
        ViewModelHarness::Config config;
        config.settings = idleSettings();
        // The video and gone records are not seeded, since their commands work from the record
        // they are handed.
        config.tasks = {done, failed};
        config.customize = [workspace](FetchwellViewModel::Options& options) { options.desktop.workspace = workspace; };
        auto h = makeEnglish(std::move(config));
        c.act(*h->vm);
        // Waits instead of reading at once, as a failure found by the background check can reach
        // the toast after the command has returned.
        EXPECT_TRUE(h->waitForToast(c.toast)) << h->toast();
        EXPECT_TRUE(h->vm->toastIsError());
        // The sheet must be open for the two source page rows, where the toast asks for a pasted
        // link, and closed for the rest. The expected text serves to tell which rows those are.
        EXPECT_EQ(h->vm->refreshURLSheetTask().has_value(), c.toast == pageNoOpener || c.toast == pageNoBrowser);
        // No page showed: nothing waits for a fresh link from it.
        EXPECT_FALSE(h->vm->awaitingSourceRefreshTask().has_value());
        // The view model was checked just above. The coordinator keeps its own note of the awaited
        // task, so it is read after settling, when a wait that was begun and not withdrawn would
        // show.
        ASSERT_TRUE(h->settle());
        EXPECT_FALSE(h->coordinator->currentAwaitingSourceRefreshTaskID().has_value());
    }

    // A check that finds nothing wrong says nothing more.
    auto workspace = std::make_shared<FailingWorkspace>();
    // The failure field of this workspace is left empty, so the same reveal that gave errors above
    // must now pass without a word.
    ViewModelHarness::Config config;
    config.settings = idleSettings();
    config.tasks = {done};
    config.customize = [workspace](FetchwellViewModel::Options& options) { options.desktop.workspace = workspace; };
    auto h = makeEnglish(std::move(config));
    h->vm->revealInFinder(done);
    // Both waits come before the check for silence: settle for pending work and drainMainQueue for
    // callbacks still queued on the main thread. Without them a late toast could be missed.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(h->vm->toastMessage());
    EXPECT_EQ(workspace->revealed, (std::vector<fs::path>{pdf}));
}

}  // namespace
}  // namespace fetchwell::test
