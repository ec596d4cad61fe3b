/*
 * Feeds hand-written HLS playlist text to the static parsers of HLSDownloadEngine and compares the
 * results with literal values, using no network or disk. A master playlist becomes a list of
 * HLSVariant sorted best first, from which selectVariant picks one under an optional height cap. A
 * media playlist becomes an HLSMediaPlaylist with segments, init segment, byte ranges and flags
 * for encryption and live. The tests share nothing but constants, so they can run alone and in any
 * order. The last ones call the smaller helpers directly and check that malformed input gives
 * empty results instead of errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/media/HLSDownloadEngine.h"
#include "core/media/HLSPlaylist.h"

using fetchwell::HLSByteRange;
using fetchwell::HLSDownloadEngine;
using fetchwell::HLSMediaPlaylist;
using fetchwell::HLSMediaSegment;
using fetchwell::HLSVariant;

namespace {

// Relative references resolve against the folder of this address, so "high/index.m3u8" lands under
// /show/hls/ and a leading "../" climbs to /show/.
const std::string kBase = "https://cdn.example.com/show/hls/master.m3u8";

// Keeps the list's order and its missing heights, so one comparison checks the sort and the parsed
// values together.
std::vector<std::optional<std::int64_t>> heights(const std::vector<HLSVariant>& variants) {
    std::vector<std::optional<std::int64_t>> out;
    for (const auto& v : variants) out.push_back(v.height);
    return out;
}

}  // namespace

// The variants are listed as 360, 1080, 720, neither ascending nor descending, so an unsorted
// result cannot pass by accident.
TEST(HLSMasterPlaylist, SortsBestFirstAndChoosesUnderTheCap) {
    const std::string text =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nhigh/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720\nmid/index.m3u8\n";
    const auto variants = HLSDownloadEngine::parseMasterVariants(text, kBase);
    ASSERT_EQ(variants.size(), 3u);
    EXPECT_EQ(heights(variants), (std::vector<std::optional<std::int64_t>>{1080, 720, 360}));
    EXPECT_EQ(variants[0].url, "https://cdn.example.com/show/hls/high/index.m3u8");

    // A missing, zero or negative cap means no limit and gives 1080. A cap of 1079 is one short of
    // 1080 and falls to 720. A cap of 100 is below every variant, and the smallest one, 360, is
    // taken rather than none.
    struct Case {
        std::optional<std::int64_t> cap;
        std::int64_t expectedHeight;
    };
    for (const Case& c : std::vector<Case>{
             {720, 720}, {100, 360}, {std::nullopt, 1080}, {0, 1080}, {-5, 1080}, {1079, 720}, {100000, 1080}}) {
        const auto chosen = HLSDownloadEngine::selectVariant(variants, c.cap);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->height, c.expectedHeight) << (c.cap ? std::to_string(*c.cap) : "none");
    }
    // The last resort needs at least one variant: an empty list gives no choice even with a cap.
    EXPECT_FALSE(HLSDownloadEngine::selectVariant({}, 720).has_value());
}

// In the first tag the quoted CODECS value holds a comma and the text RESOLUTION=9x9. A parser
// that splits at every comma would report height 9 instead of 720.
TEST(HLSMasterPlaylist, AttributesAreReadByName) {
    // The average-bandwidth attribute comes first; it must not be taken for the bandwidth.
    const std::string text =
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=111,BANDWIDTH=999,CODECS=\"avc1,RESOLUTION=9x9\",RESOLUTION=1280x720\n"
        "a.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=12ab,RESOLUTION=1080\nb.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=abc,RESOLUTION=0x720\nc.m3u8\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1080x1920\nd.m3u8\n";
    const auto variants = HLSDownloadEngine::parseMasterVariants(text, kBase);
    ASSERT_EQ(variants.size(), 4u);
    // Finds variants by address, since their order is not the subject here. A missing one is
    // recorded as a failure, and the empty variant returned then fails the caller's comparison
    // too.
    auto named = [&](const std::string& file) {
        for (const auto& v : variants) {
            if (v.url == "https://cdn.example.com/show/hls/" + file) return v;
        }
        ADD_FAILURE() << file;
        return HLSVariant{};
    };
    EXPECT_EQ(named("a.m3u8"), (HLSVariant{"https://cdn.example.com/show/hls/a.m3u8", 999, 720}));
    // The digits at the start of the value; a single number is no resolution.
    EXPECT_EQ(named("b.m3u8"), (HLSVariant{"https://cdn.example.com/show/hls/b.m3u8", 12, std::nullopt}));
    // "abc" has no leading digits, so the bandwidth is 0, and a zero width makes the whole
    // resolution invalid. The variant itself is still kept.
    EXPECT_EQ(named("c.m3u8"), (HLSVariant{"https://cdn.example.com/show/hls/c.m3u8", 0, std::nullopt}));
    // Portrait 1080x1920 counts as 1080.
    EXPECT_EQ(named("d.m3u8"), (HLSVariant{"https://cdn.example.com/show/hls/d.m3u8", 0, 1080}));
}

TEST(HLSMasterPlaylist, PendingTagTakesNextPlainLineAndTiesGoByBandwidth) {
    // The stray line has no tag before it and is dropped. The comment and the blank line do not
    // use up the pending tag, so one.m3u8 still gets bandwidth 100. Line ends may be CRLF or the
    // Unicode separator U+2028.
    const std::string text =
        "stray.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=100,RESOLUTION=640x360\n"
        "# a comment\n\n"
        "one.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=300,RESOLUTION=640x360\r\n"
        "two.m3u8\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=200\u2028three.m3u8\n";
    const auto variants = HLSDownloadEngine::parseMasterVariants(text, kBase);
    ASSERT_EQ(variants.size(), 3u);
    // The order follows the bandwidths 300, 200, 100: two and one share height 360, and three,
    // which has no height, stands between them by its 200.
    EXPECT_EQ(variants[0].url, "https://cdn.example.com/show/hls/two.m3u8");
    EXPECT_EQ(variants[1].url, "https://cdn.example.com/show/hls/three.m3u8");
    EXPECT_EQ(variants[2].url, "https://cdn.example.com/show/hls/one.m3u8");
    // Without height the variant counts as endlessly tall: only the largest cap takes it.
    EXPECT_EQ(HLSDownloadEngine::selectVariant({variants[1]}, 720)->url, variants[1].url);  // last resort
    // With the largest cap every variant fits, the one without a height included, so the first of
    // the sorted list wins.
    EXPECT_EQ(HLSDownloadEngine::selectVariant(variants, std::numeric_limits<std::int64_t>::max())->url,
              variants[0].url);

    // Media playlist text has no stream tags, so its segment line must not be taken for a variant.
    EXPECT_TRUE(HLSDownloadEngine::parseMasterVariants("#EXTM3U\n#EXTINF:4,\nseg0.ts\n", kBase).empty());
}

TEST(HLSMediaPlaylist, SegmentsResolveAgainstThePlaylistFolder) {
    // Covers three kinds of reference: a plain name, one that climbs out of the folder, and an
    // absolute address on another host whose query must survive.
    const std::string text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg0.ts\n#EXTINF:4,\n../other/seg1.ts\n"
        "#EXTINF:4,\nhttps://media.example.net/seg2.ts?token=a\n#EXT-X-ENDLIST\n";
    const auto playlist = HLSDownloadEngine::parseMediaPlaylist(text, kBase);
    EXPECT_EQ(playlist.segmentURLs(), (std::vector<std::string>{"https://cdn.example.com/show/hls/seg0.ts",
                                                                "https://cdn.example.com/show/other/seg1.ts",
                                                                "https://media.example.net/seg2.ts?token=a"}));
    EXPECT_FALSE(playlist.isEncrypted);
    EXPECT_FALSE(playlist.isLive);
    // Comparing whole objects also catches a difference in fields that the checks above do not
    // look at.
    EXPECT_EQ(playlist, HLSMediaPlaylist::make(std::nullopt, playlist.segmentURLs(), false, false));
}

TEST(HLSMediaPlaylist, EncryptionAndLiveFlags) {
    struct Case {
        std::string body;
        bool encrypted;
        bool live;
    };
    const std::string seg = "#EXTINF:4,\ns.ts\n";
    // A playlist is live when it has a segment with "#EXTINF:" and neither an end tag nor the VOD
    // type; EVENT alone leaves it live. One key tag with a real method marks the whole playlist as
    // encrypted, even when a later tag says NONE.
    const std::vector<Case> cases = {
        {seg, false, true},
        {seg + "#EXT-X-ENDLIST\n", false, false},
        {"#EXT-X-PLAYLIST-TYPE:VOD\n" + seg, false, false},
        {"#EXT-X-PLAYLIST-TYPE:EVENT\n" + seg, false, true},
        {"#EXTINF:4,\n", false, false},  // no segments: never live
        {"s.ts\n", false, false},        // no "#EXTINF:" anywhere
        {"#EXT-X-KEY:METHOD=NONE\n" + seg + "#EXT-X-ENDLIST", false, false},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n" + seg + "#EXT-X-KEY:METHOD=NONE\n#EXT-X-ENDLIST", true, false},
        // By name: "METHOD=NONE" inside the key's URI is not the method.
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"https://k.example/?METHOD=NONE\"\n" + seg, true, true},
    };
    for (const auto& c : cases) {
        const auto playlist = HLSDownloadEngine::parseMediaPlaylist(c.body, kBase);
        EXPECT_EQ(playlist.isEncrypted, c.encrypted) << c.body;
        EXPECT_EQ(playlist.isLive, c.live) << c.body;
    }
}

TEST(HLSMediaPlaylist, ByteRangesContinuePerResource) {
    // A range is written length@offset. One without an offset starts where the last range of the
    // same resource ended: main.mp4 runs 720+1000=1720, then 1720+500=2220, and the other.mp4
    // range in between does not disturb that.
    const std::string text =
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXT-X-BYTERANGE:1000@720\nmain.mp4\n"
        "#EXT-X-BYTERANGE:500\nmain.mp4\n"
        "#EXT-X-BYTERANGE:300@0\nother.mp4\n"
        "#EXT-X-BYTERANGE:  200\t\nmain.mp4\n"  // continues main.mp4, not other.mp4
        "#EXT-X-BYTERANGE:\n#EXT-X-BYTERANGE:0\nplain.ts\n"
        "#EXT-X-MAP:BYTERANGE=\"10@5\"\n"
        "#EXT-X-ENDLIST\n";
    const auto playlist = HLSDownloadEngine::parseMediaPlaylist(text, kBase);
    EXPECT_EQ(playlist.initSegmentURL, "https://cdn.example.com/show/hls/init.mp4");  // kept by a map without URI
    EXPECT_EQ(playlist.initSegmentByteRange, (HLSByteRange{5, 10}));
    const std::string dir = "https://cdn.example.com/show/hls/";
    // HLSByteRange takes the offset first and the length second, the reverse of the playlist's
    // notation.
    const std::vector<HLSMediaSegment> expected = {
        {dir + "main.mp4", HLSByteRange{720, 1000}},
        {dir + "main.mp4", HLSByteRange{1720, 500}},
        {dir + "other.mp4", HLSByteRange{0, 300}},
        {dir + "main.mp4", HLSByteRange{2220, 200}},
        {dir + "plain.ts", std::nullopt},  // empty and zero-length tags leave nothing pending
    };
    EXPECT_EQ(playlist.segments, expected);
    // The header names the last byte, not the one after it: 1720+500-1=2219.
    EXPECT_EQ(playlist.segments[1].byteRange->httpRangeHeaderValue(), "bytes=1720-2219");
}

TEST(HLSByteRange, ParseAndRender) {
    struct Case {
        std::string text;
        std::optional<HLSByteRange> expected;
    };
    // The second argument of parseByteRange, 77, is the offset used when the text gives no usable
    // one. "@5" counts as length 5 without an offset, a negative offset becomes 0, and a length
    // that is missing, zero, negative or too large for 64 bits gives no range.
    const std::vector<Case> cases = {
        {"1000@0", HLSByteRange{0, 1000}},
        {"500", HLSByteRange{77, 500}},
        {"@5", HLSByteRange{77, 5}},
        {"100@", HLSByteRange{77, 100}},
        {" 20 @ 3 ", HLSByteRange{3, 20}},
        {"+5@-3", HLSByteRange{0, 5}},
        {"10@abc", HLSByteRange{77, 10}},
        {"", std::nullopt},
        {"@", std::nullopt},
        {"0@10", std::nullopt},
        {"-5", std::nullopt},
        {"x@1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HLSDownloadEngine::parseByteRange(c.text, 77), c.expected) << c.text;

    EXPECT_EQ((HLSByteRange{100, 50}.httpRangeHeaderValue()), "bytes=100-149");
    // A zero length would put the end before the start, so the end is held at the start.
    EXPECT_EQ((HLSByteRange{100, 0}.httpRangeHeaderValue()), "bytes=100-100");
    // Adding the length to the largest 64-bit offset would overflow; the end stays at the maximum
    // instead.
    EXPECT_EQ((HLSByteRange{std::numeric_limits<std::int64_t>::max(), 10}.httpRangeHeaderValue()),
              "bytes=9223372036854775807-9223372036854775807");
}

TEST(HLSPlaylistText, ResolutionAndSeparateAudio) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> height;
    };
    // The height is the smaller of the two numbers, so landscape and portrait agree, and the
    // separator may be in either case. Text after a comma is ignored, while a third number or a
    // zero side gives no height.
    for (const Case& c : std::vector<Case>{{"1920x1080", 1080},
                                           {"1080X1920", 1080},
                                           {"640x360,x", 360},
                                           {"1080", std::nullopt},
                                           {"0x720", std::nullopt},
                                           {"1x2x3", std::nullopt},
                                           {"", std::nullopt},
                                           {"axb", std::nullopt}}) {
        EXPECT_EQ(HLSDownloadEngine::parseResolutionHeight(c.value), c.height) << c.value;
    }

    struct AudioCase {
        std::string text;
        bool separate;
    };
    // An audio track is separate when a media tag has both the type AUDIO and an address of its
    // own. The third row hides TYPE=AUDIO inside a quoted name, where it must not count.
    for (const AudioCase& c : std::vector<AudioCase>{
             {R"(#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="en",URI="audio/en.m3u8")", true},
             {R"(#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="en",DEFAULT=YES)", false},
             {R"(#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="s",NAME="URI=\"x\" TYPE=AUDIO",URI="s.m3u8")", false},
             {R"(#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO="a")", false},
         }) {
        EXPECT_EQ(HLSDownloadEngine::hasSeparateAudioTracks(c.text), c.separate) << c.text;
    }
}

TEST(HLSPlaylistText, MalformedInputYieldsNothing) {
    std::string binary;
    // 37 is odd, so the 512 steps visit each of the 256 byte values exactly twice, zero bytes and
    // invalid UTF-8 included.
    for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>((i * 37) % 256));
    for (const std::string& text :
         {binary, std::string("<html><body>not a playlist</body></html>"), std::string("#EXT-X-STREAM-INF:"),
          std::string("#EXT-X-MAP:URI=\"\xff\xfe\"\n#EXT-X-BYTERANGE:@@@\n#EXT-X-KEY:\n"), std::string()}) {
        EXPECT_TRUE(HLSDownloadEngine::parseMasterVariants(text, kBase).empty());
        EXPECT_FALSE(HLSDownloadEngine::hasSeparateAudioTracks(text));
        // The base address is invalid as well, so neither the text nor the base gives the parser
        // anything to hold on to.
        const auto playlist = HLSDownloadEngine::parseMediaPlaylist(text, "not a url");
        EXPECT_FALSE(playlist.isLive);
    }
    // A segment line that is no URL reference is dropped.
    EXPECT_TRUE(
        HLSDownloadEngine::parseMediaPlaylist("#EXTINF:1,\n<p>Not found</p>\nsome text\n", kBase).segments.empty());
    // The bracket of the IPv6 host is never closed, so the line is no valid address, and the base
    // cannot rescue it.
    EXPECT_TRUE(HLSDownloadEngine::parseMediaPlaylist("#EXTINF:1,\nhttp://[::1\n", "also not a url").segments.empty());
}
