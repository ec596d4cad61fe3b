/*
 * Checks how two SRT subtitle tracks become one bilingual track, first on text and cues in memory,
 * then on files in a temporary folder. Parsing turns text into cues with millisecond times,
 * merging adds matching secondary text under the primary cue's text and keeps the primary's times,
 * and formatting turns cues back into numbered SRT text. The file tests run the whole path: a
 * comma-separated language list picks the tracks lying beside a video, and the first language
 * leads in timing, text order and output name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/coordinator/BilingualSubtitleService.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using S = BilingualSubtitleService;

SRTCue cue(std::int64_t start, std::int64_t end, std::string text, std::int64_t index = 1) {
    return SRTCue{index, start, end, std::move(text)};
}

TEST(SubtitleParse, AcceptsTheUsualVariantsAndSkipsBrokenBlocks) {
    const std::string plain =
        "1\n00:00:01,000 --> 00:00:02,500\nHello\nthere\n\n"
        "00:00:03.250 --> 00:00:04,000 X1:10 Y1:20\n  No number line  \n\n"
        "3\n00:00:06,000 --> 00:00:05,000\nEnd before start\n\n"
        "4\nnot a timing line\nText\n\n"
        "5\n00:00:07,000 --> \nMissing end\n\n"
        "6\n00:00:08,000 --> 00:00:09,000\n   \n\n"
        "7\n00:00:10,5 --> 00:00:11,1234\nShort and long millis\n\n"
        "8\n9999999999999999:00:00,000 --> 9999999999999999:00:01,000\nOverflowing hours\n\n"
        "9\n00:01 --> 00:02\nTwo-part clock\n";
    // Indexes are counted over the accepted cues, not taken from the text, so block 7 becomes cue
    // 4. An end before its start is raised to the start, giving 6000 to 6000. The fraction is read
    // as a count of milliseconds cut to three digits: "10,5" is 10005 and "11,1234" is 11123.
    const std::vector<SRTCue> expected{
        cue(1000, 2500, "Hello\nthere", 1),
        cue(3250, 4000, "No number line", 2),
        cue(6000, 6000, "End before start", 3),
        cue(10'005, 11'123, "Short and long millis", 4),
    };
    EXPECT_EQ(S::parseSRT(plain), expected);

    // The same text with a UTF-8 byte order mark and CRLF line ends must give the same cues.
    std::string windows = "\xEF\xBB\xBF";
    for (char c : plain) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(S::parseSRT(windows), expected);
    EXPECT_TRUE(S::parseSRT("").empty());
}

TEST(SubtitleMerge, OverlapNearestAndCase) {
    struct Case {
        const char* label;
        SRTCue primary;
        std::vector<SRTCue> secondary;
        std::string text;
    };
    // The nearest cases fit a distance between midpoints with the limit included: 10000 to 11000
    // has its middle at 10500, "near" at 12000 is exactly 1500 away and matches, "far" at 12100 is
    // 1600 away and does not. In the last case both neighbours are 1000 away, and the earlier one
    // wins.
    const Case cases[] = {
        {"only the overlapping cue",
         cue(10'000, 12'000, "P"),
         {cue(11'500, 13'000, "first"), cue(12'500, 14'000, "second")},
         "P\nfirst"},
        {"several overlaps joined with a space",
         cue(0, 5000, "P"),
         {cue(0, 1000, "a"), cue(2000, 3000, "b")},
         "P\na b"},
        {"nearest within the window", cue(10'000, 11'000, "P"), {cue(11'200, 12'800, "near")}, "P\nnear"},
        {"nearest beyond the window", cue(10'000, 11'000, "P"), {cue(11'300, 12'900, "far")}, "P"},
        {"same text ignoring case", cue(0, 1000, "Hello"), {cue(0, 1000, "HELLO")}, "Hello"},
        {"touching is no overlap; earliest of equal distances",
         cue(1000, 2000, "P"),
         {cue(0, 1000, "before"), cue(2000, 3000, "after")},
         "P\nbefore"},
    };
    for (const auto& c : cases) {
        const auto merged = S::mergeBilingual({c.primary}, c.secondary, 1500);
        ASSERT_EQ(merged.size(), 1u) << c.label;
        EXPECT_EQ(merged[0], cue(c.primary.startMS, c.primary.endMS, c.text)) << c.label;
    }

    // Indexes 7 and 9 show the difference: with no secondary cues the primary comes back
    // untouched, while a real merge numbers from 1. The shared cue overlaps both primaries and is
    // used for both.
    const std::vector<SRTCue> primary{cue(0, 1000, "a", 7), cue(5000, 6000, "b", 9)};
    EXPECT_EQ(S::mergeBilingual(primary, {}), primary);
    EXPECT_EQ(S::mergeBilingual({}, primary), std::vector<SRTCue>{});
    const auto merged = S::mergeBilingual(primary, {cue(500, 5500, "shared")});
    EXPECT_EQ(merged, (std::vector<SRTCue>{cue(0, 1000, "a\nshared", 1), cue(5000, 6000, "b\nshared", 2)}));

    // Extreme times neither overflow nor match by accident.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The distance between these times is nearly twice the largest 64-bit value, so a plain signed
    // subtraction would be undefined behaviour.
    EXPECT_EQ(S::mergeBilingual({cue(big - 10, big, "P")}, {cue(-big, -big + 10, "S")})[0].text, "P");
}

TEST(SubtitleFormat, TimesNumbersAndEmpty) {
    EXPECT_EQ(S::formatSRT({}), "");
    // 3723004 ms is 1 h, 2 min, 3 s and 4 ms. A negative start is written as zero, hours run past
    // 24, and the repeated index 5 is replaced by the position.
    EXPECT_EQ(S::formatSRT({cue(3'723'004, 3'725'000, "One\nTwo", 5), cue(-20, 90'061'001, "Later", 5)}),
              "1\n01:02:03,004 --> 01:02:05,000\nOne\nTwo\n\n"
              "2\n00:00:00,000 --> 25:01:01,001\nLater\n");
    const std::vector<SRTCue> cues{cue(1000, 2000, "a", 1), cue(3000, 4000, "b", 2)};
    // The round trip is exact because these cues are already numbered 1 and 2.
    EXPECT_EQ(S::parseSRT(S::formatSRT(cues)), cues);
}

// The two tracks are 100 ms apart, so they overlap and pair up, yet the times in the output still
// tell which track was the primary.
class SubtitleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::makeTempDir();
        test::writeFile(folder / "Talk.mp4", "video");
        test::writeFile(folder / "Talk.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nGood morning\n");
        test::writeFile(folder / "Talk.tr.srt", "1\n00:00:01,100 --> 00:00:02,100\nGunaydin\n");
    }
    std::optional<fs::path> run(const std::string& languages) {
        return S::generateBilingualSRTIfAvailable(folder / "Talk.mp4", languages);
    }
    fs::path folder;
};

TEST_F(SubtitleFiles, WritesBothOrdersAndReplacesOldOutput) {
    test::writeFile(folder / "Talk.en+tr.bilingual.srt", "1\n00:00:01,000 --> 00:00:02,000\nstale\n");
    ASSERT_EQ(run(" EN , tr "), folder / "Talk.en+tr.bilingual.srt");
    EXPECT_EQ(test::readFile(folder / "Talk.en+tr.bilingual.srt"),
              "1\n00:00:01,000 --> 00:00:02,000\nGood morning\nGunaydin\n");
    // The third language is ignored, and swapping the first two changes the file name, the times
    // and the order of the lines.
    ASSERT_EQ(run("tr,en,de"), folder / "Talk.tr+en.bilingual.srt");
    EXPECT_EQ(test::readFile(folder / "Talk.tr+en.bilingual.srt"),
              "1\n00:00:01,100 --> 00:00:02,100\nGunaydin\nGood morning\n");
}

TEST_F(SubtitleFiles, RegionalTrackNamesServe) {
    // The plain track goes first, so that only the regional name can supply the language.
    fs::remove(folder / "Talk.en.srt");
    test::writeFile(folder / "Talk.en-US.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    fs::remove(folder / "Talk.tr.srt");
    // Covers an underscore before the suffix and an upper-case extension; the output name still
    // uses the code as requested.
    test::writeFile(folder / "Talk.tr_auto.SRT", "1\n00:00:01,000 --> 00:00:02,000\nSelam\n");
    ASSERT_EQ(run("en,tr"), folder / "Talk.en+tr.bilingual.srt");
    EXPECT_EQ(test::readFile(folder / "Talk.en+tr.bilingual.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHi\nSelam\n");
}

TEST_F(SubtitleFiles, NoFileWhenSomethingIsMissing) {
    // Each of these four tracks fails in its own way: no cues, another video's name, a leading
    // dot, and bytes that cannot occur in UTF-8.
    test::writeFile(folder / "Talk.de.srt", "no cues here\n");
    test::writeFile(folder / "Other.fr.srt", "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n");
    test::writeFile(folder / ".Talk.es.srt", "1\n00:00:01,000 --> 00:00:02,000\nHola\n");
    test::writeFile(folder / "Talk.ja.srt", "1\n00:00:01,000 --> 00:00:02,000\n\xFF\xFE\n");
    for (const char* languages : {"en", "en, ,", "", "en,fr", "en,es", "en,en", "en,de", "en,ja", "en,it"}) {
        EXPECT_EQ(run(languages), std::nullopt) << languages;
    }
    EXPECT_EQ(S::generateBilingualSRTIfAvailable(folder / "missing" / "Talk.mp4", "en,tr"), std::nullopt);
    // Only the tracks and the video remain: nothing was written.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder)) ++count;
    // The video and two tracks from the set-up plus the four written here make seven.
    EXPECT_EQ(count, 7u);
}

}  // namespace
}  // namespace fetchwell
