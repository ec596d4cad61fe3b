// End-of-queue automation (countdown, archive extraction, the suite player) and the command-line
// link.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/ZanthSuiteBridgeService.h"
#include "kit/platform/FileManager.h"
#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// Shared by the tests below: one helper builds a completed record for a path, the other turns the
// event loop until a given countdown line is up. Both are static and keep no state, so each test
// owns its folder, harness and view model.
class AutomationTest : public EnglishViewModelTest {
protected:
    // The file need not exist: nothing here touches the disk. For folder/movie.mkv the record is
    // named movie.mkv with folder as its destination, and the full path goes into finalFilePath
    // separately, since the harness helper is given only the name and the folder.
    static DownloadTaskRecord finished(const fs::path& file) {
        auto record = ViewModelHarness::task(DownloadStatus::completed, file.filename().string(), file.parent_path());
        record.finalFilePath = file.string();
        return record;
    }

    // Waits until the countdown line reads `message`.
    static bool countdownShows(const FetchwellViewModel& vm, const std::string& message) {
        // The whole text must match, seconds included, so a caller can stop at an exact step. A
        // cleared message is nullopt and matches no text.
        return pumpUntil([&] { return vm.pendingQueueActionMessage() == std::optional<std::string>(message); });
    }
};

// Every countdown line in the order it was shown (the cleared message as "").
struct MessageLog {
    // Filled by the lambda in attach, which holds this object's address, so a log must not be
    // moved or copied elsewhere once attached.
    std::vector<std::string> lines;
    void attach(FetchwellViewModel& vm) {
        // The text is read back from the view model while the signal is being delivered, so each
        // entry is the line as it stood at that change. Attach before the countdown starts, or its
        // first line is missed.
        QObject::connect(&vm, &FetchwellViewModel::pendingQueueActionMessageChanged,
                         [this, &vm] { lines.push_back(vm.pendingQueueActionMessage().value_or("")); });
    }
};

TEST_F(AutomationTest, SleepCountdownRunsDownAndSuspends) {
    const auto folder = makeTempDir("sleep");
    const auto done = finished(folder / "movie.mkv");
    auto h = make({done});
    auto& vm = *h->vm;
    MessageLog log;
    log.attach(vm);

    vm.setQueueCompletionAction(QueueCompletionAction::sleepMac);
    vm.runPostCompletionAutomation(done);
    // No event loop turn comes between the call and this check, so the first line has to be set by
    // the call itself and not by the first timer step.
    EXPECT_EQ(vm.pendingQueueActionMessage(),
              std::optional<std::string>("All downloads finished — computer will sleep in 15s"));
    ASSERT_TRUE(pumpUntil([&] { return h->power->suspends == 1; }));
    EXPECT_FALSE(vm.pendingQueueActionMessage().has_value());

    std::vector<std::string> expected;
    // The lines run from 15 down to 1 with no "0s" line; the cleared message follows, which makes
    // 16 entries. Comparing the whole list also catches a step that is skipped, repeated or out of
    // order.
    for (int n = 15; n >= 1; --n) {
        expected.push_back("All downloads finished — computer will sleep in " + std::to_string(n) + "s");
    }
    expected.push_back("");
    EXPECT_EQ(log.lines, expected);

    // A countdown step still running would have had two more turns.
    ASSERT_TRUE(pumpTimerTicks(ViewModelHarness::countdownStep, 3));
    EXPECT_EQ(h->power->suspends, 1) << "fires once";
}

TEST_F(AutomationTest, CountdownLinesFollowTheLanguage) {
    const auto done = finished(makeTempDir("tr") / "movie.mkv");
    auto h = make({done});
    auto& vm = *h->vm;
    vm.setLanguage(zanth::ZanthLanguage::tr);
    vm.setQueueCompletionAction(QueueCompletionAction::sleepMac);
    vm.runPostCompletionAutomation(done);
    EXPECT_EQ(vm.pendingQueueActionMessage(),
              std::optional<std::string>("Tüm indirmeler tamamlandı — bilgisayar 15 sn içinde uyutulacak"));
    // Ends the sleep countdown so that the quit line below comes from a fresh start and not from a
    // countdown already under way.
    vm.cancelPendingQueueAction();

    vm.setQueueCompletionAction(QueueCompletionAction::quitApp);
    vm.runPostCompletionAutomation(done);
    // Quitting counts from 10 where sleeping counts from 15, so the number in the text depends on
    // the action as well as the language.
    EXPECT_EQ(vm.pendingQueueActionMessage(),
              std::optional<std::string>("Tüm indirmeler tamamlandı — Fetchwell 10 sn içinde kapanacak"));
    vm.cancelPendingQueueAction();
    vm.setLanguage(zanth::ZanthLanguage::en);
}

TEST_F(AutomationTest, CancellingStopsTheCountdown) {
    const auto done = finished(makeTempDir("cancel") / "movie.mkv");
    auto h = make({done});
    auto& vm = *h->vm;
    vm.setQueueCompletionAction(QueueCompletionAction::quitApp);
    vm.runPostCompletionAutomation(done);
    // Quitting starts at 10, so the 8s line means two steps have already run: the cancel has to
    // stop a timer in motion, not just one newly set.
    ASSERT_TRUE(countdownShows(vm, "All downloads finished — quitting Fetchwell in 8s"));
    vm.cancelPendingQueueAction();
    EXPECT_FALSE(vm.pendingQueueActionMessage().has_value());

    // Choosing another action does not stop a running countdown.
    vm.runPostCompletionAutomation(done);
    vm.setQueueCompletionAction(QueueCompletionAction::none);
    // The action is now none, yet the app still quits: a countdown carries out the action it was
    // started with and does not read the setting again when it ends.
    ASSERT_TRUE(pumpUntil([&] { return h->shell->terminations == 1; }));
    ASSERT_TRUE(pumpTimerTicks(ViewModelHarness::countdownStep, 3));
    EXPECT_EQ(h->shell->terminations, 1) << "only the second countdown fired";
    EXPECT_EQ(h->power->suspends, 0);
}

TEST_F(AutomationTest, NewWorkAbortsOrPreventsTheCountdown) {
    const auto folder = makeTempDir("busy");
    const auto done = finished(folder / "movie.mkv");
    auto h = make({done}, true);
    auto& vm = *h->vm;
    vm.setQueueCompletionAction(QueueCompletionAction::sleepMac);

    vm.runPostCompletionAutomation(done);
    ASSERT_TRUE(vm.pendingQueueActionMessage().has_value());
    h->coordinator
        ->enqueue(EnqueueDownloadRequest{.urlString = "https://example.com/next.bin",
                                         .baseDestinationDirectory = folder.string()})
        .record();
    // The two waits are in order of cause: first the new download counts as active, then the
    // countdown line goes away. No cancel is called here, so it is the new work that clears it.
    ASSERT_TRUE(pumpUntil([&] { return vm.activeTasksCount() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !vm.pendingQueueActionMessage().has_value(); }));
    // Turns enough for all fifteen steps of a countdown that went on.
    ASSERT_TRUE(pumpTimerTicks(ViewModelHarness::countdownStep, 17));
    EXPECT_EQ(h->power->suspends, 0);

    // A completion while work remains starts nothing (other work may still be finishing).
    const int before = vm.pendingWorkCount();
    // The enqueued download is still pending, so this call must leave both the message and the
    // count of pending work as they were.
    vm.runPostCompletionAutomation(done);
    EXPECT_FALSE(vm.pendingQueueActionMessage().has_value());
    EXPECT_EQ(vm.pendingWorkCount(), before);
}

TEST_F(AutomationTest, AnotherCompletionRestartsTheCountdown) {
    const auto done = finished(makeTempDir("restart") / "movie.mkv");
    auto h = make({done});
    auto& vm = *h->vm;
    vm.setQueueCompletionAction(QueueCompletionAction::quitApp);
    vm.runPostCompletionAutomation(done);
    // Four steps into the run from 10, far enough that a restart cannot be mistaken for the old
    // countdown going on.
    ASSERT_TRUE(countdownShows(vm, "All downloads finished — quitting Fetchwell in 6s"));
    vm.runPostCompletionAutomation(done);
    // Checked straight after the call: the line jumps from 6s back to 10s at once, and does not
    // wait for the next step.
    EXPECT_EQ(vm.pendingQueueActionMessage(),
              std::optional<std::string>("All downloads finished — quitting Fetchwell in 10s"));
    ASSERT_TRUE(pumpUntil([&] { return h->shell->terminations == 1; }));
    ASSERT_TRUE(pumpTimerTicks(ViewModelHarness::countdownStep, 3));
    EXPECT_EQ(h->shell->terminations, 1);
}

// Picks both the container and the compression in writeArchive: zip needs no outer filter, while
// tarGz is a tar stream passed through gzip.
enum class Format { zip, tarGz };

// `links` are symbolic links, name and target, after the files.
void writeArchive(const fs::path& path, Format format, const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<std::pair<std::string, std::string>>& links = {}) {
    // Entry names and link targets are stored just as given, so tests can build archives with
    // names such as ../escape.txt. The function returns void because the ASSERT macros need it; a
    // failed one leaves only this function, and the calling test runs on.
    archive* a = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(a);
    } else {
        // Restricted pax writes plain ustar headers and adds pax records only for entries that
        // need them. Format and filter must both be set before the archive is opened.
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& [name, data] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be known before the header is written, since a tar header states the
        // length ahead of the data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        // libarchive's status codes are zero for success and negative otherwise, with warnings
        // closer to zero than failures, so this accepts success and warnings and stops on real
        // errors.
        ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << archive_error_string(a);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(entry);
    }
    for (const auto& [name, target] : links) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        // A symbolic link carries its target in the header and has no data, so no size is set and
        // no data is written.
        archive_entry_set_symlink(entry, target.c_str());
        ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << archive_error_string(a);
        archive_entry_free(entry);
    }
    // Closing writes what belongs at the end, such as the zip central directory, so the file is
    // complete only after this. Freeing then releases the handle.
    archive_write_close(a);
    archive_write_free(a);
}

TEST_F(AutomationTest, FinishedArchivesAreExtractedBesideThemselves) {
    const auto folder = makeTempDir("extract");
    writeArchive(folder / "photos.zip", Format::zip, {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    // The upper-case ending checks that the suffix is matched without regard to case and removed
    // whole: Source.TAR.GZ must unpack into Source, not Source.TAR.
    writeArchive(folder / "Source.TAR.GZ", Format::tarGz, {{"readme.md", "hello"}});
    writeArchive(folder / "evil.tar.gz", Format::tarGz, {{"../escape.txt", "boo"}});
    writeFile(folder / "manual.pdf", "%PDF-1.4");
    auto h = make();
    auto& vm = *h->vm;
    vm.setQueueCompletionAction(QueueCompletionAction::autoExtractArchives);

    vm.runPostCompletionAutomation(finished(folder / "photos.zip"));
    // Extraction goes on after the call returns, so the toast and the files can be checked only
    // once the harness has settled.
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Auto-extracted archive → photos");
    EXPECT_FALSE(vm.toastIsError());
    EXPECT_EQ(readFile(folder / "photos" / "sub" / "b.txt"), "beta");

    vm.runPostCompletionAutomation(finished(folder / "Source.TAR.GZ"));
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(readFile(folder / "Source" / "readme.md"), "hello");

    vm.runPostCompletionAutomation(finished(folder / "evil.tar.gz"));
    ASSERT_TRUE(h->settle());
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test; the rest of the message is left open apart from the entry name checked next.
    EXPECT_EQ(h->toast().rfind("Archive extraction failed: ", 0), 0u) << h->toast();
    EXPECT_NE(h->toast().find("../escape.txt"), std::string::npos);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.txt"));

    // Not an archive, or no file at all: nothing starts.
    vm.showToast("-", false);
    vm.runPostCompletionAutomation(finished(folder / "manual.pdf"));
    // Built without the finished helper, so no finalFilePath is filled in here. The name alone
    // ends in .zip, and that must not be enough to start an extraction.
    auto noFile = ViewModelHarness::task(DownloadStatus::completed, "x.zip", folder);
    vm.runPostCompletionAutomation(noFile);
    // There is no settling first: had either call started work, it would be counted here already.
    // The "-" toast set before serves as a marker that any new toast would replace.
    EXPECT_EQ(vm.pendingWorkCount(), 0);
    EXPECT_EQ(h->toast(), "-");
}

// An archive whose data turns out damaged part way is told as an error, and the entries it
// unpacked before stay in its folder for the user. A tar stream cut short fails its listing
// before anything is made: it is told the same way and leaves no folder.
TEST_F(AutomationTest, ADamagedArchiveIsToldAndKeepsWhatItUnpacked) {
    const auto folder = makeTempDir("damaged");
    std::string big(200'000, '\0');  // incompressible: deflated, it is stored blocks
    std::uint32_t seed = 99;
    for (auto& byte : big) {
        // A linear congruential generator with a fixed seed, so the bytes are the same on every
        // run. Unsigned 32-bit arithmetic wraps by definition, and the code relies on that.
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods. The
        // first step gives 99 * 1664525 + 1013904223 = 1178692198, whose top byte is 70.
        byte = static_cast<char>(seed >> 24);
    }
    // The order matters: first.txt comes before big.bin, so it is already unpacked when the damage
    // is met.
    writeArchive(folder / "broken.zip", Format::zip, {{"first.txt", "kept"}, {"big.bin", big}});
    std::string zip = readFile(folder / "broken.zip");
    // Inside big.bin's data, well clear of the central directory at the end: block headers
    // there become ones no inflater accepts.
    std::fill(zip.begin() + static_cast<std::ptrdiff_t>(zip.size() * 2 / 5),
              zip.begin() + static_cast<std::ptrdiff_t>(zip.size() * 3 / 5), '\xFF');
    // The length is unchanged. With an archive of a little over 200,000 bytes, roughly bytes
    // 80,000 to 120,000 are overwritten, so the central directory still lists both entries and the
    // fault shows only when big.bin is inflated.
    writeFile(folder / "broken.zip", zip);
    writeArchive(folder / "whole.tar.gz", Format::tarGz, {{"first.txt", "kept"}, {"big.bin", big}});
    const std::string whole = readFile(folder / "whole.tar.gz");
    // Half of a little over 200,000 bytes ends inside big.bin, so the end of the tar stream can
    // never be reached, though first.txt lies whole in the part that is kept.
    writeFile(folder / "cut.tar.gz", whole.substr(0, whole.size() / 2));
    auto h = make();
    auto& vm = *h->vm;
    vm.setQueueCompletionAction(QueueCompletionAction::autoExtractArchives);

    vm.runPostCompletionAutomation(finished(folder / "broken.zip"));
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast().rfind("Archive extraction failed: Failed writing download to disk: ", 0), 0u) << h->toast();
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(readFile(folder / "broken" / "first.txt"), "kept");
    // big.bin must exist, since file_size throws for a missing file, but it stops short of its
    // 200,000 bytes.
    EXPECT_LT(fs::file_size(folder / "broken" / "big.bin"), big.size());

    // Both failures begin with the same words, so without this reset the check below could pass on
    // the toast left by broken.zip.
    vm.showToast("-", false);
    vm.runPostCompletionAutomation(finished(folder / "cut.tar.gz"));
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast().rfind("Archive extraction failed: Failed writing download to disk: ", 0), 0u) << h->toast();
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_FALSE(fs::exists(folder / "cut"));
}

// A refused archive is told as an error where extraction results are told: that nothing was
// extracted, the entry that stopped it and why, in the window's language; a sound archive beside
// it still extracts.
TEST_F(AutomationTest, AHostileArchiveIsToldNotExtractedAndWhy) {
    // One refused archive: how to build it, and the exact toast expected in English and in
    // Turkish.
    struct Case {
        const char* file;
        Format format;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> links;
        const char* en;
        const char* tr;
    };
    // One case for each reason to refuse: a .. step, an absolute path and a link leading out. The
    // first and last also hold a sound ok.txt ahead of the bad entry, to show that the refusal
    // covers the whole archive and not just that entry.
    const std::vector<Case> cases{
        {"climbs.zip",
         Format::zip,
         {{"ok.txt", "ok"}, {"../escape.txt", "boo"}},
         {},
         "Archive extraction failed: climbs.zip was not extracted, since its entry ../escape.txt climbs out of its "
         "folder through a .. step.",
         "Arşiv açılamadı: climbs.zip açılmadı, çünkü ../escape.txt girdisi bir .. adımıyla klasörünün dışına "
         "çıkıyor."},
        {"absolute.tar.gz",
         Format::tarGz,
         {{"/tmp/fetchwell-automation-absolute", "boo"}},
         {},
         "Archive extraction failed: absolute.tar.gz was not extracted, since its entry "
         "/tmp/fetchwell-automation-absolute is an absolute path.",
         "Arşiv açılamadı: absolute.tar.gz açılmadı, çünkü /tmp/fetchwell-automation-absolute girdisi mutlak bir "
         "yol."},
        {"link.tar.gz",
         Format::tarGz,
         {{"ok.txt", "ok"}},
         {{"etc", "/etc"}},
         "Archive extraction failed: link.tar.gz was not extracted, since its entry etc is a link that leads out of "
         "its folder.",
         "Arşiv açılamadı: link.tar.gz açılmadı, çünkü etc girdisi klasörünün dışına giden bir bağlantı."},
    };
    for (const bool turkish : {false, true}) {
        SCOPED_TRACE(turkish ? "tr" : "en");
        // Each language gets a new folder and view model, so files or toasts from the English pass
        // cannot satisfy the Turkish one.
        const auto folder = makeTempDir("hostile");
        auto h = make();
        auto& vm = *h->vm;
        if (turkish) vm.setLanguage(zanth::ZanthLanguage::tr);
        vm.setQueueCompletionAction(QueueCompletionAction::autoExtractArchives);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            writeArchive(folder / c.file, c.format, c.files, c.links);
            vm.runPostCompletionAutomation(finished(folder / c.file));
            ASSERT_TRUE(h->settle());
            EXPECT_EQ(h->toast(), turkish ? c.tr : c.en);
            EXPECT_TRUE(vm.toastIsError());
        }
        // Nothing was written for them, beside or above; the sound neighbour extracts as before.
        writeArchive(folder / "good.zip", Format::zip, {{"a.txt", "alpha"}});
        vm.runPostCompletionAutomation(finished(folder / "good.zip"));
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->toast(), turkish ? "Arşiv otomatik açıldı → good" : "Auto-extracted archive → good");
        EXPECT_FALSE(vm.toastIsError());
        EXPECT_EQ(readFile(folder / "good" / "a.txt"), "alpha");
        std::vector<std::string> left;
        for (const auto& item : fs::directory_iterator(folder)) left.push_back(item.path().filename().string());
        // Directory iteration has no set order, so the names are sorted before they are compared
        // with a sorted list.
        std::sort(left.begin(), left.end());
        // The list is exact: the three refused archives, the good one and its folder. It would
        // show a climbs or link folder holding ok.txt, and also an escape.txt that climbed one
        // step out of climbs.
        EXPECT_EQ(left, (std::vector<std::string>{"absolute.tar.gz", "climbs.zip", "good", "good.zip", "link.tar.gz"}));
        EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.txt"));
        EXPECT_FALSE(fs::exists("/tmp/fetchwell-automation-absolute"));
    }
}

TEST_F(AutomationTest, FinishedMediaGoesToThePlayerOrItsDefaultApplication) {
    const auto folder = makeTempDir("play");
    writeFile(folder / "talk.mp4", "video");
    writeFile(folder / "setup.iso", "image");
    // No suite player and no other player on this desktop.
    ScopedEnv dataDirs("XDG_DATA_DIRS", makeTempDir("no-players").string());
    // Made while XDG_DATA_DIRS points at the temporary folder, and the variable stays so until the
    // test ends, so no installed desktop player can change the outcome.
    auto h = make();
    auto& vm = *h->vm;
    vm.setQueueCompletionAction(QueueCompletionAction::openInZanthPlay);
    // A precondition and not the thing under test: with the suite player present the file would
    // take another path and the checks below would mean nothing.
    ASSERT_FALSE(ZanthSuiteBridgeService::isInstalled(ZanthSuiteTargetApp::zanthPlay));

    // Without the suite's player the file is opened as the open command does: with no player
    // at all, shown in the file manager with the toast that says so.
    vm.runPostCompletionAutomation(finished(folder / "talk.mp4"));
    EXPECT_EQ(h->workspace->revealed, std::vector<fs::path>{folder / "talk.mp4"});
    EXPECT_EQ(h->toast(), "No compatible media player found for .mp4. Showing in the file manager.");
    EXPECT_TRUE(h->workspace->openedURLs.empty());

    // Not media: nothing.
    vm.runPostCompletionAutomation(finished(folder / "setup.iso"));
    EXPECT_TRUE(h->workspace->openedURLs.empty());
    // The one entry is still talk.mp4 from before, so setup.iso added nothing.
    EXPECT_EQ(h->workspace->revealed.size(), 1u);

    // The file is gone: the folder is shown instead, without a new toast.
    auto h2 = make();
    auto gone = finished(folder / "missing.mp4");
    // Called directly, without setting a completion action, on a fresh harness whose records start
    // empty, so everything counted below comes from this call.
    h2->vm->sendToZanthPlay(gone);
    EXPECT_TRUE(h2->workspace->openedURLs.empty());
    // The sum accepts either way of showing the folder, opening it or revealing it, but requires
    // that exactly one of them happened, once.
    EXPECT_EQ(h2->workspace->openedFolders.size() + h2->workspace->revealed.size(), 1u);
    EXPECT_FALSE(h2->vm->toastMessage().has_value());
}

TEST_F(AutomationTest, InstallingTheCommandLineLink) {
    auto h = make();
    auto& vm = *h->vm;
    const fs::path tool = h->dir / "zanthdl-tool";
    writeScript(tool, "exit 0\n");
    const fs::path link = ZanthSuiteBridgeService::zanthDLCLILinkPath();
    fs::create_directories(link.parent_path());
    // The error code overload does not throw, so the test starts the same whether or not a link
    // was left there.
    std::error_code ignored;
    fs::remove(link, ignored);

    // A regular file there is the user's own: it stays, and the failure is told.
    writeFile(link, "user's own script");
    vm.installZanthDLCLI();
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_FALSE(h->toast().empty());
    // A file at the link's path is not enough to count as installed; the same query turns true
    // below once the link is in place.
    EXPECT_FALSE(vm.isZanthDLCLIInstalled());
    EXPECT_EQ(readFile(link), "user's own script");

    // An old link is replaced.
    fs::remove(link);
    // The target is not created here, so the link dangles. A check that follows links would report
    // nothing at that path, yet the old link is still there and has to be replaced.
    fs::create_symlink(h->dir / "old-tool", link);
    vm.installZanthDLCLI();
    EXPECT_FALSE(vm.toastIsError());
    EXPECT_EQ(h->toast(), "Installed zanthdl CLI → " + link.string());
    EXPECT_TRUE(vm.isZanthDLCLIInstalled());
    EXPECT_TRUE(fs::is_symlink(link));
    // Reads the path stored in the link itself without resolving it further, so it must be the
    // tool script written at the start.
    EXPECT_EQ(fs::read_symlink(link), tool);
    // Removes the link and not the tool it points to, so the path is free again after the test.
    fs::remove(link);
}

}  // namespace
}  // namespace fetchwell::test
