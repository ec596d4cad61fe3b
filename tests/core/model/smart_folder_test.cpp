/*
 * Follows a download from the name it was offered under to a free path on disk. A rule is chosen
 * by extension and host, the name and subfolder are sanitised, and a number is added if the name
 * is taken. `resolveDestination` joins these steps, so the routing tests at the end build on what
 * the earlier tests pin one by one. Names can also be picked from a listing and a callback instead
 * of the disk, and that way must give the same numbering. GoogleTest builds a new fixture object
 * for each test, so folders and rule lists are set up afresh.
 */
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/SmartFolderRouter.h"
#include "core/model/SmartFolderRule.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using fetchwell::SmartFileCategory;
using fetchwell::SmartFolderRouter;
using fetchwell::SmartFolderRule;

namespace {

// `times` counts pieces, not bytes: the two bytes of an accented letter repeated 120 times make
// 240 bytes.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(SmartFileCategory, CaseNamesLabelsAndSymbols) {
    auto all = zanth::allEnumCases<SmartFileCategory>();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(zanth::enumName(all.front()), "installers");
    EXPECT_EQ(zanth::enumName(all.back()), "custom");
    // Parsing is case-sensitive; the stored form is "video", as the JSON test below shows.
    EXPECT_FALSE(zanth::parseEnum<SmartFileCategory>("Video").has_value());
    EXPECT_EQ(fetchwell::label(SmartFileCategory::code, zanth::ZanthLanguage::en), "Code & Data");
    EXPECT_EQ(fetchwell::label(SmartFileCategory::audio, zanth::ZanthLanguage::tr), "Ses Dosyaları");
    EXPECT_EQ(fetchwell::symbolName(SmartFileCategory::code), "chevron.left.forwardslash.chevron.right");
}

TEST(SmartFolderRule, ConstructorNormalisesExtensionsAndHostFilter) {
    SmartFolderRule rule(zanth::ZanthUUID::random(), "R", SmartFileCategory::custom, {".MP4", " mkv ", "...", "tar.gz"},
                         std::string("  Mirror \n"), "X", true);
    // Blanks around an entry and dots in front are removed and capitals lowered. An entry of
    // nothing but dots becomes empty and keeps its place in the list, and a dot inside, as in
    // "tar.gz", stays.
    EXPECT_EQ(rule.extensions, (std::vector<std::string>{"mp4", "mkv", "", "tar.gz"}));
    EXPECT_EQ(rule.domainContains, "mirror");

    SmartFolderRule blank(zanth::ZanthUUID::random(), "", SmartFileCategory::custom, {}, std::string("   "), "", false);
    // A blank filter turns into an empty string, which the record keeps apart from having no
    // filter at all. Routing treats the two alike.
    EXPECT_EQ(blank.domainContains, "");
    SmartFolderRule absent(zanth::ZanthUUID::random(), "", SmartFileCategory::custom, {}, std::nullopt, "", false);
    EXPECT_FALSE(absent.domainContains.has_value());
}

TEST(SmartFolderRule, DefaultRulesAreFreshEachTime) {
    auto a = SmartFolderRule::defaultRules();
    auto b = SmartFolderRule::defaultRules();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0].name, "Apps & Installers");
    EXPECT_EQ(a[5].destinationSubfolder, "Images");
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Ids are drawn on each call, so code comparing two sets of default rules must carry the
        // ids over or leave them out.
        EXPECT_NE(a[i].id, b[i].id);
        EXPECT_TRUE(a[i].isEnabled);
        EXPECT_FALSE(a[i].domainContains.has_value());
    }
}

TEST(SmartFolderRule, JsonRoundTripAndStrictReading) {
    // Switched off and with a slash in the subfolder, so the round trip shows that neither the
    // flag nor the path is reset or altered.
    SmartFolderRule rule(zanth::ZanthUUID::random(), "Mirror", SmartFileCategory::video, {"mp4"}, std::string("mirror"),
                         "Media/Clips", false);
    auto json = rule.toJson();
    EXPECT_EQ(json["category"], "video");
    EXPECT_EQ(json["id"], rule.id.uuidString());
    EXPECT_EQ(SmartFolderRule::fromJson(json), rule);

    auto noFilter = SmartFolderRule::defaultRules()[0];
    // An absent filter leaves its key out instead of writing null.
    EXPECT_FALSE(noFilter.toJson().contains("domainContains"));
    EXPECT_EQ(SmartFolderRule::fromJson(noFilter.toJson()), noFilter);

    // Stored as read: capitals survive decoding (and never match while routing).
    auto capitals = json;
    // Changed in the JSON because the constructor would have lowered it to "mp4"; decoding does
    // not normalise.
    capitals["extensions"] = {"MP4"};
    EXPECT_EQ(SmartFolderRule::fromJson(capitals).extensions, std::vector<std::string>{"MP4"});

    // Copies the valid JSON and applies one change, so each rejected value built with it has
    // exactly one thing wrong.
    auto broken = [&](auto change) {
        auto copy = json;
        change(copy);
        return copy;
    };
    // Unlike the settings record, a rule has no defaults to fall back on: a missing "isEnabled" or
    // "extensions" is an error, just like a value of the wrong type.
    const std::vector<nlohmann::json> bad{
        broken([](auto& j) { j.erase("isEnabled"); }),
        broken([](auto& j) { j.erase("extensions"); }),
        broken([](auto& j) { j["name"] = nullptr; }),
        broken([](auto& j) { j["category"] = "films"; }),
        broken([](auto& j) { j["category"] = 3; }),
        broken([](auto& j) { j["extensions"] = "mp4"; }),
        broken([](auto& j) {
            // nlohmann reads this braces list as the array ["mp4", 4], since a list becomes an
            // object only when its elements are all pairs starting with a string. The row
            // therefore tests a non-string entry.
            j["extensions"] = {"mp4", 4};
        }),
        broken([](auto& j) { j["isEnabled"] = 1; }),
        broken([](auto& j) { j["id"] = "not-a-uuid"; }),
        broken([](auto& j) { j["domainContains"] = 1e300; }),
        nlohmann::json::array(),
    };
    for (const auto& j : bad) EXPECT_THROW(SmartFolderRule::fromJson(j), zanth::json::JsonReadError) << j.dump();
}

// Only the last component of a path is kept, whichever slash separates it, while a name made of
// nothing but slashes has them replaced. Leading dots go before double dots are replaced:
// "...hidden" gives "hidden", whereas the other order would leave an underscore. In "a...b" the
// first two dots become "_" and the third stays, giving "a_.b". When nothing is left, the name is
// "download.bin".
TEST(SanitizeFileName, Table) {
    // The NUL row passes its length of 12 because a plain literal would end at the NUL. The
    // literal with \x7f is split in two since the "d" after it would otherwise be read as another
    // hex digit.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a:b*c?.txt", "a_b_c_.txt"},
        {"   ", "download.bin"},
        {"", "download.bin"},
        {"...hidden", "hidden"},
        {"...", "download.bin"},
        {"..", "download.bin"},
        {".", "download.bin"},
        {"/", "_"},
        {"\\\\", "__"},
        {"x..y.zip", "x_y.zip"},
        {"a...b", "a_.b"},
        {"../x", "x"},
        {"a/b", "b"},
        {"a/b/c.txt", "c.txt"},
        {"..\\..\\c.txt", "c.txt"},
        {"../../", "download.bin"},
        {"a\tb\nc\x7f"
         "d.txt",
         "a_b_c_d.txt"},
        {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
        {"\xE2\x80\x8Bzero\xE2\x80\xAEwidth.txt", "_zero_width.txt"},  // U+200B, U+202E (format)
        {"  <report>|\"q\".pdf  ", "_report___q_.pdf"},
        {"\xff\xfe.txt", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"},  // invalid UTF-8 becomes U+FFFD
        {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(SmartFolderRouter::sanitizeFileName(input), expected) << input;
    }
}

// A title's slash is part of it: nothing before the slash is lost, and it still makes no folder.
TEST(SanitizeFileName, TitlesKeepWhatComesBeforeASlash) {
    // Slashes are replaced instead of splitting the text, so "a\b" gives "a_b" where
    // `sanitizeFileName` would return "b". For "../../etc/passwd", replacing the slashes gives
    // ".._.._etc_passwd", dropping the leading dots "_.._etc_passwd", and replacing the remaining
    // double dot "___etc_passwd".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"AC/DC Live", "AC_DC Live"},
        {"Course: Part 1/2", "Course_ Part 1_2"},
        {"01 - Intro/Outro.mp4", "01 - Intro_Outro.mp4"},
        {"../../etc/passwd", "___etc_passwd"},
        {"a\\b", "a_b"},
        {"/", "_"},
        {"", "download.bin"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(SmartFolderRouter::sanitizeTitle(input), expected) << input;
    }
}

TEST(SanitizeFileName, LongNamesAreCutInCharactersAndBytes) {
    // Characters: 250 ASCII characters ending ".mp4" keep 192 of the stem.
    std::string stem246 = repeated("a", 246);
    // The stem gives way and the extension stays: 192 + 4 makes 196, within both the character and
    // the byte limit.
    auto cut = SmartFolderRouter::sanitizeFileName(stem246 + ".mp4");
    EXPECT_EQ(cut, repeated("a", 192) + ".mp4");

    // Bytes: 120 two-byte characters (240 bytes, under 200 characters) are cut to at most 200
    // bytes on a character boundary, the extension kept.
    std::string accented = repeated("\xC3\xA9", 120) + ".pdf";
    // The name has 124 characters but 244 bytes, so the byte limit decides. The extension takes 4
    // of the 200 bytes, and the remaining 196 hold 98 two-byte letters.
    cut = SmartFolderRouter::sanitizeFileName(accented);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(zanth::text::isValidUtf8(cut));
    EXPECT_EQ(cut, repeated("\xC3\xA9", 98) + ".pdf");

    // 300 bytes of 4-byte emoji and combining sequences: never split inside a character.
    std::string emoji = repeated("\xF0\x9F\x98\x80", 60) + repeated("e\xCC\x81", 40) + ".mkv";
    cut = SmartFolderRouter::sanitizeFileName(emoji);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with(".mkv"));
    std::string stem = cut.substr(0, cut.size() - 4);
    // The boundaries come from the uncut name. The stem is the beginning of that name, so its
    // length must be one of them; any other length would split an emoji or part an "e" from its
    // accent.
    auto bounds = zanth::text::graphemeBoundaries(emoji);
    EXPECT_NE(std::find(bounds.begin(), bounds.end(), stem.size()), bounds.end()) << "cut inside a character";

    // No extension: 300 characters become 200.
    EXPECT_EQ(SmartFolderRouter::sanitizeFileName(repeated("b", 300)), repeated("b", 200));

    // An extension of 190 characters leaves only what fits in 200 bytes.
    std::string longExt = repeated("s", 109) + "." + repeated("e", 190);
    // The dot and the extension take 191 of the 200 bytes, which leaves 9 for the stem.
    cut = SmartFolderRouter::sanitizeFileName(longExt);
    EXPECT_EQ(cut, repeated("s", 9) + "." + repeated("e", 190));
    // An extension that cannot fit at all is cut like a name without one.
    cut = SmartFolderRouter::sanitizeFileName("x." + repeated("e", 250));
    // The first 200 bytes are kept, "x." and 198 letters; reserving room for the extension would
    // leave less than nothing for the stem.
    EXPECT_EQ(cut, "x." + repeated("e", 198));

    // A single character longer than the limit (one letter and hundreds of combining marks).
    cut = SmartFolderRouter::sanitizeFileName("a" + repeated("\xCC\x81", 150));
    // The letter and its marks form one character of 301 bytes, so cutting at whole characters
    // would leave nothing. That rule gives way here, but the result must still be non-empty and
    // valid UTF-8.
    EXPECT_FALSE(cut.empty());
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(zanth::text::isValidUtf8(cut));

    // Every capped name leaves room for " (9999)" and the resume map's suffix.
    for (const auto& name : {stem246 + ".mp4", accented, emoji, longExt}) {
        auto safe = SmartFolderRouter::sanitizeFileName(name);
        // At most 200 + 7 + 25 = 232 bytes, below the 255 that common Linux file systems allow for
        // one name. Raising the limit of 200 uses up this margin.
        EXPECT_LE(safe.size() + std::string(" (9999)").size() + std::string(".fetchwell.part.meta.json").size(), 255u);
    }
}

TEST(SanitizeSubfolder, Table) {
    // The path is split at both kinds of slash and each part is cleaned like a file name. Parts
    // that are empty, "." or ".." after trimming are dropped, so the result is relative and cannot
    // climb. "..." is not among those and becomes "download.bin". An empty result means no
    // subfolder.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Videos/./Clips//", "Videos/Clips"},
        {"a/.../b", "a/download.bin/b"},
        {"\\\\", ""},
        {"../..", ""},
        {"", ""},
        {" Media \\ Clips ", "Media/Clips"},
        {"../../etc/passwd", "etc/passwd"},
        {"/abs/path", "abs/path"},
        {"a/ .. /b", "a/b"},
        {"x:y/.hidden", "x_y/hidden"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(SmartFolderRouter::sanitizeSubfolder(input), expected) << input;
    }
}

class UniqueDestination : public ::testing::Test {
protected:
    fs::path dir = fetchwell::test::makeTempDir("unique");
    // Just the existence of the file matters to these tests, not its content.
    void touch(const std::string& name) { fetchwell::test::writeFile(dir / name, "x"); }
};

TEST_F(UniqueDestination, NumbersFreeNames) {
    // The number goes before the extension, or at the end if there is none, and counting starts at
    // 1. The disk is looked at on each call, so the answer changes as soon as a file is created.
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "report.pdf"), dir / "report.pdf");
    touch("report.pdf");
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "report.pdf"), dir / "report (1).pdf");
    touch("report (1).pdf");
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "report.pdf"), dir / "report (2).pdf");
    touch("Makefile");
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "Makefile"), dir / "Makefile (1)");
    // A folder and a dangling link take a name too.
    fs::create_directory(dir / "folder.d");
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "folder.d"), dir / "folder (1).d");
    fs::create_symlink(dir / "missing-target", dir / "link.txt");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The link itself has to count.
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "link.txt"), dir / "link (1).txt");
    // A name that is not one plain component cannot leave the folder.
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, "../escape.txt"), dir / "escape.txt");
    EXPECT_EQ(SmartFolderRouter::uniqueDestinationURL(dir, ".."), dir / "download.bin");
}

TEST_F(UniqueDestination, FallsBackToUUIDPrefixWhenAllNumbersTaken) {
    touch("r.pdf");
    // With the plain name this takes up everything the search tries, since numbering ends at 9999.
    for (int n = 1; n <= 9999; ++n) touch("r (" + std::to_string(n) + ").pdf");
    auto url = SmartFolderRouter::uniqueDestinationURL(dir, "r.pdf");
    EXPECT_EQ(url.parent_path(), dir);
    auto name = url.filename().string();
    // 36 characters of UUID, a dash and the 5 of "r.pdf". The assertion guards the `substr` calls
    // below, which throw if the start lies past the end of the name.
    ASSERT_EQ(name.size(), 36u + 1 + 5);
    EXPECT_TRUE(zanth::ZanthUUID::parse(name.substr(0, 36)).has_value());
    EXPECT_EQ(name.substr(36), "-r.pdf");
}

// A name picked from a listing alone gives the names a pick with a look at the disk gives for
// what the listing and `alsoTaken` hold, without looking at the disk; a search that goes on from
// where the last one for its name ended gives the same names, one step each, however many
// tasks of that name came before.
TEST_F(UniqueDestination, NamesFromAListingGoOnWhereTheLastSearchForTheNameEnded) {
    touch("on-disk-only.mp4");  // not in the listing: the listing alone is asked
    SmartFolderRouter::ListedNames listed = {"video.mp4", "video (2).mp4", zanth::text::composed("cafe\u0301.jpg")};
    std::set<fs::path> planned;
    int asks = 0;
    // Captures `planned` by reference, so names added later count as taken at once. `asks`
    // measures how many candidates a search tries.
    const auto alsoTaken = [&](const fs::path& path) {
        ++asks;
        return planned.contains(path);
    };
    EXPECT_EQ(SmartFolderRouter::uniqueListedDestination(dir, "on-disk-only.mp4", alsoTaken, listed),
              dir / "on-disk-only.mp4");
    EXPECT_EQ(SmartFolderRouter::uniqueListedDestination(dir, "caf\u00e9.jpg", alsoTaken, listed),
              dir / "caf\u00e9 (1).jpg")
        << "one name in either composition";

    struct Pick {
        const char* name;
        const char* picked;
    };
    // "video.mp4" is listed, so the first pick is (1). The next finds (1) planned and (2) listed
    // and takes (3), then (4) and (5) follow. Names do not share a counter: "image.jpg" begins
    // with its plain form.
    const Pick picks[] = {{"video.mp4", "video (1).mp4"}, {"image.jpg", "image.jpg"},
                          {"video.mp4", "video (3).mp4"}, {"video.mp4", "video (4).mp4"},
                          {"image.jpg", "image (1).jpg"}, {"video.mp4", "video (5).mp4"}};
    // Holds where the last search for each name ended. `operator[]` creates a missing entry as 0,
    // which means starting at the plain name.
    std::map<std::string, int> next;
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.picked);
        const fs::path fresh = SmartFolderRouter::uniqueListedDestination(dir, pick.name, alsoTaken, listed);
        const fs::path goneOn =
            SmartFolderRouter::uniqueListedDestination(dir, pick.name, alsoTaken, listed, &next[pick.name]);
        EXPECT_EQ(fresh, dir / pick.picked);
        EXPECT_EQ(goneOn, fresh);
        // Inserted after both searches; doing it between them would make the second one find the
        // first one's answer taken.
        planned.insert(goneOn);
    }

    // 3,000 tasks of one name: one ask each once the search goes on, not one per task before.
    int goneOnFrom = 0;
    asks = 0;
    for (int i = 0; i < 3000; ++i) {
        planned.insert(SmartFolderRouter::uniqueListedDestination(dir, "clip.mp4", alsoTaken, listed, &goneOnFrom));
    }
    // Pick number i tries just " (i)", with the plain name at i = 0. Starting over each time would
    // take 1 + 2 + ... + 3000 = 4,501,500 asks.
    EXPECT_EQ(asks, 3000);
    EXPECT_TRUE(planned.contains(dir / "clip (2999).mp4"));
    // Points one past the last number handed out, so the next search begins with an untried name.
    EXPECT_EQ(goneOnFrom, 3000);
}

TEST_F(UniqueDestination, ANameWhoseNumbersAreAllTakenGetsAUUIDPrefixFromTheListingToo) {
    SmartFolderRouter::ListedNames listed = {"r.pdf"};
    for (int n = 1; n <= 9999; ++n) listed.insert("r (" + std::to_string(n) + ").pdf");
    for (const bool goesOn : {false, true}) {
        // 10,000 is one past the last number, so a resumed search has nothing left to try and must
        // go straight to the UUID. The other round passes no position and runs through all the
        // numbers. The empty callback shows that the listing alone is enough.
        int next = goesOn ? 10'000 : 0;
        const fs::path url =
            SmartFolderRouter::uniqueListedDestination(dir, "r.pdf", {}, listed, goesOn ? &next : nullptr);
        const std::string name = url.filename().string();
        ASSERT_EQ(name.size(), 36u + 1 + 5);
        EXPECT_TRUE(zanth::ZanthUUID::parse(name.substr(0, 36)).has_value());
        EXPECT_EQ(name.substr(36), "-r.pdf");
    }
}

class Routing : public ::testing::Test {
protected:
    fs::path base = fetchwell::test::makeTempDir("route");
    // Tests replace or extend this list, and `route` passes on whatever it holds at that moment.
    std::vector<SmartFolderRule> rules = SmartFolderRule::defaultRules();

    fetchwell::RoutedDestination route(const std::string& name, const std::string& url = "https://files.example.com/x",
                                       bool enabled = true) {
        return SmartFolderRouter::resolveDestination(name, url, base, rules, enabled);
    }
    // Goes through the rule's constructor, so extensions and host filter are normalised. A test
    // that needs them raw assigns the fields afterwards. An empty extension list with a host makes
    // a rule that matches on the host alone.
    static SmartFolderRule custom(std::vector<std::string> extensions, std::optional<std::string> domain,
                                  std::string subfolder, std::string name = "Custom", bool enabled = true) {
        return SmartFolderRule(zanth::ZanthUUID::random(), std::move(name), SmartFileCategory::custom,
                               std::move(extensions), std::move(domain), std::move(subfolder), enabled);
    }
};

TEST_F(Routing, BuiltInRules) {
    struct Case {
        std::string name;
        std::optional<std::string> rule;
        std::optional<std::string> subfolder;
    };
    // Matching ignores capitals but the name keeps its own, as "Setup.DMG" shows. Without a match
    // both optionals are empty and the file goes directly into the base folder.
    const std::vector<Case> cases{
        {"Setup.DMG", "Apps & Installers", "Installers"},
        {"movie.mkv", "Videos", "Videos"},
        {"song.OPUS", "Audio & Podcasts", "Audio"},
        {"archive.tar.gz", "Archives", "Archives"},
        {"notes", std::nullopt, std::nullopt},
        {"weird.xyz", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = route(c.name);
        EXPECT_EQ(d.matchedRuleName, c.rule) << c.name;
        EXPECT_EQ(d.subfolder, c.subfolder) << c.name;
        fs::path dir = c.subfolder ? base / *c.subfolder : base;
        EXPECT_EQ(d.directoryURL, dir) << c.name;
        EXPECT_EQ(d.fileURL, dir / c.name) << c.name;
        EXPECT_EQ(d.sanitizedFileName, c.name);
    }
    EXPECT_FALSE(fs::exists(base / "Installers")) << "routing creates no folder";
}

TEST_F(Routing, DomainRulesWinAndSwitchesAreHonoured) {
    // Added last, yet it beats the built-in video rule, so a matching host filter outranks the
    // order of the list. The filter matches any part of the host and ignores capitals.
    rules.push_back(custom({}, std::string("mirror"), "Mirrors", "Mirror"));
    EXPECT_EQ(route("video.mp4", "https://dl.Mirror-3.org/v").matchedRuleName, "Mirror");
    EXPECT_EQ(route("noext", "https://mirror.net/").matchedRuleName, "Mirror");
    EXPECT_EQ(route("video.mp4", "https://other.org/v").matchedRuleName, "Videos");

    // With both an extension list and a host filter, both must match. The video fails on the
    // extension and falls through to the built-in rule.
    rules.back() = custom({"pdf"}, std::string("mirror"), "Mirrors", "Mirror");
    EXPECT_EQ(route("video.mp4", "https://mirror.net/v").matchedRuleName, "Videos");
    EXPECT_EQ(route("a.pdf", "https://mirror.net/v").matchedRuleName, "Mirror");

    rules.back().isEnabled = false;
    EXPECT_EQ(route("a.pdf", "https://mirror.net/v").matchedRuleName, "Documents & Books");
    for (auto& r : rules) r.isEnabled = false;
    EXPECT_FALSE(route("a.pdf").matchedRuleName.has_value());

    rules = SmartFolderRule::defaultRules();
    // The rules are enabled again at this point, so it is the last argument alone that turns
    // routing off.
    auto off = route("movie.mkv", "https://x.org/", false);
    EXPECT_FALSE(off.matchedRuleName.has_value());
    EXPECT_EQ(off.directoryURL, base);

    // A blank host filter behaves as none; "tar.gz" never matches; capitals never match.
    rules = {custom({"tar.gz"}, std::nullopt, "T"), custom({"zip"}, std::string("   "), "Z", "Blank")};
    EXPECT_FALSE(route("a.tar.gz").matchedRuleName.has_value());
    EXPECT_EQ(route("a.ZIP").matchedRuleName, "Blank");
    auto decoded = custom({}, std::nullopt, "C");
    // Set directly, since the constructor would lower it to "mp4" and the rule would match.
    decoded.extensions = {"MP4"};
    rules = {decoded};
    EXPECT_FALSE(route("a.mp4").matchedRuleName.has_value());

    // Accents match however they were composed, in the file's name, its host and the rule.
    rules = {custom({"e\u0301pub"}, std::nullopt, "Books", "Decomposed"),
             custom({}, std::string("cafe\u0301"), "Cafe", "Host")};
    // The rule was written as "e" plus a combining accent and the name has the single capital
    // letter, so capitals and composition are both evened out before comparing. Accents are not
    // stripped: a plain "epub" does not match.
    EXPECT_EQ(route("novel.\u00C9PUB").matchedRuleName, "Decomposed");
    EXPECT_EQ(route("novel.epub").matchedRuleName, std::nullopt);
    EXPECT_EQ(route("menu.bin", "https://caf\u00E9.example/m").matchedRuleName, "Host");
    EXPECT_EQ(route("menu.bin", "https://cafe.example/m").matchedRuleName, std::nullopt);
}

TEST_F(Routing, SubfoldersAndNamesAreMadeSafe) {
    // Nothing of this subfolder survives sanitising. The rule still counts as matched, but the
    // file stays in the base folder.
    rules = {custom({"txt"}, std::nullopt, "../..", "Up")};
    auto up = route("a.txt");
    EXPECT_EQ(up.matchedRuleName, "Up");
    EXPECT_FALSE(up.subfolder.has_value());
    EXPECT_EQ(up.directoryURL, base);

    rules = {custom({"txt"}, std::nullopt, " Media \\ Clips ", "Clips")};
    // The offered path is reduced to "a.txt", so its folders have no influence on the destination.
    auto clips = route("../../etc/a.txt");
    EXPECT_EQ(clips.subfolder, "Media/Clips");
    EXPECT_EQ(clips.fileURL, base / "Media" / "Clips" / "a.txt");

    // Routing creates no folders, so the test makes the target folder itself before placing a file
    // there.
    fs::create_directories(base / "Media" / "Clips");
    fetchwell::test::writeFile(base / "Media" / "Clips" / "a.txt", "x");
    clips = route("a.txt");
    // This field carries the final name, number included, and not just the sanitised input.
    EXPECT_EQ(clips.sanitizedFileName, "a (1).txt");
    EXPECT_EQ(clips.fileURL, base / "Media" / "Clips" / "a (1).txt");

    // A URL without a host is no error. The one rule here wants "txt", so the file lands in the
    // base folder.
    auto hostless = route("x.bin", "not a url");
    EXPECT_EQ(hostless.directoryURL, base);
}
