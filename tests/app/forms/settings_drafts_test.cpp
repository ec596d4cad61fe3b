#include <gtest/gtest.h>

#include "app/forms/SettingsDrafts.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using zanth::ZanthLanguage;

TEST(SettingsDraftsTest, SplitSizeShowsOnlyAnOfferedEntry) {
    const std::vector<std::pair<std::int64_t, std::optional<int>>> cases{
        {0, 1},
        {1'048'575, 1},
        {1'048'576, 1},
        {3'145'728, std::nullopt},  // stored by hand: no entry, and the value stays
        {5'242'880, 5},
        {10'485'760, 10},
        {11'000'000, 10},
        {26'214'400, 25},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(shownMinimumSplitSizeMB(bytes), shown) << bytes;
}

TEST(SettingsDraftsTest, PlayerMatchesIgnoringCaseAndAutomaticStoresNone) {
    const std::vector<MediaPlayerCandidate> players{{"org.videolan.VLC", "VLC", {}}, {"mpv", "mpv", {}}};
    EXPECT_EQ(shownPlayerKey(std::string("ORG.VIDEOLAN.vlc"), players), "org.videolan.VLC");
    EXPECT_EQ(shownPlayerKey(std::string("gone.player"), players), "");
    EXPECT_EQ(shownPlayerKey(std::nullopt, players), "");
    EXPECT_EQ(storedPlayerID(""), std::nullopt);
    EXPECT_EQ(storedPlayerID("mpv"), std::optional<std::string>("mpv"));
}

TEST(SettingsDraftsTest, ProxyBadgeMasksThePasswordAndWarnsOnlyForAnInvalidCustomText) {
    struct Case {
        NetworkProxyMode mode;
        std::string text;
        std::string badge;  // "" for Direct
        bool warns;
    };
    const std::vector<Case> cases{
        {NetworkProxyMode::none, "http://127.0.0.1:3128", "", false},
        {NetworkProxyMode::custom, "", "", false},
        {NetworkProxyMode::custom, "   ", "", false},
        {NetworkProxyMode::custom, "proxy with spaces:80", "", true},
        {NetworkProxyMode::custom, "ftp://host:21", "", true},
        {NetworkProxyMode::custom, " socks5://127.0.0.1:1080 ", "socks5://127.0.0.1:1080", false},
        {NetworkProxyMode::zanthTor, "", "socks5h://127.0.0.1:9050", false},
    };
    for (const Case& c : cases) {
        NetworkProxyConfig proxy{c.mode, c.text};
        const ProxyBadge badge = proxyBadge(proxy, ZanthLanguage::en);
        EXPECT_EQ(badge.isDirect, c.badge.empty()) << c.text;
        EXPECT_EQ(badge.text, c.badge.empty() ? "Direct" : c.badge) << c.text;
        EXPECT_EQ(showsProxyWarning(proxy), c.warns) << c.text;
    }
    const ProxyBadge secret =
        proxyBadge({NetworkProxyMode::custom, "http://alice:s3cret@proxy.example:8080"}, ZanthLanguage::en);
    EXPECT_FALSE(secret.isDirect);
    EXPECT_EQ(secret.text.find("s3cret"), std::string::npos) << secret.text;
    EXPECT_NE(secret.text.find("alice"), std::string::npos) << secret.text;
}

TEST(SettingsDraftsTest, WithFieldGivesNothingToSaveForTheSameValue) {
    const FetchwellSettings settings;
    EXPECT_FALSE(withField(settings, &FetchwellSettings::notifyOnCompletion, settings.notifyOnCompletion));
    const auto changed = withField(settings, &FetchwellSettings::notifyOnCompletion, !settings.notifyOnCompletion);
    ASSERT_TRUE(changed);
    FetchwellSettings expected = settings;
    expected.notifyOnCompletion = !settings.notifyOnCompletion;
    EXPECT_EQ(*changed, expected);
}

// The main queue runs as many as Max Simultaneous Downloads says; other queues keep their own caps.
TEST(SettingsDraftsTest, MaxSimultaneousDownloadsIsTheMainQueuesCapToo) {
    FetchwellSettings settings;  // the main queue with cap 3, the overall limit 3
    const DownloadQueueProfile night = DownloadQueueProfile::make(zanth::ZanthUUID::random(), "Night", 2, std::nullopt,
                                                                  false, std::nullopt, QueueColorToken::purple);
    settings.queues.push_back(night);
    struct Case {
        int chosen;
        int stored;
    };
    for (const Case c : {Case{6, 6}, Case{1, 1}, Case{4, 4}, Case{9, 6}}) {
        SCOPED_TRACE(c.chosen);
        const auto changed = withMaxSimultaneousDownloads(settings, c.chosen);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->maxConcurrentDownloads, c.stored);
        EXPECT_EQ(changed->queueProfile(DownloadQueueProfile::mainQueueID()).maxConcurrentDownloads, c.stored);
        EXPECT_EQ(changed->queueProfile(night.id).maxConcurrentDownloads, 2);
    }
    EXPECT_FALSE(withMaxSimultaneousDownloads(settings, 3));  // nothing to save
    // A main queue whose cap differs is brought in line even when the limit stays.
    FetchwellSettings apart = settings;
    apart.queues.front().maxConcurrentDownloads = 2;
    const auto aligned = withMaxSimultaneousDownloads(apart, 3);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->queues.front().maxConcurrentDownloads, 3);
}

TEST(SettingsDraftsTest, SchedulerCapHoursAndStatus) {
    const std::vector<std::pair<std::optional<std::int64_t>, std::optional<int>>> caps{
        {std::nullopt, std::nullopt},  // absent: no entry, and stays absent
        {2'500'000, 2},
        {3'000'000, 3},
        {7'000'000, std::nullopt},  // not offered
        {20'000'000, 20},
        {-5, std::nullopt},
    };
    for (const auto& [stored, shown] : caps) EXPECT_EQ(shownDaytimeCapMBps(stored), shown) << stored.value_or(-1);
    EXPECT_EQ(hourLabel(7), "07:00");
    EXPECT_EQ(hourLabel(23), "23:00");
    EXPECT_EQ(shownHour(0), 0);
    EXPECT_EQ(shownHour(24), std::nullopt);
    EXPECT_EQ(shownHour(-1), std::nullopt);

    DownloadScheduleConfig schedule;  // 02:00 to 07:00
    schedule.isEnabled = true;
    const WallClockCalendar utc = WallClockCalendar::fixedOffset(std::chrono::seconds(0));
    using namespace std::chrono;
    const auto day = sys_days{year{2026} / 3 / 14};
    EXPECT_EQ(schedulerStatus(schedule, day + 6h + 59min, ZanthLanguage::en, utc).tone, SchedulerStatusTone::inside);
    EXPECT_EQ(schedulerStatus(schedule, day + 7h, ZanthLanguage::en, utc).tone, SchedulerStatusTone::outside);
    schedule.isEnabled = false;
    EXPECT_EQ(schedulerStatus(schedule, day + 3h, ZanthLanguage::en, utc).tone, SchedulerStatusTone::muted);
}

TEST(SettingsDraftsTest, AddProfileNormalisesTheDomainReplacesTheSameDomainOnTopAndResetsTheForm) {
    FetchwellSettings settings;
    SiteProfileDraftState draft{"https://WWW.Example.COM/some/page", 2, 25, ""};
    auto added = draft.addProfile(settings);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->siteProfiles.size(), 1u);
    EXPECT_EQ(added->siteProfiles[0].domainPattern, "example.com");
    EXPECT_EQ(added->siteProfiles[0].maxSegments, 2);
    EXPECT_EQ(added->siteProfiles[0].speedLimitBytesPerSec, 25'000'000);
    EXPECT_EQ(added->siteProfiles[0].proxyURLString, std::nullopt);
    EXPECT_EQ(siteProfileSpeedText(added->siteProfiles[0]), "≤ 25.0 MB/s");
    EXPECT_EQ(draft, SiteProfileDraftState{}) << "the form starts over after Add";

    // The same domain again replaces the old one, on top, enabled.
    SiteProfileDraftState other{"other.org", 4, 0, ""};
    added = other.addProfile(*added);
    added->siteProfiles[1].isEnabled = false;
    SiteProfileDraftState again{"example.com", 8, 0, " socks5://bob:hunter2@127.0.0.1:1080 "};
    added = again.addProfile(*added);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->siteProfiles.size(), 2u);
    EXPECT_EQ(added->siteProfiles[0].domainPattern, "example.com");
    EXPECT_EQ(added->siteProfiles[0].maxSegments, 8);
    EXPECT_TRUE(added->siteProfiles[0].isEnabled);
    EXPECT_EQ(added->siteProfiles[0].speedLimitBytesPerSec, std::nullopt);
    EXPECT_EQ(added->siteProfiles[0].proxyURLString, "socks5://bob:hunter2@127.0.0.1:1080");
    EXPECT_EQ(siteProfileSpeedText(added->siteProfiles[0]), "");
    const std::string shownProxy = siteProfileProxyText(added->siteProfiles[0]);
    EXPECT_EQ(shownProxy.find("hunter2"), std::string::npos) << shownProxy;
    EXPECT_EQ(added->siteProfiles[1].domainPattern, "other.org");
}

TEST(SettingsDraftsTest, AddProfileRefusesNoDomainAndAProxyThatDoesNotValidate) {
    // Refused: nothing to save and the form stays as typed, so the user can mend it.
    const std::vector<SiteProfileDraftState> refused{
        {"*.*.www.", 4, 0, ""},
        {"", 4, 0, ""},
        {" \t ", 4, 0, ""},
        {"example.net", 4, 0, "proxy with spaces:80"},
        {"example.net", 4, 0, "http://127.0.0.1:99999"},
    };
    for (const SiteProfileDraftState& form : refused) {
        SCOPED_TRACE(form.domainInput + " " + form.proxyURLInput);
        SiteProfileDraftState draft = form;
        EXPECT_FALSE(draft.canAdd());
        EXPECT_FALSE(draft.addProfile(FetchwellSettings{}));
        EXPECT_EQ(draft, form);
    }
    EXPECT_TRUE((SiteProfileDraftState{"example.net", 4, 0, "proxy with spaces:80"}.proxyIsInvalid()));
    EXPECT_FALSE((SiteProfileDraftState{"example.net", 4, 0, "  "}.proxyIsInvalid()));
    EXPECT_FALSE((SiteProfileDraftState{"example.net", 4, 0, "http://[::1]:3128"}.proxyIsInvalid()));

    // Odd domains that still hold text are stored as normalised, whatever their length or script.
    const std::vector<std::pair<std::string, std::string>> odd{
        {"http://", "http://"},  // no host to take: kept as typed, it matches no download
        {std::string(2000, 'A') + ".example", std::string(2000, 'a') + ".example"},
        {"Bücher.Example", "bücher.example"},
    };
    for (const auto& [typed, stored] : odd) {
        SCOPED_TRACE(typed.substr(0, 40));
        SiteProfileDraftState draft{typed, 4, 0, ""};
        const auto added = draft.addProfile(FetchwellSettings{});
        ASSERT_TRUE(added);
        EXPECT_EQ(added->siteProfiles.front().domainPattern, stored);
    }
}

TEST(SettingsDraftsTest, ToggleProfileSwitchesTheFirstMatchAndDeleteRemovesEveryMatch) {
    FetchwellSettings settings;
    for (const char* domain : {"a.example", "b.example"}) {
        SiteProfileDraftState draft{domain, 4, 0, ""};
        settings = *draft.addProfile(settings);
    }
    settings.siteProfiles.push_back(settings.siteProfiles[0]);  // a hand-edited file may repeat an id
    const zanth::ZanthUUID id = settings.siteProfiles[0].id;

    const auto toggled = SiteProfileDraftState::toggleProfile(settings, id, false);
    ASSERT_TRUE(toggled);
    EXPECT_FALSE(toggled->siteProfiles[0].isEnabled);
    EXPECT_TRUE(toggled->siteProfiles[2].isEnabled);
    EXPECT_FALSE(SiteProfileDraftState::toggleProfile(settings, zanth::ZanthUUID::random(), false));

    const FetchwellSettings deleted = SiteProfileDraftState::deleteProfile(settings, id);
    ASSERT_EQ(deleted.siteProfiles.size(), 1u);
    EXPECT_EQ(deleted.siteProfiles[0].domainPattern, "a.example");
    EXPECT_EQ(SiteProfileDraftState::deleteProfile(settings, zanth::ZanthUUID::random()), settings);
}

TEST(SettingsDraftsTest, QueueDraftCreatesForANameTheViewModelKeepsAndKeepsTheOtherChoices) {
    const std::vector<std::pair<std::string, bool>> names{
        {"Night", true},
        {"  Night 4K  ", true},
        {"Night\n\u202E4K", true},  // shown by the row as the view model stores it
        {std::string(500, 'q'), true},
        {"", false},
        {" \n\t", false},
        {"\u00A0\u3000\u2028", false},  // blank in every script: the view model would drop it
    };
    for (const auto& [name, creates] : names) {
        SCOPED_TRACE(name.substr(0, 40));
        QueueDraftState draft{name, 6, 10, QueueColorToken::amber};
        EXPECT_EQ(draft.canCreate(), creates);
        const auto created = draft.create();
        ASSERT_EQ(created.has_value(), creates);
        if (creates) {
            EXPECT_EQ(*created, (QueueDraftState::NewQueue{name, 6, 10, QueueColorToken::amber}));
            EXPECT_EQ(draft.name, "");
        } else {
            EXPECT_EQ(draft.name, name);
        }
        EXPECT_EQ(draft.maxConcurrent, 6);
        EXPECT_EQ(draft.speedLimitMBps, 10);
        EXPECT_EQ(draft.color, QueueColorToken::amber);
    }
}

TEST(SettingsDraftsTest, OrphanSummaryAddsTheSizesWithoutOverflowing) {
    EXPECT_EQ(orphanSummaryText({}, ZanthLanguage::en), "");
    const std::vector<OrphanPartItem> three{{"/d/a.part", 500'000, std::nullopt},
                                            {"/d/b.part", 700'000, std::nullopt},
                                            {"/d/c.part", 300'000, std::nullopt}};
    EXPECT_EQ(orphanSummaryText(three, ZanthLanguage::en), "3 orphaned temp file(s) occupying 1.5 MB");
    const std::vector<OrphanPartItem> huge{{"/d/a.part", std::numeric_limits<std::int64_t>::max(), std::nullopt},
                                           {"/d/b.part", 1, std::nullopt}};
    EXPECT_NE(orphanSummaryText(huge, ZanthLanguage::en).find("2 orphaned"), std::string::npos);
}

// Clean All deletes a lost download's saved bytes too: the summary beside it says how much of it
// is such, and says nothing more when none is.
TEST(SettingsDraftsTest, OrphanSummaryTellsALostDownloadsSavedBytesApart) {
    std::vector<OrphanPartItem> items{{"/d/.A.fetchwell.part", 1'400'000, std::nullopt},
                                      {"/d/.A.fetchwell.part.meta.json", 100'000, std::nullopt},
                                      {"/d/.B.fetchwell.part", 500'000, std::nullopt}};
    items[0].unlistedDownload = true;
    items[1].unlistedDownload = true;
    EXPECT_EQ(orphanSummaryText(items, ZanthLanguage::en),
              "3 orphaned temp file(s) occupying 2.0 MB; 2 of them (1.5 MB) hold saved bytes of downloads missing "
              "from the list");
    EXPECT_EQ(orphanSummaryText(items, ZanthLanguage::tr),
              "3 yetim geçici dosya (2.0 MB) temizlenebilir; 2 tanesi (1.5 MB) listede olmayan indirmelerin kayıtlı "
              "baytlarını tutuyor");
    items[0].unlistedDownload = items[1].unlistedDownload = false;
    EXPECT_EQ(orphanSummaryText(items, ZanthLanguage::en), "3 orphaned temp file(s) occupying 2.0 MB");
}

}  // namespace
}  // namespace fetchwell
