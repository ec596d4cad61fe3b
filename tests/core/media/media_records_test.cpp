/*
 * Checks the small parsers and option types behind a media request, mostly with tables whose rows
 * pair an input with its expected result. Clip times go from typed text to seconds, then to a
 * canonical text, and from there into the section argument handed to yt-dlp or into an error in
 * the chosen language. Further tests cover enum names and labels, live recording options to and
 * from JSON, and recognising live channels from a link's host and path. Only the Arc browser check
 * depends on process state, the HOME variable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/LiveStreamDetector.h"
#include "core/media/MediaClipRangeParser.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/LiveStreamOptions.h"
#include "core/model/SponsorBlockMode.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using Json = nlohmann::json;
using zanth::ZanthLanguage;
using zanth::json::JsonReadError;
using Kind = ClipRangeValidation::Kind;

// --- Clip ranges -------------------------------------------------------------------------------

TEST(MediaClipRangeParser, ParsesTheThreeFormsAndRejectsEverythingElse) {
    struct Case {
        const char* text;
        // No value means the text is refused, which is different from "0", a valid time of zero
        // seconds.
        std::optional<double> seconds;
    };
    // The leading part has no limit of 59, so "90:00" is 5400 seconds, but each part after it must
    // stay below 60. A fraction is allowed in the last part alone. "1:02:03" is 3600 + 120 + 3 =
    // 3723. Signs, exponents, units, empty parts and digits outside ASCII are refused, while
    // blanks around the text are ignored.
    const std::vector<Case> cases = {
        {"90", 90},
        {"1:30", 90},
        {"90:00", 5400},
        {"1:02:03", 3723},
        {"12.5", 12.5},
        {" \t1:30\n ", 90},
        {"0", 0},
        {"1:59.5", 119.5},
        {"0:00:00.25", 0.25},
        {"1:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"1.5:00", std::nullopt},
        {"1:0.5:00", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1:", std::nullopt},
        {":30", std::nullopt},
        {"1::30", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"90h", std::nullopt},
        {"1e3", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits
        {"\uFF11\uFF12", std::nullopt},  // full-width digits
        {"1 30", std::nullopt},
        // Too large for whole seconds in 64 bits: refused instead of overflowing.
        {"99999999999999999999999", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"3000000000000000:00:00", std::nullopt},
        {"999999999999999999999999:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Exact comparison of doubles works here because the fractions used, .5 and .25, have
        // exact binary forms.
        EXPECT_EQ(MediaClipRangeParser::parseTimestampSeconds(c.text), c.seconds);
    }
}

TEST(MediaClipRangeParser, CanonicalTimestamps) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Hours appear from 3600 seconds on, and the fraction is reduced to one digit that is left out
    // when it is zero. 59.95 rounds to ten tenths and so loses them, staying below the minute.
    // Negative and not-a-number inputs give zero. The largest 64-bit count, 9223372036854775807
    // seconds, is 2562047788015215 hours with 1807 seconds left over, which is 30:07.
    const std::vector<Case> cases = {
        {0, "00:00"},
        {65.5, "01:05.5"},
        {65.04, "01:05"},
        {65.96, "01:05"},  // rounds to a whole tenth of 10: dropped, not carried
        {59.95, "00:59"},
        {3599.9, "59:59.9"},
        {3600, "01:00:00"},
        {3725.2, "01:02:05.2"},
        {360000, "100:00:00"},
        {-3, "00:00"},
        {std::nan(""), "00:00"},
        // Beyond 64-bit whole seconds: the largest count, never undefined behaviour.
        {std::numeric_limits<double>::infinity(), "2562047788015215:30:07"},
        {1e300, "2562047788015215:30:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(MediaClipRangeParser::formatCanonicalTimestamp(c.seconds), c.text);
    }
}

TEST(MediaClipRangeParser, ValidateBuildsSectionArgumentsAndBilingualErrors) {
    struct Case {
        // A side that is absent and a side that holds nothing but blanks mean the same: no limit
        // was given there.
        std::optional<std::string> start, end;
        ZanthLanguage language;
        ClipRangeValidation expected;
    };
    // Expected errors are compared by their full text, so a change of wording in the parser has to
    // be repeated here.
    const auto invalidStartEn = ClipRangeValidation::invalid("Invalid start time (use MM:SS or HH:MM:SS).");
    const auto invalidEndTr = ClipRangeValidation::invalid("Geçersiz bitiş zamanı (DD:SS veya SS:DD:SS kullanın).");
    const auto orderEn = ClipRangeValidation::invalid("End time must be after start time.");
    const auto orderTr = ClipRangeValidation::invalid("Bitiş zamanı başlangıçtan sonra olmalıdır.");
    // A missing start counts as 0 and a missing end as open, written "inf" in the argument and "∞"
    // in the display text. The start is checked first, so "abc" with "also bad" reports the start
    // alone. Equal times are refused: "2:00" and "120" are both 120 seconds. With both sides blank
    // the result is empty, not an error.
    const std::vector<Case> cases = {
        {"1:30", std::nullopt, ZanthLanguage::en, ClipRangeValidation::valid("*01:30-inf", "01:30 – ∞")},
        {std::nullopt, "2:00", ZanthLanguage::en, ClipRangeValidation::valid("*00:00-02:00", "00:00 – 02:00")},
        {"  ", "2:00", ZanthLanguage::en, ClipRangeValidation::valid("*00:00-02:00", "00:00 – 02:00")},
        {"65.5", "1:02:05.2", ZanthLanguage::en,
         ClipRangeValidation::valid("*01:05.5-01:02:05.2", "01:05.5 – 01:02:05.2")},
        // The order is checked on the numbers, not on their (equal) canonical texts.
        {"65.01", "65.04", ZanthLanguage::en, ClipRangeValidation::valid("*01:05-01:05", "01:05 – 01:05")},
        {"2:00", "1:59", ZanthLanguage::en, orderEn},
        {"2:00", "120", ZanthLanguage::tr, orderTr},
        {std::nullopt, "0", ZanthLanguage::en, orderEn},
        {"1:60", "2:00", ZanthLanguage::en, invalidStartEn},
        {"1:60", std::nullopt, ZanthLanguage::en, invalidStartEn},
        {"abc", "also bad", ZanthLanguage::tr,
         ClipRangeValidation::invalid("Geçersiz başlangıç zamanı (DD:SS veya SS:DD:SS kullanın).")},
        {"1:00", "2:", ZanthLanguage::tr, invalidEndTr},
        {std::nullopt, std::nullopt, ZanthLanguage::en, ClipRangeValidation::empty()},
        {" \n", "\t", ZanthLanguage::en, ClipRangeValidation::empty()},
        {"", "", ZanthLanguage::tr, ClipRangeValidation::empty()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.value_or("<none>") + " / " + c.end.value_or("<none>"));
        EXPECT_EQ(MediaClipRangeParser::validate(c.start, c.end, c.language), c.expected);
    }
}

TEST(MediaClipRangeParser, SectionArgumentOnlyForValidRanges) {
    EXPECT_EQ(MediaClipRangeParser::ytDlpSectionArgument("1:30", "2:00"), "*01:30-02:00");
    // An empty range gives no argument, and neither does an invalid one, so this call cannot tell
    // the two apart; validate can.
    EXPECT_EQ(MediaClipRangeParser::ytDlpSectionArgument(" ", std::nullopt), std::nullopt);
    EXPECT_EQ(MediaClipRangeParser::ytDlpSectionArgument("2:00", "1:00"), std::nullopt);
    EXPECT_EQ(MediaClipRangeParser::ytDlpSectionArgument("x", std::nullopt), std::nullopt);
}

// --- Cookie browsers and SponsorBlock modes -----------------------------------------------------

TEST(CookieBrowserSource, CasesNamesAndArgumentValues) {
    struct Row {
        CookieBrowserSource browser;
        const char* name;
        const char* display;
    };
    // Rows follow the order in which the enum lists its cases, because the loop compares them
    // position by position.
    const std::vector<Row> rows = {
        {CookieBrowserSource::chrome, "chrome", "Google Chrome"},
        {CookieBrowserSource::safari, "safari", "Safari"},
        {CookieBrowserSource::arc, "arc", "Arc"},
        {CookieBrowserSource::brave, "brave", "Brave"},
        {CookieBrowserSource::firefox, "firefox", "Firefox"},
        {CookieBrowserSource::edge, "edge", "Microsoft Edge"},
        {CookieBrowserSource::opera, "opera", "Opera"},
        {CookieBrowserSource::vivaldi, "vivaldi", "Vivaldi"},
    };
    const auto all = zanth::allEnumCases<CookieBrowserSource>();
    // Guards the indexing below, and makes a newly added browser fail here until it gets a row.
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(all[i], rows[i].browser);
        EXPECT_EQ(zanth::enumName(rows[i].browser), rows[i].name);
        EXPECT_EQ(displayName(rows[i].browser), rows[i].display);
        // Arc is the exception: its argument is a "chromium:" profile path built from HOME instead
        // of its name, so it is checked below with HOME set.
        if (rows[i].browser != CookieBrowserSource::arc) {
            EXPECT_EQ(ytDlpArgumentValue(rows[i].browser), rows[i].name);
        }
    }
    // Names are matched with their exact case, so the capital letter makes this an unknown
    // browser.
    EXPECT_EQ(zanth::parseEnum<CookieBrowserSource>("Chrome"), std::nullopt);

    // Arc's profile follows the home folder as it is at the moment of the call.
    {
        // The inner block ends this override before the second one is made, so the two never
        // overlap.
        test::ScopedEnv home("HOME", "/home/tester");
        EXPECT_EQ(ytDlpArgumentValue(CookieBrowserSource::arc),
                  "chromium:/home/tester/Library/Application Support/Arc/User Data");
    }
    test::ScopedEnv other("HOME", "/srv/other");
    // A path remembered from the first call would still start with /home/tester here.
    EXPECT_EQ(ytDlpArgumentValue(CookieBrowserSource::arc),
              "chromium:/srv/other/Library/Application Support/Arc/User Data");
}

TEST(SponsorBlockMode, CasesAndLabels) {
    const auto all = zanth::allEnumCases<SponsorBlockMode>();
    ASSERT_EQ(all.size(), 3u);
    // Names are the same whatever the language; the labels below are what changes with it.
    EXPECT_EQ(zanth::enumName(all[0]), "off");
    EXPECT_EQ(zanth::enumName(all[1]), "removeSponsors");
    EXPECT_EQ(zanth::enumName(all[2]), "markAsChapters");
    EXPECT_EQ(label(SponsorBlockMode::off, ZanthLanguage::en), "Off");
    EXPECT_EQ(label(SponsorBlockMode::off, ZanthLanguage::tr), "Kapalı");
    EXPECT_EQ(label(SponsorBlockMode::removeSponsors, ZanthLanguage::en), "Skip & Cut Sponsors");
    EXPECT_EQ(label(SponsorBlockMode::removeSponsors, ZanthLanguage::tr), "Sponsorları Kes");
    EXPECT_EQ(label(SponsorBlockMode::markAsChapters, ZanthLanguage::en), "Mark as Chapters");
    EXPECT_EQ(label(SponsorBlockMode::markAsChapters, ZanthLanguage::tr), "Bölüm Olarak İşaretle");
}

// --- Live stream options -----------------------------------------------------------------------

TEST(LiveStreamOptions, InitialiserDropsNonPositiveLimits) {
    // Zero and negative limits both mean no limit, the same as leaving the argument out.
    EXPECT_EQ(LiveStreamOptions(true, false, 0).maxDurationSeconds, std::nullopt);
    EXPECT_EQ(LiveStreamOptions(true, false, -60).maxDurationSeconds, std::nullopt);
    EXPECT_EQ(LiveStreamOptions(true, true, 1800).maxDurationSeconds, 1800);
    EXPECT_EQ(LiveStreamOptions(true, true).maxDurationSeconds, std::nullopt);
    // The first preset is 0 minutes, which the initialiser above turns into no limit.
    EXPECT_EQ(LiveStreamOptions::durationPresetMinutes.front(), 0);
}

TEST(LiveStreamOptions, JsonIsLenientForFlagsAndKeepsStoredLimits) {
    // A missing key and an explicit null both leave the default in place.
    EXPECT_EQ(LiveStreamOptions::fromJson(Json::object()), LiveStreamOptions());
    EXPECT_EQ(LiveStreamOptions::fromJson(
                  Json{{"isLiveRecording", nullptr}, {"liveFromStart", nullptr}, {"maxDurationSeconds", nullptr}}),
              LiveStreamOptions());

    // A stored limit is decoded unchanged, also when it is not positive.
    auto stored = LiveStreamOptions::fromJson(Json{{"isLiveRecording", true}, {"maxDurationSeconds", 0}});
    EXPECT_TRUE(stored.isLiveRecording);
    EXPECT_FALSE(stored.liveFromStart);
    // The initialiser would have dropped this 0, so decoding must not pass the stored limit
    // through that rule.
    EXPECT_EQ(stored.maxDurationSeconds, 0);

    const LiveStreamOptions full(true, true, 3600);
    EXPECT_EQ(full.toJson(), (Json{{"isLiveRecording", true}, {"liveFromStart", true}, {"maxDurationSeconds", 3600}}));
    EXPECT_EQ(LiveStreamOptions::fromJson(full.toJson()), full);
    // A missing limit is left out of the JSON rather than written as null.
    EXPECT_EQ(LiveStreamOptions(false, false).toJson(), (Json{{"isLiveRecording", false}, {"liveFromStart", false}}));

    // Leniency ends at null: a value of the wrong type is an error. The number 1 is not taken as
    // true, the text "60" is not converted, and a limit has to be a whole number that fits its
    // integer type, which 1.5 and 1e300 fail.
    const std::vector<Json> bad = {
        Json::array(),
        Json("live"),
        Json{{"isLiveRecording", "yes"}},
        Json{{"liveFromStart", 1}},
        Json{{"maxDurationSeconds", "60"}},
        Json{{"maxDurationSeconds", 1.5}},
        Json{{"maxDurationSeconds", 1e300}},
    };
    for (const auto& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(LiveStreamOptions::fromJson(j), JsonReadError);
    }
}

// --- Live channel links ------------------------------------------------------------------------

TEST(LiveStreamDetector, LiveChannelLinks) {
    struct Case {
        const char* url;
        bool live;
    };
    const std::vector<Case> cases = {
        {"https://www.youtube.com/@somechannel/live", true},
        {"https://youtube.com/live/abcDEF12345", true},
        {"https://m.youtube.com/channel/UC123/LIVE", true},
        {"https://youtu.be/live", true},
        {"https://www.youtube.com/watch?v=abcDEF12345", false},
        {"https://www.youtube.com/", false},
        {"https://notyoutube.com/live", false},
        {"https://www.twitch.tv/somestreamer", true},
        {"https://twitch.tv/SomeStreamer/", true},
        {"https://www.twitch.tv/videos", false},
        {"https://www.twitch.tv/Directory", false},
        {"https://www.twitch.tv/somestreamer/clip/xyz", false},
        {"https://clips.twitch.tv/somestreamer", false},
        {"https://www.twitch.tv/", false},
        {"https://kick.com/streamer", true},
        {"https://kick.com/browse", false},
        {"https://kick.com/streamer/videos/1", false},
        {"https://trovo.live/s/streamer", true},
        {"https://trovo.live/streamer", false},
        {"https://live.bilibili.com/12345", true},
        {"https://live.bilibili.com/", false},
        {"https://www.live.bilibili.com/12345", false},
        {"https://example.com/live", false},
        {"/live", false},
        {"not a url", false},
        {"", false},
        {"file:///live", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LiveStreamDetector::looksLikeLiveChannelURL(c.url), c.live);
    }
}

TEST(LiveStreamDetector, SiteTests) {
    EXPECT_TRUE(LiveStreamDetector::requiresInitialImpersonation("https://kick.com/x"));
    EXPECT_TRUE(LiveStreamDetector::isKickURL("https://WWW.KICK.COM/x"));
    EXPECT_FALSE(LiveStreamDetector::isKickURL("https://notkick.com/x"));
    EXPECT_FALSE(LiveStreamDetector::requiresInitialImpersonation("kick.com/x"));  // no host without a scheme
    // Belonging to the site is a wider test than being a live channel: links on this subdomain are
    // Twitch, yet the table above rejects them as channels.
    EXPECT_TRUE(LiveStreamDetector::isTwitchURL("https://clips.twitch.tv/abc"));
    EXPECT_TRUE(LiveStreamDetector::isTwitchURL("https://twitch.tv"));
    // The site's name must end the host; here it is merely the beginning of another domain.
    EXPECT_FALSE(LiveStreamDetector::isTwitchURL("https://twitch.tv.example.com/"));
    // A mail address has no host part, so the text after the "@" does not count.
    EXPECT_FALSE(LiveStreamDetector::isTwitchURL("mailto:someone@twitch.tv"));
}

}  // namespace
}  // namespace fetchwell
