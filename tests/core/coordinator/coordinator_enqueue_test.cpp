#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/media/LiveStreamDetector.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadQueueProfile.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/FileIO.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A coordinator in which nothing starts (concurrency 0), so every enqueue stays queued. A list
// goes in batches of `batchLinks` at least; `betweenBatches` is called between two of them.
struct EnqueueHarness : test::CoordinatorHarness {
    explicit EnqueueHarness(std::vector<DownloadTaskRecord> tasks = {}, FetchwellSettings settings = {},
                            std::size_t batchLinks = DownloadCoordinator::Options{}.enqueueBatchLinks,
                            std::function<void(std::size_t)> betweenBatches = {})
        : CoordinatorHarness({.tasks = std::move(tasks),
                              .settings = idle(std::move(settings)),
                              .writeInterval = 10ms,
                              .failedWriteRetry = 10ms,
                              .customize =
                                  [batchLinks, betweenBatches](DownloadCoordinator::Options& options) {
                                      options.enqueueBatchLinks = batchLinks;
                                      options.betweenEnqueueBatches = betweenBatches;
                                  },
                              .folderPrefix = "coord-enqueue"}) {}
    static FetchwellSettings idle(FetchwellSettings settings) {
        settings.maxConcurrentDownloads = 0;
        settings.defaultDownloadDirectory = "/home/user/Downloads";
        return settings;
    }
};

TEST(CoordinatorEnqueue, RequestsBecomeQueuedTasksAtTheHeadWithTheirDecidedFields) {
    EnqueueHarness h;
    const DownloadTaskRecord first =
        h.coordinator->enqueue({.urlString = "  https://example.com/files/a.zip  "}).record();
    EXPECT_EQ(first.urlString, "https://example.com/files/a.zip");
    EXPECT_EQ(first.fileName, "a.zip");
    EXPECT_EQ(first.baseDestinationDirectory, "/home/user/Downloads");
    EXPECT_EQ(first.status, DownloadStatus::queued);
    EXPECT_EQ(first.sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_EQ(first.segmentCount, FetchwellSettings{}.defaultSegmentCount);
    EXPECT_EQ(first.queueID, DownloadQueueProfile::mainQueueID());

    const DownloadTaskRecord second = h.coordinator
                                          ->enqueue({.urlString = "https://example.com/b.bin",
                                                     .customFileName = "  my/file?.bin \n",
                                                     .baseDestinationDirectory = "/data",
                                                     .expectedSHA256 = "MD5:D41D8CD98F00B204E9800998ECF8427E",
                                                     .mediaOptions = MediaDownloadOptions{},
                                                     .customHeaders = {{"referer", "https://example.com/page"}},
                                                     .queueID = zanth::ZanthUUID::random()})
                                          .record();
    EXPECT_NE(second.fileName.find("file"), std::string::npos);
    EXPECT_EQ(second.fileName.find('/'), std::string::npos);
    EXPECT_EQ(second.baseDestinationDirectory, "/data");
    EXPECT_FALSE(second.mediaOptions) << "a direct task carries no media options";
    EXPECT_EQ(second.sourcePageURLString, "https://example.com/page");
    EXPECT_EQ(second.queueID, DownloadQueueProfile::mainQueueID()) << "an unknown queue is the main queue";
    EXPECT_EQ(second.checksum.expectedSHA256, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(second.checksum.expectedAlgorithm, HashAlgorithm::md5);

    const std::vector<DownloadTaskRecord> list = h.coordinator->currentTasks();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, second.id);
    EXPECT_EQ(list[1].id, first.id);
    ASSERT_TRUE(h.coordinator->flushState());
    EXPECT_NE(test::readFile(h.store->stateFileURL()).find(second.id.uuidString()), std::string::npos);
}

// A typed name keeps every word, its slashes replaced; a name taken from the link keeps only
// what follows the link's last "/".
TEST(CoordinatorEnqueue, TypedNamesKeepTheirWordsAndLinkNamesTheirLastPart) {
    EnqueueHarness h;
    struct Case {
        std::string url;
        std::optional<std::string> typed;
        std::string stored;
    };
    const std::vector<Case> cases{
        {"https://example.com/get", "Invoice 12/2026 <b>x</b>.zip", "Invoice 12_2026 _b_x__b_.zip"},
        {"https://example.com/get", "left\\right.pdf", "left_right.pdf"},
        {"https://example.com/get", "../../etc/passwd", "___etc_passwd"},
        {"https://example.com/get", "  plain name.iso \n", "plain name.iso"},
        {"https://example.com/get", "a:b*c?.txt", "a_b_c_.txt"},
        {"https://example.com/files/2026/report.pdf", std::nullopt, "report.pdf"},
        {"https://example.com/get", "   ", "get"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.value_or(c.url));
        EXPECT_EQ(h.coordinator->enqueue({.urlString = c.url, .customFileName = c.typed}).record().fileName, c.stored);
    }
}

TEST(CoordinatorEnqueue, SegmentCountsAreClamped) {
    EnqueueHarness h;
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{0, 1},   {-5, 1},  {1, 1},
                                                                   {32, 32}, {50, 32}, {1'000'000'000'000, 32}};
    for (auto [asked, stored] : cases) {
        EXPECT_EQ(
            h.coordinator->enqueue({.urlString = "https://example.com/x", .segmentCount = asked}).record().segmentCount,
            stored)
            << asked;
    }
}

TEST(CoordinatorEnqueue, EngineAndMediaOptionsFollowTheLinkAndTheKind) {
    EnqueueHarness h;
    const auto hls = h.coordinator->enqueue({.urlString = "https://cdn.example.com/live/index.m3u8"}).record();
    EXPECT_EQ(hls.sourceKind, DownloadSourceKind::hlsStream);
    const auto media = h.coordinator
                           ->enqueue({.urlString = "https://cdn.example.com/live/index.m3u8",
                                      .sourceKind = DownloadSourceKind::mediaAdapter})
                           .record();
    EXPECT_EQ(media.sourceKind, DownloadSourceKind::mediaAdapter);
    ASSERT_TRUE(media.mediaOptions);
    EXPECT_EQ(media.mediaOptions->quality, MediaQualityPreset::best);
    EXPECT_TRUE(media.mediaOptions->downloadSubtitles);
    EXPECT_EQ(media.mediaOptions->subtitleLanguages, "tr,en");
    EXPECT_TRUE(media.mediaOptions->embedThumbnail);
    EXPECT_TRUE(media.mediaOptions->embedMetadataAndChapters);
    EXPECT_FALSE(media.mediaOptions->useBrowserCookies);
    EXPECT_FALSE(media.isLiveRecording);

    const std::string channel = "https://www.twitch.tv/somechannel";
    ASSERT_TRUE(LiveStreamDetector::looksLikeLiveChannelURL(channel));
    const auto live =
        h.coordinator->enqueue({.urlString = channel, .sourceKind = DownloadSourceKind::mediaAdapter}).record();
    ASSERT_TRUE(live.mediaOptions && live.mediaOptions->liveOptions);
    EXPECT_TRUE(live.mediaOptions->liveOptions->isLiveRecording);
    EXPECT_FALSE(live.mediaOptions->liveOptions->liveFromStart);
    EXPECT_TRUE(live.isLiveRecording);

    MediaDownloadOptions notLive;
    notLive.liveOptions = LiveStreamOptions{};
    const auto kept =
        h.coordinator
            ->enqueue({.urlString = channel, .sourceKind = DownloadSourceKind::mediaAdapter, .mediaOptions = notLive})
            .record();
    EXPECT_FALSE(kept.isLiveRecording) << "live options that came with the request are kept";
}

TEST(CoordinatorEnqueue, BadLinksThrowAndAddNothing) {
    EnqueueHarness h;
    int notifications = 0;
    h.coordinator->setObserver([&](const auto&) { ++notifications; });
    const std::vector<std::pair<std::string, DownloadError::Kind>> cases{
        {"", DownloadError::Kind::invalidURL},
        {"not a link", DownloadError::Kind::invalidURL},
        {"https://", DownloadError::Kind::invalidURL},
        {"ftp://example.com/file", DownloadError::Kind::unsupportedScheme},
        {"file:///etc/passwd", DownloadError::Kind::invalidURL},
        {"ws://example.com/socket", DownloadError::Kind::unsupportedScheme},
    };
    for (const auto& [link, kind] : cases) {
        try {
            h.coordinator->enqueue({.urlString = link}).record();
            ADD_FAILURE() << "accepted " << link;
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), kind) << link;
        }
    }
    PlaylistBatchRequest batch;
    batch.playlistTitle = "List";
    batch.items = {{"https://example.com/v1", "One", 1}, {"gopher://example.com/v2", "Two", 2}};
    EXPECT_THROW(h.coordinator->enqueue(batch).records(), DownloadError);
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
    EXPECT_EQ(notifications, 1) << "only the call made when the observer was installed";
}

TEST(CoordinatorEnqueue, SiteProfileCapsSegmentsAndLogsWhatWasStored) {
    FetchwellSettings settings;
    settings.siteProfiles = {SiteConnectionProfile::make(zanth::ZanthUUID::random(), "example.com", 4, 250'000)};
    EnqueueHarness h({}, settings);
    const auto capped = h.coordinator->enqueue({.urlString = "https://dl.example.com/a", .segmentCount = 16}).record();
    EXPECT_EQ(capped.segmentCount, 4);
    EXPECT_EQ(capped.speedLimitBytesPerSec, 250'000);
    ASSERT_EQ(h.coordinator->logs(capped.id).size(), 1u);
    EXPECT_EQ(h.coordinator->logs(capped.id)[0].rfind("[Profile] Matched 'example.com': max 4×, cap ", 0), 0u)
        << h.coordinator->logs(capped.id)[0];

    const auto own =
        h.coordinator->enqueue({.urlString = "https://example.com/b", .speedLimitBytesPerSec = 9'000}).record();
    EXPECT_EQ(own.speedLimitBytesPerSec, 9'000) << "the request's cap wins over the profile's";
    const auto other = h.coordinator->enqueue({.urlString = "https://other.org/c"}).record();
    EXPECT_TRUE(h.coordinator->logs(other.id).empty());
}

TEST(CoordinatorEnqueue, PlaylistBatchNumbersNamesAndFilesThemUnderTheSubfolder) {
    EnqueueHarness h;
    PlaylistBatchRequest batch;
    batch.playlistTitle = "AC/DC: Live";
    batch.options.quality = MediaQualityPreset::audioMP3;
    batch.options.createPlaylistSubfolder = true;
    for (int i = 0; i < 120; ++i) batch.items.push_back({"https://example.com/v" + std::to_string(i), "Song", i});
    batch.items[1].title = "   ";
    batch.items[2].title = "Part 1/2";
    const std::vector<DownloadTaskRecord> added = h.coordinator->enqueue(batch).records();
    ASSERT_EQ(added.size(), 120u);
    EXPECT_EQ(added[0].fileName, "001 - Song.mp3") << "index 0 is numbered 1";
    EXPECT_EQ(added[1].fileName, "001 - Video 1.mp3");
    EXPECT_EQ(added[2].fileName, "002 - Part 1_2.mp3") << "a title keeps what comes before its slash";
    EXPECT_EQ(added[119].fileName, "119 - Song.mp3");
    EXPECT_EQ(added[1].mediaTitle, "");
    EXPECT_EQ(added[0].sourceKind, DownloadSourceKind::mediaAdapter);
    ASSERT_TRUE(added[0].resolvedSubfolder);
    EXPECT_EQ(*added[0].resolvedSubfolder, "Audio/AC_DC_ Live");
    EXPECT_EQ(added[0].customOutputSubfolder, added[0].resolvedSubfolder);
    ASSERT_TRUE(added[0].mediaOptions);
    EXPECT_EQ(added[0].mediaOptions->filenamePrefix, "001 - ");
    const auto list = h.coordinator->currentTasks();
    EXPECT_EQ(list.front().id, added.front().id) << "the first item heads the list";
    EXPECT_EQ(list.back().id, added.back().id);

    PlaylistBatchRequest small;
    small.playlistTitle = "Small";
    small.options.createPlaylistSubfolder = false;
    for (int i = 1; i <= 12; ++i) small.items.push_back({"https://example.com/s" + std::to_string(i), "Clip", i});
    const auto twelve = h.coordinator->enqueue(small).records();
    EXPECT_EQ(twelve[0].fileName, "01 - Clip.mp4");
    EXPECT_EQ(twelve[0].resolvedSubfolder, "Videos");
    EXPECT_TRUE(h.coordinator->enqueue(PlaylistBatchRequest{}).records().empty());
}

// A playlist without a usable title still gets a folder of its own name.
TEST(CoordinatorEnqueue, PlaylistBatchFolderOfABlankTitle) {
    EnqueueHarness h;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "Videos/Playlist"}, {" \n\t ", "Videos/Playlist"},           {"...", "Videos/Playlist"},
        {" Mix ", "Videos/Mix"}, {"download.bin", "Videos/download.bin"},
    };
    for (const auto& [title, folder] : cases) {
        PlaylistBatchRequest batch;
        batch.playlistTitle = title;
        batch.options.createPlaylistSubfolder = true;
        batch.items.push_back({"https://example.com/blank", "Clip", 1});
        const auto added = h.coordinator->enqueue(batch).records();
        ASSERT_EQ(added.size(), 1u) << title;
        EXPECT_EQ(added[0].resolvedSubfolder, folder) << title;
    }
}

TEST(CoordinatorEnqueue, DuplicateFinderSeesOnlyWaitingOrRunningTasks) {
    auto with = [](std::string url, DownloadStatus status) {
        return DownloadTaskRecord::make(
            {.urlString = std::move(url), .fileName = "f", .baseDestinationDirectory = "/d", .status = status});
    };
    EnqueueHarness h({with("https://example.com/paused", DownloadStatus::paused),
                      with("https://example.com/done", DownloadStatus::completed),
                      with("https://example.com/waiting", DownloadStatus::queued)});
    EXPECT_TRUE(h.coordinator->findActiveOrQueuedDuplicate(" https://example.com/waiting "));
    EXPECT_FALSE(h.coordinator->findActiveOrQueuedDuplicate("https://example.com/paused"));
    EXPECT_FALSE(h.coordinator->findActiveOrQueuedDuplicate("https://example.com/done"));
    EXPECT_FALSE(h.coordinator->findActiveOrQueuedDuplicate("ftp://example.com/waiting"));
    // The coordinator itself never refuses a duplicate.
    h.coordinator->enqueue({.urlString = "https://example.com/waiting"}).record();
    EXPECT_EQ(h.coordinator->currentTasks().size(), 4u);
}

// Two intakes sending one link at the same moment get one task: the duplicate test and the insert
// are one step.
TEST(CoordinatorEnqueue, EnqueueUnlessDuplicateAddsALinkSentTwiceAtOnceOnlyOnce) {
    EnqueueHarness h;
    constexpr int senders = 8;
    std::vector<DownloadCoordinator::EnqueueOutcome> outcomes(senders);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < senders; ++i) {
            threads.emplace_back([&, i] {
                outcomes[i] = h.coordinator->enqueue({.urlString = "https://example.com/once.iso"}, true).outcome();
            });
        }
    }
    ASSERT_EQ(h.coordinator->currentTasks().size(), 1u);
    const auto id = h.coordinator->currentTasks().front().id;
    int added = 0;
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.record().id, id);
        if (!outcome.duplicate) ++added;
    }
    EXPECT_EQ(added, 1);
    // A paused task with the link is no duplicate; a bad link still throws.
    h.coordinator->pause(id);
    EXPECT_FALSE(h.coordinator->enqueue({.urlString = "https://example.com/once.iso"}, true).outcome().duplicate);
    EXPECT_THROW(h.coordinator->enqueue({.urlString = "ftp://example.com/x"}, true).outcome(), DownloadError);
}

// A list handed over from outside: each link's own outcome, all of them saved with one write
// before the call returns.
TEST(CoordinatorEnqueue, EachLinkOfAListHasItsOwnOutcomeAndAllAreSavedBeforeTheCallReturns) {
    EnqueueHarness h;
    const std::vector<EnqueueDownloadRequest> requests = {
        {.urlString = "https://example.com/list/new.iso"},
        {.urlString = "https://example.com/list/new.iso"},
        {.urlString = "ftp://example.com/list/bad.iso"},
    };
    // A task queued before, which the list does not touch.
    h.coordinator->enqueue({.urlString = "https://example.com/list/earlier.iso"}).record();
    const auto added = h.coordinator->enqueue(requests, true);
    EXPECT_TRUE(added.saved);
    ASSERT_EQ(added.attempts.size(), requests.size());
    ASSERT_TRUE(added.attempts[0].outcome && added.attempts[1].outcome);
    EXPECT_FALSE(added.attempts[0].outcome->duplicate);
    EXPECT_TRUE(added.attempts[1].outcome->duplicate);
    EXPECT_EQ(added.attempts[1].outcome->record().id, added.attempts[0].outcome->record().id);
    EXPECT_FALSE(added.attempts[2].outcome);
    EXPECT_TRUE(added.attempts[2].error);
    EXPECT_EQ(h.coordinator->currentTasks().size(), 2u);
    EXPECT_NE(test::readFile(h.dir / "state" / "state.json").find("new.iso"), std::string::npos)
        << "saved before the call returned";
}

std::vector<EnqueueDownloadRequest> numberedLinks(int count, const std::string& prefix = "https://example.com/n/") {
    std::vector<EnqueueDownloadRequest> requests;
    for (int i = 1; i <= count; ++i) requests.push_back({.urlString = prefix + std::to_string(i) + ".bin"});
    return requests;
}

std::vector<std::string> linksOf(const std::vector<DownloadTaskRecord>& tasks) {
    std::vector<std::string> links;
    for (const DownloadTaskRecord& task : tasks) links.push_back(task.urlString);
    return links;
}

// A list goes in batches, each with one save of the whole state, never one a link. A batch takes
// at least a quarter of the task list, so a long list costs a few walks of the list in all.
TEST(CoordinatorEnqueue, AListGoesInBatchesWithOneSaveEachAndTheNewestFirst) {
    struct Case {
        const char* name;
        int existing;       // queued tasks before the list
        int links;          // links in the list
        std::size_t batch;  // the fewest links a batch takes
        int saves;
    };
    const Case cases[] = {
        {"one link", 0, 1, 2, 1},
        {"a list that fills its batches", 0, 4, 2, 2},
        {"a list with a short last batch", 0, 5, 2, 3},
        {"a list within one batch", 0, 5, 2000, 1},
        // 40 tasks: batches of 10, then of 12 (a quarter of 50).
        {"batches of a quarter of a longer task list", 40, 20, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DownloadTaskRecord> tasks;
        for (int i = 0; i < c.existing; ++i) {
            tasks.push_back(DownloadTaskRecord::make({.urlString = "https://example.com/old/" + std::to_string(i),
                                                      .fileName = "old" + std::to_string(i),
                                                      .status = DownloadStatus::queued}));
        }
        EnqueueHarness h(tasks, {}, c.batch);
        const std::vector<EnqueueDownloadRequest> requests = numberedLinks(c.links);
        const std::uint64_t savesBefore = h.store->writeStats().saves;
        const auto added = h.coordinator->enqueue(requests, true);
        EXPECT_EQ(h.store->writeStats().saves - savesBefore, static_cast<std::uint64_t>(c.saves));
        EXPECT_TRUE(added.saved);
        ASSERT_EQ(added.records().size(), requests.size());
        // The last link of the list heads the task list; the tasks before it follow, untouched.
        const std::vector<std::string> links = linksOf(h.coordinator->currentTasks());
        ASSERT_EQ(links.size(), static_cast<std::size_t>(c.links + c.existing));
        for (int i = 0; i < c.links; ++i) EXPECT_EQ(links[i], requests[c.links - 1 - i].urlString);
        for (int i = 0; i < c.existing; ++i) EXPECT_EQ(links[c.links + i], tasks[i].urlString);
        const std::string file = test::readFile(h.dir / "state" / "state.json");
        for (const DownloadTaskRecord& record : added.records()) {
            EXPECT_NE(file.find(record.id.uuidString()), std::string::npos) << "saved before the call returned";
        }
    }
}

// Each link of a list has its own outcome: refused, added, or the queued or running task that
// has its link, found among the tasks before the list, in the same batch or in an earlier one.
// A paused or finished task with the link is no duplicate.
TEST(CoordinatorEnqueue, EachLinkOfAListInBatchesIsAddedRefusedOrFoundOnce) {
    const DownloadTaskRecord queued = DownloadTaskRecord::make(
        {.urlString = "https://example.com/q.bin", .fileName = "q.bin", .status = DownloadStatus::queued});
    const DownloadTaskRecord paused = DownloadTaskRecord::make(
        {.urlString = "https://example.com/p.bin", .fileName = "p.bin", .status = DownloadStatus::paused});
    const DownloadTaskRecord done = DownloadTaskRecord::make(
        {.urlString = "https://example.com/c.bin", .fileName = "c.bin", .status = DownloadStatus::completed});
    enum class Outcome { added, refused, sameAsLink, sameAsQueued };
    struct Row {
        std::string link;
        Outcome outcome;
        std::size_t sameAs = 0;  // for sameAsLink: the row of the link added first
    };
    // Batches of 3: rows 0-2, 3-5, 6-8.
    const std::vector<Row> rows = {
        {"https://example.com/a.bin", Outcome::added},
        {"ftp://example.com/bad.bin", Outcome::refused},
        {"https://example.com/a.bin", Outcome::sameAsLink, 0},  // same batch
        {"https://example.com/q.bin", Outcome::sameAsQueued},   // queued before the list
        {"https://example.com/p.bin", Outcome::added},          // paused: not a duplicate
        {"https://example.com/b.bin", Outcome::added},
        {"https://example.com/a.bin", Outcome::sameAsLink, 0},  // an earlier batch
        {"https://example.com/c.bin", Outcome::added},          // finished: not a duplicate
        {"not a link", Outcome::refused},
    };
    for (const bool checkDuplicates : {true, false}) {
        SCOPED_TRACE(checkDuplicates ? "duplicates checked" : "duplicates not checked");
        EnqueueHarness h({queued, paused, done}, {}, 3);
        std::vector<EnqueueDownloadRequest> requests;
        for (const Row& row : rows) requests.push_back({.urlString = row.link});
        const std::uint64_t savesBefore = h.store->writeStats().saves;
        const auto added = h.coordinator->enqueue(requests, checkDuplicates);
        EXPECT_EQ(h.store->writeStats().saves - savesBefore, 3u);
        ASSERT_EQ(added.attempts.size(), rows.size());
        std::size_t newTasks = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].link + " at " + std::to_string(i));
            const DownloadCoordinator::EnqueueAttempt& attempt = added.attempts[i];
            Outcome outcome = rows[i].outcome;
            if (!checkDuplicates && (outcome == Outcome::sameAsLink || outcome == Outcome::sameAsQueued)) {
                outcome = Outcome::added;
            }
            if (outcome == Outcome::refused) {
                EXPECT_FALSE(attempt.outcome);
                EXPECT_THROW(std::rethrow_exception(attempt.error), DownloadError);
                continue;
            }
            ASSERT_TRUE(attempt.outcome);
            EXPECT_FALSE(attempt.error);
            EXPECT_EQ(attempt.outcome->duplicate, outcome != Outcome::added);
            if (outcome == Outcome::added) ++newTasks;
            if (outcome == Outcome::sameAsLink) {
                EXPECT_EQ(attempt.outcome->record().id, added.attempts[rows[i].sameAs].outcome->record().id);
            }
            if (outcome == Outcome::sameAsQueued) {
                EXPECT_EQ(attempt.outcome->record().id, queued.id);
            }
        }
        EXPECT_EQ(h.coordinator->currentTasks().size(), 3 + newTasks);
    }
}

// Between two batches the lock is let go: the health answer's read of the list, a command and
// another list all go on meanwhile, and two lists sent together interleave by batches, each in
// its own order. Asked to stop, a list ends after its batch under way: the links it did not take
// have no attempt and are not added; what it took is saved.
TEST(CoordinatorEnqueue, BetweenBatchesOthersGoOnAndAStoppedListEndsAfterItsBatch) {
    const std::vector<EnqueueDownloadRequest> first = numberedLinks(4, "https://one.example/");
    const std::vector<EnqueueDownloadRequest> second = numberedLinks(2, "https://two.example/");
    for (const bool stopAfterFirstBatch : {false, true}) {
        SCOPED_TRACE(stopAfterFirstBatch ? "stopped after its first batch" : "not stopped");
        std::stop_source stop;
        test::CoordinatorHarness* harness = nullptr;
        std::size_t seenBetween = 0;
        std::size_t tasksMeanwhile = 0;
        bool interleaved = false;
        EnqueueHarness h({}, {}, 2, [&](std::size_t added) {
            seenBetween = added;
            if (interleaved) return;
            interleaved = true;
            // Another thread: were the lock held here, it would wait for ever.
            std::jthread other([&] {
                tasksMeanwhile = harness->coordinator->currentTasksSnapshot()->size();
                harness->coordinator->setTaskSpeedLimit(zanth::ZanthUUID::random(), 1000);
                harness->coordinator->enqueue(second);
            });
            other.join();
            if (stopAfterFirstBatch) stop.request_stop();
        });
        harness = &h;
        const auto added =
            h.coordinator->enqueue(first, false, DownloadCoordinator::SaveWait::before, stop.get_token());
        EXPECT_EQ(tasksMeanwhile, 2u) << "the first batch, read while the list went on";
        EXPECT_TRUE(added.saved);
        std::vector<std::string> expected = {"https://two.example/2.bin", "https://two.example/1.bin",
                                             "https://one.example/2.bin", "https://one.example/1.bin"};
        if (stopAfterFirstBatch) {
            EXPECT_EQ(added.attempts.size(), 2u);
            EXPECT_EQ(seenBetween, 2u);
        } else {
            EXPECT_EQ(added.attempts.size(), 4u);
            expected.insert(expected.begin(), {"https://one.example/4.bin", "https://one.example/3.bin"});
        }
        EXPECT_EQ(linksOf(h.coordinator->currentTasks()), expected);
        const std::string file = test::readFile(h.dir / "state" / "state.json");
        for (const DownloadTaskRecord& record : added.records()) {
            EXPECT_NE(file.find(record.id.uuidString()), std::string::npos);
        }
    }
}

// A batch ends once its time under the lock is spent, whatever its link count, reading the clock
// every few links; the next batch goes on from there. The list keeps its order and each link is
// added once, with one save a batch.
TEST(CoordinatorEnqueue, ABatchEndsOnceItsTimeUnderTheLockIsSpent) {
    struct Case {
        const char* name;
        std::chrono::milliseconds step;  // how far the clock moves at each reading during the list
        std::vector<std::size_t> between;
    };
    // 20 links, batches of 10 at most, 50 ms under the lock, the clock read every 3 links.
    const Case cases[] = {
        {"a clock that stands still: batches at their link count", 0ms, {10}},
        {"read at 20, 40, 60 ms: a batch ends after 9 links", 20ms, {9, 18}},
        {"spent at the first reading: a batch ends after 3 links", 1h, {3, 6, 9, 12, 15, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves only for the list's own thread while the list goes, so a write or the coordinator's
        // end reads a clock that stands.
        std::atomic<bool> listing{false};
        std::thread::id lister;
        auto now = std::make_shared<std::atomic<std::int64_t>>(0);
        std::vector<std::size_t> between;
        test::CoordinatorHarness h(
            {.settings = EnqueueHarness::idle({}),
             .writeInterval = 10ms,
             .failedWriteRetry = 10ms,
             .customize =
                 [&](DownloadCoordinator::Options& options) {
                     options.enqueueBatchLinks = 10;
                     options.enqueueBatchMostLinks = 10;
                     options.enqueueBatchHold = 50ms;
                     options.enqueueBatchClockStride = 3;
                     options.betweenEnqueueBatches = [&](std::size_t added) { between.push_back(added); };
                     options.steadyNow = [&, now, step = c.step] {
                         const std::int64_t ms = listing && std::this_thread::get_id() == lister
                                                     ? now->fetch_add(step.count())
                                                     : now->load();
                         return std::chrono::steady_clock::time_point{} + 1h + std::chrono::milliseconds(ms);
                     };
                 },
             .folderPrefix = "coord-enqueue-hold"});
        const std::vector<EnqueueDownloadRequest> requests = numberedLinks(20);
        const std::uint64_t savesBefore = h.store->writeStats().saves;
        lister = std::this_thread::get_id();
        listing = true;
        const auto added = h.coordinator->enqueue(requests, true);
        listing = false;
        EXPECT_EQ(between, c.between);
        EXPECT_EQ(h.store->writeStats().saves - savesBefore, c.between.size() + 1) << "one save a batch";
        EXPECT_TRUE(added.saved);
        ASSERT_EQ(added.records().size(), requests.size());
        const std::vector<std::string> links = linksOf(h.coordinator->currentTasks());
        ASSERT_EQ(links.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(links[i], requests[requests.size() - 1 - i].urlString);
        }
    }
}

// A batch of a list looks for files to hold only among its own new tasks, however long the list
// it joins: a list's cost follows its links, not the tasks before it. A batch holding a stream
// (whose work folder may be held) looks at the whole list, as every other change does. The
// first batch of a list is small, so its first links are listed at once.
TEST(CoordinatorEnqueue, ABatchLooksForFilesToHoldOnlyAmongItsOwnNewTasks) {
    struct Case {
        const char* name;
        std::optional<std::size_t> streamAt;  // the list's link that is a stream
        std::vector<std::uint64_t> looked;    // tasks looked at, batch by batch
    };
    const Case cases[] = {
        {"plain links", std::nullopt, {5, 10, 10, 10}},
        {"a stream in the second batch", 8, {5, 300 + 15, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> seen;
        DownloadCoordinator* coordinator = nullptr;
        bool listing = false;
        std::vector<DownloadTaskRecord> earlier;
        for (int i = 0; i < 300; ++i) {
            earlier.push_back(DownloadTaskRecord::make({.urlString = "https://example.com/before/" + std::to_string(i),
                                                        .fileName = "before" + std::to_string(i),
                                                        .status = DownloadStatus::queued}));
        }
        test::CoordinatorHarness h({.tasks = std::move(earlier),
                                    .settings = EnqueueHarness::idle({}),
                                    .writeInterval = 10ms,
                                    .failedWriteRetry = 10ms,
                                    .customize =
                                        [&](DownloadCoordinator::Options& options) {
                                            options.enqueueBatchLinks = 10;
                                            options.enqueueBatchMostLinks = 10;
                                            options.enqueueFirstBatchLinks = 5;
                                            options.enqueueBatchYield = 0ms;
                                            options.betweenEnqueueBatches = [&](std::size_t) {
                                                if (listing) seen.push_back(coordinator->heldFileChecks());
                                            };
                                        },
                                    .folderPrefix = "coord-enqueue-held"});
        coordinator = h.coordinator.get();
        std::vector<EnqueueDownloadRequest> requests = numberedLinks(35);
        if (c.streamAt) requests[*c.streamAt].urlString = "https://example.com/live/index.m3u8";
        const std::uint64_t before = h.coordinator->heldFileChecks();
        listing = true;
        const auto added = h.coordinator->enqueue(requests, false);
        listing = false;
        ASSERT_EQ(added.records().size(), requests.size());
        seen.insert(seen.begin(), before);
        seen.push_back(h.coordinator->heldFileChecks());
        std::vector<std::uint64_t> looked;
        for (std::size_t i = 1; i < seen.size(); ++i) looked.push_back(seen[i] - seen[i - 1]);
        EXPECT_EQ(looked, c.looked);
    }
}

// Every way to add a task answers only once the file holds what it added (read as the call
// returns). Where the state folder takes no writes, the task is added all the same and runs from
// memory, the answer says it is not saved, and the coordinator says so until the folder takes
// writes again; then the state is written without any further change.
TEST(CoordinatorEnqueue, EveryAddIsToldOnceSavedOrAsKeptInMemoryUntilTheFolderTakesWritesAgain) {
    using Door = std::function<DownloadCoordinator::EnqueueResult(DownloadCoordinator&, const std::string& url,
                                                                  const DownloadTaskRecord& waiting)>;
    struct Row {
        const char* name;
        Door add;
        std::size_t batchLinks = DownloadCoordinator::Options{}.enqueueBatchLinks;
    };
    const Row doors[] = {
        {"a new link", [](DownloadCoordinator& c, const std::string& url,
                          const DownloadTaskRecord&) { return c.enqueue({.urlString = url}); }},
        {"a new link, duplicates checked",
         [](DownloadCoordinator& c, const std::string& url, const DownloadTaskRecord&) {
             return c.enqueue({.urlString = url}, true);
         }},
        {"a fresh link for the task that waits for one",
         [](DownloadCoordinator& c, const std::string& url, const DownloadTaskRecord&) {
             return c.enqueue({.urlString = url, .origin = EnqueueOrigin::browserExtension});
         }},
        {"links from a list, duplicates not checked",
         [](DownloadCoordinator& c, const std::string& url, const DownloadTaskRecord&) {
             return c.enqueue(std::vector<EnqueueDownloadRequest>{{.urlString = url}, {.urlString = url}}, false);
         }},
        {"a list in batches of one link",
         [](DownloadCoordinator& c, const std::string& url, const DownloadTaskRecord&) {
             std::vector<EnqueueDownloadRequest> list = numberedLinks(2);
             list.push_back({.urlString = url});
             return c.enqueue(list, true);
         },
         1},
        {"a playlist",
         [](DownloadCoordinator& c, const std::string& url, const DownloadTaskRecord&) {
             PlaylistBatchRequest batch;
             batch.playlistTitle = "List";
             batch.items.push_back({url, "Clip", 1});
             return c.enqueue(batch);
         }},
        {"Download again", [](DownloadCoordinator& c, const std::string&,
                              const DownloadTaskRecord& waiting) { return c.redownload(waiting.id); }},
    };
    for (const Row& door : doors) {
        for (const bool writable : {true, false}) {
            SCOPED_TRACE(std::string(door.name) + (writable ? ", saved" : ", the folder takes no writes"));
            DownloadTaskRecord waiting = DownloadTaskRecord::make({.urlString = "https://old.example.com/t1/movie.mkv",
                                                                   .fileName = "movie.mkv",
                                                                   .baseDestinationDirectory = "/d",
                                                                   .status = DownloadStatus::failed});
            EnqueueHarness h({waiting}, {}, door.batchLinks);
            h.coordinator->beginAwaitingSourceRefresh(waiting.id);
            const fs::path stateFolder = h.dir / "state";
            if (!writable) {
                // The start-up look for leftovers may still be clearing its mark in that folder.
                ASSERT_TRUE(h.coordinator->waitForLeftoverPartFiles(test::kStatePatience));
                fs::remove_all(stateFolder);
                test::writeFile(stateFolder, "a file where the state folder was");
            }
            const DownloadCoordinator::EnqueueResult added =
                door.add(*h.coordinator, "https://new.example.com/t2/movie.mkv", waiting);
            ASSERT_FALSE(added.records().empty());
            const auto heldInFile = [&] {
                const std::string file = test::readFile(stateFolder / "state.json");
                for (const DownloadTaskRecord& record : added.records()) {
                    // The file escapes "/".
                    std::string link;
                    for (const char ch : record.urlString) link += ch == '/' ? std::string("\\/") : std::string(1, ch);
                    if (file.find(record.id.uuidString()) == std::string::npos ||
                        file.find(link) == std::string::npos) {
                        return false;
                    }
                }
                return true;
            };
            for (const DownloadTaskRecord& record : added.records()) {
                EXPECT_TRUE(h.coordinator->task(record.id)) << "added, saved or not";
            }
            if (writable) {
                EXPECT_TRUE(added.saved);
                EXPECT_TRUE(heldInFile()) << "told as added before the file held it";
                EXPECT_FALSE(h.coordinator->stateSaveProblem());
                continue;
            }
            EXPECT_FALSE(added.saved) << "told as saved, but the file could not hold it";
            EXPECT_TRUE(h.coordinator->stateSaveProblem());
            // The folder takes writes again: the store writes by itself and the problem clears.
            fs::remove(stateFolder);
            fs::create_directories(stateFolder);
            EXPECT_TRUE(test::waitUntil([&] { return !h.coordinator->stateSaveProblem(); }));
            EXPECT_TRUE(heldInFile());
        }
    }
}

// Quitting writes the state once more when the last write failed; when that fails too, stderr and
// the log say so and name the downloads the state file lacks. A folder that refuses the write
// outright (read-only) is told at once, with its why, and not tried again. A write that works at quitting,
// or one that works again on the second try, tells nothing. A write that goes on past quitting's
// patience (a long list, a slow disk) is said to, waited for, and told as nothing lost; one that
// goes no further for as long as quitting allows is told as lost while it goes on waiting, and
// said to have lost nothing once it ends well after all.
TEST(CoordinatorEnqueue, QuittingWhileTheFolderTakesNoWritesTellsWhichDownloadsAreLost) {
    struct Case {
        const char* name;
        int failingAtQuit;  // writes that fail once quitting has begun
        std::string told;
        bool stallsAtQuit = false;         // the first write at quitting waits until the test lets it go
        bool endsAtDeadline = false;       // the quit's time runs out while that write waits
        bool goesOn = false;               // that write is taken as going on for as long as it waits
        std::string toldOnceWritten = "";  // when that write then ends well
        bool refusedOutright = false;      // the failing writes meet a read-only file system
        // Set: a keeper of the lost downloads' links is given, answering this.
        std::optional<std::optional<std::string>> keeps{};
    };
    const Case cases[] = {
        {"every write fails", 1000,
         "fetchwell: the state could not be saved on quitting (disk full): 2 of the 3 download(s) are not in the "
         "state file and are lost: other.bin, new.bin\n"},
        {"the folder refuses every write outright", 1000,
         "fetchwell: the state could not be saved on quitting (create state.json.tmp: Read-only file system): 2 of "
         "the 3 download(s) are not in the state file and are lost: other.bin, new.bin\n",
         false, false, false, "", true},
        {"the first write at quitting fails", 1, ""},
        {"the folder takes writes again", 0, ""},
        {"the disk does not answer at quitting", 0,
         "fetchwell: the state could not be saved on quitting (a write of state.json has gone no further for 0 s; "
         "the disk does not answer): 2 of the 3 download(s) are not in the state file and are lost: other.bin, "
         "new.bin\n",
         true, false, false,
         "fetchwell: state.json was written in the end: every one of the 3 download(s) is in the state file, and "
         "nothing is lost\n"},
        {"a write that goes on past quitting's patience", 0,
         "fetchwell: state.json is still being written (0 MiB on disk so far); quitting waits for it while it goes "
         "on\n",
         true, false, true},
        {"the quit's time runs out while the disk does not answer", 0,
         "fetchwell: the state could not be saved on quitting (saving the state did not finish in time; the disk "
         "does not answer): 2 of the 3 download(s) are not in the state file and are lost: other.bin, new.bin\n",
         true, true},
        {"every write fails, the lost links kept", 1000,
         "fetchwell: the state could not be saved on quitting (disk full): 2 of the 3 download(s) are not in the "
         "state file; their links are listed in /run/aside/unsaved-links-7.txt\n",
         false, false, false, "", false,
         std::optional<std::string>("their links are listed in /run/aside/unsaved-links-7.txt")},
        {"every write fails, the lost links cannot be kept", 1000,
         "fetchwell: the state could not be saved on quitting (disk full): 2 of the 3 download(s) are not in the "
         "state file and are lost: https://example.com/other.bin, https://example.com/new.bin\n",
         false, false, false, "", false, std::optional<std::string>()},
        {"the quit's time runs out while the disk does not answer, the lost links kept", 0,
         "fetchwell: the state could not be saved on quitting (saving the state did not finish in time; the disk "
         "does not answer): 2 of the 3 download(s) are not in the state file; their links are listed in /aside\n",
         true, true, false, "", false, std::optional<std::string>("their links are listed in /aside")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        bool failing = false;
        int attemptsAtQuit = 0;
        int quitsOwnAttempts = 0;  // the quit's own, not the store's writer's
        std::optional<std::thread::id> quitter;
        std::optional<int> failuresLeft;  // set when quitting begins
        test::StoppedDisk disk;
        test::CoordinatorHarness::Config config{
            .tasks = {DownloadTaskRecord::make({.urlString = "https://example.com/kept.bin",
                                                .fileName = "kept.bin",
                                                .baseDestinationDirectory = "/d"})},
            .settings = EnqueueHarness::idle({}),
            .writeInterval = 0ms,
            // Only the writes asked for here: none behind the test's back.
            .failedWriteRetry = std::chrono::hours(1),
            .customize =
                [&c](DownloadCoordinator::Options& options) {
                    options.quitWritePatience =
                        c.stallsAtQuit && !c.endsAtDeadline ? 0ms : std::chrono::milliseconds(1h);
                    options.quitWriteStallPatience = c.goesOn ? std::chrono::milliseconds(1h) : 0ms;
                },
            .folderPrefix = "coord-quit"};
        config.writeFile = [&](const fs::path& path, const std::string& text) {
            {
                std::lock_guard lock(mutex);
                const auto fail = [&c] {
                    if (c.refusedOutright) {
                        throw std::system_error(EROFS, std::generic_category(), "create state.json.tmp");
                    }
                    throw std::runtime_error("disk full");
                };
                if (failuresLeft) {
                    ++attemptsAtQuit;
                    if (std::this_thread::get_id() == quitter) ++quitsOwnAttempts;
                    if (*failuresLeft > 0) {
                        --*failuresLeft;
                        fail();
                    }
                } else if (failing) {
                    fail();
                }
            }
            disk.write(path, text);
        };
        test::CoordinatorHarness h(std::move(config));
        std::vector<std::vector<std::string>> keptLinks;
        if (c.keeps) {
            h.coordinator->setLostLinksKeeper([&](const std::vector<std::string>& links) {
                std::lock_guard lock(mutex);
                keptLinks.push_back(links);
                return *c.keeps;
            });
        }
        {
            std::lock_guard lock(mutex);
            failing = true;
        }
        for (const char* name : {"new.bin", "other.bin"}) {
            EXPECT_FALSE(h.coordinator->enqueue({.urlString = std::string("https://example.com/") + name}).saved);
        }
        {
            std::lock_guard lock(mutex);
            failuresLeft = c.failingAtQuit;
        }
        disk.stop(c.stallsAtQuit);
        testing::internal::CaptureStderr();
        std::jthread quitting([&] {
            {
                std::lock_guard lock(mutex);
                quitter = std::this_thread::get_id();
            }
            h.coordinator.reset();
        });
        if (c.endsAtDeadline) {
            // The program ends without waiting for the held write, saying first what it lacks.
            EXPECT_TRUE(test::waitUntil([&] {
                std::lock_guard lock(mutex);
                return attemptsAtQuit > 0;
            }));
            DownloadCoordinator::tellStateNotSavedAtEnd();
        }
        if (c.stallsAtQuit) {
            // Told while the write still waits; then the disk answers and the state is written.
            EXPECT_TRUE(test::waitUntil([&] {
                const auto logged =
                    zanth::ZanthAppLogger::shared("Fetchwell").recentEntries(5, zanth::ZanthLogLevel::warn);
                return std::any_of(logged.begin(), logged.end(), [&](const zanth::ZanthLogEntry& entry) {
                    return "fetchwell: " + entry.message + "\n" == c.told;
                });
            }));
            disk.stop(false);
        }
        quitting.join();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, c.told + c.toldOnceWritten);
        if (c.keeps) {
            // Once for the quit's list, however often its loss is told.
            std::lock_guard lock(mutex);
            EXPECT_EQ(keptLinks, (std::vector<std::vector<std::string>>{
                                     {"https://example.com/other.bin", "https://example.com/new.bin"}}));
        }
        // The program's status follows what the quit's last write did, not how long it took.
        EXPECT_EQ(DownloadCoordinator::stateNotSavedAtQuit(), c.failingAtQuit > 1);
        EXPECT_EQ(DownloadCoordinator::stateSavedAtQuit(), c.failingAtQuit <= 1);
        const std::string file = test::readFile(h.dir / "state" / "state.json");
        EXPECT_EQ(file.find("new.bin") != std::string::npos, c.told.empty() || c.stallsAtQuit);
        if (c.refusedOutright) {
            EXPECT_EQ(quitsOwnAttempts, 1) << "a refusal was tried again";
        } else if (c.failingAtQuit > 0) {
            EXPECT_GE(attemptsAtQuit, 2) << "the write was not tried once more";
        }
        if (!c.told.empty()) {
            const auto logged = zanth::ZanthAppLogger::shared("Fetchwell").recentEntries(5, zanth::ZanthLogLevel::warn);
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const zanth::ZanthLogEntry& entry) {
                return "fetchwell: " + entry.message + "\n" == c.told;
            }));
        }
    }
}

// A harness that queues without starting and calls `gate` after each listing of a folder.
test::CoordinatorHarness::Config gatedListingConfig(const std::shared_ptr<test::OnceGate>& gate, const char* prefix) {
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;
    settings.enableSmartFolders = false;
    return {.settings = settings,
            .downloadsAsDefaultFolder = true,
            .writeInterval = 10ms,
            .customize =
                [gate](DownloadCoordinator::Options& options) {
                    options.destinationListed = [gate](const fs::path&) { gate->pass(); };
                },
            .folderPrefix = prefix};
}

// An enqueue lists the folder its file is named in without holding the coordinator's lock, so
// the list and other commands go on meanwhile; the name is still picked under the lock, so what
// another enqueue took or a file made in between is never picked again.
TEST(CoordinatorEnqueue, AFolderIsListedOutsideTheLockAndTheNamePickedStaysFree) {
    struct Case {
        const char* name;
        std::function<void(test::CoordinatorHarness&, const EnqueueDownloadRequest&)> meanwhile;
        std::string held;   // the name of the enqueue held after its listing
        std::string other;  // of the one added meanwhile, if any
    };
    const Case cases[] = {
        {"nothing meanwhile", [](test::CoordinatorHarness&, const EnqueueDownloadRequest&) {}, "pic.png", ""},
        {"another enqueue of the name",
         [](test::CoordinatorHarness& h, const EnqueueDownloadRequest& request) {
             h.coordinator->enqueue(request).record();
         },
         "pic (1).png", "pic.png"},
        {"a file of the name made on disk",
         [](test::CoordinatorHarness& h, const EnqueueDownloadRequest&) {
             test::writeFile(h.downloads / "pic.png", "mine");
         },
         "pic (1).png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<test::OnceGate>();
        test::CoordinatorHarness h(gatedListingConfig(gate, "coord-listing"));
        // A folder of many names.
        for (int i = 0; i < 200; ++i) test::writeFile(h.downloads / ("other-" + std::to_string(i) + ".bin"), "");
        const EnqueueDownloadRequest request = h.request("https://example.com/files/pic.png");
        std::optional<DownloadTaskRecord> held;
        std::jthread first([&] { held = h.coordinator->enqueue(request).record(); });
        ASSERT_TRUE(gate->waitUntilHolding());
        // The lock is free while the folder is read: the list and another command answer.
        EXPECT_TRUE(h.coordinator->currentTasks().empty());
        h.coordinator->setTaskSpeedLimit(zanth::ZanthUUID::random(), 1000);
        c.meanwhile(h, request);
        gate->release();
        first.join();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->fileName, c.held);
        EXPECT_EQ(h.coordinator->plannedFileName(held->id), c.held);
        const auto tasks = h.coordinator->currentTasks();
        if (!c.other.empty()) {
            ASSERT_EQ(tasks.size(), 2u);
            EXPECT_EQ(tasks[1].fileName, c.other);
        }
    }
}

// A list whose links repeat a few file names gives each task the numbered name the links added
// one by one get, in however many batches it goes: past the files in the folder and the names
// given to tasks before the list and in earlier batches.
TEST(CoordinatorEnqueue, AListOfRepeatedNamesNumbersThemAsLinksAddedOneByOne) {
    struct Link {
        const char* url;
        const char* named;
    };
    const Link links[] = {
        {"https://example.com/1/video.mp4", "video (1).mp4"}, {"https://example.com/2/video.mp4", "video (3).mp4"},
        {"https://example.com/3/image.jpg", "image (1).jpg"}, {"https://example.com/4/video.mp4", "video (4).mp4"},
        {"https://example.com/5/notes.txt", "notes.txt"},     {"https://example.com/6/image.jpg", "image (2).jpg"},
        {"https://example.com/7/video.mp4", "video (5).mp4"},
    };
    struct Case {
        const char* name;
        std::size_t batchLinks;  // 0: each link added on its own
    };
    const Case cases[] = {{"one batch", 2000}, {"batches of two", 2}, {"batches of three", 3}, {"one by one", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 0;
        settings.enableSmartFolders = false;
        test::CoordinatorHarness h({.settings = settings,
                                    .downloadsAsDefaultFolder = true,
                                    .writeInterval = 10ms,
                                    .customize =
                                        [&c](DownloadCoordinator::Options& options) {
                                            options.enqueueBatchLinks = std::max<std::size_t>(c.batchLinks, 1);
                                        },
                                    .folderPrefix = "coord-repeated"});
        test::writeFile(h.downloads / "video.mp4", "on disk");
        test::writeFile(h.downloads / "video (2).mp4", "on disk");
        EXPECT_EQ(h.coordinator->enqueue(h.request("https://example.com/0/image.jpg")).record().fileName, "image.jpg");
        std::vector<EnqueueDownloadRequest> requests;
        for (const Link& link : links) requests.push_back(h.request(link.url));
        std::vector<std::string> named;
        if (c.batchLinks == 0) {
            for (const EnqueueDownloadRequest& request : requests) {
                named.push_back(h.coordinator->enqueue(request).record().fileName);
            }
        } else {
            for (const DownloadTaskRecord& record : h.coordinator->enqueue(requests).records()) {
                named.push_back(record.fileName);
            }
        }
        ASSERT_EQ(named.size(), std::size(links));
        for (std::size_t i = 0; i < named.size(); ++i) {
            EXPECT_EQ(named[i], links[i].named) << links[i].url;
            EXPECT_EQ(h.coordinator->plannedFileName(h.coordinator->currentTasks()[named.size() - 1 - i].id),
                      links[i].named);
        }
    }
}

// What a run asks when it names its file, what the window asks for a task's name, or a feed check
// queueing its episode, lists the folder without holding the coordinator's lock, as an enqueue
// does; the name is picked under the lock, so a name another task took or a file made in between
// is never picked again.
TEST(CoordinatorEnqueue, ARunNamingItsFileListsTheFolderOutsideTheLockAndTheNameStaysFree) {
    using Ask = std::function<std::string(test::CoordinatorHarness&, const DownloadTaskRecord&)>;
    test::TestHttpServer feedServer;
    feedServer.addFile("/feed.xml", {.content = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show"
                                                "</title><item><title>Pic</title><guid>pic</guid><enclosure url="
                                                "\"https://example.com/c/pic.png\" type=\"image/png\"/></item>"
                                                "</channel></rss>",
                                     .contentType = "application/rss+xml"});
    struct Caller {
        const char* name;
        Ask ask;
        std::string free, second;  // the answer with the name free, and with "pic.png" taken
    };
    const Caller callers[] = {
        {"the built-in engines' placement",
         [](test::CoordinatorHarness& h, const DownloadTaskRecord& task) {
             return DownloadCoordinatorTestPeer::numberedPlacement(*h.coordinator, task.id, h.downloads, "pic.png")
                 .filename()
                 .string();
         },
         "pic.png", "pic (1).png"},
        {"the media tool's title",
         [](test::CoordinatorHarness& h, const DownloadTaskRecord& task) {
             return DownloadCoordinatorTestPeer::givenStreamTitle(*h.coordinator, task.id, h.downloads, "pic.png");
         },
         "pic", "pic (1)"},
        {"the window's name of a task",
         [](test::CoordinatorHarness& h, const DownloadTaskRecord& task) {
             return h.coordinator->plannedFileName(task.id).value_or("none");
         },
         "pic.png", "pic (1).png"},
        {"a feed check's episode",
         [&feedServer](test::CoordinatorHarness& h, const DownloadTaskRecord&) {
             FeedSubscription subscription;
             subscription.name = "Show";
             subscription.urlString = feedServer.url("/feed.xml");
             subscription.kind = SubscriptionSourceKind::rssPodcastFeed;
             FetchwellSettings settings = h.coordinator->currentSettings();
             settings.subscriptions = {subscription};
             h.coordinator->updateSettings(settings);
             if (h.coordinator->checkSubscription(subscription.id).first != 1) return std::string("not queued");
             for (const DownloadTaskRecord& task : h.coordinator->currentTasks()) {
                 if (task.urlString == "https://example.com/c/pic.png") return task.fileName;
             }
             return std::string("none");
         },
         "pic.png", "pic (1).png"},
    };
    struct Meanwhile {
        const char* name;
        std::function<void(test::CoordinatorHarness&)> act;
        bool takesTheName;
    };
    const Meanwhile meanwhiles[] = {
        {"nothing", [](test::CoordinatorHarness&) {}, false},
        {"an enqueue of the name",
         [](test::CoordinatorHarness& h) { h.coordinator->enqueue(h.request("https://example.com/b/pic.png")); }, true},
        {"a file of the name made on disk",
         [](test::CoordinatorHarness& h) { test::writeFile(h.downloads / "pic.png", "mine"); }, true},
    };
    for (const Caller& caller : callers) {
        for (const Meanwhile& meanwhile : meanwhiles) {
            SCOPED_TRACE(std::string(caller.name) + ", " + meanwhile.name);
            auto gate = std::make_shared<test::OnceGate>();
            gate->armed = false;
            test::CoordinatorHarness h(gatedListingConfig(gate, "coord-run-listing"));
            // A task as loaded from the state file: no name planned yet.
            const DownloadTaskRecord loaded =
                DownloadTaskRecord::make({.urlString = "https://example.com/a/pic.png",
                                          .fileName = "pic.png",
                                          .baseDestinationDirectory = h.downloads.string(),
                                          .status = DownloadStatus::queued});
            DownloadCoordinatorTestPeer::replaceTasks(*h.coordinator, {loaded});
            for (int i = 0; i < 200; ++i) test::writeFile(h.downloads / ("other-" + std::to_string(i) + ".bin"), "");
            {
                std::lock_guard lock(gate->mutex);
                gate->armed = true;
            }
            std::optional<std::string> answer;
            std::jthread asking([&] { answer = caller.ask(h, loaded); });
            ASSERT_TRUE(gate->waitUntilHolding());
            // The lock is free while the folder is read: the list and another command answer.
            EXPECT_EQ(h.coordinator->currentTasks().size(), 1u);
            h.coordinator->setTaskSpeedLimit(zanth::ZanthUUID::random(), 1000);
            meanwhile.act(h);
            gate->release();
            asking.join();
            EXPECT_EQ(answer, meanwhile.takesTheName ? caller.second : caller.free);
        }
    }
}

// The fresh link from a source page goes to the waiting task only when it is the same file and
// came from the user's intake or the browser extension.
TEST(CoordinatorEnqueue, AwaitingSourceRefreshTakesOnlyTheMatchingDirectLink) {
    DownloadTaskRecord waiting = DownloadTaskRecord::make({.urlString = "https://old.example.com/token1/movie.mkv",
                                                           .fileName = "movie.mkv",
                                                           .baseDestinationDirectory = "/d",
                                                           .status = DownloadStatus::failed,
                                                           .totalBytes = 1000,
                                                           .downloadedBytes = 400,
                                                           .customHeaders = {{"Cookie", "a=1"}, {"X-Keep", "1"}},
                                                           .errorMessage = "HTTP 403"});
    waiting.segments = {SegmentState{}};
    EnqueueHarness h({waiting});
    h.coordinator->beginAwaitingSourceRefresh(waiting.id);

    const std::vector<EnqueueDownloadRequest> ignored{
        {.urlString = "https://new.example.com/token2/other.mkv"},
        {.urlString = "https://new.example.com/token2/movie.mkv", .sourceKind = DownloadSourceKind::mediaAdapter},
        {.urlString = "https://new.example.com/token2/movie.mkv", .origin = EnqueueOrigin::feed},
    };
    for (const auto& request : ignored) {
        const auto added = h.coordinator->enqueue(request).record();
        EXPECT_NE(added.id, waiting.id) << request.urlString;
        EXPECT_EQ(h.coordinator->currentAwaitingSourceRefreshTaskID(), waiting.id) << "the mark stays";
    }
    const std::size_t count = h.coordinator->currentTasks().size();

    const auto refreshed = h.coordinator
                               ->enqueue({.urlString = "https://new.example.com/token2/movie.mkv",
                                          .customHeaders = {{"Cookie", "b=2"}},
                                          .origin = EnqueueOrigin::browserExtension})
                               .record();
    EXPECT_EQ(refreshed.id, waiting.id);
    EXPECT_EQ(refreshed.urlString, "https://new.example.com/token2/movie.mkv");
    EXPECT_EQ(refreshed.status, DownloadStatus::queued);
    EXPECT_FALSE(refreshed.errorMessage);
    EXPECT_EQ(refreshed.downloadedBytes, 400);
    EXPECT_EQ(refreshed.segments.size(), 1u);
    EXPECT_EQ(refreshed.customHeaders.at("Cookie"), "b=2");
    EXPECT_EQ(refreshed.customHeaders.at("X-Keep"), "1");
    EXPECT_EQ(h.coordinator->currentTasks().size(), count);
    EXPECT_FALSE(h.coordinator->currentAwaitingSourceRefreshTaskID());
    ASSERT_FALSE(h.coordinator->logs(waiting.id).empty());
    EXPECT_EQ(h.coordinator->logs(waiting.id).back().rfind("[Refresh] Captured fresh download URL", 0), 0u);
}

}  // namespace
}  // namespace fetchwell
