/*
 * Tests a table that describes a struct field by field and serves both ways, writing the struct as
 * JSON and filling it from JSON. Each field carries a rule for missing and unreadable values, and
 * often a codec that clamps, trims or filters the value. Sample holds the strict rules, where a
 * bad value throws; Body holds the tolerant ones, where it counts as absent. The tests compare the
 * dumped text, the filled struct or the exact error message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/EnumText.h"
#include "kit/platform/JsonRecord.h"

namespace sample {
enum class Shade { light, dark };
}  // namespace sample

// Gives each case its JSON text for both directions. A text outside this list, such as "dim",
// makes a lenient field throw and a tolerant one read as absent.
template <>
struct zanth::EnumCases<sample::Shade> {
    static constexpr std::array<std::pair<sample::Shade, std::string_view>, 2> values{{
        {sample::Shade::light, "light"},
        {sample::Shade::dark, "dark"},
    }};
};

namespace {

namespace json = zanth::json;
using json::Json;

// The initial values are also the read defaults: reading without a base record leaves a missing
// count at 7 and a missing level at 3. Being non-zero, they can be told from a field that was
// merely zeroed.
struct Sample {
    std::string name = "unnamed";
    std::int64_t count = 7;
    int level = 3;
    sample::Shade shade = sample::Shade::light;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    double speed = 0;
    std::optional<double> eta;
};

// Built on the first call and shared afterwards. The return type is deduced, so the function has
// to be defined above its callers.
const auto& sampleTable() {
    static const auto table = json::recordTable<Sample>(
        "sample", json::required("name", &Sample::name), json::lenient("count", &Sample::count),
        json::lenient<json::ClampedInteger<int, 1, 5>>("level", &Sample::level), json::lenient("shade", &Sample::shade),
        json::optional("note", &Sample::note), json::lenient("tags", &Sample::tags),
        json::lenient<json::FiniteOrZero>("speed", &Sample::speed),
        json::optional<json::FiniteOrLeftOut>("eta", &Sample::eta));
    return table;
}

TEST(JsonRecord, OneTableWritesEveryFieldAndLeavesAbsentOptionalsOut) {
    Sample s;
    s.name = "a";
    // Keys come out sorted, not in table order, and the two empty optionals have no key at all
    // rather than a null.
    EXPECT_EQ(json::dump(sampleTable().write(s)),
              R"({"count":7,"level":3,"name":"a","shade":"light","speed":0.0,"tags":[]})");
    s.note = "n";
    s.eta = 1.5;
    s.shade = sample::Shade::dark;
    // JSON has no NaN or infinity. FiniteOrZero writes 0.0 in its place, while FiniteOrLeftOut
    // drops the key, as the infinite eta shows below.
    s.speed = std::numeric_limits<double>::quiet_NaN();
    const Json written = sampleTable().write(s);
    EXPECT_EQ(json::dump(written),
              R"({"count":7,"eta":1.5,"level":3,"name":"a","note":"n","shade":"dark","speed":0.0,"tags":[]})");
    s.eta = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(sampleTable().write(s).contains("eta"));
}

TEST(JsonRecord, ReadingKeepsEachRule) {
    // Absent or null lenient keys keep the defaults; absent optionals are none.
    Sample s = sampleTable().read(json::parse(R"({"name":"x","count":null,"note":null})"));
    EXPECT_EQ(s.name, "x");
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(s.level, 3);
    EXPECT_FALSE(s.note);

    // Clamped, not refused; an integer stays an integer.
    s = sampleTable().read(json::parse(R"({"name":"x","level":900000000000,"count":5.0})"));
    // The clamp has to come before narrowing to int: 900000000000 cut to 32 bits is -1943132160,
    // which would clamp to 1 instead of 5.
    EXPECT_EQ(s.level, 5);
    EXPECT_EQ(s.count, 5);

    // A required key missing, a wrong type or an unknown case name fails the whole record.
    struct Case {
        const char* text;
        const char* message;
    };
    // A null counts as missing for a required key. Clamping does not rescue every number: 1e30 is
    // beyond any 64-bit integer and is refused, though 900000000000 was clamped. The last message
    // takes its first word from the table's name.
    for (const Case& c : std::vector<Case>{
             {R"({"count":1})", "missing key \"name\""},
             {R"({"name":null})", "missing key \"name\""},
             {R"({"name":"x","count":"1"})", "\"count\" is not an integer in range"},
             {R"({"name":"x","count":1.5})", "\"count\" is not an integer in range"},
             {R"({"name":"x","shade":"dim"})", "\"shade\" has an unknown case name"},
             {R"({"name":"x","note":3})", "\"note\" is not a string"},
             {R"({"name":"x","level":1e30})", "\"level\" is not an integer in range"},
             {R"([])", "sample is not a JSON object"},
         }) {
        try {
            sampleTable().read(json::parse(c.text));
            ADD_FAILURE() << c.text << " was read";
        } catch (const json::JsonReadError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.text;
        }
    }
}

TEST(JsonRecord, ReadingOntoARecordKeepsItsOwnDefaults) {
    Sample base;
    base.count = 99;
    // The two-argument read fills a record that already has values, so the absent count stays 99
    // and does not fall back to the struct's 7.
    sampleTable().read(json::parse(R"({"name":"y"})"), base);
    EXPECT_EQ(base.count, 99);
    EXPECT_EQ(base.name, "y");
}

}  // namespace

// --- Tolerant reading ---------------------------------------------------------------------------

struct Page {
    std::optional<std::string> referer;
    bool operator==(const Page&) const = default;
};

struct Body {
    std::optional<std::string> url;
    std::optional<std::string> name;
    int level = 3;
    std::optional<sample::Shade> shade;
    std::optional<std::vector<std::string>> tags;
    Page page;
    bool operator==(const Body&) const = default;
};

// The page table has to exist before the body table that refers to it. Inlining puts the page's
// fields beside the body's own, so "referer" sits next to "url" and not under a "page" key.
const auto& bodyTable() {
    static const auto page =
        json::recordTable<Page>("page", json::tolerant<json::NonEmptyText>("referer", &Page::referer));
    static const auto table = json::recordTable<Body>(
        "body", json::tolerant("url", &Body::url), json::tolerant<json::TrimmedText>("name", &Body::name),
        json::tolerant<json::ClampedInteger<int, 1, 5>>("level", &Body::level), json::tolerant("shade", &Body::shade),
        json::tolerant("tags", &Body::tags), json::inlined(&Body::page, page));
    return table;
}

TEST(JsonRecord, TolerantFieldsReadAnUnreadableValueAsAbsent) {
    struct Case {
        const char* text;
        Body expected;
    };
    // In the second case level 9 is clamped to 5 and name loses its outer blanks, while url and
    // referer keep theirs because their codecs do not trim. In the third, the single 1 in tags
    // voids the whole list.
    for (const Case& c : std::vector<Case>{
             {R"({})", {}},
             {R"({"url":" a ","name":" \n Name\t","level":9,"shade":"dark","tags":["x"],"referer":" r "})",
              {" a ", "Name", 5, sample::Shade::dark, std::vector<std::string>{"x"}, {" r "}}},
             // Wrong types, unknown case names, fractions and one bad element count as absent.
             {R"({"url":5,"name":true,"level":1.5,"shade":"dim","tags":["x",1],"referer":[]})", {}},
             {R"({"url":null,"name":null,"level":null,"shade":null,"tags":null,"referer":null})", {}},
             // Blank or empty text where the codec refuses it; an empty string where it does not.
             {R"({"url":"","name":" \n ","referer":"","other":1})", {std::string(), {}, 3, {}, {}, {}}},
         }) {
        EXPECT_EQ(bodyTable().read(json::parse(c.text)), c.expected) << c.text;
    }

    // Reading onto a record clears its optionals for unreadable values and keeps its plain defaults.
    Body onto;
    // The two kinds of field differ here: the unreadable url empties the optional that held "old",
    // but level has no empty state and keeps 4.
    onto.url = "old";
    onto.level = 4;
    bodyTable().read(json::parse(R"({"url":1,"level":"2"})"), onto);
    EXPECT_EQ(onto.url, std::nullopt);
    EXPECT_EQ(onto.level, 4);
}

TEST(JsonRecord, TolerantAndInlinedFieldsWriteLikeTheOtherRules) {
    Body body;
    // level is the only plain field, so it is the only key an otherwise empty body writes.
    EXPECT_EQ(json::dump(bodyTable().write(body)), R"({"level":3})");
    body.url = "u";
    body.page.referer = "r";
    body.shade = sample::Shade::light;
    EXPECT_EQ(json::dump(bodyTable().write(body)), R"({"level":3,"referer":"r","shade":"light","url":"u"})");
}
