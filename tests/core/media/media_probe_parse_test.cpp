/*
 * Feeds JSON text to the media adapter's parsers and checks the records that come back: metadata
 * fields, format options, subtitle languages and playlist entries, plus the test that tells a
 * finished output path from an intermediate one. The inputs are built as Json values, and small
 * helpers dump them to text, so the text reader runs as well as the field logic. Playlist tests
 * follow an entry from flattening, through numbering and link building, to the final list. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/MediaAdapterService.h"
#include "core/model/DownloadError.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {
namespace {

using Json = nlohmann::json;

MediaMetadataInfo parseMetadata(const Json& json) { return MediaAdapterService::parseMetadataJSON(json.dump()); }

// The labels keep the order of formatOptions, so comparing the result checks which options exist
// and also the order in which they are offered.
std::vector<std::string> optionLabels(const MediaMetadataInfo& info) {
    std::vector<std::string> labels;
    for (const auto& o : info.formatOptions) labels.push_back(o.label);
    return labels;
}

// A missing option fails the test rather than handing back a null pointer to dereference.
const MediaFormatOption& optionWithID(const MediaMetadataInfo& info, const std::string& id) {
    // The reference returned points into info, so info must outlive it. If two options had the
    // same id, the first would be taken.
    for (const auto& o : info.formatOptions) {
        if (o.id == id) return o;
    }
    ADD_FAILURE() << "no format option " << id;
    // Static, so that the reference stays valid after the return. ADD_FAILURE does not leave the
    // test, so the caller goes on and compares against a default-built option.
    static const MediaFormatOption none{};
    return none;
}

TEST(MediaMetadataJSON, ReadsTheFieldsAndDropsWrongTypesAndUnusableThumbnails) {
    auto info = parseMetadata(Json{{"title", "Clip"},
                                   {"channel", "Chan"},
                                   {"duration", 12},
                                   {"extractor", "generic"},
                                   {"thumbnail", "  https://img.example/t.jpg\n"}});
    EXPECT_EQ(info.title, "Clip");
    // With no "uploader" key, "channel" supplies the name. The second object below has both, and
    // there "uploader" wins.
    EXPECT_EQ(info.uploader, "Chan");
    EXPECT_EQ(info.durationSeconds, 12.0);
    EXPECT_EQ(info.extractor, "generic");
    EXPECT_EQ(info.thumbnailURLString, "https://img.example/t.jpg");

    auto sparse = parseMetadata(Json{{"title", 5},
                                     {"uploader", "U"},
                                     {"channel", "C"},
                                     {"duration", "12"},
                                     {"extractor_key", "Generic"},
                                     {"extractor", "generic"},
                                     {"thumbnail", "img.example/t.jpg"}});
    // A title of the wrong type counts as a missing one: the number 5 is not turned into text, and
    // the placeholder is used.
    EXPECT_EQ(sparse.title, "Untitled Media");
    EXPECT_EQ(sparse.uploader, "U");
    // The text "12" is not converted to a number, although the integer 12 and the fraction 12.5
    // are both accepted.
    EXPECT_EQ(sparse.durationSeconds, std::nullopt);
    EXPECT_EQ(sparse.extractor, "Generic");
    // Without a scheme the text is no usable link, so it is dropped rather than completed. The
    // surrounding blanks in the first object were trimmed, not refused.
    EXPECT_EQ(sparse.thumbnailURLString, std::nullopt);
    EXPECT_EQ(parseMetadata(Json{{"duration", 12.5}}).durationSeconds, 12.5);
}

TEST(MediaMetadataJSON, MalformedInputFailsWithTheReaderOrTheMalformedText) {
    // Two layers fail in different ways: text that is not JSON, the empty string included, raises
    // the reader's own error, while valid JSON with the wrong top-level type raises a
    // DownloadError.
    EXPECT_THROW(MediaAdapterService::parseMetadataJSON("{not json"), zanth::json::JsonReadError);
    EXPECT_THROW(MediaAdapterService::parseMetadataJSON(""), zanth::json::JsonReadError);
    try {
        MediaAdapterService::parseMetadataJSON("[1,2]");
        // FAIL records the failure and returns from the test, so the playlist half below does not
        // run after it.
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::mediaExtractionFailed);
        EXPECT_EQ(e.text(), "Malformed metadata JSON");
    }
    try {
        MediaAdapterService::parsePlaylistJSON("\"text\"", "https://x.example/");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.text(), "Malformed playlist JSON");
    }
}

TEST(MediaMetadataJSON, FormatsFillHeightBucketsWithSizeEstimates) {
    // Decimal megabytes, so the sums can be followed by hand: 20.7 * MB is the 20'700'000 expected
    // for the 720p option.
    constexpr std::int64_t MB = 1'000'000;
    Json formats = Json::array({
        // Video-only 1080p: its audio comes separately, so the best audio size is added.
        {{"vcodec", "avc1"}, {"acodec", "none"}, {"height", 1080}, {"width", 1920}, {"filesize", 100 * MB}},
        // A smaller 1080p stream does not replace the larger one.
        {{"vcodec", "avc1"}, {"acodec", "none"}, {"height", 1080}, {"width", 1920}, {"filesize", 50 * MB}},
        // A muxed 720p: its own size only; an approximate fractional size is cut to an integer.
        {{"vcodec", "avc1"}, {"acodec", "mp4a"}, {"height", 720}, {"width", 1280}, {"filesize_approx", 20.7 * MB}},
        {{"vcodec", "none"}, {"acodec", "opus"}, {"filesize", 3 * MB}},
        {{"vcodec", "none"}, {"acodec", "mp4a"}, {"filesize", 5 * MB}},
        {{"vcodec", "none"}, {"acodec", "none"}, {"filesize", 900 * MB}},    // storyboard
        {{"vcodec", "avc1"}, {"height", 100}, {"filesize", 1}},              // too small a class
        {{"vcodec", "avc1"}, {"filesize", 7}},                               // no height
        {{"vcodec", "avc1"}, {"height", 1440}, {"filesize_approx", 1e300}},  // size out of range
        "not an object",
    });
    auto info = parseMetadata(Json{{"formats", formats}});
    // Heights come largest first and once each, although 1080 occurs twice. 1440 stays despite its
    // unusable size, while 100 and the format without a height add nothing.
    EXPECT_EQ(info.availableHeights, (std::vector<std::int64_t>{1440, 1080, 720}));
    EXPECT_EQ(optionLabels(info), (std::vector<std::string>{"2K QHD (1440p)", "Full HD (1080p)", "HD (720p)",
                                                            "Audio (M4A)", "Audio (MP3)"}));
    // 100 MB of video plus the 5 MB mp4a stream. The 3 MB opus stream is not the one added, and
    // neither is the 900 MB entry, because with both codecs "none" it is not audio.
    EXPECT_EQ(optionWithID(info, "p1080").estimatedBytes, 105 * MB);
    EXPECT_EQ(optionWithID(info, "p1080").preset, MediaQualityPreset::p1080);
    EXPECT_EQ(optionWithID(info, "p1080").ext, "mp4");
    EXPECT_EQ(optionWithID(info, "p720").estimatedBytes, 20'700'000);
    // A size of 1e300 does not fit in 64 bits. That costs the option its estimate but not its
    // place in the list.
    EXPECT_EQ(optionWithID(info, "p1440").estimatedBytes, std::nullopt);
    EXPECT_EQ(optionWithID(info, "audioM4A").estimatedBytes, 5 * MB);
    EXPECT_EQ(optionWithID(info, "audioMP3").ext, "mp3");
}

TEST(MediaMetadataJSON, QualityClassesAndBucketWindows) {
    struct Case {
        // A width of 0 means that the format gets no "width" key at all, not a width of zero; the
        // loop below leaves it out.
        std::vector<std::pair<int, int>> heightWidth;
        std::vector<std::string> labels;
    };
    // In the first case the heights are 1080 and 1920, yet one label results, so height alone
    // cannot decide the class: 1920 lies far outside the 1080 window. The two audio options are
    // expected in each case, even with an empty format list.
    const Case cases[] = {
        // Portrait and landscape 1080 land in one class.
        {{{1080, 1920}, {1920, 1080}}, {"Full HD (1080p)", "Audio (M4A)", "Audio (MP3)"}},
        // 1050 is inside the 1080 window (1040...1140).
        {{{1050, 0}}, {"Full HD (1080p)", "Audio (M4A)", "Audio (MP3)"}},
        // 1000 is in no window: the single video option names it.
        {{{1000, 0}}, {"Best Quality (1000p)", "Audio (M4A)", "Audio (MP3)"}},
        // No formats at all.
        {{}, {"Best Quality MP4", "Audio (M4A)", "Audio (MP3)"}},
    };
    for (const auto& c : cases) {
        Json formats = Json::array();
        for (auto [h, w] : c.heightWidth) {
            Json f{{"vcodec", "vp9"}, {"height", h}};
            if (w > 0) f["width"] = w;
            formats.push_back(f);
        }
        auto info = parseMetadata(Json{{"formats", formats}});
        EXPECT_EQ(optionLabels(info), c.labels) << formats.dump();
        // None of these formats states a size, so an estimate on any option, audio included, would
        // be invented.
        for (const auto& o : info.formatOptions) EXPECT_EQ(o.estimatedBytes, std::nullopt);
    }
    auto none = parseMetadata(Json::object());
    // Calling front() relies on the parser offering at least one option even for an object with no
    // "formats" key.
    EXPECT_EQ(none.formatOptions.front().height, std::nullopt);
    // Outside the windows the single video option still carries the real height, the same 1000
    // that its label shows.
    EXPECT_EQ(parseMetadata(Json{{"formats", Json::array({{{"vcodec", "vp9"}, {"height", 1000}}})}})
                  .formatOptions.front()
                  .height,
              1000);
}

TEST(MediaMetadataJSON, SubtitlesSkipLiveChatAndMostAutomaticLanguages) {
    // The JSON library turns a braced list of pairs that start with a string into an object, so
    // these are maps from language to track list. "en" appears in both maps but is listed once,
    // "ja" is dropped from the automatic ones, and an empty track list does not exclude a
    // language.
    auto info = parseMetadata(
        Json{{"subtitles", {{"en", Json::array()}, {"live_chat", Json::array()}}},
             {"automatic_captions", {{"tr", Json::array()}, {"ja", Json::array()}, {"en", Json::array()}}}});
    EXPECT_EQ(info.availableSubtitles, (std::vector<std::string>{"en", "tr"}));
}

// --- Playlists ---------------------------------------------------------------------------------

PlaylistMetadataInfo parsePlaylist(const Json& json, const std::string& fallback = "https://fallback.example/list") {
    // The fallback link is what the playlist and its entries fall back on when the JSON names no
    // page of its own.
    return MediaAdapterService::parsePlaylistJSON(json.dump(), fallback);
}

TEST(PlaylistJSON, EntriesGetIndexesTitlesURLsAndInheritedUploader) {
    Json json{{"title", "  Mix  "},
              {"uploader", "Owner"},
              {"webpage_url", "https://videos.example/list/7"},
              {"extractor_key", "Generic"},
              {"entries", Json::array({
                              {{"id", "a"}, {"title", "First"}, {"url", "https://videos.example/a"}, {"duration", 10}},
                              {{"id", "b"}, {"title", "[Private video]"}, {"url", "/watch/b"}, {"channel", "Other"}},
                              {{"id", "c"}, {"url", "relative-without-slash"}},  // no usable link: skipped
                              {{"title", " Fourth \n"}, {"playlist_index", 9}, {"webpage_url", "http://v.example/d"}},
                              nullptr,
                          })}};
    auto info = parsePlaylist(json);
    EXPECT_EQ(info.title, "Mix");
    EXPECT_EQ(info.sourceURL, "https://videos.example/list/7");
    EXPECT_EQ(info.extractor, "Generic");
    // An assertion rather than an expectation, because the indexing below would read past the end
    // of a shorter list.
    ASSERT_EQ(info.entries.size(), 3u);

    EXPECT_EQ(info.entries[0].id, "1-a");
    EXPECT_EQ(info.entries[0].durationSeconds, 10.0);
    // The entry names no uploader, so it takes the playlist's. The second entry's own "channel"
    // wins over that inheritance.
    EXPECT_EQ(info.entries[0].uploader, "Owner");

    EXPECT_EQ(info.entries[1].id, "2-b");
    // A link starting with a slash is resolved against the host of the playlist's page: "/watch/b"
    // replaces the whole path "/list/7".
    EXPECT_EQ(info.entries[1].urlString, "https://videos.example/watch/b");
    // The bracketed title marks the entry as unavailable but does not remove it, which is why
    // three entries are stored and availableEntries() returns two.
    EXPECT_TRUE(info.entries[1].isUnavailable);
    EXPECT_EQ(info.entries[1].uploader, "Other");

    // The skipped third entry still counts for the positions after it.
    EXPECT_EQ(info.entries[2].index, 9);
    // The id is the index, a dash and the entry's own id. This entry has none, so "item-9" takes
    // its place, and the 9 comes from its "playlist_index".
    EXPECT_EQ(info.entries[2].id, "9-item-9");
    EXPECT_EQ(info.entries[2].title, "Fourth");
    EXPECT_EQ(info.availableEntries().size(), 2u);
    // The first entry alone has a duration, so missing ones add nothing to the sum.
    EXPECT_DOUBLE_EQ(info.totalDurationSeconds(), 10.0);
}

TEST(PlaylistJSON, NestedSeasonsFlattenThreeLevelsDeep) {
    auto leaf = [](const std::string& id) { return Json{{"id", id}, {"url", "https://v.example/" + id}}; };
    Json seasons = Json::array({
        {{"title", "S1"}, {"entries", Json::array({leaf("e1"), leaf("e2")})}},
        {{"title", "S2"}, {"entries", Json::array({leaf("e3")})}},
    });
    auto info = parsePlaylist(Json{{"entries", seasons}});
    ASSERT_EQ(info.entries.size(), 3u);
    EXPECT_EQ(info.entries[0].id, "1-e1");
    // Numbering runs on across the seasons: e3 is first in S2 but third overall.
    EXPECT_EQ(info.entries[2].id, "3-e3");
    EXPECT_EQ(info.title, "Playlist");

    // Four levels: the innermost container stays an entry; without a usable link it is skipped.
    Json deep = Json::array(
        {{{"entries",
           Json::array({{{"entries", Json::array({{{"entries", Json::array({{{"entries", Json::array({leaf("x")})},
                                                                             {"id", "box"}}})}}})}}})}}});
    // Starting at depth 0, three nested containers are opened and "box", found inside the third,
    // is returned unopened, so the leaf "x" is never reached.
    auto flattened = MediaAdapterService::flattenPlaylistEntries(deep.get<std::vector<Json>>(), 0);
    ASSERT_EQ(flattened.size(), 1u);
    EXPECT_EQ(flattened[0]["id"], "box");
    EXPECT_TRUE(parsePlaylist(Json{{"entries", deep}, {"title", " "}}).entries.empty());
}

TEST(PlaylistJSON, IDOnlyEntriesUseTheSitesPageAndASingleVideoBecomesOneEntry) {
    Json json{{"extractor", "YoutubeTab"},
              {"webpage_url", "https://www.youtube.com/playlist?list=PL1"},
              {"entries", Json::array({{{"id", "abc"}, {"ie_key", "Youtube"}}, {{"id", "def"}}})}};
    auto info = parsePlaylist(json);
    ASSERT_EQ(info.entries.size(), 2u);
    EXPECT_EQ(info.entries[0].urlString, "https://www.youtube.com/watch?v=abc");
    // This entry has no "ie_key" of its own, so the site has to come from the playlist around it.
    EXPECT_EQ(info.entries[1].urlString, "https://www.youtube.com/watch?v=def");

    // With no "entries" key the object itself is taken as the one entry, at index 1, and the
    // fallback link serves both as its link and as the playlist's source.
    auto single = parsePlaylist(Json{{"id", "v1"}, {"title", "Only"}, {"duration", 3.5}});
    ASSERT_EQ(single.entries.size(), 1u);
    EXPECT_EQ(single.entries[0].id, "1-v1");
    EXPECT_EQ(single.entries[0].index, 1);
    EXPECT_EQ(single.entries[0].title, "Only");
    EXPECT_EQ(single.entries[0].urlString, "https://fallback.example/list");
    EXPECT_EQ(single.entries[0].durationSeconds, 3.5);
    EXPECT_EQ(single.sourceURL, "https://fallback.example/list");
}

TEST(PlaylistJSON, CanonicalEntryURLs) {
    struct Case {
        std::string id, key, page;
        // No value means that no link can be built from the id, key and page.
        std::optional<std::string> expected;
    };
    // The key is tried first and the page's host, compared without regard to case, decides when
    // the key is empty or "generic". Ids are trimmed, and a blank one gives no link. Reserved
    // characters are percent-encoded: "a&b=c/d" becomes "a%26b%3Dc%2Fd", so it stays a single
    // query value.
    const Case cases[] = {
        {"abc", "youtube", "", "https://www.youtube.com/watch?v=abc"},
        {" 123 ", "vimeo", "", "https://vimeo.com/123"},
        {"x7", "dailymotion", "", "https://www.dailymotion.com/video/x7"},
        {"sm9", "niconico", "", "https://www.nicovideo.jp/watch/sm9"},
        {"BV1", "bilibili", "", "https://www.bilibili.com/video/BV1"},
        {"r1", "rutube", "", "https://rutube.ru/video/r1/"},
        // The key wins over the page link.
        {"k", "vimeo", "https://www.youtube.com/playlist?list=L", "https://vimeo.com/k"},
        {"s", "", "https://YOUTU.BE/xyz", "https://www.youtube.com/watch?v=s"},
        {"d", "generic", "https://www.dailymotion.com/playlist/x", "https://www.dailymotion.com/video/d"},
        // An id cannot change the link's shape.
        {"a&b=c/d", "youtube", "", "https://www.youtube.com/watch?v=a%26b%3Dc%2Fd"},
        {"  ", "youtube", "", std::nullopt},
        {"z", "generic", "https://unknown.example/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaAdapterService::canonicalEntryURL(c.id, c.key, c.page), c.expected) << c.id << " " << c.key;
    }
}

TEST(MediaOutputPaths, IntermediateFilesAreNeverTakenForTheResult) {
    // The flag is true for an intermediate file. A dotted part before the extension such as
    // "f137", "fhls-720p" or "temp" marks one, but starting with "f" is not enough: "my.file.mp4"
    // and a bare ".f." are results, and so is a title with "f1" among its words.
    const std::pair<std::string, bool> cases[] = {
        {"/d/Clip [id].mp4", false},           {"/d/Clip [id].mp4.part", true}, {"/d/Clip [id].mp4.ytdl", true},
        {"/d/Clip [id].mp4.part-Frag3", true}, {"/d/Clip [id].f137.mp4", true}, {"/d/Clip [id].f251.webm", true},
        {"/d/Clip [id].fhls-720p.mp4", true},  {"/d/Clip [id].temp.mp4", true}, {"/d/my.file.mp4", false},
        {"/d/the f1 race.f.mp4", false},       {"/d/Song.mp3", false},
    };
    for (const auto& [path, intermediate] : cases) {
        EXPECT_EQ(MediaAdapterService::isIntermediateOutputPath(path), intermediate) << path;
    }
}

}  // namespace
}  // namespace fetchwell
