/*
 * Holds ZanthSemVer to its rules for parsing, ordering, bumping, transitions, error values and
 * JSON. Two tests walk tables, where a new case is one more row; the others spell out single
 * cases. Versions built by the constructor are the yardstick for parsed and bumped ones, so a
 * fault in equality would blur the other checks. No test leaves state for another, so they can run
 * in any order.
 */
#include "kit/version/ZanthSemVer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "kit/platform/JsonSupport.h"

using zanth::ZanthSemVer;
using zanth::ZanthSemVerError;
using zanth::ZanthVersionBumpKind;

namespace {

// The largest component value: it must parse, while the next number up must be refused by parsing
// and by a bump.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One row of the parsing table; an empty `expected` means that the text must be refused.
struct ParseCase {
    const char* text;
    std::optional<ZanthSemVer> expected;
};

// Outer whitespace, one v of either case, a plus sign and leading zeros are accepted. A sign is
// read with its number: -0 equals 0 and passes, while -1 is refused, not clamped to 0 as the
// constructor would do.
TEST(ZanthSemVerTest, ParsingTable) {
    const ParseCase cases[] = {
        {" v1.2.3 ", ZanthSemVer(1, 2, 3)},
        {"\n1.2.3\t", ZanthSemVer(1, 2, 3)},
        {"V10.0.7", ZanthSemVer(10, 0, 7)},
        {"+1.2.3", ZanthSemVer(1, 2, 3)},
        {"1.-0.2", ZanthSemVer(1, 0, 2)},
        {"01.002.3", ZanthSemVer(1, 2, 3)},
        {"9223372036854775807.0.0", ZanthSemVer(kMax, 0, 0)},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3+build", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.-1.2", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"1.2.+", std::nullopt},
        {"1.2.0x3", std::nullopt},
        {"9223372036854775808.0.0", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
    };
    for (const auto& c : cases) {
        // Refusal is an empty optional, so one comparison covers both outcomes. The quotes in the
        // message show the whitespace of a failing row.
        EXPECT_EQ(ZanthSemVer::parsing(c.text), c.expected) << "input '" << c.text << "'";
    }
}

TEST(ZanthSemVerTest, ParseReportsTheUntrimmedInput) {
    try {
        // Unlike `parsing`, `parse` throws on bad text. Both outer spaces must survive in the
        // error, so that the caller sees exactly what was passed in.
        ZanthSemVer::parse(" 1.2 ");
        // FAIL ends the test here, so the check after the handler runs only when the error was
        // thrown.
        FAIL() << "expected invalidFormat";
    } catch (const ZanthSemVerError& e) {
        EXPECT_EQ(e, ZanthSemVerError::invalidFormat(" 1.2 "));
        EXPECT_STREQ(e.what(), "Invalid SemVer 2.0.0 string: ' 1.2 ' (expected MAJOR.MINOR.PATCH).");
    }
    EXPECT_EQ(ZanthSemVer::parse("v2.0.1"), ZanthSemVer(2, 0, 1));
}

TEST(ZanthSemVerTest, InitClampsNegativesAndOrdersComponentWise) {
    // Components are clamped one by one: -1 and -5 become 0 while 3 stays.
    EXPECT_EQ(ZanthSemVer(-1, -5, 3), ZanthSemVer(0, 0, 3));
    // Components compare as numbers: 10 is above 9, though as text "1.10.0" would sort before
    // "1.9.9".
    EXPECT_LT(ZanthSemVer(1, 9, 9), ZanthSemVer(1, 10, 0));
    EXPECT_LT(ZanthSemVer(1, 99, 99), ZanthSemVer(2, 0, 0));
    EXPECT_LT(ZanthSemVer(1, 2, 3), ZanthSemVer(1, 2, 4));
    EXPECT_EQ(ZanthSemVer(10, 0, 7).description(), "10.0.7");
    std::unordered_set<ZanthSemVer> set{ZanthSemVer(1, 2, 3), ZanthSemVer(1, 2, 3), ZanthSemVer(3, 2, 1)};
    // Equal versions must also hash alike: of the three inserted, the repeated 1.2.3 merges and
    // two remain.
    EXPECT_EQ(set.size(), 2u);
}

TEST(ZanthSemVerTest, Bumped) {
    ZanthSemVer v(1, 4, 9);
    // A build bump leaves all three components alone; the others raise one component and set those
    // after it to 0, so 1.4.9 becomes 1.5.0 by a minor bump.
    EXPECT_EQ(v.bumped(ZanthVersionBumpKind::build), v);
    EXPECT_EQ(v.bumped(ZanthVersionBumpKind::patch), ZanthSemVer(1, 4, 10));
    EXPECT_EQ(v.bumped(ZanthVersionBumpKind::minor), ZanthSemVer(1, 5, 0));
    EXPECT_EQ(v.bumped(ZanthVersionBumpKind::major), ZanthSemVer(2, 0, 0));
    // The next value cannot be represented: refused rather than wrapped.
    EXPECT_THROW(ZanthSemVer(1, 2, kMax).bumped(ZanthVersionBumpKind::patch), std::overflow_error);
    // The patch is reset here, not raised, so its being at the limit must not matter.
    EXPECT_EQ(ZanthSemVer(1, 2, kMax).bumped(ZanthVersionBumpKind::minor), ZanthSemVer(1, 3, 0));
}

// One row of the transition table: a step, the bump it was requested as, and the exact message
// when it is refused.
struct TransitionCase {
    ZanthSemVer from;
    ZanthSemVer to;
    ZanthVersionBumpKind kind;
    const char* error;  // nullptr: accepted
};

TEST(ZanthSemVerTest, TransitionTable) {
    using K = ZanthVersionBumpKind;
    const ZanthSemVer v123(1, 2, 3);
    const TransitionCase cases[] = {
        {v123, {1, 2, 4}, K::patch, nullptr},
        {v123, {1, 2, 3}, K::build, nullptr},
        {v123, {1, 3, 0}, K::minor, nullptr},
        {v123, {2, 0, 0}, K::major, nullptr},
        {v123, {1, 2, 3}, K::patch, "Transition 1.2.3 -> 1.2.3 does not match requested 'patch' bump."},
        {v123, {1, 2, 4}, K::build, "Transition 1.2.3 -> 1.2.4 does not match requested 'build' bump."},
        {v123, {1, 2, 2}, K::patch, "Version downgrade blocked: 1.2.3 -> 1.2.2."},
        {v123,
         {1, 2, 5},
         K::patch,
         "Multi-step version jump blocked by Morrowvane policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted."},
        {v123,
         {1, 4, 0},
         K::minor,
         "Multi-step version jump blocked by Morrowvane policy: 1.2.3 -> 1.4.0. Only +1 increments are permitted."},
        {v123, {2, 1, 0}, K::major, "Transition 1.2.3 -> 2.1.0 does not match requested 'major' bump."},
        {v123,
         {3, 0, 0},
         K::major,
         "Multi-step version jump blocked by Morrowvane policy: 1.2.3 -> 3.0.0. Only +1 increments are permitted."},
        {v123, {1, 3, 0}, K::patch, "Transition 1.2.3 -> 1.3.0 does not match requested 'patch' bump."},
        {v123, {1, 3, 5}, K::minor, "Transition 1.2.3 -> 1.3.5 does not match requested 'minor' bump."},
        {{2, 0, 0}, {1, 9, 9}, K::build, "Version downgrade blocked: 2.0.0 -> 1.9.9."},
        {{2, 0, 0}, {1, 9, 9}, K::major, "Version downgrade blocked: 2.0.0 -> 1.9.9."},
        // No expected value exists beyond the largest component; the jump is still classified.
        {{1, 2, kMax},
         {1, 2, kMax},
         K::patch,
         "Transition 1.2.9223372036854775807 -> 1.2.9223372036854775807 does not match requested 'patch' bump."},
        {{0, 0, 0},
         {kMax, 0, 0},
         K::major,
         "Multi-step version jump blocked by Morrowvane policy: 0.0.0 -> 9223372036854775807.0.0. Only +1 "
         "increments are permitted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.description() + " -> " + c.to.description() + " " + std::string(toString(c.kind)));
        if (c.error == nullptr) {
            EXPECT_NO_THROW(ZanthSemVer::validateTransition(c.from, c.to, c.kind));
            continue;
        }
        try {
            ZanthSemVer::validateTransition(c.from, c.to, c.kind);
            // This records the failure without leaving the test, so the remaining rows are still
            // checked.
            ADD_FAILURE() << "expected an error";
        } catch (const ZanthSemVerError& e) {
            EXPECT_EQ(e.errorDescription(), c.error);
            // The error carries both versions as text, apart from its message, and in the order of
            // the step.
            EXPECT_EQ(e.from(), c.from.description());
            EXPECT_EQ(e.to(), c.to.description());
        }
    }
}

TEST(ZanthSemVerTest, ErrorEqualityIncludesPayload) {
    using K = ZanthVersionBumpKind;
    EXPECT_EQ(ZanthSemVerError::unexpectedBumpKind(K::patch, "1.2.3", "1.3.0"),
              ZanthSemVerError::unexpectedBumpKind(K::patch, "1.2.3", "1.3.0"));
    // Only the requested kind differs here; the two version texts are the same.
    EXPECT_FALSE(ZanthSemVerError::unexpectedBumpKind(K::patch, "1.2.3", "1.3.0") ==
                 ZanthSemVerError::unexpectedBumpKind(K::minor, "1.2.3", "1.3.0"));
    // The payloads are the same here, so only the type of error can tell the two apart.
    EXPECT_FALSE(ZanthSemVerError::downgradeNotAllowed("1.2.3", "1.2.2") ==
                 ZanthSemVerError::multiStepJumpBlocked("1.2.3", "1.2.2"));
}

TEST(ZanthSemVerTest, JsonFormsOfVersionAndBumpKind) {
    nlohmann::json j = ZanthSemVer(1, 2, 3);
    EXPECT_EQ(j, nlohmann::json::parse(R"({"major":1,"minor":2,"patch":3})"));

    // Decoded values are taken as they stand.
    EXPECT_EQ(nlohmann::json::parse(R"({"major":-1,"minor":0,"patch":7})").get<ZanthSemVer>().major, -1);
    // A missing field, a number given as text and a fraction are all refused, and with the
    // project's own read error, which callers can catch without knowing the JSON library's
    // exceptions.
    EXPECT_THROW(nlohmann::json::parse(R"({"major":1,"minor":2})").get<ZanthSemVer>(), zanth::json::JsonReadError);
    EXPECT_THROW(nlohmann::json::parse(R"({"major":1,"minor":2,"patch":"3"})").get<ZanthSemVer>(),
                 zanth::json::JsonReadError);
    EXPECT_THROW(nlohmann::json::parse(R"({"major":1,"minor":2,"patch":3.5})").get<ZanthSemVer>(),
                 zanth::json::JsonReadError);

    // Each listed kind must survive the trip to JSON and back, so a kind added to that list is
    // covered without a change here.
    for (auto kind : zanth::allVersionBumpKinds()) {
        nlohmann::json text = kind;
        EXPECT_EQ(text.get<ZanthVersionBumpKind>(), kind);
    }
    EXPECT_EQ(nlohmann::json(ZanthVersionBumpKind::minor), "minor");
    // Kind names are case-sensitive: "minor" is the written form, and "Minor" is refused.
    EXPECT_THROW(nlohmann::json("Minor").get<ZanthVersionBumpKind>(), zanth::json::JsonReadError);
}

}  // namespace
