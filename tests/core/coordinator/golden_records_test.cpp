// Golden files: the bytes today's encoders write for fully populated records (every field set,
// every enumeration case). Encoding must reproduce them exactly, and decoding them must give
// records that encode to the same bytes again.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/coordinator/DownloadQueueStore.h"
#include "core/coordinator/FetchwellState.h"
#include "core/coordinator/StateFileEncoder.h"
#include "core/http/DownloadResumeMap.h"
#include "core/media/StreamManifestInfo.h"
#include "core/model/MediaMetadataInfo.h"
#include "core/model/PlaylistBatchEnqueueItem.h"
#include "core/model/PlaylistBatchOptions.h"
#include "core/model/PlaylistMetadataInfo.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace json = zanth::json;
using Json = json::Json;

zanth::ZanthUUID uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "6F1C2A3B-4D5E-4F60-8A7B-%012d", n);
    return *zanth::ZanthUUID::parse(text);
}

// To the microsecond, the precision a task's dates keep through their JSON form.
json::SystemTime date(double referenceSeconds) {
    return json::referenceDate() + std::chrono::microseconds(std::llround(referenceSeconds * 1e6));
}

template <typename E>
E nth(std::size_t i) {
    constexpr auto all = zanth::allEnumCases<E>();
    return all[i % all.size()];
}

DownloadTaskRecord fullTask(std::size_t i) {
    const std::string n = std::to_string(i);
    DownloadTaskRecord t;
    t.id = uuid(static_cast<int>(100 + i));
    t.urlString = "https://downloads.example.org/files/archive-" + n + ".tar.gz?token=a&b=c";
    t.finalURLString = "https://cdn.example.org/archive-" + n + ".tar.gz";
    t.fileName = "Ärchive \"" + n + "\" – naïve.tar.gz";
    t.baseDestinationDirectory = "/home/user/Downloads";
    t.resolvedSubfolder = "Archives";
    t.finalFilePath = "/home/user/Downloads/Archives/archive-" + n + ".tar.gz";
    t.stagingPartPath = "/home/user/Downloads/Archives/.archive-" + n + ".tar.gz.part";
    t.givenFilePath = "/home/user/Downloads/Archives/archive-" + n + " (1).tar.gz";
    t.givenForFileName = "archive-" + n + ".tar.gz";
    t.sourceKind = nth<DownloadSourceKind>(i);
    t.status = nth<DownloadStatus>(i);
    t.totalBytes = 10'737'418'240 + static_cast<std::int64_t>(i);
    t.downloadedBytes = 5'368'709'120;
    t.supportsRangeRequests = i % 2 == 0;
    t.segmentCount = 1 + static_cast<std::int64_t>(i % 32);
    const std::size_t segmentStates = zanth::allEnumCases<SegmentStatus>().size();
    for (std::size_t s = 0; s < segmentStates; ++s) {
        SegmentState segment;
        segment.index = static_cast<std::int64_t>(s);
        segment.startByte = static_cast<std::int64_t>(s) * 1'000'000;
        segment.endByte = segment.startByte + 999'999;
        segment.downloadedBytes = 250'000 * static_cast<std::int64_t>(s);
        segment.status = nth<SegmentStatus>(s + i);
        t.segments.push_back(segment);
    }
    // Records from before runs told their lanes have none.
    if (i % 2 == 1) t.lanesInUse = 1 + static_cast<std::int64_t>(i % 32);
    t.eTag = "\"etag-" + n + "\"";
    t.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    t.mimeType = "application/gzip";
    t.checksum.expectedSHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    t.checksum.actualSHA256 = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
    t.checksum.expectedAlgorithm = nth<HashAlgorithm>(i);
    t.checksum.actualDigestForExpected = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    t.checksum.status = nth<VerificationStatus>(i);
    MediaDownloadOptions media;
    media.quality = nth<MediaQualityPreset>(i);
    media.downloadSubtitles = i % 2 == 1;
    media.subtitleLanguages = "de,fr";
    media.embedThumbnail = i % 3 == 0;
    media.useBrowserCookies = true;
    media.cookieBrowser = nth<CookieBrowserSource>(i);
    media.filenamePrefix = "0" + n + " - ";
    media.customOutputTitle = "Custom/Title " + n;
    media.clipStartTime = "1:02";
    media.clipEndTime = "3:04.5";
    media.sponsorBlockMode = nth<SponsorBlockMode>(i);
    media.embedMetadataAndChapters = false;
    media.liveOptions = LiveStreamOptions(true, i % 2 == 0, 3600 + static_cast<std::int64_t>(i));
    media.embedSubtitlesInVideo = true;
    media.generateBilingualSubtitles = true;
    media.namingTemplate = "{title} [{id}]";
    t.mediaOptions = media;
    t.mediaTitle = "Media title " + n;
    t.thumbnailURLString = "https://img.example.org/thumb-" + n + ".jpg";
    t.playlistTitle = "Playlist ✓";
    t.playlistIndex = static_cast<std::int64_t>(i) + 1;
    t.customOutputSubfolder = "Custom/Sub";
    t.customHeaders = {{"Referer", "https://example.org/page"}, {"User-Agent", "Agent/1.0"}};
    t.sourcePageURLString = "https://example.org/page-" + n;
    t.proxyURLString = "socks5h://user:secret@127.0.0.1:9050";
    t.isLiveRecording = i % 2 == 0;
    t.queueID = uuid(2);
    t.pausedByQueue = i == 1;
    t.pausedBySchedule = i == 2;
    InstallerSecurityReport report;
    report.status = nth<InstallerTrustStatus>(i);
    report.authoritySummary = "Example Authority";
    report.detailMessage = "Checked " + n;
    report.checkedAt = date(790'000'000.25 + static_cast<double>(i));
    t.securityReport = report;
    t.bilingualSubtitlePath = "/home/user/Downloads/sub-" + n + ".srt";
    t.speedLimitBytesPerSec = 1'048'576;
    t.currentSpeedBytesPerSec = 123'456.75;
    t.etaSeconds = 42.5;
    t.errorMessage = "The server said \"no\"";
    t.createdAt = date(789'000'000.5 + static_cast<double>(i));
    t.startedAt = date(789'000'100.125 + static_cast<double>(i));
    t.completedAt = date(789'000'200.0625 + static_cast<double>(i));
    t.elapsedDurationSeconds = 99.875;
    return t;
}

// Every optional absent, every other field at its default.
DownloadTaskRecord minimalTask() {
    DownloadTaskRecord t;
    t.id = uuid(999);
    t.urlString = "http://example.com/a";
    t.fileName = "a";
    t.baseDestinationDirectory = "/tmp";
    t.createdAt = date(0);
    return t;
}

FetchwellSettings fullSettings() {
    FetchwellSettings s;
    s.defaultDownloadDirectory = "/home/user/Downloads/Fetched";
    s.defaultSegmentCount = 24;
    s.minimumSplitSizeBytes = 2'097'152;
    s.maxConcurrentDownloads = 5;
    s.globalSpeedLimitBytesPerSec = 8'388'608;
    s.enableSmartFolders = false;
    s.autoComputeSHA256 = false;
    s.watchClipboardForURLs = true;
    s.smartRules.clear();
    constexpr auto categories = zanth::allEnumCases<SmartFileCategory>();
    for (std::size_t i = 0; i < categories.size(); ++i) {
        SmartFolderRule rule;
        rule.id = uuid(static_cast<int>(200 + i));
        rule.name = "Rule " + std::to_string(i);
        rule.category = categories[i];
        rule.extensions = {"ext" + std::to_string(i), "zip"};
        if (i % 2 == 0) rule.domainContains = "example.org";
        rule.destinationSubfolder = "Folder/" + std::to_string(i);
        rule.isEnabled = i % 3 != 0;
        s.smartRules.push_back(rule);
    }
    s.schedule = DownloadScheduleConfig::make(true, 1, 30, 6, 45, false, 512'000);
    s.preferredVideoPlayerBundleID = "org.example.Player.desktop";
    s.defaultCookieBrowser = CookieBrowserSource::firefox;
    s.defaultSponsorBlockMode = SponsorBlockMode::markAsChapters;
    s.preventSleepWhileDownloading = false;
    s.notifyOnCompletion = false;
    s.proxy.mode = NetworkProxyMode::custom;
    s.proxy.customURLString = "http://proxy.example.org:3128";
    SiteConnectionProfile site;
    site.id = uuid(300);
    site.domainPattern = "example.org";
    site.maxSegments = 8;
    site.speedLimitBytesPerSec = 65'536;
    site.proxyURLString = "socks5://127.0.0.1:1080";
    site.isEnabled = false;
    s.siteProfiles.push_back(site);
    SiteConnectionProfile plainSite;
    plainSite.id = uuid(301);
    plainSite.domainPattern = "files.example.net";
    s.siteProfiles.push_back(plainSite);
    s.queueCompletionAction = QueueCompletionAction::autoExtractArchives;
    s.enableDiskSpaceGuard = false;
    s.enableDockProgressBadge = false;
    s.enableZanthNotchLiveTile = false;
    s.queues.clear();
    s.queues.push_back(DownloadQueueProfile::defaultMainQueue(5));
    constexpr auto colors = zanth::allEnumCases<QueueColorToken>();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        DownloadQueueProfile queue;
        queue.id = uuid(static_cast<int>(2 + i));
        queue.name = "Queue " + std::to_string(i);
        queue.maxConcurrentDownloads = 1 + static_cast<std::int64_t>(i);
        queue.speedLimitBytesPerSec = 100'000 * (static_cast<std::int64_t>(i) + 1);
        queue.isPaused = i % 2 == 1;
        queue.schedule = DownloadScheduleConfig::make(
            i % 2 == 0, 22, 0, 6, 30, i % 2 == 1, i % 2 == 0 ? std::optional<std::int64_t>(2'000'000) : std::nullopt);
        queue.colorToken = colors[i];
        s.queues.push_back(queue);
    }
    constexpr auto kinds = zanth::allEnumCases<SubscriptionSourceKind>();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        FeedSubscription sub;
        sub.id = uuid(static_cast<int>(400 + i));
        sub.name = "Feed " + std::to_string(i);
        sub.urlString = "https://feeds.example.org/" + std::to_string(i) + ".xml";
        sub.kind = kinds[i];
        sub.checkIntervalMinutes = 120;
        sub.isEnabled = i == 0;
        sub.onlyDuringNightWindow = i == 1;
        sub.mediaQuality = nth<MediaQualityPreset>(i + 3);
        sub.queueID = uuid(3);
        sub.lastCheckedAt = date(790'500'000.5);
        sub.seenEntries = "AAAAAAAKAAAAAAAL";
        sub.newEntries = "AAAAAAAN";
        sub.listedEntries = "AAAAAAAL";
        sub.readThroughDate = date(790'400'000);
        sub.takenThroughDate = date(790'450'000);
        sub.channelIdentity = "00000000000e";
        sub.listOrder = nth<FeedListOrder>(i);
        sub.remembersTitles = i != 0;
        if (i == 0) {  // a record of the earlier form, until its next check
            sub.seenEntryIDs = {"entry-1", "entry-2"};
            sub.readThroughEntryID = "entry-2";
            sub.seenEntryIdentities = "00000000000a00000000000b";
            sub.readEntryIdentities = "00000000000c";
            sub.waitingEntryHashes = "00000000000d";
            sub.readThroughNeighbourIDs = std::vector<std::string>{"entry-1"};
        }
        sub.lastError = "timed out";
        sub.totalEnqueuedCount = 17;
        s.subscriptions.push_back(sub);
    }
    FeedSubscription bare;
    bare.id = uuid(499);
    bare.name = "Bare";
    bare.urlString = "https://feeds.example.org/bare.xml";
    s.subscriptions.push_back(bare);
    s.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    s.fileNamingTemplate = "{date}-{title}";
    s.enableInstallerSecurityCheck = false;
    return s;
}

FetchwellState fullState() {
    FetchwellState state;
    state.settings = fullSettings();
    for (std::size_t i = 0; i < 11; ++i) state.tasks.push_back(fullTask(i));
    state.tasks.push_back(minimalTask());
    return state;
}

// The settings enumerations the one state above cannot show every case of, one settings record
// per case (each settings otherwise small).
std::vector<FetchwellSettings> settingsCases() {
    std::vector<FetchwellSettings> out;
    for (std::size_t i = 0; i < 8; ++i) {
        FetchwellSettings s;
        s.defaultDownloadDirectory = "/srv/downloads/" + std::to_string(i);
        s.smartRules.clear();
        s.queues = {DownloadQueueProfile::defaultMainQueue(3)};
        s.defaultCookieBrowser = nth<CookieBrowserSource>(i);
        s.defaultSponsorBlockMode = nth<SponsorBlockMode>(i);
        s.proxy.mode = nth<NetworkProxyMode>(i);
        s.queueCompletionAction = nth<QueueCompletionAction>(i);
        s.fileConflictPolicy = nth<FileConflictPolicy>(i);
        out.push_back(s);
    }
    return out;
}

std::string pretty(const Json& value) { return json::dump(value, {.pretty = true}); }

TEST(GoldenRecords, StateFileIsByteIdentical) {
    const std::string encoded = DownloadQueueStore::encodeStateFile(fullState());
    test::expectMatchesGolden("state.json", encoded);

    const Json root = json::parse(test::goldenText("state.json"));
    FetchwellState decoded;
    decoded.settings = FetchwellSettings::fromJson(root.at("settings"));
    for (const Json& task : root.at("tasks")) decoded.tasks.push_back(DownloadTaskRecord::fromJson(task));
    EXPECT_EQ(DownloadQueueStore::encodeStateFile(decoded), encoded);
    EXPECT_EQ(decoded, fullState());
}

// The store keeps each task's text between writes; after any series of changes the file it
// assembles must be the bytes of the whole state encoded at once.
TEST(GoldenRecords, StateKeptPerTaskEncodesAsTheWholeStateAfterEachChange) {
    StateFileEncoder encoder;
    FetchwellState state;
    state.settings = fullSettings();
    auto step = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(encoder.encode(state), StateFileEncoder::encodeWhole(state));
    };
    step("no tasks");
    state = fullState();
    step("a full state");
    EXPECT_EQ(encoder.encode(state), test::goldenText("state.json"));
    step("nothing changed");

    DownloadTaskRecord added = fullTask(11);
    added.id = uuid(900);
    state.tasks.insert(state.tasks.begin(), added);
    step("a task added in front");
    state.tasks[3].status = DownloadStatus::failed;
    state.tasks[3].errorMessage = "Line one\nline \"two\" \u00e7 a/b";
    state.tasks[3].downloadedBytes += 1;
    step("one task changed");
    state.tasks.erase(state.tasks.begin() + 5);
    step("one task removed");
    std::rotate(state.tasks.begin(), state.tasks.begin() + 4, state.tasks.end());
    std::swap(state.tasks[0], state.tasks[1]);
    step("the list reordered");
    state.tasks.back().currentSpeedBytesPerSec = std::numeric_limits<double>::quiet_NaN();
    step("a number JSON cannot hold");
    state.settings.defaultSegmentCount = 3;
    state.settings.defaultDownloadDirectory = "/elsewhere";
    step("the settings changed");
    DownloadTaskRecord twin = state.tasks[2];
    twin.fileName = "twin.bin";
    state.tasks.push_back(twin);
    step("two tasks with one id");
    state.tasks.pop_back();
    state.tasks.erase(state.tasks.begin() + 2);
    step("the twin and its original removed");
    state.tasks.clear();
    step("every task removed");
}

// The store's writes take the coordinator's shared records, found where they were in the last
// write or else by their id; a long list is encoded on several threads and handed out in pieces.
// After each change the pieces must be the bytes of the whole state encoded at once.
TEST(GoldenRecords, SharedListKeptPerTaskEncodesAsTheWholeStateAfterEachChange) {
    StateFileEncoder encoder;
    const FetchwellSettings settings = fullSettings();
    std::vector<SharedTaskRecord> list;
    for (const DownloadTaskRecord& task : fullState().tasks) list.push_back(std::make_shared<DownloadTaskRecord>(task));
    for (std::size_t i = 0; i < 1500; ++i) {
        DownloadTaskRecord task = fullTask(i);
        task.id = uuid(static_cast<int>(5000 + i));
        list.push_back(std::make_shared<DownloadTaskRecord>(task));
    }
    auto changed = [&](std::size_t at, auto&& change) {
        auto record = std::make_shared<DownloadTaskRecord>(*list[at]);
        change(*record);
        list[at] = record;
    };
    // Told as it goes: a step per 256 tasks encoded on any thread, none for tasks kept.
    std::atomic<std::uint64_t> encoded{0};
    auto step = [&](const char* what) {
        SCOPED_TRACE(what);
        FetchwellState whole;
        whole.settings = settings;
        for (const SharedTaskRecord& task : list) whole.tasks.push_back(*task);
        EXPECT_EQ(encoder.encodePieces(encoder.stage(settings, list), &encoded).text(),
                  StateFileEncoder::encodeWhole(whole));
    };
    step("a long list, every task encoded");
    EXPECT_GE(encoded.load(), 3u);
    encoded = 0;
    step("nothing changed");
    EXPECT_EQ(encoded.load(), 0u);
    DownloadTaskRecord added = fullTask(3);
    added.id = uuid(900);
    list.insert(list.begin(), std::make_shared<DownloadTaskRecord>(added));
    step("a task added in front");
    changed(3, [](DownloadTaskRecord& task) { task.status = DownloadStatus::paused; });
    step("one task changed");
    changed(0, [](DownloadTaskRecord& task) { task.fileName = "renamed.bin"; });
    changed(1, [](DownloadTaskRecord& task) { task.downloadedBytes += 7; });
    step("two neighbours changed");
    list.erase(list.begin() + 700);
    step("one task removed");
    std::swap(list[10], list[1200]);
    std::rotate(list.begin(), list.begin() + 5, list.end());
    step("the list reordered");
    list.insert(list.begin() + 2, list[9]);
    step("one record listed twice");
    list.erase(list.begin() + 2);
    list.erase(list.begin() + 9);
    step("both removed");
    list.clear();
    step("every task removed");
}

TEST(GoldenRecords, SettingsCasesAreByteIdentical) {
    Json list = Json::array();
    for (const auto& s : settingsCases()) list.push_back(s.toJson());
    const std::string encoded = pretty(list);
    test::expectMatchesGolden("settings-cases.json", encoded);

    Json again = Json::array();
    for (const Json& s : json::parse(test::goldenText("settings-cases.json"))) {
        again.push_back(FetchwellSettings::fromJson(s).toJson());
    }
    EXPECT_EQ(pretty(again), encoded);
}

// Numbers JSON cannot hold are written as 0 or left out; encoding only.
TEST(GoldenRecords, NonFiniteTaskNumbersAreByteIdentical) {
    DownloadTaskRecord t = minimalTask();
    t.currentSpeedBytesPerSec = std::numeric_limits<double>::quiet_NaN();
    t.etaSeconds = std::numeric_limits<double>::infinity();
    t.elapsedDurationSeconds = -std::numeric_limits<double>::infinity();
    test::expectMatchesGolden("task-non-finite.json", pretty(t.toJson()));
}

TEST(GoldenRecords, ResumeMapFileIsByteIdentical) {
    PersistedSegmentMetadata map;
    map.urlString = "https://cdn.example.org/big.iso";
    map.totalBytes = 4'294'967'296;
    map.eTag = "\"abc\"";
    map.lastModified = "Thu, 01 Jan 2026 00:00:00 GMT";
    map.segments = fullTask(0).segments;
    const auto path = test::makeTempDir("golden") / "big.iso.part.meta.json";
    ASSERT_TRUE(DownloadResumeMap::write(path, map));
    const std::string written = test::readFile(path);
    test::expectMatchesGolden("resume-map.meta.json", written);

    const auto back = DownloadResumeMap::read(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(json::dump(back->toJson()), written);
}

Json mediaRecords() {
    MediaFormatOption video;
    video.id = "p1080";
    video.preset = MediaQualityPreset::p1080;
    video.label = "1080p";
    video.height = 1080;
    video.ext = "mp4";
    video.estimatedBytes = 734'003'200;
    MediaFormatOption audio;
    audio.id = "audioMP3";
    audio.preset = MediaQualityPreset::audioMP3;
    audio.label = "MP3";
    audio.ext = "mp3";

    MediaMetadataInfo metadata;
    metadata.title = "A video / with a slash";
    metadata.uploader = "Uploader";
    metadata.durationSeconds = 615.5;
    metadata.extractor = "Example";
    metadata.thumbnailURLString = "https://img.example.org/t.jpg";
    metadata.availableHeights = {2160, 1080, 720};
    metadata.availableSubtitles = {"en", "tr"};
    metadata.formatOptions = {video, audio};
    MediaMetadataInfo bareMetadata;
    bareMetadata.title = "Bare";

    PlaylistEntryInfo entry;
    entry.id = "e1";
    entry.index = 1;
    entry.title = "First";
    entry.urlString = "https://video.example.org/watch?v=1";
    entry.durationSeconds = 12.25;
    entry.uploader = "Someone";
    PlaylistEntryInfo gone;
    gone.id = "e2";
    gone.index = 2;
    gone.title = "[Private video]";
    gone.urlString = "https://video.example.org/watch?v=2";
    gone.isUnavailable = true;
    PlaylistMetadataInfo playlist;
    playlist.title = "List";
    playlist.uploader = "Channel";
    playlist.sourceURL = "https://video.example.org/list";
    playlist.extractor = "Example:tab";
    playlist.entries = {entry, gone};

    Json batchOptions = Json::array();
    for (std::size_t i = 0; i < 3; ++i) {
        PlaylistBatchOptions options;
        options.quality = nth<MediaQualityPreset>(i + 5);
        options.downloadSubtitles = i == 0;
        options.subtitleLanguages = "en";
        options.embedThumbnail = i == 1;
        options.useBrowserCookies = i == 2;
        options.cookieBrowser = nth<CookieBrowserSource>(i + 3);
        options.sponsorBlockMode = nth<SponsorBlockMode>(i);
        options.numberedFilenamePrefix = i != 0;
        options.createPlaylistSubfolder = i != 1;
        if (i != 2) options.baseDestinationDirectory = "/home/user/Videos";
        batchOptions.push_back(options.toJson());
    }
    PlaylistBatchEnqueueItem item;
    item.urlString = "https://video.example.org/watch?v=1";
    item.title = "First";
    item.playlistIndex = 7;

    Json manifests = Json::array();
    constexpr auto kinds = zanth::allEnumCases<StreamManifestKind>();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        StreamManifestInfo info;
        info.kind = kinds[i];
        info.sourceURLString = "https://stream.example.org/" + std::to_string(i) + ".m3u8";
        if (i != 1) info.durationSeconds = 3600.5;
        info.isLive = i == 1;
        info.isEncrypted = i == 0;
        info.isDRMProtected = i == 2;
        if (i == 0) info.encryptionMethod = "AES-128";
        info.hasSeparateAudio = i != 1;
        info.hasByteRangeSegments = i == 2;
        StreamVariantInfo full;
        full.urlString = "https://stream.example.org/v1.m3u8";
        full.width = 1920;
        full.height = 1080;
        full.bandwidth = 5'000'000;
        full.averageBandwidth = 4'500'000;
        full.frameRate = 29.97;
        full.codecs = "avc1.640028,mp4a.40.2";
        full.audioGroupID = "aud";
        full.label = "1080p";
        full.estimatedBytes = 2'250'000'000;
        StreamVariantInfo bare;
        bare.urlString = "https://stream.example.org/v2.m3u8";
        bare.label = "Audio";
        info.variants = {full, bare};
        StreamAudioTrackInfo track;
        track.name = "English";
        track.language = "en";
        track.groupID = "aud";
        track.urlString = "https://stream.example.org/a.m3u8";
        track.isDefault = true;
        StreamAudioTrackInfo bareTrack;
        bareTrack.name = "Other";
        info.audioTracks = {track, bareTrack};
        StreamSubtitleTrackInfo subtitle;
        subtitle.name = "Deutsch";
        subtitle.language = "de";
        subtitle.urlString = "https://stream.example.org/s.vtt";
        StreamSubtitleTrackInfo bareSubtitle;
        bareSubtitle.name = "Unknown";
        bareSubtitle.urlString = "https://stream.example.org/u.vtt";
        info.subtitleTracks = {subtitle, bareSubtitle};
        manifests.push_back(info.toJson());
    }

    Json out = Json::object();
    out["mediaMetadata"] = Json::array({metadata.toJson(), bareMetadata.toJson()});
    out["playlistMetadata"] = playlist.toJson();
    out["playlistBatchOptions"] = batchOptions;
    out["playlistBatchItem"] = item.toJson();
    out["streamManifests"] = manifests;
    return out;
}

template <typename Record>
Json roundTrip(const Json& value) {
    return Record::fromJson(value).toJson();
}

template <typename Record>
Json roundTripList(const Json& list) {
    Json out = Json::array();
    for (const Json& value : list) out.push_back(roundTrip<Record>(value));
    return out;
}

TEST(GoldenRecords, MediaRecordsAreByteIdentical) {
    const std::string encoded = pretty(mediaRecords());
    test::expectMatchesGolden("media-records.json", encoded);

    const Json golden = json::parse(test::goldenText("media-records.json"));
    Json again = Json::object();
    again["mediaMetadata"] = roundTripList<MediaMetadataInfo>(golden.at("mediaMetadata"));
    again["playlistMetadata"] = roundTrip<PlaylistMetadataInfo>(golden.at("playlistMetadata"));
    again["playlistBatchOptions"] = roundTripList<PlaylistBatchOptions>(golden.at("playlistBatchOptions"));
    again["playlistBatchItem"] = roundTrip<PlaylistBatchEnqueueItem>(golden.at("playlistBatchItem"));
    again["streamManifests"] = roundTripList<StreamManifestInfo>(golden.at("streamManifests"));
    EXPECT_EQ(pretty(again), encoded);
}

}  // namespace
}  // namespace fetchwell
