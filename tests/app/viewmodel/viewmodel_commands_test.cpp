/*
 * Drives the view model through ViewModelHarness and compares toast texts, published settings and
 * the coordinator's records with what a command should leave behind. A typical test seeds records
 * through Config, calls a command on vm, and then waits with waitForToast, settle or pumpUntil,
 * because much of the work ends after the call has returned. The task tests run from removal and
 * queue order to downloading again, link refresh and digests. The settings tests check how saved
 * copies, setters and the folder chooser combine with state that the coordinator may have changed
 * meanwhile. A test that switches to Turkish goes back to English before it ends.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kit/format/ZanthChecksum.h"
#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// Keeps the record and the disk in step: the contents are written to folder/name, and the path and
// both byte counts are taken from that same file. With "payload" as contents, totalBytes and
// downloadedBytes are both 7.
DownloadTaskRecord finishedTask(const fs::path& folder, const std::string& name, const std::string& contents) {
    DownloadTaskRecord task = ViewModelHarness::task(DownloadStatus::completed, name, folder);
    const fs::path file = folder / name;
    writeFile(file, contents);
    task.finalFilePath = file.string();
    task.totalBytes = task.downloadedBytes = static_cast<std::int64_t>(contents.size());
    return task;
}

// --- Task commands --------------------------------------------------------------------------------

TEST(ViewModelCommands, RemoveToastsSayWhatHappened) {
    ViewModelHarness::Config config;
    const fs::path folder = makeTempDir("remove");
    // A file is written for done.bin but not for never.bin, so the same command has something to
    // trash in one case and just a record to drop in the other.
    const auto withFile = finishedTask(folder, "done.bin", "payload");
    auto withoutFile = ViewModelHarness::task(DownloadStatus::failed, "never.bin", folder);
    config.tasks = {withFile, withoutFile};
    ViewModelHarness h(config);

    h.vm->removeAndTrashFile(withFile.id);
    ASSERT_TRUE(h.waitForToast("Removed task and moved file to Trash."));
    // Comparing the whole list, and not just looking for the file, also shows that nothing else
    // went to the trash.
    EXPECT_EQ(h.trashedFiles(), (std::vector<fs::path>{folder / "done.bin"}));

    h.vm->removeAndTrashFile(withoutFile.id);
    ASSERT_TRUE(h.waitForToast("Removed task."));
    EXPECT_TRUE(h.coordinator->currentTasks().empty());

    // An unknown task: nothing to report.
    h.vm->showToast("before", false);
    // The marker toast makes silence visible. Had the command reported anything, "before" would be
    // replaced by the time settle returns.
    h.vm->removeAndTrashFile(zanth::ZanthUUID::random());
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.toast(), "before");

    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    // Both seeded tasks are gone by now, so the Turkish text needs a new record to remove.
    const auto another = ViewModelHarness::task(DownloadStatus::paused, "x.bin", folder);
    h.showTasks({another});
    h.vm->removeAndTrashFile(another.id);
    EXPECT_TRUE(h.waitForToast("Görev kaldırıldı."));
    h.vm->setLanguage(zanth::ZanthLanguage::en);
}

TEST(ViewModelCommands, MoveToTopToastsOnlyWhenTheTaskMoved) {
    const auto a = ViewModelHarness::task(DownloadStatus::queued, "a.bin", "/tmp");
    const auto b = ViewModelHarness::task(DownloadStatus::queued, "b.bin", "/tmp");
    const auto c = ViewModelHarness::task(DownloadStatus::paused, "c.bin", "/tmp");
    ViewModelHarness::Config config;
    config.tasks = {a, b, c};
    ViewModelHarness h(config);

    // No toast has been raised yet in this harness, so an empty toastMessage after settle proves
    // that neither call made one. The loop has to come before the move of b, whose toast would
    // fill it.
    for (const auto& id : {a.id, c.id}) {  // already first; not queued
        h.vm->moveToTopOfQueue(id);
        ASSERT_TRUE(h.settle());
        EXPECT_FALSE(h.vm->toastMessage());
    }
    h.vm->moveToTopOfQueue(b.id);
    ASSERT_TRUE(h.waitForToast("Moved to top of queue."));
    // Settling again before reading the list keeps the check independent of whether the toast or
    // the new order arrives first.
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.vm->tasks().front().id, b.id);
}

TEST(ViewModelCommands, PauseResumeAndUnknownIdsChangeOnlyWhatExists) {
    const auto a = ViewModelHarness::task(DownloadStatus::queued, "a.bin", "/tmp");
    const auto done = ViewModelHarness::task(DownloadStatus::completed, "done.bin", "/tmp");
    ViewModelHarness::Config config;
    config.tasks = {a, done};
    ViewModelHarness h(config);

    // Random ids match neither seeded record, so these three calls must leave both tasks in place
    // and raise no toast.
    h.vm->pause(zanth::ZanthUUID::random());
    h.vm->resume(zanth::ZanthUUID::random());
    h.vm->remove(zanth::ZanthUUID::random());
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.coordinator->currentTasks().size(), 2u);
    EXPECT_FALSE(h.vm->toastMessage());

    // The first published task is a, which has to go from queued to paused and back. The waits
    // between the calls matter: without them resumeAll could run before the pause was seen.
    h.vm->pauseAll();
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().front().status == DownloadStatus::paused; }));
    h.vm->resumeAll();
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().front().status == DownloadStatus::queued; }));
    // The completed record should go and a should stay, which takes the published list from 2 to
    // 1. Just the size is checked.
    h.vm->clearCompleted();
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == 1; }));
}

// Download again names the new download as the first was named: the naming template is not laid
// over its own output once more, a name the user gave stays, and the file already there gives the
// new one a number.
TEST(ViewModelCommands, DownloadAgainNamesTheFileOnce) {
    const struct Case {
        const char* name;
        const char* naming;
        std::optional<std::string> given;
        const char* first;
        const char* again;
    } cases[] = {
        {"no template", "", std::nullopt, "q5.bin", "q5 (1).bin"},
        {"host template", "{host}_{filename}", std::nullopt, "127.0.0.1_q5.bin", "127.0.0.1_q5 (1).bin"},
        {"host template over a name the user gave", "{host}_{filename}", "mine.bin", "127.0.0.1_mine.bin",
         "127.0.0.1_mine (1).bin"},
    };
    const std::string body(150'000, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Server, settings and harness are built anew for a row, so files and records from one
        // template cannot change the numbering in the next.
        TestHttpServer server;
        server.addFile("/q5.bin", {.content = body, .etag = "\"v1\""});
        ViewModelHarness::Config config;
        // Real transfers are needed, since the test waits for the completed status and then reads
        // the files back from disk.
        config.runDownloads = true;
        FetchwellSettings settings;
        // With smart folders and automatic hashing off, the template is the one setting that
        // differs between the rows.
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        settings.fileNamingTemplate = c.naming;
        config.settings = settings;
        ViewModelHarness h(config);
        auto request = h.request(server.url("/q5.bin"));
        // When this is empty the name has to come from the URL, whose path ends in q5.bin.
        request.customFileName = c.given;
        const auto added = h.coordinator->enqueue(request).record();
        const auto first = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(first.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        // A missing path becomes an empty name here, which fails the comparison instead of
        // throwing.
        EXPECT_EQ(fs::path(first.finalFilePath.value_or("")).filename(), c.first);

        h.vm->redownload(added.id);
        // Told with the name it will have.
        ASSERT_TRUE(h.waitForToast(std::string("Re-queued: ") + c.again));
        // The test has no id for the new download, so it finds the record by exclusion: one task
        // existed before, and a task whose id differs from added.id must be the new one.
        std::optional<DownloadTaskRecord> again;
        ASSERT_TRUE(pumpUntil([&] {
            for (const DownloadTaskRecord& task : h.coordinator->currentTasks()) {
                if (task.id != added.id) again = task;
            }
            return again.has_value();
        }));
        const auto done = h.waitForStatus(again->id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(done.id));
        EXPECT_EQ(fs::path(done.finalFilePath.value_or("")).filename(), c.again);
        EXPECT_EQ(readFile(*done.finalFilePath), body);
        EXPECT_EQ(readFile(*first.finalFilePath), body) << "the first file stays as it was";
    }
}

TEST(ViewModelCommands, RedownloadAndRefreshReportSuccessAndErrors) {
    const auto failed = ViewModelHarness::task(DownloadStatus::failed, "old.bin", "/tmp");
    auto withBytes = ViewModelHarness::task(DownloadStatus::paused, "half.bin", "/tmp");
    // Two records carry 400 saved bytes and the one named empty is left as built, because the
    // refresh toasts further down depend on whether there is something to resume from.
    withBytes.downloadedBytes = 400;
    auto alsoWithBytes = ViewModelHarness::task(DownloadStatus::paused, "part.bin", "/tmp");
    alsoWithBytes.downloadedBytes = 400;
    const auto empty = ViewModelHarness::task(DownloadStatus::paused, "empty.bin", "/tmp");
    ViewModelHarness::Config config;
    config.tasks = {failed, withBytes, alsoWithBytes, empty};
    ViewModelHarness h(config);

    // Selecting the old record first lets the test see both outcomes: a redownload of an unknown
    // id leaves the selection alone, and one that works moves it off the old record.
    h.vm->setSelectedTaskID(failed.id);
    h.vm->redownload(zanth::ZanthUUID::random());
    ASSERT_TRUE(pumpUntil([&] { return h.vm->toastIsError(); }));
    EXPECT_EQ(h.toast(), "This download no longer exists.");
    EXPECT_EQ(h.vm->selectedTaskID(), failed.id);

    h.vm->redownload(failed.id);
    ASSERT_TRUE(h.waitForToast("Re-queued: old.bin"));
    EXPECT_NE(h.vm->selectedTaskID(), failed.id);

    // refreshURLSheetTask holds a value while the sheet is open. A refused link must leave it set
    // so that another link can be entered, and an accepted link clears it.
    h.vm->openRefreshURLSheet(failed);
    ASSERT_TRUE(h.vm->refreshURLSheetTask());
    h.vm->refreshDownloadURL(failed.id, "ftp://mirror.example.com/old.bin", true);
    // Looking just for "ftp" ties the test to the rejected scheme and not to the full wording of
    // the error.
    ASSERT_TRUE(pumpUntil([&] { return h.toast().find("ftp") != std::string::npos; }));
    EXPECT_TRUE(h.vm->toastIsError());
    EXPECT_TRUE(h.vm->refreshURLSheetTask());  // the sheet stays open

    // A task deleted while its sheet was open is gone, not a bad link.
    h.vm->refreshDownloadURL(zanth::ZanthUUID::random(), "https://mirror.example.com/old.bin", true);
    ASSERT_TRUE(h.waitForToast("This download no longer exists."));
    EXPECT_TRUE(h.vm->toastIsError());

    // The failed record is still there after being downloaded again, so its link can be refreshed.
    // With resume false it ends up paused, the sheet closes, and the selection returns to it from
    // the new download.
    h.vm->refreshDownloadURL(failed.id, "https://mirror.example.com/old.bin", false);
    ASSERT_TRUE(h.waitForToast("Download URL refreshed."));
    EXPECT_FALSE(h.vm->refreshURLSheetTask());
    EXPECT_EQ(h.vm->selectedTaskID(), failed.id);
    EXPECT_EQ(h.coordinator->task(failed.id)->status, DownloadStatus::paused);

    // Resuming is promised only to a task that goes on with saved bytes (consecutive toasts differ).
    const struct Case {
        // A reference and not a copy, so the records must outlive the array. They are locals
        // declared earlier in the same test, which ensures that.
        const DownloadTaskRecord& task;
        bool resume;
        const char* toast;
    } cases[] = {
        {withBytes, true, "Download URL refreshed — resuming from saved segments!"},
        {alsoWithBytes, false, "Download URL refreshed."},  // stays paused
        {withBytes, true, "Download URL refreshed — resuming from saved segments!"},
        {empty, true, "Download URL refreshed."},  // nothing saved to resume
    };
    // The row order matters. waitForToast would be satisfied at once by an equal text left from
    // the step before, so long and short texts alternate, and withBytes appears a second time to
    // keep the two short ones apart. The first row also has to differ from the "Download URL
    // refreshed." raised just above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task.fileName + (c.resume ? " resumed" : " kept"));
        h.vm->refreshDownloadURL(c.task.id, "https://mirror.example.com/" + c.task.fileName, c.resume);
        EXPECT_TRUE(h.waitForToast(c.toast));
        EXPECT_FALSE(h.vm->toastIsError());
    }
}

TEST(ViewModelCommands, DigestToastsNameTheAlgorithmUsed) {
    const fs::path folder = makeTempDir("digest");
    // The MD5, SHA-1 and SHA-256 values in the rows below are the digests of these three bytes, so
    // changing the contents means changing those rows too.
    const std::string contents = "abc";
    const auto task = finishedTask(folder, "file.txt", contents);
    auto gone = ViewModelHarness::task(DownloadStatus::completed, "gone.txt", folder);
    // The path is set but no file is written there, which the last step of the test relies on.
    gone.finalFilePath = (folder / "gone.txt").string();
    ViewModelHarness::Config config;
    config.tasks = {task, gone};
    ViewModelHarness h(config);

    struct Case {
        std::string expected;
        std::string toast;
        bool error;
    };
    // Without a prefix, the length is what tells the algorithms apart: 32 hex digits for MD5, 40
    // for SHA-1, 64 for SHA-256 and 128 for SHA-512. A "sha1:" prefix is accepted as well. Text
    // that is no digest leaves nothing to compare, so SHA-256 is just computed and no error is
    // raised.
    const std::vector<Case> cases{
        {"900150983cd24fb0d6963f7d28e17f72", "MD5 matches perfectly!", false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", "SHA-1 matches perfectly!", false},
        {"sha1:0000000000000000000000000000000000000000", "SHA-1 mismatch detected!", true},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "SHA-256 matches perfectly!", false},
        {std::string(128, '0'), "SHA-512 mismatch detected!", true},
        {"not a digest", "SHA-256 computed.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Overwrites the previous toast, so a row cannot pass on a text that an earlier check left
        // behind.
        h.vm->showToast("-", false);
        h.vm->verifyExpectedSHA256(c.expected, task.id);
        ASSERT_TRUE(h.waitForToast(c.toast));
        EXPECT_EQ(h.vm->toastIsError(), c.error);
    }

    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    h.vm->verifyExpectedSHA256("900150983cd24fb0d6963f7d28e17f72", task.id);
    EXPECT_TRUE(h.waitForToast("MD5 doğrulaması birebir eşleşti!"));
    h.vm->setLanguage(zanth::ZanthLanguage::en);

    // Only white space, of any kind: nothing is checked and the stored result stays.
    const ChecksumRecord before = h.coordinator->task(task.id)->checksum;
    h.vm->showToast("unchanged", false);
    // U+00A0, U+2007 and U+3000 lie outside ASCII. A trim that knew just ASCII blanks would leave
    // them as text, and a SHA-256 run would start as it does for "not a digest".
    for (const char* blank : {"", " \n", "\u00A0\u00A0", "\u2007\u3000"}) h.vm->verifyExpectedSHA256(blank, task.id);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.toast(), "unchanged");
    EXPECT_EQ(h.coordinator->task(task.id)->checksum, before);

    // No finished file there: the toast says so.
    h.vm->verifyExpectedSHA256("900150983cd24fb0d6963f7d28e17f72", gone.id);
    ASSERT_TRUE(h.waitForToast("The file is not there to verify."));
    EXPECT_TRUE(h.vm->toastIsError());
}

TEST(ViewModelCommands, CopyAndRevealUseTheDesktop) {
    const fs::path folder = makeTempDir("reveal");
    const auto task = finishedTask(folder, "here.bin", "x");
    // The harness is given no tasks: revealInFinder works from the record passed to it.
    ViewModelHarness h;
    // The toast is read with no wait, so copyToClipboard has to set it before returning. The
    // second argument is a label for the toast and does not reach the clipboard.
    h.vm->copyToClipboard("https://example.com/x", "Link");
    EXPECT_EQ(h.clipboard->plainText(), "https://example.com/x");
    EXPECT_EQ(h.toast(), "Copied Link");
    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    // The label comes after the verb in English and before it in Turkish, so the text cannot be
    // built by adding the label at a fixed end.
    h.vm->copyToClipboard("abc", "SHA-256");
    EXPECT_EQ(h.toast(), "SHA-256 kopyalandı");
    h.vm->setLanguage(zanth::ZanthLanguage::en);

    h.vm->revealInFinder(task);
    EXPECT_EQ(h.workspace->revealed, (std::vector<fs::path>{folder / "here.bin"}));
    // With the file deleted, the same record must lead to its folder being opened instead.
    fs::remove(folder / "here.bin");
    h.vm->revealInFinder(task);
    EXPECT_EQ(h.workspace->openedFolders, (std::vector<fs::path>{folder}));
}

// --- Settings -----------------------------------------------------------------------------------

TEST(ViewModelSettings, AStaleCopyDoesNotRollBackWhatTheCoordinatorChanged) {
    ViewModelHarness h;
    const auto mainQueue = DownloadQueueProfile::mainQueueID();
    FetchwellSettings stale = h.vm->settings();  // taken before the queue is paused
    h.coordinator->toggleQueuePause(mainQueue);
    // The pause has to be published before the save, otherwise the copy would not yet be stale.
    // The flag was false when the copy was taken, since one toggle makes it true.
    ASSERT_TRUE(pumpUntil([&] { return h.vm->settings().queueProfile(mainQueue).isPaused; }));

    stale.defaultSegmentCount = 9;
    // Of the stale copy, the count of 9 is the user's change and isPaused is merely old. Storing
    // the whole copy as it stands would start the queue again.
    h.vm->saveSettings(stale);
    ASSERT_TRUE(h.settle());
    const FetchwellSettings kept = h.coordinator->currentSettings();
    EXPECT_EQ(kept.defaultSegmentCount, 9);
    EXPECT_TRUE(kept.queueProfile(mainQueue).isPaused);
    // The published copy shows what the coordinator kept, not the stale flag.
    EXPECT_TRUE(h.vm->settings().queueProfile(mainQueue).isPaused);
    EXPECT_EQ(h.vm->settings().defaultSegmentCount, 9);
}

TEST(ViewModelSettings, RapidSavesLeaveTheNewestWithTheCoordinator) {
    ViewModelHarness h;
    for (int round = 0; round < 5; ++round) {
        FetchwellSettings settings = h.vm->settings();
        // Twenty saves go out with no wait between them. If an older one could land last, the
        // coordinator would end up with a count below 20.
        for (int n = 1; n <= 20; ++n) {
            settings.defaultSegmentCount = n;
            h.vm->saveSettings(settings);
        }
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.coordinator->currentSettings().defaultSegmentCount, 20);
        // Leaves 3 behind, so the next round cannot pass merely because 20 was still stored from
        // this one.
        settings.defaultSegmentCount = 3;
        h.vm->saveSettings(settings);
        ASSERT_TRUE(h.settle());
    }
}

TEST(ViewModelSettings, SpeedCapSegmentsAndSplitSizeSetters) {
    ViewModelHarness h;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Cap {
        std::optional<double> megabytes;
        std::optional<std::int64_t> bytes;
    };
    // A megabyte is 1'000'000 bytes here, so 2.5 gives 2'500'000. The value 0.0000001 gives 0.1
    // byte, which is below one and means no limit, as do zero, negative numbers and NaN. For 1e300
    // and infinity the result stops at kMax, because converting a double that does not fit in an
    // integer is undefined in C++.
    const std::vector<Cap> caps{
        {std::nullopt, std::nullopt},
        {0.0, std::nullopt},
        {-3.0, std::nullopt},
        {2.5, 2'500'000},
        {0.0000001, std::nullopt},  // less than a byte a second
        {1e300, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Cap& c : caps) {
        h.vm->setGlobalSpeedLimitMBps(c.megabytes);
        EXPECT_EQ(h.vm->settings().globalSpeedLimitBytesPerSec, c.bytes);
    }
    // The last row was NaN, so no limit is what the coordinator must hold once the saves have
    // settled.
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.coordinator->currentSettings().globalSpeedLimitBytesPerSec, std::nullopt);

    struct Segments {
        int given;
        int stored;
        std::string toast;
    };
    // Counts are held between 1 and 32: -4 becomes 1 and 64 becomes 32. The toast names the stored
    // count, not the one asked for.
    for (const Segments& s : {Segments{0, 1, "Parallel segments set to 1× (HTTP, HLS & yt-dlp)"},
                              Segments{-4, 1, "Parallel segments set to 1× (HTTP, HLS & yt-dlp)"},
                              Segments{12, 12, "Parallel segments set to 12× (HTTP, HLS & yt-dlp)"},
                              Segments{64, 32, "Parallel segments set to 32× (HTTP, HLS & yt-dlp)"}}) {
        h.vm->setDefaultSegmentCount(s.given);
        EXPECT_EQ(h.vm->settings().defaultSegmentCount, s.stored);
        EXPECT_EQ(h.toast(), s.toast);
    }

    // Split sizes count 1'048'576 bytes to the megabyte, unlike the speed cap, so 10 gives
    // 10'485'760. Zero is raised to 1 MB. Multiplying kMax megabytes would overflow, so the stored
    // size stops at kMax bytes.
    h.vm->setMinimumSplitSizeMB(0);
    EXPECT_EQ(h.vm->settings().minimumSplitSizeBytes, 1'048'576);
    EXPECT_EQ(h.toast(), "Files smaller than 1 MB will download in single stream (1×)");
    h.vm->setMinimumSplitSizeMB(10);
    EXPECT_EQ(h.vm->settings().minimumSplitSizeBytes, 10'485'760);
    h.vm->setMinimumSplitSizeMB(kMax);
    EXPECT_EQ(h.vm->settings().minimumSplitSizeBytes, kMax);
    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    h.vm->setMinimumSplitSizeMB(5);
    EXPECT_EQ(h.toast(), "5 MB altındaki küçük dosyalarda parçalama kapalı (1× tek akış)");
    h.vm->setLanguage(zanth::ZanthLanguage::en);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.coordinator->currentSettings().minimumSplitSizeBytes, 5 * 1'048'576);
}

TEST(ViewModelSettings, FolderChooserSavesOnlyAChoiceOnTopOfTheCurrentSettings) {
    ViewModelHarness h;
    const std::string before = h.vm->settings().defaultDownloadDirectory;
    // No answer has been set yet, so nothing is chosen, but the panel must still be asked to start
    // in the current download folder.
    h.vm->chooseDefaultDownloadFolder();  // cancelled
    EXPECT_EQ(h.folderChooser->startFolders, (std::vector<std::string>{before}));
    EXPECT_EQ(h.vm->settings().defaultDownloadDirectory, before);
    // The panel says what it is for, in the window's language, never the toolkit's own title.
    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    // Cancelled as well. The recorded titles add up over both calls, which is why the list below
    // holds one in each language.
    h.vm->chooseDefaultDownloadFolder();
    h.vm->setLanguage(zanth::ZanthLanguage::en);
    EXPECT_EQ(h.folderChooser->titles,
              (std::vector<std::string>{"Choose Default Download Folder", "Varsayılan İndirme Klasörünü Seç"}));

    h.folderChooser->answer = (h.dir / "chosen").string();
    // Stands for a save made while the panel is open. If the view model wrote back settings it had
    // read before opening the panel, the count of 5 would be lost, so the chosen folder has to go
    // on top of the settings current at that moment.
    h.folderChooser->beforeAnswer = [&] {
        FetchwellSettings meanwhile = h.vm->settings();
        meanwhile.defaultSegmentCount = 5;
        h.vm->saveSettings(meanwhile);
    };
    h.vm->chooseDefaultDownloadFolder();
    EXPECT_EQ(h.vm->settings().defaultDownloadDirectory, (h.dir / "chosen").string());
    EXPECT_EQ(h.vm->settings().defaultSegmentCount, 5);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.coordinator->currentSettings().defaultDownloadDirectory, (h.dir / "chosen").string());
    EXPECT_FALSE(h.vm->toastMessage());
}

}  // namespace
}  // namespace fetchwell::test
