/*
 * Checks how the JSON text of a bridge request becomes a typed body struct. Each test passes
 * literal text to a body type's static read and compares the result with expected values, so no
 * server or socket takes part. Reading does not report errors: text that is no object, or a key of
 * the wrong type, simply leaves defaults behind. The tests also pin where similar keys follow
 * different rules, such as clamping a number in one body and flagging it in another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/BridgeRequestBodies.h"

namespace fetchwell {
namespace {

// The parse result is dereferenced unchecked, so this text must stay a well-formed UUID. It is
// upper-case while the bodies below send lower-case, so equality shows that both spellings give
// one value.
const zanth::ZanthUUID someID = *zanth::ZanthUUID::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

// With outOfRange below, this gives two of the three states a BridgeInteger can have here; a
// default {} is the third, for a missing or unusable number.
BridgeInteger whole(std::int64_t value) { return {value, false}; }
const BridgeInteger outOfRange{std::nullopt, true};

TEST(BridgeRequestBodies, EnqueueBodyReadsEachKeyByItsRule) {
    struct Case {
        std::string text;
        // Left empty when the text should yield an untouched default body.
        std::function<void(BridgeEnqueueBody&)> expect;  // applied to a default body
    };
    const std::vector<Case> cases{
        // Not an object at all: an empty body.
        {"", {}},
        {"[]", {}},
        {"{", {}},
        {"null", {}},
        {R"("url")", {}},
        // Wrong types are absent and leave the defaults; unknown keys are ignored.
        {R"({"url":5,"referer":7,"segmentCount":"3","fileName":1,"mediaQuality":1,"isLiveRecording":"true",)"
         R"("downloadSubtitles":0,"subtitleLanguages":[],"queueID":5,"pageUrl":false,"other":{"url":"x"}})",
         {}},
        {R"({"url":null,"segmentCount":null,"subtitleLanguages":null,"useBrowserCookies":null})", {}},
        // Trimmed keys lose their white space and are absent when blank; the others stay as sent.
        {R"({"url":"","fileName":"  ","mediaTitle":"\n Title \t","baseDestinationDirectory":" /x ",)"
         R"("referer":"","userAgent":" UA ","pageUrl":"  ","queueName":"\u3000Night ","sourceKind":" HLS ",)"
         R"("subtitleLanguages":"","expectedSHA256":" ab "})",
         [](BridgeEnqueueBody& b) {
             // An empty url is kept as a present empty string, whereas the blank fileName in the
             // same text becomes absent.
             b.url = "";
             b.mediaTitle = "Title";
             b.baseDestinationDirectory = "/x";
             b.page.userAgent = " UA ";
             b.pageUrl = "  ";
             b.queueName = "Night";
             b.sourceKind = " HLS ";
             b.subtitleLanguages = "";
             b.expectedSHA256 = " ab ";
         }},
        // Whole numbers, fractions (cut only for the speed), and numbers beyond 64 bits (the nearest that fits).
        {R"({"segmentCount":4.0,"speedLimitBytesPerSec":1000.9,"liveMaxDurationSeconds":-9223372036854775808})",
         [](BridgeEnqueueBody& b) {
             // 4.0 counts as whole because its fraction is zero; 4.5 in the next case leaves
             // segmentCount absent.
             b.segmentCount = 4;
             b.speedLimitBytesPerSec = 1000;
             b.liveMaxDurationSeconds = INT64_MIN;
         }},
        {R"({"segmentCount":4.5,"speedLimitBytesPerSec":-0.5,"liveMaxDurationSeconds":"9"})",
         [](BridgeEnqueueBody& b) { b.speedLimitBytesPerSec = 0; }},
        {R"({"segmentCount":18446744073709551615,"speedLimitBytesPerSec":1e30,"liveMaxDurationSeconds":9.3e18})",
         [](BridgeEnqueueBody& b) {
             // Converting an out-of-range double to a 64-bit integer is undefined in C++, so 1e30
             // has to be clamped before any cast. 9.3e18 lies just above the largest value, about
             // 9.22e18.
             b.segmentCount = INT64_MAX;
             b.speedLimitBytesPerSec = INT64_MAX;
             b.liveMaxDurationSeconds = INT64_MAX;
         }},
        {R"({"segmentCount":-1e30,"speedLimitBytesPerSec":-1e300,"liveMaxDurationSeconds":-9.3e18})",
         [](BridgeEnqueueBody& b) {
             b.segmentCount = INT64_MIN;
             b.speedLimitBytesPerSec = INT64_MIN;
             b.liveMaxDurationSeconds = INT64_MIN;
         }},
        // Case names and UUIDs that do not read are absent; either case of a UUID reads.
        {R"({"mediaQuality":"8k","queueID":"night"})", {}},
        {R"({"mediaQuality":"p1080","queueID":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","isLiveRecording":true,)"
         R"("downloadSubtitles":false,"origin":"o\r\np"})",
         [](BridgeEnqueueBody& b) {
             b.mediaQuality = MediaQualityPreset::p1080;
             b.queueID = someID;
             b.isLiveRecording = true;
             b.downloadSubtitles = false;
             b.page.origin = "o\r\np";
         }},
    };
    for (const Case& c : cases) {
        BridgeEnqueueBody expected;
        // Calling an empty std::function throws, hence the test first.
        if (c.expect) c.expect(expected);
        EXPECT_EQ(BridgeEnqueueBody::read(c.text), expected) << c.text;
    }
}

TEST(BridgeRequestBodies, ListsReadOnlyWhenEveryElementHasTheRightType) {
    auto batch = BridgePlaylistBatchBody::read(
        R"({"items":[{"url":"a","index":2.5,"title":3},{"url":"","title":"t"},{"index":1e30},{"url":"b","index":2}],)"
        R"("playlistTitle":"  ","downloadSubtitles":"no"})");
    ASSERT_TRUE(batch.items);
    // One bad field spoils only itself: 2.5 gives an index of {}, and the numeric title is absent.
    // Unlike in the enqueue body, an empty url is absent here and 1e30 is flagged as out of range,
    // not clamped.
    EXPECT_EQ(*batch.items, (std::vector<BridgePlaylistItemBody>{{"a", std::nullopt, {}},
                                                                 {std::nullopt, "t", {}},
                                                                 {std::nullopt, std::nullopt, outOfRange},
                                                                 {"b", std::nullopt, whole(2)}}));
    EXPECT_EQ(batch.playlistTitle, "");  // trimmed, but a blank title stays
    EXPECT_TRUE(batch.downloadSubtitles);
    EXPECT_EQ(BridgePlaylistBatchBody::read(R"({"playlistTitle":" Mix\n"})").playlistTitle, "Mix");
    EXPECT_EQ(BridgePlaylistBatchBody::read(R"({"playlistTitle":5})").playlistTitle, "Playlist");

    // A single element of the wrong type makes the whole list absent, so no caller sees a partly
    // read list.
    for (const char* text : {R"({"items":[{"url":"a"},5]})", R"({"items":[null]})", R"({"items":{"url":"a"}})"}) {
        EXPECT_FALSE(BridgePlaylistBatchBody::read(text).items) << text;
    }
    // An empty array is a present, empty list, distinct from a missing one.
    EXPECT_EQ(BridgePlaylistBatchBody::read(R"({"items":[]})").items, std::vector<BridgePlaylistItemBody>{});

    // Entries are neither trimmed nor dropped when empty.
    EXPECT_EQ(BridgeBulkGrabBody::read(R"({"urls":[" a ",""]})").urls, (std::vector<std::string>{" a ", ""}));
    for (const char* text : {R"({"urls":["a",1]})", R"({"urls":"a"})", R"([{"urls":["a"]}])"}) {
        EXPECT_FALSE(BridgeBulkGrabBody::read(text).urls) << text;
    }
}

TEST(BridgeRequestBodies, TaskAndProbeBodies) {
    EXPECT_EQ(BridgeTaskBody::read(R"({"id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})").id, someID);
    for (const char* text : {R"({"id":5})", R"({"id":"task"})", R"({"id":null})", "[]"}) {
        EXPECT_FALSE(BridgeTaskBody::read(text).id) << text;
    }

    const auto probe =
        BridgeProbeBody::read(R"({"url":" http://x/ ","useBrowserCookies":"yes","referer":"r","origin":"o\r"})");
    EXPECT_EQ(probe.url, " http://x/ ");
    EXPECT_FALSE(probe.useBrowserCookies);
    // A line break fails forwarding, not reading: each route checks it at its own point.
    EXPECT_EQ(probe.page.origin, "o\r");
    // With no argument the line break in the origin makes forwarding fail; with false the origin
    // is left out, so the referer alone is returned.
    EXPECT_FALSE(probe.page.forwarded());
    EXPECT_EQ(probe.page.forwarded(false), (std::map<std::string, std::string>{{"Referer", "r"}}));
}

}  // namespace
}  // namespace fetchwell
