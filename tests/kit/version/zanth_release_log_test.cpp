/*
 * Checks the reader of a release log that holds one JSON object per line, and the records it
 * yields. Tests write a log to a temporary file, load it and compare the records, which come back
 * with the last line first. A broken line costs only itself, whereas text that is not UTF-8 costs
 * the whole file. Further tests build records by hand to check the language fallbacks, the derived
 * values and the written form.
 */
#include "kit/version/ZanthReleaseLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using zanth::ZanthLanguage;
using zanth::ZanthReleaseLogReader;
using zanth::ZanthReleaseLogRecord;

namespace {

std::filesystem::path writeLog(const std::string& contents) {
    // Each log gets a fresh directory. The file name matters: loadBundled() finds the log by it
    // when given that directory as its resources.
    auto path = fetchwell::test::makeTempDir("release") / "release-log.jsonl";
    fetchwell::test::writeFile(path, contents);
    return path;
}

std::vector<std::string> summaries(const std::vector<ZanthReleaseLogRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.summary);
    return out;
}

TEST(ZanthReleaseLogTest, LenientDefaultsForMissingAndNullKeys) {
    auto records = ZanthReleaseLogReader::load(writeLog(R"({"app":"Fetchwell","summary":"Hi"})"
                                                        "\n"
                                                        R"({"app":"Fetchwell","toBuild":null,"details":null,"x":1})"));
    ASSERT_EQ(records.size(), 2u);
    ZanthReleaseLogRecord expected;
    expected.app = "Fetchwell";
    expected.summary = "Hi";
    // Index 1 is the first line of the file, as the order is reversed. It sets only app and
    // summary, so the rest must equal a default-made record.
    EXPECT_EQ(records[1], expected);
    EXPECT_EQ(records[1].fromVersion, "0.0.0");
    EXPECT_EQ(records[1].toVersion, "1.0.0");
    EXPECT_EQ(records[1].fromBuild, 0);
    EXPECT_EQ(records[1].toBuild, 100);
    EXPECT_EQ(records[1].bumpKind, "patch");
    EXPECT_EQ(records[1].section, "Changed");
    EXPECT_TRUE(records[1].timestamp.empty() && records[1].gitCommit.empty());
    EXPECT_TRUE(records[1].details.empty() && records[1].summaryI18n.empty() && records[1].detailsI18n.empty());
    // The second line: a null toBuild gives the default 100, and the unknown key "x" does no harm.
    EXPECT_EQ(records[0].toBuild, 100);
}

TEST(ZanthReleaseLogTest, WrongTypedLinesAreSkippedOthersLoadNewestFirst) {
    // The lines marked "bad" each have one value of the wrong type, down to a single number in a
    // list of strings. A whole number written as 7.0 is accepted for toBuild while 7.5 is not. The
    // blank line and the \r\n ending test tolerance of line endings.
    const char* contents = R"({"summary":"first"})"
                           "\n"
                           R"({"summary":"bad","toBuild":"7"})"
                           "\n"
                           "not json\n"
                           R"({"summary":"bad","details":["a",2]})"
                           "\n"
                           R"({"summary":"bad","summary_i18n":{"en":3}})"
                           "\n"
                           R"({"summary":"bad","app":5})"
                           "\n"
                           R"({"summary":"bad","toBuild":7.5})"
                           "\n"
                           R"([1,2,3])"
                           "\n\n"
                           R"({"summary":"second","toBuild":7.0})"
                           "\r\n"
                           R"({"summary":"third"})";
    auto records = ZanthReleaseLogReader::load(writeLog(contents));
    EXPECT_EQ(summaries(records), (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(records[1].toBuild, 7);
}

TEST(ZanthReleaseLogTest, AppFilterIgnoresCase) {
    auto path = writeLog(R"({"app":"Fetchwell","summary":"a"})"
                         "\n"
                         R"({"app":"Otherapp","summary":"b"})"
                         "\n"
                         R"({"app":"FETCHWELL","summary":"c"})"
                         "\n"
                         R"({"summary":"d"})"
                         "\n");
    // Record "d" names no app, so a filter leaves it out; without one, all four load.
    EXPECT_EQ(summaries(ZanthReleaseLogReader::load(path, std::string("fetchwell"))),
              (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(ZanthReleaseLogReader::load(path).size(), 4u);
}

TEST(ZanthReleaseLogTest, UnreadableEmptyOrNonUtf8FilesGiveNothing) {
    EXPECT_TRUE(ZanthReleaseLogReader::load(fetchwell::test::makeTempDir() / "missing.jsonl").empty());
    EXPECT_TRUE(ZanthReleaseLogReader::load(writeLog("")).empty());
    // The first line is valid by itself, yet the stray \xff byte in the second empties the result.
    // That differs from bad JSON, which is skipped line by line.
    EXPECT_TRUE(ZanthReleaseLogReader::load(writeLog("{\"summary\":\"ok\"}\n{\"summary\":\"\xff\"}\n")).empty());
}

// The order tried is the language itself, then a close relative (pt-BR for pt-PT, zh-Hans for
// zh-Hant), then English, then the plain summary.
TEST(ZanthReleaseLogTest, LocalizedSummaryChain) {
    ZanthReleaseLogRecord r;
    r.summary = "plain";
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::ptPT), "plain");

    r.summaryI18n = {{"pt-BR", "brasil"}};
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::ptPT), "brasil");
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::de), "plain");  // only pt-PT falls back to pt-BR

    r.summaryI18n = {{"pt-PT", ""}, {"en", "english"}};
    // An empty translation counts as missing, so the search moves on to English.
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::ptPT), "english");

    r.summaryI18n = {{"zh-Hans", "simplified"}, {"en", "english"}, {"tr", "türkçe"}};
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::zhHant), "simplified");
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::tr), "türkçe");
    EXPECT_EQ(r.localizedSummary(ZanthLanguage::ja), "english");
}

TEST(ZanthReleaseLogTest, LocalizedDetailsSkipEmptyLists) {
    ZanthReleaseLogRecord r;
    r.details = {"plain"};
    // The list for zh-Hant is present but empty, so the zh-Hans list is used instead.
    r.detailsI18n = {{"zh-Hant", {}}, {"zh-Hans", {"s1", "s2"}}};
    EXPECT_EQ(r.localizedDetails(ZanthLanguage::zhHant), (std::vector<std::string>{"s1", "s2"}));
    // Every candidate is empty, which leaves the plain details.
    r.detailsI18n = {{"pt-PT", {}}, {"pt-BR", {}}, {"en", {}}};
    EXPECT_EQ(r.localizedDetails(ZanthLanguage::ptPT), (std::vector<std::string>{"plain"}));
}

TEST(ZanthReleaseLogTest, DerivedValuesAndWrittenForm) {
    ZanthReleaseLogRecord r;
    r.timestamp = "2026-03-04T05:06:07Z";
    r.app = "Fetchwell";
    r.toVersion = "1.5.0";
    r.toBuild = 42;
    EXPECT_EQ(r.id(), "2026-03-04T05:06:07Z-Fetchwell-1.5.0-42");
    EXPECT_EQ(r.shortDate(), "2026-03-04");
    // The short date is the first ten characters of the timestamp; a shorter one comes back whole.
    r.timestamp = "2026";
    EXPECT_EQ(r.shortDate(), "2026");

    auto j = r.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Keys are written in this fixed order, which is not alphabetical, so toJson() must keep
    // insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "app", "fromVersion", "toVersion", "fromBuild", "toBuild",
                                              "bumpKind", "section", "summary", "details", "summary_i18n",
                                              "details_i18n", "gitCommit"}));
    r.summaryI18n = {{"tr", "özet"}};
    r.detailsI18n = {{"en", {"x"}}};
    // Goes through text and a general JSON value, so reading must find keys by name and not by
    // position.
    EXPECT_EQ(ZanthReleaseLogRecord::fromJson(nlohmann::json::parse(r.toJson().dump())), r);
}

TEST(ZanthReleaseLogTest, BundledHistory) {
    // A bundle without a resources directory gives an empty history rather than an error.
    zanth::ZanthBundle empty;
    EXPECT_TRUE(ZanthReleaseLogReader::loadBundled(std::nullopt, empty).empty());

    zanth::ZanthBundle bundle;
    bundle.resourcesDirectory = writeLog(R"({"app":"A","summary":"x"})").parent_path();
    EXPECT_EQ(ZanthReleaseLogReader::loadBundled(std::string("a"), bundle).size(), 1u);

    // The history shipped with this program describes its current version.
    auto shipped = ZanthReleaseLogReader::loadBundled(std::string("Fetchwell"));
    ASSERT_FALSE(shipped.empty());
    // The front record is the newest, so adding a release to the shipped log means updating this
    // version and build.
    EXPECT_EQ(shipped.front().toVersion, "1.5.0");
    EXPECT_EQ(shipped.front().toBuild, 100);
    EXPECT_FALSE(shipped.front().localizedSummary(ZanthLanguage::en).empty());
    // Equal texts would mean that Turkish had fallen back to English, so the newest entry needs
    // its own translation.
    EXPECT_NE(shipped.front().localizedSummary(ZanthLanguage::tr), shipped.front().localizedSummary(ZanthLanguage::en));
}

}  // namespace
