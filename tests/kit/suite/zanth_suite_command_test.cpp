/*
 * Checks the command vocabulary of the suite and the JSON envelope that carries one command from
 * app to app. The kind tests walk the full list through its text form and its execution style, so
 * the list, the converters and the style table have to agree. The envelope tests build on the
 * fixed value from sample(): its encoded text is pinned byte for byte, then edited one field at a
 * time to show what decode refuses. A last test covers equality of transports.
 */
#include "kit/suite/ZanthSuiteCommand.h"

#include <gtest/gtest.h>

#include <set>

namespace zanth {
namespace {

using K = ZanthSuiteCommandKind;
using S = ZanthSuiteCommandExecutionStyle;
using namespace std::chrono;

// Adding a kind changes the total and one of the three style counts, which must keep adding up: 75
// + 14 + 50 = 139. The order matters too, since the first and last entries are pinned.
TEST(ZanthSuiteCommandKind, EveryKindRoundTripsAndTheStylesAddUp) {
    auto kinds = allCommandKinds();
    ASSERT_EQ(kinds.size(), 139u);
    EXPECT_EQ(kinds.front(), K::ramSmartOffload);
    EXPECT_EQ(kinds.back(), K::taskOpenToday);
    std::map<S, int> counts;
    std::set<std::string_view> names;
    for (K kind : kinds) {
        std::string name(toString(kind));
        EXPECT_EQ(commandKindFromRawValue(name), kind) << name;
        std::string capitalised = name;
        // Works only while raw names start with a lower-case ASCII letter. playOpenMediaURL
        // becomes PlayOpenMediaURL, which must not match.
        capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
        EXPECT_FALSE(commandKindFromRawValue(capitalised)) << capitalised;
        EXPECT_EQ(isHeadlessFeature(kind), executionStyle(kind) == S::headlessFeature);
        ++counts[executionStyle(kind)];
        names.insert(toString(kind));
    }
    // The set holds string_views, so toString must return text that outlives the loop. Two kinds
    // sharing a name would leave fewer than 139 entries.
    EXPECT_EQ(names.size(), 139u);
    EXPECT_EQ(counts[S::headlessFeature], 75);
    EXPECT_EQ(counts[S::overlayOrMiniUI], 14);
    EXPECT_EQ(counts[S::openUI], 50);
    EXPECT_FALSE(commandKindFromRawValue(""));
    EXPECT_FALSE(commandKindFromRawValue("playOpenMediaURL "));
}

TEST(ZanthSuiteCommandKind, StylesOfNamedKinds) {
    const std::pair<K, S> cases[] = {
        {K::ramSmartOffload, S::headlessFeature},
        {K::vpnImportURI, S::headlessFeature},
        {K::focusSyncProjectRules, S::headlessFeature},
        {K::taskRefreshFromFocus, S::headlessFeature},
        {K::ramToggleHUD, S::overlayOrMiniUI},
        {K::finderToggleShelf, S::overlayOrMiniUI},
        {K::playOpenMediaURL, S::openUI},
        {K::taskOpenToday, S::openUI},
        {K::passUnlockVault, S::openUI},
        {K::focusStartTaskSession, S::overlayOrMiniUI},
    };
    for (auto [kind, style] : cases) EXPECT_EQ(executionStyle(kind), style) << toString(kind);
    for (S style : {S::headlessFeature, S::overlayOrMiniUI, S::openUI}) {
        EXPECT_EQ(commandExecutionStyleFromRawValue(toString(style)), style);
    }
    EXPECT_FALSE(commandExecutionStyleFromRawValue("OpenUI"));
}

ZanthSuiteCommandEnvelope sample() {
    return {*ZanthUUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"),
            sys_days{2025y / 1 / 2} + 3h + 4min + 5s,
            ZanthSuiteApp::fetchwell,
            ZanthSuiteApp::zanthPlay,
            K::playOpenMediaURL,
            std::nullopt,
            std::nullopt,
            std::nullopt};
}

TEST(ZanthSuiteCommandEnvelope, EncodesTheFileFormat) {
    auto envelope = sample();
    // Keys come in alphabetical order, the UUID is upper case although sample() parsed it in lower
    // case, and the three empty optionals leave no key.
    EXPECT_EQ(envelope.encodedJSON(),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"playOpenMediaURL","sourceApp":"Fetchwell",)"
              R"("targetApp":"ZanthPlay","timestamp":"2025-01-02T03:04:05Z"})");
    envelope.targetPID = 4321;
    envelope.targetName = "Clip";
    envelope.payload = "/home/u/Clip.mp4";
    auto object = json::Json::parse(envelope.encodedJSON());
    EXPECT_EQ(object["targetPID"], 4321);
    EXPECT_EQ(object["targetName"], "Clip");
    EXPECT_EQ(ZanthSuiteCommandEnvelope::decode(envelope.encodedJSON()), envelope);
}

TEST(ZanthSuiteCommandEnvelope, HostileOrIncompleteFilesDoNotDecode) {
    const std::string base = sample().encodedJSON();
    // Each call edits a fresh copy of the valid text, so a case differs from a decodable envelope
    // in one field only.
    auto with = [&](const char* key, json::Json value) {
        auto object = json::Json::parse(base);
        object[key] = value;
        return object.dump();
    };
    auto without = [&](const char* key) {
        auto object = json::Json::parse(base);
        object.erase(key);
        return object.dump();
    };
    // 4294967296 is 2^32 and does not fit a 32-bit process id. A date has to be text in whole
    // seconds, so both the .250 form and a bare number fail.
    const std::string cases[] = {
        without("kind"),
        without("id"),
        without("timestamp"),
        without("sourceApp"),
        without("targetApp"),
        with("kind", "PlayOpenMediaURL"),
        with("targetApp", "ZanthPlays"),
        with("targetApp", 3),
        with("timestamp", "2025-01-02T03:04:05.250Z"),
        with("timestamp", 757476245.0),
        with("id", "not-a-uuid"),
        with("targetPID", 4294967296LL),
        with("targetPID", "12"),
        with("targetPID", 1.5),
        with("payload", 5),
        with("kind", nullptr),
        "[]",
        "{",
        "",
        "null",
    };
    for (const auto& text : cases) EXPECT_FALSE(ZanthSuiteCommandEnvelope::decode(text)) << text;
    // Absent and null optionals are simply absent; key order does not matter.
    auto decoded = ZanthSuiteCommandEnvelope::decode(with("payload", nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->payload);
    // 7.0 passes as a process id because its value is whole, while 1.5 above does not.
    EXPECT_TRUE(ZanthSuiteCommandEnvelope::decode(
        R"({"timestamp":"2025-01-02T03:04:05Z","targetApp":"ZanthPlay","sourceApp":"Fetchwell",)"
        R"("kind":"playOpenMediaURL","id":"0f8fad5b-d9cb-469f-a165-70867728950e","targetPID":7.0})"));
}

TEST(ZanthSuiteCommandResult, TransportEqualityLooksAtTheToolNameOnlyForCLI) {
    EXPECT_EQ(ZanthSuiteCommandTransport::cli("zanthram"), ZanthSuiteCommandTransport::cli("zanthram"));
    EXPECT_NE(ZanthSuiteCommandTransport::cli("zanthram"), ZanthSuiteCommandTransport::cli("zanthram-cli"));
    // An empty tool name still makes a CLI transport, so equality has to compare the kind before
    // the name.
    EXPECT_NE(ZanthSuiteCommandTransport::cli(""), ZanthSuiteCommandTransport::unavailable());
    EXPECT_EQ(ZanthSuiteCommandTransport::guiLaunch(), ZanthSuiteCommandTransport::guiLaunch());
}

}  // namespace
}  // namespace zanth
