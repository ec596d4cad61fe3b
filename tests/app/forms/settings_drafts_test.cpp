#include <gtest/gtest.h>

#include "app/forms/SettingsSectionModel.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using zanth::ZanthLanguage;

TEST(SettingsSectionModelTest, SplitSizeShowsOnlyAnOfferedEntry) {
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

TEST(SettingsSectionModelTest, PlayerMatchesIgnoringCaseAndAutomaticStoresNone) {
    const std::vector<MediaPlayerCandidate> players{{"org.videolan.VLC", "VLC", {}}, {"mpv", "mpv", {}}};
    EXPECT_EQ(shownPlayerKey(std::string("ORG.VIDEOLAN.vlc"), players), "org.videolan.VLC");
    EXPECT_EQ(shownPlayerKey(std::string("gone.player"), players), "");
    EXPECT_EQ(shownPlayerKey(std::nullopt, players), "");
    EXPECT_EQ(storedPlayerID(""), std::nullopt);
    EXPECT_EQ(storedPlayerID("mpv"), std::optional<std::string>("mpv"));
}

TEST(SettingsSectionModelTest, ProxyBadgeMasksThePasswordAndWarnsOnlyForAnInvalidCustomText) {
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

TEST(SettingsSectionModelTest, WithFieldGivesNothingToSaveForTheSameValue) {
    const FetchwellSettings settings;
    EXPECT_FALSE(withField(settings, &FetchwellSettings::notifyOnCompletion, settings.notifyOnCompletion));
    const auto changed = withField(settings, &FetchwellSettings::notifyOnCompletion, !settings.notifyOnCompletion);
    ASSERT_TRUE(changed);
    FetchwellSettings expected = settings;
    expected.notifyOnCompletion = !settings.notifyOnCompletion;
    EXPECT_EQ(*changed, expected);
}

TEST(SettingsSectionModelTest, SchedulerCapHoursAndStatus) {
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

TEST(SettingsSectionModelTest, SiteProfileActions) {
    FetchwellSettings settings;
    SiteProfileDraft draft;
    draft.domainInput = "https://WWW.Example.COM/some/page";
    draft.maxSegments = 2;
    draft.speedLimitMBps = 25;
    auto added = addSiteProfile(settings, draft);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->siteProfiles.size(), 1u);
    EXPECT_EQ(added->siteProfiles[0].domainPattern, "example.com");
    EXPECT_EQ(added->siteProfiles[0].maxSegments, 2);
    EXPECT_EQ(added->siteProfiles[0].speedLimitBytesPerSec, 25'000'000);
    EXPECT_EQ(added->siteProfiles[0].proxyURLString, std::nullopt);
    EXPECT_EQ(siteProfileSpeedText(added->siteProfiles[0]), "≤ 25.0 MB/s");

    // The same domain again replaces the old one, on top, enabled.
    SiteProfileDraft other{"other.org", 4, 0, ""};
    added = addSiteProfile(*added, other);
    added->siteProfiles[1].isEnabled = false;
    SiteProfileDraft again{"example.com", 8, 0, " socks5://bob:hunter2@127.0.0.1:1080 "};
    added = addSiteProfile(*added, again);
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

    // Nothing to add: no domain, or a proxy that does not validate (never added without it).
    for (const SiteProfileDraft& refused :
         {SiteProfileDraft{"*.*.www.", 4, 0, ""}, SiteProfileDraft{"example.net", 4, 0, "proxy with spaces:80"},
          SiteProfileDraft{"example.net", 4, 0, "http://127.0.0.1:99999"}}) {
        SCOPED_TRACE(refused.domainInput + " " + refused.proxyURLInput);
        EXPECT_FALSE(canAddSiteProfile(refused));
        EXPECT_FALSE(addSiteProfile(settings, refused));
    }
    EXPECT_TRUE(siteProfileProxyIsInvalid({"example.net", 4, 0, "proxy with spaces:80"}));
    EXPECT_FALSE(siteProfileProxyIsInvalid({"example.net", 4, 0, "  "}));

    const zanth::ZanthUUID id = added->siteProfiles[1].id;
    const auto toggled = toggleSiteProfile(*added, id, true);
    ASSERT_TRUE(toggled);
    EXPECT_TRUE(toggled->siteProfiles[1].isEnabled);
    EXPECT_FALSE(toggleSiteProfile(*added, zanth::ZanthUUID::random(), true));
    EXPECT_TRUE(canCreateQueue("Night"));
    EXPECT_FALSE(canCreateQueue(" \n\t"));
    EXPECT_EQ(orphanSummaryText({}, ZanthLanguage::en), "");
    EXPECT_EQ(deleteSiteProfile(*added, id).siteProfiles.size(), 1u);
    EXPECT_EQ(deleteSiteProfile(*added, zanth::ZanthUUID::random()), *added);
}

}  // namespace
}  // namespace fetchwell
