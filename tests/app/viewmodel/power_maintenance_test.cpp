// Leftover part files, installer inspection and feed subscriptions.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator/LeftoverPartFiles.h"
#include "core/http/DownloadResumeMap.h"
#include "core/model/FeedSubscription.h"
#include "core/model/InstallerSecurityReport.h"
#include "core/model/PartFileNames.h"
#include "kit/format/ZanthByteFormatter.h"
#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell::test {
namespace {

// A part file no task has any more, in the form the engine writes.
constexpr const char* kOldPart = ".00000000-0000-4000-8000-0000000000AB.fetchwell.part";

// Fixture for the disk and feed housekeeping tests. They start a scan, an inspection or a feed
// check through the view model, let it settle, and then compare the toast with what lies on disk,
// in the coordinator's records or in the test server's request log.
class MaintenanceTest : public EnglishViewModelTest {
protected:
    // Gives a file an exact length, because the toasts report summed sizes. The content does not
    // matter to the scan tests.
    static void writeSized(const std::filesystem::path& file, std::size_t bytes) {
        writeFile(file, std::string(bytes, 'x'));
    }
};

TEST_F(MaintenanceTest, ScanListsLeftoversAndCleanRemovesThem) {
    // A paused task's part file is never listed.
    const auto folder = makeTempDir("orphans");
    auto paused = ViewModelHarness::task(DownloadStatus::paused, "keep.bin", folder);
    // The name has the same form as a real leftover. That a listed task claims this path is all
    // that keeps it out of the scan, so the test fails if the name alone decides.
    paused.stagingPartPath = (folder / ("." + paused.id.uuidString() + ".fetchwell.part")).string();
    auto h = make({paused});
    auto& vm = *h->vm;

    // Nothing there yet.
    vm.scanOrphanPartFiles();
    ASSERT_TRUE(h->settle());
    EXPECT_TRUE(vm.orphanPartItems().empty());
    EXPECT_EQ(h->toast(), "No orphaned .part temp files found.");

    // The media tool's leftovers lie in a gone task's work folder; the same names outside one, and
    // anything the user put in one, are the user's own.
    const auto work = folder / ".00000000-0000-4000-8000-0000000000AA.fetchwell.media";
    writeSized(folder / kOldPart, 1'500'000);
    // The same kind of name lies here in a work folder and below in "Videos", and the place
    // decides: the first is a leftover, the second is kept. Neither folder is made beforehand, so
    // writeFile has to create it.
    writeSized(work / "clip.f137.mp4.part", 500'000);
    writeSized(work / "my-notes.txt", 10);
    writeSized(*paused.stagingPartPath, 700'000);
    writeSized(folder / "notes.txt", 10);
    writeSized(folder / "song.flac.part", 10);
    writeSized(folder / "Videos" / "video.f137.mp4.part", 10);

    vm.scanOrphanPartFiles();
    ASSERT_TRUE(h->settle());
    // 1,500,000 and 500,000 bytes make the 2.0 MB of the toast. The paused task's 700,000 would
    // raise it to 2.7 MB, but the 10-byte files would vanish in rounding, so the count has to rule
    // those out.
    ASSERT_EQ(vm.orphanPartItems().size(), 2u);
    EXPECT_EQ(vm.orphanPartItems()[0].fileURL.filename(), kOldPart);
    EXPECT_EQ(vm.orphanPartItems()[1].fileURL, work / "clip.f137.mp4.part");
    EXPECT_EQ(h->toast(), "Found 2 orphaned temp file(s) (2.0 MB)");
    EXPECT_FALSE(vm.toastIsError());

    // Cleaning works from the list the scan left and empties it. The checks that follow look at
    // the disk itself, both for what must be gone and for what must remain.
    vm.cleanOrphanPartFiles();
    ASSERT_TRUE(h->settle());
    EXPECT_TRUE(vm.orphanPartItems().empty());
    EXPECT_EQ(h->toast(), "Cleaned 2 file(s), freed 2.0 MB");
    EXPECT_FALSE(std::filesystem::exists(folder / kOldPart));
    EXPECT_FALSE(std::filesystem::exists(work / "clip.f137.mp4.part"));
    for (const auto& kept :
         {std::filesystem::path(*paused.stagingPartPath), folder / "notes.txt", folder / "song.flac.part",
          folder / "Videos" / "video.f137.mp4.part", work / "my-notes.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    }

    vm.setLanguage(zanth::ZanthLanguage::tr);
    // This leftover lies in the harness's download folder, not in the paused task's folder as
    // before, so the scan covers both. 1,000 bytes read as 1.0 KB, since the units are decimal.
    writeSized(h->downloads / ".00000000-0000-4000-8000-0000000000AC.fetchwell.part", 1'000);
    vm.scanOrphanPartFiles();
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "1 yetim geçici dosya bulundu (1.0 KB)");
    vm.setLanguage(zanth::ZanthLanguage::en);
}

// A start that could not read its state file says so from the start, with where the file went,
// until the user closes the notice; a start that read it says nothing. Scan Disk then tells the
// saved bytes of downloads the list lost apart from the leftovers of downloads ended here.
TEST_F(MaintenanceTest, AStartThatCouldNotReadItsStateSaysSoAndScanDiskTellsLostDownloadsApart) {
    // The run with a readable state is the control: it shows that the notice does not appear on
    // each start. It ends early, as nothing was moved aside and there are no lost downloads to
    // tell apart.
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable" : "read");
        ViewModelHarness::Config config;
        // The text breaks off right after a key, so it is not valid JSON and cannot be read as a
        // state.
        if (unreadable) config.stateFileText = "{\"tasks\": [{\"id\"";
        auto h = makeEnglish(config);
        auto& vm = *h->vm;
        int told = 0;
        // The notice is already there when the view model has been built, so this connection
        // misses its appearance and counts later changes. Closing the notice must be the one
        // change, which is checked at the end.
        QObject::connect(&vm, &FetchwellViewModel::unreadStateFileMovedToChanged, [&] { ++told; });
        if (!unreadable) {
            EXPECT_FALSE(vm.unreadStateFileMovedTo());
            continue;
        }
        const std::optional<std::filesystem::path> aside = h->coordinator->movedAsideStateFile();
        ASSERT_TRUE(aside);
        ASSERT_TRUE(vm.unreadStateFileMovedTo());
        EXPECT_EQ(*vm.unreadStateFileMovedTo(), aside->string());
        EXPECT_TRUE(std::filesystem::exists(*aside));

        // A paused download the lost file held, and a download this folder removed.
        const std::filesystem::path stateFolder = h->dir / "state";
        // Leaves a pair of files as an interrupted download would: the part file and the resume
        // map next to it. The map names this state folder as its owner, which ties the pair to
        // this installation.
        const auto leave = [&](const std::string& id, std::size_t bytes) {
            const std::filesystem::path part = h->downloads / PartFileNames::hiddenPartName(id);
            writeSized(part, bytes);
            PersistedSegmentMetadata map;
            map.urlString = "https://files.example.com/" + id;
            map.totalBytes = 143'000'000;
            map.ownerStateFolder = stateFolder.string();
            EXPECT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
        };
        leave("00000000-0000-4000-8000-0000000000B1", 1'430'000);
        leave("00000000-0000-4000-8000-0000000000B2", 2'000);
        // This record is what separates the two downloads. Neither is in the task list, but B2 is
        // noted as ended here and is an ordinary leftover, while B1 has no such note and counts as
        // lost. It must be written before the scan.
        EndedTasks::add(stateFolder, {"00000000-0000-4000-8000-0000000000B2"});
        vm.scanOrphanPartFiles();
        ASSERT_TRUE(h->settle());
        // Two downloads with a part file and a resume map each make four items. The state file
        // that was moved aside is not among them.
        ASSERT_EQ(vm.orphanPartItems().size(), 4u);
        std::int64_t total = 0;
        std::int64_t lost = 0;
        // The totals are added up from the items because the sizes of the written resume maps are
        // not known here. Both files of B1 carry its id in their names, so two items must be
        // marked as unlisted.
        for (const OrphanPartItem& item : vm.orphanPartItems()) {
            total += item.sizeBytes;
            const bool ofLost = item.fileURL.filename().string().find("0000000000B1") != std::string::npos;
            EXPECT_EQ(item.unlistedDownload, ofLost) << item.fileURL;
            if (ofLost) lost += item.sizeBytes;
        }
        EXPECT_EQ(h->toast(), "Found 4 orphaned temp file(s) (" + zanth::ZanthByteFormatter::format(total) +
                                  "); 2 of them (" + zanth::ZanthByteFormatter::format(lost) +
                                  ") hold saved bytes of downloads missing from the list");
        vm.setLanguage(zanth::ZanthLanguage::tr);
        // The scan deletes nothing, so a second one finds the same files and the Turkish toast
        // must give the same count and sizes.
        vm.scanOrphanPartFiles();
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->toast(), "4 yetim geçici dosya bulundu (" + zanth::ZanthByteFormatter::format(total) +
                                  "); 2 tanesi (" + zanth::ZanthByteFormatter::format(lost) +
                                  ") listede olmayan indirmelerin kayıtlı baytlarını tutuyor");
        vm.setLanguage(zanth::ZanthLanguage::en);

        vm.dismissUnreadStateNotice();
        EXPECT_FALSE(vm.unreadStateFileMovedTo());
        EXPECT_EQ(told, 1);
    }
}

TEST_F(MaintenanceTest, CleanWithoutAScanDoesNothing) {
    auto h = make();
    auto& vm = *h->vm;
    // A true leftover in a folder the scan covers. It survives only because no scan has listed it,
    // not because it would be passed over.
    writeSized(h->downloads / kOldPart, 1'000);

    vm.cleanOrphanPartFiles();
    EXPECT_EQ(vm.pendingWorkCount(), 0);
    // No work was started, so the main queue is drained instead, to let posted calls run before
    // the checks that nothing happened.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(std::filesystem::exists(h->downloads / kOldPart));
    EXPECT_FALSE(vm.toastMessage().has_value());
}

TEST_F(MaintenanceTest, InstallerInspectionToastsTheStoredTrustLabel) {
    const auto folder = makeTempDir("installer");
    auto done = ViewModelHarness::task(DownloadStatus::completed, "setup.dmg", folder);
    done.finalFilePath = (folder / "setup.dmg").string();
    writeFile(*done.finalFilePath, "not really a disk image");
    // Has neither a final path nor a file on disk, unlike the finished task. Inspecting it must
    // end as silently as inspecting an unknown id.
    auto unfinished = ViewModelHarness::task(DownloadStatus::paused, "other.pkg", folder);
    auto h = make({done, unfinished});
    auto& vm = *h->vm;

    vm.inspectInstallerSecurity(unfinished.id);
    vm.inspectInstallerSecurity(zanth::ZanthUUID::random());
    ASSERT_TRUE(h->settle());
    EXPECT_FALSE(vm.toastMessage().has_value());

    vm.inspectInstallerSecurity(done.id);
    ASSERT_TRUE(h->settle());
    const auto stored = h->coordinator->task(done.id)->securityReport;
    ASSERT_TRUE(stored.has_value());
    // The verdict on this dummy file is not fixed by the test. The toast must match the label of
    // whatever report was stored, so the message and the record cannot disagree.
    EXPECT_EQ(h->toast(), label(stored->status, zanth::ZanthLanguage::en));
    EXPECT_FALSE(vm.toastIsError()) << "bad news is not an error toast";
}

// Leaves the id as FeedSubscription makes it. Callers keep their copy and use its id later, so
// adding a subscription must not give it a new one.
FeedSubscription subscription(const std::string& name, const std::string& url, bool enabled) {
    FeedSubscription s;
    s.name = name;
    s.urlString = url;
    s.kind = SubscriptionSourceKind::rssPodcastFeed;
    s.isEnabled = enabled;
    return s;
}

TEST_F(MaintenanceTest, TheWatcherIsArmedOnlyWhileASubscriptionIsEnabled) {
    auto h = make();
    auto& vm = *h->vm;
    EXPECT_FALSE(vm.isSubscriptionWatcherArmed());

    // Nothing in this test serves the feed. It checks when the watcher is armed, not what a fetch
    // would bring.
    auto sub = subscription("Daily Show", "http://127.0.0.1:9/feed.xml", false);
    vm.addSubscription(sub);
    EXPECT_EQ(h->toast(), "Subscribed: Daily Show");
    EXPECT_FALSE(vm.isSubscriptionWatcherArmed());
    ASSERT_EQ(vm.settings().subscriptions.size(), 1u);

    vm.toggleSubscription(sub.id, true);
    EXPECT_TRUE(vm.isSubscriptionWatcherArmed());
    EXPECT_TRUE(vm.settings().subscriptions.front().isEnabled);

    // Newest first.
    auto second = subscription("Second", "http://127.0.0.1:9/second.rss", false);
    vm.addSubscription(second);
    EXPECT_EQ(vm.settings().subscriptions.front().id, second.id);
    // The list now begins with a disabled subscription, yet the watcher stays armed: one enabled
    // entry anywhere in the list is enough.
    EXPECT_TRUE(vm.isSubscriptionWatcherArmed());

    int saves = 0;
    QObject::connect(&vm, &FetchwellViewModel::settingsChanged, [&] { ++saves; });
    vm.toggleSubscription(zanth::ZanthUUID::random(), false);
    EXPECT_EQ(saves, 0) << "toggling an unknown id saves nothing";
    vm.deleteSubscription(zanth::ZanthUUID::random());
    EXPECT_EQ(saves, 1) << "deleting an unknown id still saves";

    vm.deleteSubscription(sub.id);
    // "Second" remains but is disabled, so deleting the last enabled subscription disarms the
    // watcher even though the list is not empty.
    EXPECT_FALSE(vm.isSubscriptionWatcherArmed());
    ASSERT_EQ(vm.settings().subscriptions.size(), 1u);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->currentSettings().subscriptions.size(), 1u);
}

// Builds a minimal RSS feed. Each item gets its own guid, ep-0, ep-1 and so on, which keeps the
// items distinct, and an enclosure on the same server whose length of 4 matches the body "data"
// that serveFeed answers.
std::string feedWithItems(const TestHttpServer& server, int count) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Test</title>";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>Episode " + n + "</title><guid>ep-" + n + "</guid><enclosure url=\"" +
               server.url("/media/ep" + n + ".mp3") + "\" type=\"audio/mpeg\" length=\"4\"/></item>";
    }
    return xml + "</channel></rss>";
}

// Serves a feed of `count` episodes at `path`, and the episodes themselves.
void serveFeed(TestHttpServer& server, const std::string& path, int count) {
    // The feed text is built once, so a later check receives the same guids and must find nothing
    // new.
    server.addFile(path, ServedFile{feedWithItems(server, count), "application/rss+xml"});
    server.setPrefixHandler("/media/", [](const HttpRequest&) { return HttpResponse::text(200, "data"); });
}

TEST_F(MaintenanceTest, CheckingOneSubscriptionNow) {
    TestHttpServer server;
    serveFeed(server, "/podcast.xml", 2);

    auto h = make();
    auto& vm = *h->vm;
    // Disabled on purpose: an armed watcher could fetch the feed as well and spoil the exact
    // counts of pending work and requests below.
    auto sub = subscription("Podcast", server.url("/podcast.xml"), false);
    vm.addSubscription(sub);
    ASSERT_TRUE(h->settle());

    vm.checkSubscriptionNow(sub.id);
    vm.checkSubscriptionNow(sub.id);
    // Looked at before settle(), while the first check is still under way. The set is what makes
    // the second call a no-op, and it must be empty again afterwards or the feed could not be
    // checked a second time.
    EXPECT_EQ(vm.checkingSubscriptionIDs(), TaskIDSet{sub.id});
    EXPECT_EQ(vm.pendingWorkCount(), 1) << "a second check of the same id is ignored";
    ASSERT_TRUE(h->settle());
    EXPECT_TRUE(vm.checkingSubscriptionIDs().empty());
    EXPECT_EQ(h->toast(), "Queued 2 new item(s) from feed!");
    EXPECT_EQ(server.requestsFor("/podcast.xml").size(), 1u);

    vm.checkSubscriptionNow(sub.id);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Feed is up to date — no new items.");
    EXPECT_FALSE(vm.toastIsError());

    vm.deleteSubscription(sub.id);
    // The deletion must have reached the coordinator before the next check, which then fails to
    // find the subscription and reports that as an error.
    ASSERT_TRUE(h->settle());
    vm.checkSubscriptionNow(sub.id);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Subscription not found");
    EXPECT_TRUE(vm.toastIsError());
}

TEST_F(MaintenanceTest, AWatcherTickToastsOnlyWhatItQueued) {
    TestHttpServer server;
    serveFeed(server, "/show.rss", 3);

    auto h = make();
    auto& vm = *h->vm;
    // Adding an enabled subscription arms the watcher by itself. The test never asks for a check,
    // so the items can only come from a tick.
    vm.addSubscription(subscription("Show", server.url("/show.rss"), true));
    ASSERT_TRUE(vm.isSubscriptionWatcherArmed());
    ASSERT_TRUE(h->waitForToast("Auto-Watcher queued 3 new item(s)!"));

    // Later ticks find nothing due (the interval is an hour) and stay silent.
    vm.showToast("-", false);
    ASSERT_TRUE(pumpTimerTicks(ViewModelHarness::subscriptionInterval, 3));
    ASSERT_TRUE(h->settle());
    // Still one request after three more intervals, so the ticks did not even fetch the feed. The
    // toast check after it rules out just a repeat of the queued message; another toast would not
    // fail it.
    EXPECT_EQ(server.requestsFor("/show.rss").size(), 1u);
    EXPECT_NE(h->toast(), "Auto-Watcher queued 3 new item(s)!");
}

}  // namespace
}  // namespace fetchwell::test
