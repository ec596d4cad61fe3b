/*
 * Pins how the settings record is decoded from JSON, encoded again and brought into range.
 * `fromJson` fills missing keys with defaults, pulls out-of-range numbers back in and throws on a
 * value of the wrong kind, while `make` applies the same limits to a record filled in field by
 * field. Both put a main queue at the front of the list when none is there, and its concurrency
 * comes from the clamped setting. The later tests cover queue lookup by id, the download folder
 * read from the user-dirs file, and the names and labels of the completion actions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/FetchwellSettings.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using zanth::ZanthLanguage;
using zanth::ZanthUUID;

// The random id keeps this queue distinct from the main queue, so a list holding nothing else
// still makes `fromJson` and `make` supply one.
DownloadQueueProfile queue(const std::string& name) {
    return DownloadQueueProfile::make(ZanthUUID::random(), name, 2, std::nullopt, false, std::nullopt,
                                      QueueColorToken::amber);
}

TEST(SettingsDecoding, EmptyObjectGivesEveryDefaultAndEncodesWithoutAbsentOptionals) {
    auto s = FetchwellSettings::fromJson(json::object());
    EXPECT_EQ(s.defaultDownloadDirectory, (zanth::xdg::homeDirectory() / "Downloads").string());
    EXPECT_EQ(s.defaultSegmentCount, 16);
    EXPECT_EQ(s.minimumSplitSizeBytes, 5'242'880);
    EXPECT_EQ(s.maxConcurrentDownloads, 3);
    EXPECT_FALSE(s.globalSpeedLimitBytesPerSec);
    EXPECT_TRUE(s.enableSmartFolders);
    EXPECT_TRUE(s.autoComputeSHA256);
    EXPECT_FALSE(s.watchClipboardForURLs);
    EXPECT_EQ(s.smartRules.size(), 6u);
    EXPECT_EQ(s.schedule, DownloadScheduleConfig::make(false, 2, 0, 7, 0, true, 3'000'000));
    EXPECT_FALSE(s.preferredVideoPlayerBundleID);
    EXPECT_EQ(s.defaultCookieBrowser, CookieBrowserSource::chrome);
    EXPECT_EQ(s.defaultSponsorBlockMode, SponsorBlockMode::off);
    EXPECT_TRUE(s.preventSleepWhileDownloading);
    EXPECT_TRUE(s.notifyOnCompletion);
    EXPECT_EQ(s.proxy, NetworkProxyConfig{});
    EXPECT_TRUE(s.siteProfiles.empty());
    EXPECT_EQ(s.queueCompletionAction, QueueCompletionAction::none);
    EXPECT_TRUE(s.enableDiskSpaceGuard && s.enableDockProgressBadge && s.enableZanthNotchLiveTile);
    // An assertion that stops the test, since the next line indexes the list and would read past
    // the end of an empty one.
    ASSERT_EQ(s.queues.size(), 1u);
    EXPECT_EQ(s.queues[0], DownloadQueueProfile::defaultMainQueue(3));
    EXPECT_TRUE(s.subscriptions.empty());
    EXPECT_EQ(s.fileConflictPolicy, FileConflictPolicy::renameWithNumber);
    EXPECT_EQ(s.fileNamingTemplate, "");
    EXPECT_TRUE(s.enableInstallerSecurityCheck);

    // Apart from the rules' fresh ids, the decoded record is the default record.
    FetchwellSettings defaults;
    defaults.smartRules = s.smartRules;
    EXPECT_EQ(s, defaults);

    json encoded = s.toJson();
    // The record has 26 fields, and the two unset optionals are left out rather than written as
    // null, which gives 24. A new field that is written by default raises this number.
    EXPECT_EQ(encoded.size(), 24u);
    EXPECT_FALSE(encoded.contains("globalSpeedLimitBytesPerSec"));
    EXPECT_FALSE(encoded.contains("preferredVideoPlayerBundleID"));
    EXPECT_EQ(encoded["queueCompletionAction"], "none");
    EXPECT_EQ(encoded["defaultCookieBrowser"], "chrome");
}

// Each field is set to something other than its default. A field forgotten by `toJson` or
// `fromJson` would come back as the default and break the final comparison, so a new field needs a
// line here too.
TEST(SettingsDecoding, FullRecordSurvivesATextRoundTrip) {
    FetchwellSettings s;
    s.defaultDownloadDirectory = "/srv/downloads/ünïcode";
    s.defaultSegmentCount = 8;
    s.minimumSplitSizeBytes = 0;
    s.maxConcurrentDownloads = 5;
    // Larger than 32 bits can hold, so a narrowing step anywhere on the way would change it.
    s.globalSpeedLimitBytesPerSec = 9'000'000'000'000LL;
    s.enableSmartFolders = false;
    s.autoComputeSHA256 = false;
    s.watchClipboardForURLs = true;
    // Keeps the first two of the six built-in rules; decoding must return those two and not
    // restore the full set.
    s.smartRules.resize(2);
    s.schedule = DownloadScheduleConfig::make(true, 22, 30, 6, 0, false, std::nullopt);
    s.preferredVideoPlayerBundleID = "org.videolan.VLC.desktop";
    s.defaultCookieBrowser = CookieBrowserSource::firefox;
    s.defaultSponsorBlockMode = SponsorBlockMode::markAsChapters;
    s.preventSleepWhileDownloading = false;
    s.notifyOnCompletion = false;
    s.proxy = NetworkProxyConfig{NetworkProxyMode::custom, "socks5://u:p@127.0.0.1:1080"};
    s.siteProfiles = {SiteConnectionProfile::make(ZanthUUID::random(), "example.com", 8, 1000, "http://p:3128")};
    s.queueCompletionAction = QueueCompletionAction::openInZanthPlay;
    s.enableDiskSpaceGuard = false;
    s.enableDockProgressBadge = false;
    s.enableZanthNotchLiveTile = false;
    // The main queue stays at index 0 with its concurrency of 3 although the setting is now 5. The
    // round trip therefore also shows that a stored main queue is not brought into step with the
    // setting.
    s.queues.push_back(queue("Night"));
    // Refers to the queue "Night" by its id, so it has to be built after that queue is in the
    // list.
    s.subscriptions = {FeedSubscription::make(
        ZanthUUID::random(), "Pod", "https://x.test/feed.xml", SubscriptionSourceKind::rssPodcastFeed, 30, true, true,
        MediaQualityPreset::audioMP3, s.queues[1].id, std::nullopt, {"a", "b"}, "boom", 4)};
    s.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    s.fileNamingTemplate = "{title}";
    s.enableInstallerSecurityCheck = false;

    // With escaped slashes the paths and URLs are written with `\/`, which the parser must turn
    // back into plain slashes.
    auto text = zanth::json::dump(s.toJson(), {.pretty = true, .escapeSlashes = true});
    auto back = FetchwellSettings::fromJson(zanth::json::parse(text));
    EXPECT_EQ(back, s);
}

// One row sets a single key; the other columns then hold the defaults 16, 5'242'880 and 3.
// `concurrent` is compared twice, with the setting and with the inserted main queue.
struct ClampCase {
    const char* input;
    int segments;
    std::int64_t split;
    int concurrent;
    std::optional<std::int64_t> globalCap = std::nullopt;  // kept as decoded
};

TEST(SettingsDecoding, NumbersAreClampedAndTheInsertedMainQueueFollowsTheConcurrency) {
    // Segments are held to 1..32, the split size to 0 or more and the concurrency to 1..6. Null
    // counts as a missing key, and 8.0 is accepted because it is a whole number. The lowest 64-bit
    // value must give 1, so clamping has to come before any narrowing to int.
    const ClampCase cases[] = {
        {R"({"defaultSegmentCount": 0})", 1, 5'242'880, 3},
        {R"({"defaultSegmentCount": 64})", 32, 5'242'880, 3},
        {R"({"defaultSegmentCount": null})", 16, 5'242'880, 3},
        {R"({"defaultSegmentCount": 5000000000})", 32, 5'242'880, 3},  // beyond int: clamps, no wrap
        {R"({"defaultSegmentCount": 8.0})", 8, 5'242'880, 3},
        {R"({"minimumSplitSizeBytes": -1})", 16, 0, 3},
        {R"({"minimumSplitSizeBytes": 0})", 16, 0, 3},
        {R"({"maxConcurrentDownloads": 9})", 16, 5'242'880, 6},
        {R"({"maxConcurrentDownloads": -2})", 16, 5'242'880, 1},
        {R"({"maxConcurrentDownloads": -9223372036854775808})", 16, 5'242'880, 1},
        {R"({"globalSpeedLimitBytesPerSec": 0})", 16, 5'242'880, 3, 0},
        {R"({"globalSpeedLimitBytesPerSec": -5})", 16, 5'242'880, 3, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto s = FetchwellSettings::fromJson(json::parse(c.input));
        EXPECT_EQ(s.defaultSegmentCount, c.segments);
        EXPECT_EQ(s.minimumSplitSizeBytes, c.split);
        EXPECT_EQ(s.maxConcurrentDownloads, c.concurrent);
        EXPECT_EQ(s.globalSpeedLimitBytesPerSec, c.globalCap);
        ASSERT_EQ(s.queues.size(), 1u);
        // The input names no queues, so this one was inserted. For an input of 9 it holds 6, the
        // clamped value.
        EXPECT_EQ(s.queues[0].maxConcurrentDownloads, c.concurrent);
    }
}

TEST(SettingsDecoding, BadValuesFailTheWholeRecord) {
    // One bad value, even deep inside a list, rejects the record as a whole. Whole numbers that
    // fit 64 bits are clamped elsewhere, but 1.5 and 1e19, which is above the 64-bit maximum of
    // about 9.22e18, are errors. Enum names are case-sensitive. The schedule row has five
    // well-typed keys and still fails, so nested records do not fill in whatever is missing.
    const char* cases[] = {
        "[]",
        "null",
        R"({"defaultSegmentCount": "16"})",
        R"({"defaultSegmentCount": 1.5})",
        R"({"defaultSegmentCount": 1e300})",
        R"({"minimumSplitSizeBytes": 1e300})",
        R"({"globalSpeedLimitBytesPerSec": 1e19})",
        R"({"enableSmartFolders": 1})",
        R"({"defaultDownloadDirectory": 7})",
        R"({"preferredVideoPlayerBundleID": false})",
        R"({"queueCompletionAction": "sleep"})",
        R"({"queueCompletionAction": "None"})",
        R"({"defaultCookieBrowser": "Chrome"})",
        R"({"defaultSponsorBlockMode": "skip"})",
        R"({"fileConflictPolicy": "replace"})",
        R"({"proxy": {"mode": "tor"}})",
        R"({"proxy": "none"})",
        R"({"smartRules": {}})",
        R"({"smartRules": [1]})",
        R"({"schedule": {"isEnabled": true, "startHour": 1, "startMinute": 0, "endHour": 2, "endMinute": 0}})",
        R"({"queues": [{"colorToken": "teal"}]})",
        R"({"queues": [{"maxConcurrentDownloads": 1e300}]})",
        R"({"subscriptions": [{"name": "no url"}]})",
        R"({"siteProfiles": [{"maxSegments": 4}]})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        // The inputs are well-formed JSON, so the exception comes from `fromJson` and not from the
        // parser.
        EXPECT_THROW(FetchwellSettings::fromJson(json::parse(c)), zanth::json::JsonReadError);
    }
}

TEST(SettingsDecoding, ListsAndTheMainQueueRule) {
    // An empty rule list stays empty; only a missing key restores the built-in rules.
    EXPECT_TRUE(FetchwellSettings::fromJson(json::parse(R"({"smartRules": []})")).smartRules.empty());
    EXPECT_EQ(FetchwellSettings::fromJson(json::parse(R"({"smartRules": null})")).smartRules.size(), 6u);

    // With no main queue in the input, one is inserted ahead of the given queue and takes the
    // concurrency of 5 from the same record.
    auto other = queue("Other");
    auto s =
        FetchwellSettings::fromJson(json{{"queues", json::array({other.toJson()})}, {"maxConcurrentDownloads", 5}});
    ASSERT_EQ(s.queues.size(), 2u);
    EXPECT_EQ(s.queues[0], DownloadQueueProfile::defaultMainQueue(5));
    EXPECT_EQ(s.queues[1], other);

    // A main queue that is present keeps its place, here second, its new name and its own
    // concurrency of 2. It is recognised despite the changed name, so the name is not what
    // identifies it.
    auto main = DownloadQueueProfile::defaultMainQueue(2);
    main.name = "Renamed";
    s = FetchwellSettings::fromJson(json{{"queues", json::array({other.toJson(), main.toJson()})}});
    ASSERT_EQ(s.queues.size(), 2u);
    EXPECT_EQ(s.queues[0], other);
    EXPECT_EQ(s.queues[1], main);

    // Unknown keys are ignored.
    EXPECT_NO_THROW(FetchwellSettings::fromJson(json::parse(R"({"futureSetting": {"x": 1}})")));
}

TEST(SettingsInitialiser, ClampsOnlyWhenBuiltAndSuppliesTheMainQueue) {
    FetchwellSettings fields;
    fields.defaultSegmentCount = 0;
    fields.minimumSplitSizeBytes = -5;
    fields.maxConcurrentDownloads = 100;
    // Replacing the list drops the default main queue. `make` has to put one back in front, with 6
    // and not the unclamped 100.
    fields.queues = {queue("A")};
    auto s = FetchwellSettings::make(fields);
    EXPECT_EQ(s.defaultSegmentCount, 1);
    EXPECT_EQ(s.minimumSplitSizeBytes, 0);
    EXPECT_EQ(s.maxConcurrentDownloads, 6);
    ASSERT_EQ(s.queues.size(), 2u);
    EXPECT_TRUE(s.queues[0].isMainQueue());
    EXPECT_EQ(s.queues[0].maxConcurrentDownloads, 6);

    fields.defaultSegmentCount = 100;
    EXPECT_EQ(FetchwellSettings::make(fields).defaultSegmentCount, 32);

    s.defaultSegmentCount = 0;  // assignment stores what it is given
    EXPECT_EQ(s.defaultSegmentCount, 0);
}

TEST(SettingsQueueLookup, FallsBackToTheStoredMainQueueThenToANewOne) {
    FetchwellSettings s;
    // The changed name tells the stored main queue apart from one newly built by the fallback.
    s.queues[0].name = "Stored main";
    s.queues.push_back(queue("Second"));
    EXPECT_EQ(s.queueProfile(s.queues[1].id).name, "Second");
    EXPECT_EQ(s.queueProfile(ZanthUUID::random()).name, "Stored main");

    // Now "Second" is the sole queue left, yet an unknown id must not resolve to it. The result is
    // a new main queue with the current concurrency of 4.
    s.queues.erase(s.queues.begin());
    s.maxConcurrentDownloads = 4;
    auto fallback = s.queueProfile(ZanthUUID::random());
    EXPECT_EQ(fallback, DownloadQueueProfile::defaultMainQueue(4));
}

TEST(SettingsDownloadFolder, ReadsTheUserDirsFileLikeXdgUserDir) {
    const std::string home = zanth::xdg::homeDirectory().string();
    struct Case {
        const char* file;  // nullptr: no file at all
        std::string expected;
    };
    // Leading blanks are allowed, `\"` stands for a quote and the last assignment wins. `$HOME`
    // must be followed by a slash, so `$HOMEdir` falls back to Downloads, as do a relative path
    // and a value without its closing quote.
    const Case cases[] = {
        {nullptr, home + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Transfers\"\n", home + "/Transfers"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home + "/My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home + "/Downloads"},        // home itself: disabled
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", home + "/Downloads"},  // unsupported form
        {"XDG_DOWNLOAD_DIR=\"$HOMEdir\"\n", home + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", home + "/Downloads"},
        {"#XDG_DOWNLOAD_DIR=\"/commented\"\n", home + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        auto dir = test::makeTempDir("userdirs");
        // Must stay in scope until the path has been computed. The expected folder changes from
        // row to row, so the function has to read the file anew on each call instead of keeping
        // its first answer.
        test::ScopedEnv env("XDG_CONFIG_HOME", dir.string());
        if (c.file) test::writeFile(dir / "user-dirs.dirs", c.file);
        EXPECT_EQ(FetchwellSettings::defaultDownloadDirectoryPath(), c.expected);
    }
}

TEST(QueueCompletionActionText, CaseNamesAndLabels) {
    auto all = zanth::allEnumCases<QueueCompletionAction>();
    ASSERT_EQ(all.size(), 5u);
    // Indexing pins the declaration order of the cases as well as the name.
    EXPECT_EQ(zanth::enumName(all[2]), "openInZanthPlay");
    EXPECT_FALSE(zanth::parseEnum<QueueCompletionAction>("OpenInZanthPlay"));
    EXPECT_EQ(label(QueueCompletionAction::none, ZanthLanguage::en), "Do Nothing");
    EXPECT_EQ(label(QueueCompletionAction::none, ZanthLanguage::tr), "İşlem Yapma");
    // Settings files store the case name, not this label. The wording can change freely, but
    // renaming the case would make files that hold the old name fail to decode.
    EXPECT_EQ(label(QueueCompletionAction::sleepMac, ZanthLanguage::en), "Sleep Computer When Queue Finishes");
    EXPECT_EQ(label(QueueCompletionAction::sleepMac, ZanthLanguage::tr), "Kuyruk Bitince Bilgisayarı Uyut");
    EXPECT_EQ(label(QueueCompletionAction::autoExtractArchives, ZanthLanguage::tr),
              "Arşivleri Otomatik Aç (.zip/.tar)");
}

}  // namespace
}  // namespace fetchwell
