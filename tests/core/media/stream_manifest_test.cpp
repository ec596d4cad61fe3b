/*
 * Tests the reading of HLS and DASH manifests, from single attributes up to whole links fetched
 * over HTTP. The parser tests hand text and a base link to static functions and compare the
 * summary: kind, variants, tracks, flags and duration. The JSON tests turn that summary into its
 * two written forms. The fixture serves manifests from a local server, where inspect fetches the
 * link, picks the parser and, for an HLS master, reads the first variant's playlist to fill in
 * what the master lacks. Estimated sizes need both a bandwidth and a duration, so a master gets
 * them from that second read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/http/NetworkTransferError.h"
#include "core/media/StreamManifestInspector.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using fetchwell::DownloadError;
using fetchwell::StreamManifestInfo;
using fetchwell::StreamManifestInspector;
using fetchwell::StreamManifestKind;
using fetchwell::StreamVariantInfo;
using fetchwell::test::HttpFault;
using fetchwell::test::HttpResponse;
using fetchwell::test::ServedFile;
using fetchwell::test::TestHttpServer;
using Json = nlohmann::json;
using Attributes = std::map<std::string, std::string>;

namespace {

constexpr const char* kMasterBase = "https://cdn.example/path/master.m3u8";

// Renditions of every kind, a duplicate 1080 rendition of one URI, and a stream tag whose
// average bandwidth stands before its bandwidth.
const char* const kMaster =
    "#EXTM3U\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"de\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud2\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"subs/de.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"No link\"\n"
    "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=4000000,BANDWIDTH=5000000,RESOLUTION=1920x1080,FRAME-RATE=60,"
    "CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"aud\"\n"
    "# a comment and an empty line keep the stream tag pending\n"
    "\n"
    "hi/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\n"
    "https://other.example/mid/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=4500000,RESOLUTION=1920x1080\n"
    "hi/index.m3u8\n";

std::string masterWithOneVariant(const std::string& attributes) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:" + attributes + "\nv.m3u8\n";
}

// The playlist lasts segments times seconds, and its end marker makes it a finished one:
// vodPlaylist(100, 6.0) reads back as 600 seconds and not live.
std::string vodPlaylist(int segments, double seconds) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
    for (int i = 0; i < segments; ++i)
        text += "#EXTINF:" + std::to_string(seconds) + ",\nseg" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Hands the caught error back so a test can look into its kind, status and link. If nothing is
// thrown, the test is marked as failed and a substitute error is returned so that it can run on;
// an exception of another type is not caught here.
template <typename F>
DownloadError expectDownloadError(F&& f) {
    try {
        f();
    } catch (const DownloadError& e) {
        return e;
    }
    ADD_FAILURE() << "no DownloadError thrown";
    return DownloadError::invalidResponse();
}

}  // namespace

// --- Attribute lists and small readers ------------------------------------------------------------

TEST(StreamManifestAttributes, ReadsByNameWithQuotedCommasAndStopsAtANameWithoutValue) {
    struct Case {
        std::string text;
        Attributes expected;
    };
    // Names are trimmed and upper-cased, and values lose their quotes. Reading stops at a name
    // without a value but keeps what came before: A=1,B,C=3 gives A alone, and FOO at the start
    // gives nothing. A repeated name takes its last value, a pair without a name is skipped, an
    // empty value is kept, and a quote left open runs to the end of the text.
    const std::vector<Case> cases{
        {"BANDWIDTH=1280000, CODECS=\"avc1.4d401f,mp4a.40.2\" ,RESOLUTION=1280x720",
         {{"BANDWIDTH", "1280000"}, {"CODECS", "avc1.4d401f,mp4a.40.2"}, {"RESOLUTION", "1280x720"}}},
        {"AVERAGE-BANDWIDTH=900,BANDWIDTH=1000", {{"AVERAGE-BANDWIDTH", "900"}, {"BANDWIDTH", "1000"}}},
        {"FOO,BANDWIDTH=1000", {}},
        {"A=1,B,C=3", {{"A", "1"}}},
        {"method=AES-128, \tname\t = x y ,uri=\"k ey\"", {{"METHOD", "AES-128"}, {"NAME", "x y"}, {"URI", "k ey"}}},
        {"URI=\"unterminated, still value", {{"URI", "unterminated, still value"}}},
        {"A=1,A=2,=3,B=", {{"A", "2"}, {"B", ""}}},
        {"", {}},
        {"NAME", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamManifestInspector::parseAttributeList(c.text), c.expected) << c.text;
    }
}

TEST(StreamManifestReaders, DurationsFrameRatesResolutionsAndLabels) {
    // Hours, minutes and seconds add up: 3600 + 120 + 3.5 = 3723.5. Days are not supported, and a
    // sum of zero counts as unknown and not as a length. The row of 400 nines is too large for a
    // double and must give no value in place of infinity.
    const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> durations{
        {"PT1H2M3.5S", 3723.5},   {"pt10m", 600.0},       {"PT2.0S", 2.0},
        {"P1DT2H", std::nullopt}, {"PT0S", std::nullopt}, {std::nullopt, std::nullopt},
        {"PT", std::nullopt},     {"PT1.5.5S", 5.5},      {"PT" + std::string(400, '9') + "H", std::nullopt},
    };
    for (const auto& [text, expected] : durations) {
        EXPECT_EQ(StreamManifestInspector::parseISODuration(text), expected) << text.value_or("(none)");
    }

    // A fraction is divided out. A missing or zero part (/25, 50/0), an overflow as in
    // 1e308/1e-308 and a literal inf give no rate, so later code is not handed an infinite value.
    const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> rates{
        {"30000/1001", 30000.0 / 1001.0},
        {"25", 25.0},
        {"50/0", std::nullopt},
        {"/25", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"x", std::nullopt},
        {"1e308/1e-308", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& [text, expected] : rates) {
        EXPECT_EQ(StreamManifestInspector::parseFrameRate(text), expected) << text.value_or("(none)");
    }

    using Size = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    EXPECT_EQ(StreamManifestInspector::parseResolution("1920X1080"), Size(1920, 1080));
    EXPECT_EQ(StreamManifestInspector::parseResolution("1080"), Size());
    EXPECT_EQ(StreamManifestInspector::parseResolution("1x2x3"), Size());
    EXPECT_EQ(StreamManifestInspector::parseResolution("axb"), Size());

    struct LabelCase {
        std::optional<std::int64_t> height;
        std::int64_t bandwidth;
        std::optional<double> frameRate;
        std::string expected;
    };
    // The tiers start below their nominal height, since 1040 is still called 1080p. The 60 suffix
    // goes to 48, 50 and 59.94 frames but not to 47.952, and the SD and 360p rows go without it
    // even at 60. Without a height the bandwidth names the variant, 2,500,000 giving 2.5 Mbps, and
    // with neither it is Auto.
    const std::vector<LabelCase> labels{
        {2160, 0, 60.0, "4K (2160p60)"},
        {1440, 0, std::nullopt, "2K (1440p)"},
        {1080, 0, 59.94, "Full HD (1080p60)"},
        {1080, 0, 47.952, "Full HD (1080p)"},
        {1040, 0, 48.0, "Full HD (1080p60)"},
        {720, 0, 50.0, "HD (720p60)"},
        {480, 0, 60.0, "SD (480p)"},
        {360, 0, 60.0, "360p"},
        {std::nullopt, 2'500'000, std::nullopt, "2.5 Mbps"},
        {std::nullopt, 0, std::nullopt, "Auto"},
    };
    for (const auto& c : labels) {
        EXPECT_EQ(StreamManifestInspector::formatQualityLabel(c.height, c.bandwidth, c.frameRate), c.expected);
    }

    // Bits per second times seconds over eight: 5,000,000 × 600 / 8 = 375,000,000 bytes. A zero
    // bandwidth or an unknown duration gives no estimate.
    EXPECT_EQ(StreamManifestInspector::estimatedBytes(5'000'000, 600.0), 375'000'000);
    EXPECT_EQ(StreamManifestInspector::estimatedBytes(0, 600.0), std::nullopt);
    EXPECT_EQ(StreamManifestInspector::estimatedBytes(5'000'000, std::nullopt), std::nullopt);
    EXPECT_EQ(StreamManifestInspector::estimatedBytes(INT64_MAX, 1e6), std::nullopt);  // does not fit
}

// --- HLS ------------------------------------------------------------------------------------------

TEST(StreamManifestHLS, MasterSummaryWithRenditionsDuplicatesAndResolvedLinks) {
    const StreamManifestInfo info = StreamManifestInspector::parseHLSManifest(kMaster, kMasterBase);

    EXPECT_EQ(info.kind, StreamManifestKind::hlsMaster);
    EXPECT_EQ(info.sourceURLString, kMasterBase);
    EXPECT_FALSE(info.isLive);
    EXPECT_EQ(info.durationSeconds, std::nullopt);
    EXPECT_TRUE(info.hasSeparateAudio);

    // Three stream tags give two variants, because the third has the same link and height as the
    // first. The one kept is the 5,000,000 entry with its frame rate and codecs, not the 4,500,000
    // one.
    ASSERT_EQ(info.variants.size(), 2u);
    const StreamVariantInfo& hi = info.variants[0];
    EXPECT_EQ(hi.urlString, "https://cdn.example/path/hi/index.m3u8");
    EXPECT_EQ(hi.bandwidth, 5'000'000);  // never read out of AVERAGE-BANDWIDTH
    EXPECT_EQ(hi.averageBandwidth, 4'000'000);
    EXPECT_EQ(hi.width, 1920);
    EXPECT_EQ(hi.height, 1080);
    EXPECT_EQ(hi.frameRate, 60.0);
    EXPECT_EQ(hi.codecs, "avc1.640028,mp4a.40.2");
    EXPECT_EQ(hi.audioGroupID, "aud");
    EXPECT_EQ(hi.label, "Full HD (1080p60)");
    EXPECT_EQ(info.variants[1].urlString, "https://other.example/mid/index.m3u8");
    EXPECT_EQ(info.variants[1].label, "HD (720p)");

    // Audio renditions without a link are kept, as their sound may be part of the variant's own
    // stream; a subtitle rendition without one is dropped and gives nothing to fetch.
    ASSERT_EQ(info.audioTracks.size(), 3u);
    EXPECT_EQ(info.audioTracks[0].name, "English");
    EXPECT_EQ(info.audioTracks[0].urlString, "https://cdn.example/path/audio/en.m3u8");
    EXPECT_TRUE(info.audioTracks[0].isDefault);
    EXPECT_EQ(info.audioTracks[1].name, "de");  // no NAME: the language
    EXPECT_EQ(info.audioTracks[1].urlString, std::nullopt);
    EXPECT_EQ(info.audioTracks[2].name, "Track");
    EXPECT_EQ(info.audioTracks[2].groupID, "aud2");

    ASSERT_EQ(info.subtitleTracks.size(), 1u);  // the rendition without a URI is left out
    EXPECT_EQ(info.subtitleTracks[0].urlString, "https://cdn.example/path/subs/de.m3u8");
    EXPECT_EQ(info.subtitleTracks[0].language, "de");
}

TEST(StreamManifestHLS, VariantLabelsFromTheirAttributes) {
    struct Case {
        std::string attributes;
        std::optional<std::int64_t> width, height;
        std::string label;
    };
    // The reported height is the shorter side: the portrait row 1080x1920 gives 1080 and is called
    // Full HD, not by its 1920. Without a resolution the average bandwidth goes ahead of the peak,
    // so 1,500,000 against 2,500,000 reads 1.5 Mbps. A bandwidth that is no number does not cost
    // the variant its place in the list.
    const std::vector<Case> cases{
        {"BANDWIDTH=1,RESOLUTION=1920x1080,FRAME-RATE=47.952", 1920, 1080, "Full HD (1080p)"},
        {"BANDWIDTH=1,RESOLUTION=1080x1920", 1080, 1080, "Full HD (1080p)"},  // portrait
        {"BANDWIDTH=2500000", std::nullopt, std::nullopt, "2.5 Mbps"},
        {"AVERAGE-BANDWIDTH=1500000,BANDWIDTH=2500000", std::nullopt, std::nullopt, "1.5 Mbps"},
        {"CODECS=\"avc1\"", std::nullopt, std::nullopt, "Auto"},
        {"BANDWIDTH=abc,RESOLUTION=0x720", 0, 720, "HD (720p)"},
    };
    for (const auto& c : cases) {
        const auto info = StreamManifestInspector::parseHLSManifest(masterWithOneVariant(c.attributes), kMasterBase);
        ASSERT_EQ(info.variants.size(), 1u) << c.attributes;
        EXPECT_EQ(info.variants[0].width, c.width) << c.attributes;
        EXPECT_EQ(info.variants[0].height, c.height) << c.attributes;
        EXPECT_EQ(info.variants[0].label, c.label) << c.attributes;
    }
}

TEST(StreamManifestHLS, MediaPlaylistsLiveDurationAndKeys) {
    struct Case {
        std::string body;
        // A playlist with segments is live unless an end marker or the VOD type says otherwise;
        // without segments it is not called live. A key with method NONE does not encrypt, and a
        // later NONE does not undo an earlier key. DRM is recognised by the SAMPLE-AES method or
        // by the key format, so plain AES-128 is encrypted but not DRM.
        bool live, encrypted, drm, byteRanges;
        // The sum of the segment lengths, here 6.0 + 4.5 = 10.5. Empty, negative, non-numeric and
        // infinite lengths add nothing, and a sum of nothing is reported as unknown.
        std::optional<double> duration;
        // Given in upper case even where the playlist wrote aes-128. With SAMPLE-AES followed by
        // AES-128 and NONE it ends as AES-128, while the DRM flag set by the first key stays.
        std::optional<std::string> method;
    };
    const std::string segs = "#EXTINF:6.0,\na.ts\n#EXTINF:4.5,title, with comma\nb.ts\n";
    const std::vector<Case> cases{
        {segs, true, false, false, false, 10.5, std::nullopt},
        {segs + "#EXT-X-ENDLIST\n", false, false, false, false, 10.5, std::nullopt},
        {"#EXT-X-PLAYLIST-TYPE:VOD\n" + segs, false, false, false, false, 10.5, std::nullopt},
        {"#EXT-X-TARGETDURATION:6\n", false, false, false, false, std::nullopt, std::nullopt},
        {"#EXTINF:,\n#EXTINF:-3,\n#EXTINF:abc\n#EXTINF:inf,\na.ts\n", true, false, false, false, std::nullopt,
         std::nullopt},
        {"#EXT-X-BYTERANGE:100@0\n" + segs, true, false, false, true, 10.5, std::nullopt},
        {"#EXT-X-KEY:METHOD=NONE\n" + segs, true, false, false, false, 10.5, std::nullopt},
        {"#EXT-X-KEY:METHOD=aes-128,URI=\"k\"\n" + segs, true, true, false, false, 10.5, "AES-128"},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXT-X-KEY:METHOD=AES-128\n#EXT-X-KEY:METHOD=NONE\n" + segs, true,
         true, true, false, 10.5, "AES-128"},
        {"#EXT-X-SESSION-KEY:METHOD=AES-128,KEYFORMAT=\"com.apple.streamingkeydelivery\"\n", false, true, true, false,
         std::nullopt, "AES-128"},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,KEYFORMAT=\"urn:uuid:edef8ba9-79d6\"\n", false, true, true, false,
         std::nullopt, "SAMPLE-AES-CTR"},
    };
    for (const auto& c : cases) {
        const std::string text = "#EXTM3U\n" + c.body;
        const auto info = StreamManifestInspector::parseHLSManifest(text, "http://h.example/a/b/media.m3u8");
        EXPECT_EQ(info.kind, StreamManifestKind::hlsMedia) << c.body;
        EXPECT_TRUE(info.variants.empty());
        EXPECT_EQ(info.isLive, c.live) << c.body;
        EXPECT_EQ(info.isEncrypted, c.encrypted) << c.body;
        EXPECT_EQ(info.isDRMProtected, c.drm) << c.body;
        EXPECT_EQ(info.hasByteRangeSegments, c.byteRanges) << c.body;
        EXPECT_EQ(info.durationSeconds, c.duration) << c.body;
        EXPECT_EQ(info.encryptionMethod, c.method) << c.body;
    }
}

// --- DASH -----------------------------------------------------------------------------------------

TEST(StreamManifestDASH, SeveralAdaptationSetsOneVariantPerHeight) {
    // Attributes on the adaptation set count for its representations; audio and text sets do not
    // become variants.
    const std::string mpd = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1H2M3.5S">
 <Period>
  <AdaptationSet mimeType="video/mp4" frameRate="30000/1001" maxHeight="2160">
   <Representation id="a" bandwidth="3000000" width="1920" height="1080" codecs="avc1.640028"/>
   <Representation id="b" bandwidth="5000000" width="1920" height="1080" codecs="avc1.640028" frameRate="60"/>
   <Representation id="c" bandwidth="1500000" width="1280" height="720"/>
  </AdaptationSet>
  <AdaptationSet contentType="video" width="854" height="480">
   <Representation id="d" bandwidth="800000" mimeType="video/webm"/>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4" lang="en">
   <Representation id="e" bandwidth="128000" codecs="mp4a.40.2"/>
  </AdaptationSet>
  <AdaptationSet mimeType="text/vtt"><Representation id="s" bandwidth="100"/></AdaptationSet>
 </Period>
</MPD>)";
    const std::string base = "https://cdn.example/v/manifest.mpd";
    const auto info = StreamManifestInspector::parseDASHManifest(mpd, base);

    EXPECT_EQ(info.kind, StreamManifestKind::dash);
    EXPECT_EQ(info.durationSeconds, 3723.5);
    EXPECT_FALSE(info.isLive);
    EXPECT_FALSE(info.isEncrypted);
    // The audio set raises this flag but adds no entry to audioTracks, which stays empty for this
    // manifest.
    EXPECT_TRUE(info.hasSeparateAudio);
    EXPECT_FALSE(info.hasByteRangeSegments);
    EXPECT_TRUE(info.audioTracks.empty());

    // Four video representations make three variants: a and b share the height 1080 and one of
    // them goes. Representation d has no size itself and takes 854x480 from its adaptation set;
    // maxHeight on the first set adds no variant of 2160.
    ASSERT_EQ(info.variants.size(), 3u);
    // A DASH representation has no playlist of its own to point to, so each variant carries the
    // manifest's link.
    for (const auto& v : info.variants) EXPECT_EQ(v.urlString, base);
    EXPECT_EQ(info.variants[0].bandwidth, 5'000'000);  // the higher-bandwidth 1080 wins
    EXPECT_EQ(info.variants[0].label, "Full HD (1080p60)");
    // 5,000,000 × 3723.5 / 8 = 2,327,187,500, which is more than a signed 32-bit integer holds.
    EXPECT_EQ(info.variants[0].estimatedBytes, 2'327'187'500);
    EXPECT_EQ(info.variants[1].height, 720);
    EXPECT_EQ(info.variants[1].label, "HD (720p)");
    EXPECT_NEAR(info.variants[1].frameRate.value_or(0), 29.97, 0.01);
    EXPECT_EQ(info.variants[2].height, 480);
    EXPECT_EQ(info.variants[2].width, 854);
    EXPECT_EQ(info.variants[2].averageBandwidth, std::nullopt);
}

TEST(StreamManifestDASH, FlagsProtectionAndHostileDocuments) {
    struct Case {
        const char* name;
        std::string document;
        // Live comes from the type attribute, read without case. A ContentProtection element means
        // encrypted; DRM needs in addition a known system's id or name within that element,
        // whatever its case. A DRM name in BaseURL does not count, so that row is encrypted but
        // not DRM.
        bool live, encrypted, drm;
        std::optional<std::string> method;
        // Video representations without a height fall together into one, and that row's third
        // representation has no video type and is not counted. In the cut-off document the two
        // complete elements still count and the broken third does not.
        std::size_t variants;
    };
    const std::string videoSet =
        R"(<AdaptationSet mimeType="video/mp4"><Representation bandwidth="1000" height="720"/></AdaptationSet>)";
    // The entity row nests three declarations, so its short text would grow to 10 × 10 × 10 = 1000
    // letters; the document is refused as a whole and ends with no variants although it has a
    // video representation.
    const std::vector<Case> cases{
        {"dynamic", R"(<MPD type="Dynamic"><Period>)" + videoSet + "</Period></MPD>", true, false, false, std::nullopt,
         1},
        {"widevine",
         R"(<MPD><ContentProtection schemeIdUri="urn:uuid:EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED"/>)" + videoSet +
             "</MPD>",
         false, true, true, "DRM (CENC)", 1},
        {"playready text",
         R"(<MPD><ContentProtection schemeIdUri="urn:x"><pro>PlayReady header</pro></ContentProtection></MPD>)", false,
         true, true, "DRM (CENC)", 0},
        {"plain cenc, a DRM name elsewhere",
         R"(<MPD><BaseURL>https://widevine.example/</BaseURL><ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/></MPD>)",
         false, true, false, "CENC", 0},
        {"height-less video collapses",
         R"(<MPD><Representation mimeType="video/mp4" bandwidth="10"/><Representation mimeType="video/mp4" bandwidth="20"/><Representation bandwidth="30"/></MPD>)",
         false, false, false, std::nullopt, 1},
        {"cut off mid-document",
         R"(<MPD><Period><AdaptationSet mimeType="video/mp4"><Representation bandwidth="1" height="1080"/><Representation bandwidth="1" height="720"/><Representation bandwidth="1" hei)",
         false, false, false, std::nullopt, 2},
        {"html error page", "<html><head><title>Not Found</title></head><body><p>gone<br></body></html>", false, false,
         false, std::nullopt, 0},
        {"entity declarations refused",
         R"(<?xml version="1.0"?><!DOCTYPE MPD [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><MPD><Representation mimeType="video/mp4" height="720" codecs="&c;"/></MPD>)",
         false, false, false, std::nullopt, 0},
        {"not xml at all", "\x01\x02garbage", false, false, false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto info = StreamManifestInspector::parseDASHManifest(c.document, "http://h.example/x.mpd");
        EXPECT_EQ(info.kind, StreamManifestKind::dash) << c.name;
        EXPECT_EQ(info.isLive, c.live) << c.name;
        EXPECT_EQ(info.isEncrypted, c.encrypted) << c.name;
        EXPECT_EQ(info.isDRMProtected, c.drm) << c.name;
        EXPECT_EQ(info.encryptionMethod, c.method) << c.name;
        EXPECT_EQ(info.variants.size(), c.variants) << c.name;
    }
}

// --- Summaries as JSON ----------------------------------------------------------------------------

TEST(StreamManifestJSON, SummaryObjectHasExactlyTheExportedKeys) {
    const auto info = StreamManifestInspector::parseHLSManifest(kMaster, kMasterBase);
    // The whole object is compared, so an extra key fails as well as a missing one. Optional
    // values that are absent leave their key out and are not written as null: the second variant
    // has no frameRate and the last audio track no language. The variant's audio group is not part
    // of this form.
    const Json expected = Json::parse(R"json({
        "ok": true, "kind": "hlsMaster", "sourceUrl": "https://cdn.example/path/master.m3u8",
        "isLive": false, "isEncrypted": false, "isDRMProtected": false,
        "hasSeparateAudio": true, "hasByteRangeSegments": false,
        "variants": [
            {"url": "https://cdn.example/path/hi/index.m3u8", "bandwidth": 5000000, "label": "Full HD (1080p60)",
             "width": 1920, "height": 1080, "averageBandwidth": 4000000, "frameRate": 60.0,
             "codecs": "avc1.640028,mp4a.40.2"},
            {"url": "https://other.example/mid/index.m3u8", "bandwidth": 2000000, "label": "HD (720p)",
             "width": 1280, "height": 720}
        ],
        "audioTracks": [
            {"name": "English", "isDefault": true, "language": "en", "groupId": "aud",
             "url": "https://cdn.example/path/audio/en.m3u8"},
            {"name": "de", "isDefault": false, "language": "de", "groupId": "aud"},
            {"name": "Track", "isDefault": false, "groupId": "aud2"}
        ],
        "subtitleTracks": [
            {"name": "Deutsch", "language": "de", "url": "https://cdn.example/path/subs/de.m3u8"}
        ]
    })json");
    EXPECT_EQ(info.toJSONDictionary(), expected);

    StreamManifestInfo encrypted = info;
    encrypted.durationSeconds = 12.5;
    encrypted.encryptionMethod = "AES-128";
    encrypted.variants[0].estimatedBytes = 42;
    const Json dict = encrypted.toJSONDictionary();
    EXPECT_EQ(dict.at("durationSeconds"), 12.5);
    EXPECT_EQ(dict.at("encryptionMethod"), "AES-128");
    EXPECT_EQ(dict.at("variants").at(0).at("estimatedBytes"), 42);
}

TEST(StreamManifestJSON, RecordsRoundTripAndRequireTheirKeys) {
    StreamManifestInfo info = StreamManifestInspector::parseHLSManifest(kMaster, kMasterBase);
    info.durationSeconds = 600;
    info.encryptionMethod = "AES-128";
    info.variants[0].estimatedBytes = 375'000'000;
    // This form is made for reading back, unlike the exported one above: it keeps audioGroupID and
    // must restore an equal object.
    const Json coded = info.toJson();
    EXPECT_EQ(coded.at("kind"), "hlsMaster");
    EXPECT_EQ(coded.at("variants").at(0).at("audioGroupID"), "aud");
    EXPECT_FALSE(coded.at("variants").at(1).contains("frameRate"));
    EXPECT_EQ(StreamManifestInfo::fromJson(coded), info);

    // Required keys have no default, so a record without one is refused and not read as half a
    // summary.
    for (const char* key : {"kind", "isLive", "variants", "subtitleTracks"}) {
        Json broken = coded;
        broken.erase(key);
        EXPECT_THROW(StreamManifestInfo::fromJson(broken), zanth::json::JsonReadError) << key;
    }
    Json badVariant = coded;
    badVariant["variants"][0].erase("bandwidth");
    EXPECT_THROW(StreamManifestInfo::fromJson(badVariant), zanth::json::JsonReadError);
    Json badKind = coded;
    badKind["kind"] = "hls";
    EXPECT_THROW(StreamManifestInfo::fromJson(badKind), zanth::json::JsonReadError);
}

// --- Inspecting links -----------------------------------------------------------------------------

class StreamManifestInspect : public ::testing::Test {
protected:
    void serve(const std::string& path, std::string body, std::string type = "application/vnd.apple.mpegurl") {
        server.addFile(path, ServedFile{std::move(body), std::move(type)});
    }
    StreamManifestInfo inspect(const std::string& path, const Attributes& headers = {}) {
        return inspector.inspect(server.url(path), headers);
    }

    TestHttpServer server;
    StreamManifestInspector inspector;
};

TEST_F(StreamManifestInspect, MasterTakesDurationLiveFlagAndEstimatesFromItsFirstVariant) {
    serve("/s/master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nhi.m3u8\n"
          "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=1000000,BANDWIDTH=2000000,RESOLUTION=1280x720\nlo.m3u8\n");
    // substr(8) cuts the eight characters of the header line, so the key and byte-range tags can
    // stand after a single header. The rest is 100 segments of 6 seconds, 600 in all.
    serve("/s/hi.m3u8",
          "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-BYTERANGE:10@0\n" + vodPlaylist(100, 6.0).substr(8));

    const auto info = inspect("/s/master.m3u8");
    EXPECT_EQ(info.kind, StreamManifestKind::hlsMaster);
    EXPECT_EQ(info.durationSeconds, 600.0);
    EXPECT_FALSE(info.isLive);
    EXPECT_TRUE(info.isEncrypted);
    EXPECT_EQ(info.encryptionMethod, "AES-128");
    EXPECT_TRUE(info.hasByteRangeSegments);
    ASSERT_EQ(info.variants.size(), 2u);
    // 5,000,000 × 600 / 8 = 375,000,000. The second variant gets its estimate from the same 600
    // seconds without being read: 1,000,000 × 600 / 8 = 75,000,000.
    EXPECT_EQ(info.variants[0].estimatedBytes, 375'000'000);
    EXPECT_EQ(info.variants[1].estimatedBytes, 75'000'000);  // from the average bandwidth
    EXPECT_EQ(server.requestsFor("/s/lo.m3u8").size(), 0u);  // only the first variant is read

    // The variant's playlist missing is no failure: the master alone is summarised.
    server.removeRoute("/s/hi.m3u8");
    const auto alone = inspect("/s/master.m3u8");
    EXPECT_EQ(alone.durationSeconds, std::nullopt);
    EXPECT_FALSE(alone.isEncrypted);
    ASSERT_EQ(alone.variants.size(), 2u);
    EXPECT_EQ(alone.variants[0].estimatedBytes, std::nullopt);
}

TEST_F(StreamManifestInspect, BodiesOfTheWrongKindAndFailingStatuses) {
    // Three answers labelled as HTML. The .mpd link is parsed as DASH and gives an empty summary,
    // the .m3u8 link fails because its body is no playlist, and the page without a telling ending
    // is recognised by the MPD element in its body.
    serve("/bad/manifest.mpd", "<html><body>Sorry</body></html>", "text/html");
    serve("/bad/index.m3u8", "<html><body>Sorry</body></html>", "text/html");
    serve("/bad/page",
          "<?xml version=\"1.0\"?>\n<MPD type=\"static\"><Representation mimeType=\"video/mp4\" "
          "height=\"360\" bandwidth=\"1\"/></MPD>",
          "text/html");

    const auto dash = inspect("/bad/manifest.mpd");
    EXPECT_EQ(dash.kind, StreamManifestKind::dash);
    EXPECT_TRUE(dash.variants.empty());
    EXPECT_EQ(inspect("/bad/page").variants.size(), 1u);  // known by its body

    const DownloadError notManifest = expectDownloadError([&] { inspect("/bad/index.m3u8"); });
    EXPECT_EQ(notManifest.kind(), DownloadError::Kind::mediaExtractionFailed);
    EXPECT_NE(std::string(notManifest.what()).find("manifest"), std::string::npos) << notManifest.what();

    const DownloadError missing = expectDownloadError([&] { inspect("/nothing.m3u8"); });
    EXPECT_EQ(missing.kind(), DownloadError::Kind::httpError);
    EXPECT_EQ(missing.statusCode(), 404);
    EXPECT_EQ(missing.url(), server.url("/nothing.m3u8"));

    EXPECT_THROW(inspector.inspect("ftp://127.0.0.1/x.m3u8", {}), DownloadError);
}

TEST_F(StreamManifestInspect, HeadersUserAgentAndCredentialsOnlyForTheLinksHost) {
    // The same server under another host name, so the request arrives here while counting as a
    // foreign host.
    const std::string otherHostVariant = server.urlWithHost("localhost", "/c/far.m3u8");
    // The far link has to come first, since inspect follows the first variant and no other.
    serve("/c/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=640x360\n" + otherHostVariant +
                                "\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnear.m3u8\n");
    serve("/c/far.m3u8", vodPlaylist(1, 2.0));
    serve("/c/same.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnear.m3u8\n");
    serve("/c/near.m3u8", vodPlaylist(1, 2.0));

    // The lower-case authorization checks that header names are matched without case, both for
    // sending it to the link's host and for holding it back elsewhere.
    const Attributes headers{{"Cookie", "session=secret"},
                             {"authorization", "Bearer token"},
                             {"Referer", "https://site.example/watch?v=1"},
                             {"X-Extra", "kept"}};
    EXPECT_EQ(inspect("/c/master.m3u8", headers).durationSeconds, 2.0);

    const auto first = server.requestsFor("/c/master.m3u8").at(0).request;
    EXPECT_EQ(first.header("Cookie"), "session=secret");
    EXPECT_EQ(first.header("Authorization"), "Bearer token");
    // No Origin was given; it is made from the Referer by keeping scheme and host and dropping
    // path and query.
    EXPECT_EQ(first.header("Origin"), "https://site.example");
    EXPECT_EQ(first.header("User-Agent"), std::string(StreamManifestInspector::kUserAgent));

    const auto far = server.requestsFor("/c/far.m3u8").at(0).request;
    // Cookie and authorization stay with the host of the original link, while a header without
    // credentials, X-Extra, still goes along.
    EXPECT_EQ(far.header("Cookie"), std::nullopt);
    EXPECT_EQ(far.header("Authorization"), std::nullopt);
    EXPECT_EQ(far.header("X-Extra"), "kept");

    inspect("/c/same.m3u8", {{"Cookie", "session=secret"}, {"User-Agent", "Custom/1"}});
    const auto near = server.requestsFor("/c/near.m3u8").at(0).request;
    EXPECT_EQ(near.header("Cookie"), "session=secret");
    EXPECT_EQ(near.header("User-Agent"), "Custom/1");
}

TEST_F(StreamManifestInspect, ReadingStopsAtTheSizeCap) {
    // Far more than 4 MiB of segments; the server stalls just past the cap, so a client that kept
    // reading would run into the time-out instead of answering.
    std::string body = "#EXTM3U\n";
    while (body.size() < 5u * 1024 * 1024) body += "#EXTINF:1.0,\nsegment-with-a-long-name.ts\n";
    body += "#EXT-X-ENDLIST\n";
    serve("/big/media.m3u8", body);
    HttpFault stall;
    // Stalls 64 KiB after the cap, which leaves room for a client that receives a little more than
    // it keeps.
    stall.shape.stallAfterBodyBytes = 4u * 1024 * 1024 + 64 * 1024;
    stall.times = 0;
    server.addFault("/big/media.m3u8", stall);

    StreamManifestInspector::Session session;
    // A time-out far beyond what reading 4 MiB takes even on a loaded machine.
    session.timeout = std::chrono::milliseconds(30'000);
    const StreamManifestInspector capped(session);
    const auto started = std::chrono::steady_clock::now();
    const auto info = capped.inspect(server.url("/big/media.m3u8"), {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20'000));

    EXPECT_TRUE(info.isLive);  // the end marker lay beyond the cap
    // From 4,194,304 bytes the 8-byte header is taken, and the rest is divided by the 41 bytes of
    // a segment's two lines: 102,299 whole segments of one second. The cut may fall after a
    // further length line, hence the tolerance of one second.
    const double segmentsWithinCap =
        static_cast<double>((4u * 1024 * 1024 - 8) / std::string("#EXTINF:1.0,\nsegment-with-a-long-name.ts\n").size());
    EXPECT_NEAR(info.durationSeconds.value_or(0), segmentsWithinCap, 1.0);
}

TEST_F(StreamManifestInspect, StopWakesEitherRequest) {
    serve("/slow/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
    serve("/slow/v.m3u8", vodPlaylist(1, 1.0));
    // An unheard stop would wait out the head (or the minute's time-out), far past the bound below.
    HttpFault slow;
    slow.shape.headerDelay = std::chrono::milliseconds(60'000);
    slow.times = 0;
    StreamManifestInspector::Session patient;
    patient.timeout = std::chrono::milliseconds(60'000);
    const StreamManifestInspector waiting(patient);

    // The first pass holds back the master, the second lets it through and holds back the variant.
    // The second matters on its own: a missing variant playlist is passed over, but a cancellation
    // during that read must not be.
    for (const char* slowPath : {"/slow/master.m3u8", "/slow/v.m3u8"}) {
        server.clearAllFaults();
        server.clearLog();
        server.addFault(slowPath, slow);
        // Declared before the thread that uses it: the jthread joins on destruction, which happens
        // while source and server still exist.
        std::stop_source source;
        // Stops while the server holds that answer back.
        std::jthread stopper([&source, this, slowPath] {
            // Stops after the request has reached the server, so the stop meets a waiting transfer
            // and not one that has yet to begin.
            fetchwell::test::waitUntil([&] { return !server.requestsFor(slowPath).empty(); });
            source.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        const DownloadError e =
            expectDownloadError([&] { waiting.inspect(server.url("/slow/master.m3u8"), {}, source.get_token()); });
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled) << slowPath;
        // Fifteen seconds lie well below the sixty of the hold and the time-out, so passing means
        // that the stop itself ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(15'000)) << slowPath;
    }
    server.clearAllFaults();
}

// --- Real manifests -------------------------------------------------------------------------------

TEST(StreamManifestGenerated, FfmpegDashAndHlsOutputsAreSummarised) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto dir = fetchwell::test::makeTempDir("manifest");
    // Two generated sources, a 320x240 picture at 25 frames and a tone, both two seconds long; the
    // numbers expected below come from these.
    const std::string inputs =
        "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=duration=2:size=320x240:rate=25 "
        "-f lavfi -i sine=duration=2 -c:v libx264 -preset ultrafast -c:a aac ";
    const std::string folder = "'" + dir.string() + "'";
    ASSERT_EQ(std::system((inputs + "-f dash -seg_duration 1 " + folder + "/out.mpd").c_str()), 0);
    // The vod type makes ffmpeg close the playlist with an end marker, so the summary is not live,
    // and the master name makes it write a master next to the media playlist.
    ASSERT_EQ(std::system((inputs + "-f hls -hls_time 1 -hls_playlist_type vod -master_pl_name master.m3u8 " + folder +
                           "/media.m3u8")
                              .c_str()),
              0);

    TestHttpServer server;
    for (const char* name : {"out.mpd", "master.m3u8", "media.m3u8"}) {
        server.addFile(std::string("/gen/") + name, ServedFile{fetchwell::test::readFile(dir / name), "text/plain"});
    }
    const StreamManifestInspector inspector;

    const auto dash = inspector.inspect(server.url("/gen/out.mpd"), {});
    EXPECT_EQ(dash.kind, StreamManifestKind::dash);
    EXPECT_FALSE(dash.isLive);
    EXPECT_TRUE(dash.hasSeparateAudio);
    EXPECT_NEAR(dash.durationSeconds.value_or(0), 2.0, 0.1);
    ASSERT_EQ(dash.variants.size(), 1u);
    EXPECT_EQ(dash.variants[0].height, 240);
    EXPECT_EQ(dash.variants[0].label, "240p");
    EXPECT_EQ(dash.variants[0].frameRate, 25.0);  // from the adaptation set
    // The size depends on what the encoder wrote as bandwidth, so its presence is checked and not
    // its value.
    EXPECT_TRUE(dash.variants[0].estimatedBytes.has_value());

    const auto hls = inspector.inspect(server.url("/gen/master.m3u8"), {});
    EXPECT_EQ(hls.kind, StreamManifestKind::hlsMaster);
    EXPECT_FALSE(hls.isLive);
    EXPECT_NEAR(hls.durationSeconds.value_or(0), 2.0, 0.1);
    ASSERT_EQ(hls.variants.size(), 1u);
    EXPECT_EQ(hls.variants[0].urlString, server.url("/gen/media.m3u8"));
    EXPECT_EQ(hls.variants[0].height, 240);
    EXPECT_TRUE(hls.variants[0].estimatedBytes.has_value());
}
