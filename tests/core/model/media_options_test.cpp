/*
 * Fixes the JSON and text behaviour of the media preset, download options, format option and
 * metadata types. Download options decode leniently, with absent and null keys falling back to
 * defaults, while the probe result types insist on their required keys; a value of the wrong type
 * raises JsonReadError in both. The encoders leave unset optionals out, which lets the tests
 * compare whole documents and round trips by equality. The probe tests start from a small valid
 * document and damage a fresh copy for each case. One test loads a pack into the process-wide
 * localization store and has to clear it before it ends.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/MediaDownloadOptions.h"
#include "core/model/MediaFormatOption.h"
#include "core/model/MediaMetadataInfo.h"
#include "core/model/MediaQualityPreset.h"
#include "kit/localization/ZanthLocalizationStore.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using Json = nlohmann::json;
using zanth::ZanthLanguage;
using zanth::json::JsonReadError;
using P = MediaQualityPreset;

// --- MediaQualityPreset ------------------------------------------------------------------------

TEST(MediaQualityPreset, TableOfCases) {
    // Holds what each helper must return for one preset. An empty height means maxHeight has no
    // number to give, which holds for best and for the audio presets.
    struct Row {
        P preset;
        const char* name;
        const char* en;
        const char* tr;
        bool audio;
        const char* ext;
        std::optional<std::int64_t> height;
    };
    // The order counts, because the loop pairs these rows with allEnumCases by index. A new preset
    // needs its row at the same position as its enum case.
    const std::vector<Row> rows = {
        {P::best, "best", "Best Available", "En Yüksek Kalite", false, "mp4", std::nullopt},
        {P::p2160, "p2160", "4K (2160p)", "4K (2160p)", false, "mp4", 2160},
        {P::p1440, "p1440", "2K (1440p)", "2K (1440p)", false, "mp4", 1440},
        {P::p1080, "p1080", "Full HD (1080p)", "Full HD (1080p)", false, "mp4", 1080},
        {P::p720, "p720", "HD (720p)", "HD (720p)", false, "mp4", 720},
        {P::p480, "p480", "SD (480p)", "SD (480p)", false, "mp4", 480},
        {P::audioM4A, "audioM4A", "Audio Only (M4A)", "Yalnızca Ses (M4A)", true, "m4a", std::nullopt},
        {P::audioMP3, "audioMP3", "Audio Only (MP3)", "Yalnızca Ses (MP3)", true, "mp3", std::nullopt},
        {P::audioFLAC, "audioFLAC", "Lossless Audio (FLAC)", "Kayıpsız Ses (FLAC)", true, "flac", std::nullopt},
        {P::audioWAV, "audioWAV", "Uncompressed Audio (WAV)", "Sıkıştırmasız Ses (WAV)", true, "wav", std::nullopt},
        {P::audioOPUS, "audioOPUS", "High-Efficiency Audio (OPUS)", "Yüksek Verimli Ses (OPUS)", true, "opus",
         std::nullopt},
    };
    const auto all = zanth::allEnumCases<P>();
    // This is an ASSERT because the loop indexes all by the row count; carrying on with a shorter
    // list would read past its end.
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(all[i], r.preset);
        // enumName and parseEnum must be inverses, since these names are also the stored JSON
        // values: P::best is written as "best" in the options below.
        EXPECT_EQ(zanth::enumName(r.preset), r.name);
        EXPECT_EQ(zanth::parseEnum<P>(r.name), r.preset);
        EXPECT_EQ(label(r.preset, ZanthLanguage::en), r.en);
        EXPECT_EQ(label(r.preset, ZanthLanguage::tr), r.tr);
        EXPECT_EQ(isAudioOnly(r.preset), r.audio);
        EXPECT_EQ(outputFileExtension(r.preset), r.ext);
        EXPECT_EQ(maxHeight(r.preset), r.height);
    }
    // Parsing is exact. "P1080" differs from the real name only in case and "1080p" only in order,
    // yet both give nullopt rather than a near match.
    EXPECT_EQ(zanth::parseEnum<P>("P1080"), std::nullopt);
    EXPECT_EQ(zanth::parseEnum<P>("1080p"), std::nullopt);
}

// The height labels never consult the text lookup, so no pack or override can change them.
TEST(MediaQualityPreset, HeightLabelsSkipTheLookup) {
    const auto dir = test::makeTempDir("override");
    // The pack is keyed by the English label. The second entry is the control: unless the audio
    // label comes back translated, the unchanged height label would prove nothing, as the pack
    // might not have loaded.
    test::writeFile(dir / "override.json",
                    R"J({"Full HD (1080p)": "Volles HD", "Audio Only (MP3)": "Nur Ton (MP3)"})J");
    auto& store = zanth::ZanthLocalizationStore::shared();
    store.loadJSONPack(dir / "override.json");
    // Both labels are copied into strings while the pack is active, and the pack is cleared before
    // they are compared. The store is shared, so a pack left in place could change labels in later
    // tests.
    const std::string heightLabel = label(P::p1080, ZanthLanguage::de);
    const std::string audioLabel = label(P::audioMP3, ZanthLanguage::de);
    store.clearCustomPack();
    EXPECT_EQ(heightLabel, "Full HD (1080p)");
    EXPECT_EQ(audioLabel, "Nur Ton (MP3)");
}

// --- MediaDownloadOptions ----------------------------------------------------------------------

TEST(MediaDownloadOptions, EmptyObjectGivesTheDefaultSet) {
    const auto decoded = MediaDownloadOptions::fromJson(Json::object());
    // Equality with a default-constructed object only shows that decoder and constructor agree.
    // The literal checks that follow also catch a default that changed in both.
    EXPECT_EQ(decoded, MediaDownloadOptions());
    EXPECT_EQ(decoded.quality, P::best);
    EXPECT_TRUE(decoded.downloadSubtitles);
    EXPECT_EQ(decoded.subtitleLanguages, "tr,en");
    EXPECT_TRUE(decoded.embedThumbnail);
    EXPECT_FALSE(decoded.useBrowserCookies);
    EXPECT_EQ(decoded.cookieBrowser, CookieBrowserSource::chrome);
    EXPECT_EQ(decoded.sponsorBlockMode, SponsorBlockMode::off);
    EXPECT_TRUE(decoded.embedMetadataAndChapters);
    EXPECT_FALSE(decoded.embedSubtitlesInVideo);
    EXPECT_FALSE(decoded.generateBilingualSubtitles);
    EXPECT_FALSE(decoded.filenamePrefix || decoded.customOutputTitle || decoded.clipStartTime || decoded.clipEndTime ||
                 decoded.liveOptions || decoded.namingTemplate);

    const Json encoded = decoded.toJson();
    // Unset optionals are omitted, not written as null. So the default set encodes to exactly
    // these ten keys, and an extra or missing key breaks the comparison.
    EXPECT_EQ(encoded, (Json{{"quality", "best"},
                             {"downloadSubtitles", true},
                             {"subtitleLanguages", "tr,en"},
                             {"embedThumbnail", true},
                             {"useBrowserCookies", false},
                             {"cookieBrowser", "chrome"},
                             {"sponsorBlockMode", "off"},
                             {"embedMetadataAndChapters", true},
                             {"embedSubtitlesInVideo", false},
                             {"generateBilingualSubtitles", false}}));
}

TEST(MediaDownloadOptions, NullsTakeDefaultsAndPresentValuesStandAsGiven) {
    // The two false values are for fields that default to true, so they prove the input was read.
    // The nulls must act like missing keys, and the unknown someFutureKey must be ignored without
    // an error.
    const Json in = {{"downloadSubtitles", false},   {"embedMetadataAndChapters", false},
                     {"useBrowserCookies", nullptr}, {"subtitleLanguages", nullptr},
                     {"quality", "p1080"},           {"clipStartTime", nullptr},
                     {"liveOptions", nullptr},       {"someFutureKey", {1, 2, 3}}};
    const auto decoded = MediaDownloadOptions::fromJson(in);
    EXPECT_FALSE(decoded.downloadSubtitles);
    EXPECT_FALSE(decoded.embedMetadataAndChapters);
    EXPECT_FALSE(decoded.useBrowserCookies);
    EXPECT_EQ(decoded.subtitleLanguages, "tr,en");
    EXPECT_EQ(decoded.quality, P::p1080);
    EXPECT_FALSE(decoded.clipStartTime.has_value());
    EXPECT_FALSE(decoded.liveOptions.has_value());

    EXPECT_EQ(MediaDownloadOptions::fromJson(Json{{"subtitleLanguages", ""}}).subtitleLanguages, "");
}

TEST(MediaDownloadOptions, EveryFieldRoundTrips) {
    // Every field gets a value other than its default. If toJson or fromJson dropped a key, the
    // default would come back and the final comparison would fail.
    MediaDownloadOptions options;
    options.quality = P::audioOPUS;
    options.downloadSubtitles = false;
    options.subtitleLanguages = "de";
    options.embedThumbnail = false;
    options.useBrowserCookies = true;
    options.cookieBrowser = CookieBrowserSource::vivaldi;
    // The record keeps text as given; names are made safe where files are made.
    options.filenamePrefix = "../07 - ";
    // Five characters plus 300 make 305, including a slash, a control byte and a newline. JSON has
    // to escape the last two, so the text form must restore them exactly, and nothing may shorten
    // the title.
    options.customOutputTitle = std::string("a/b\x01\n") + std::string(300, 'x');
    options.clipStartTime = "1:30";
    // Clip times are plain text here. Decoding doesn't check that they can be read as times, so
    // this value must survive too.
    options.clipEndTime = "not a time";
    options.sponsorBlockMode = SponsorBlockMode::markAsChapters;
    options.embedMetadataAndChapters = false;
    options.liveOptions = LiveStreamOptions(true, true, 600);
    options.embedSubtitlesInVideo = true;
    options.generateBilingualSubtitles = true;
    options.namingTemplate = "{title}";

    const Json encoded = options.toJson();
    // Ten keys are always written and the six optionals are all set here, which makes 16. A new
    // field changes this count.
    EXPECT_EQ(encoded.size(), 16u);
    EXPECT_EQ(encoded["liveOptions"], options.liveOptions->toJson());
    // Going through dump and parse tests the written text, including its escapes, and not just the
    // in-memory Json value.
    EXPECT_EQ(MediaDownloadOptions::fromJson(zanth::json::parse(zanth::json::dump(encoded))), options);
}

TEST(MediaDownloadOptions, WrongTypesAndUnknownCasesFailTheWhole) {
    // Each entry has a single fault, and one bad key must reject the whole record instead of
    // quietly becoming a default. Enum names must match exactly, so "Best" and "p1080 " with its
    // trailing space both fail. There is no coercion either: 0 is not false and "false" is not a
    // boolean. The value 1e300 is a valid JSON number but far outside the 64-bit range, so it has
    // to be refused before any conversion to an integer.
    const std::vector<Json> bad = {
        Json::array(),
        Json(nullptr),
        Json("best"),
        Json{{"quality", "Best"}},
        Json{{"quality", "p1080 "}},
        Json{{"quality", 1080}},
        Json{{"cookieBrowser", "Chrome"}},
        Json{{"sponsorBlockMode", "remove"}},
        Json{{"downloadSubtitles", "false"}},
        Json{{"embedThumbnail", 0}},
        Json{{"subtitleLanguages", Json::array({"tr", "en"})}},
        Json{{"filenamePrefix", 7}},
        Json{{"namingTemplate", Json::object()}},
        Json{{"liveOptions", true}},
        Json{{"liveOptions", {{"maxDurationSeconds", 1e300}}}},
        Json{{"liveOptions", {{"isLiveRecording", "yes"}}}},
    };
    for (const auto& j : bad) {
        // All cases share one EXPECT_THROW, so the dumped document is what identifies the one that
        // failed.
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(MediaDownloadOptions::fromJson(j), JsonReadError);
    }
}

// --- Probe results -----------------------------------------------------------------------------

Json formatJson() { return {{"id", "p720"}, {"preset", "p720"}, {"label", "HD (720p)"}, {"ext", "mp4"}}; }

// Builds the smallest metadata document that decodes: dropping any of its four keys makes fromJson
// throw. Each call returns a new value, so callers can erase or overwrite keys freely.
Json metadataJson() {
    return {{"title", "A talk"},
            {"availableHeights", {1080, 720}},
            {"availableSubtitles", {"en", "tr"}},
            {"formatOptions", Json::array({formatJson()})}};
}

TEST(MediaMetadataInfo, OptionalKeysMayBeMissingAndRoundTrip) {
    const auto info = MediaMetadataInfo::fromJson(metadataJson());
    EXPECT_EQ(info.title, "A talk");
    EXPECT_FALSE(info.uploader || info.durationSeconds || info.extractor || info.thumbnailURLString);
    EXPECT_EQ(info.availableHeights, (std::vector<std::int64_t>{1080, 720}));
    EXPECT_EQ(info.availableSubtitles, (std::vector<std::string>{"en", "tr"}));
    ASSERT_EQ(info.formatOptions.size(), 1u);
    EXPECT_EQ(info.formatOptions[0].preset, P::p720);
    EXPECT_FALSE(info.formatOptions[0].height || info.formatOptions[0].estimatedBytes);
    // The result must equal the input exactly, so absent optionals stay absent, also inside the
    // nested format, and the arrays keep their order.
    EXPECT_EQ(info.toJson(), metadataJson());

    MediaMetadataInfo full = info;
    full.uploader = "Someone";
    // Durations keep their fraction, unlike heights, where 720.5 is rejected. 61.5 has an exact
    // binary form, so the equality below is reliable.
    full.durationSeconds = 61.5;
    full.extractor = "generic";
    full.thumbnailURLString = "https://example.com/t.jpg";
    full.formatOptions[0].height = 720;
    // Five billion is above 4294967296, so a size squeezed through 32 bits would not survive the
    // round trip.
    full.formatOptions[0].estimatedBytes = 5'000'000'000;
    EXPECT_EQ(MediaMetadataInfo::fromJson(full.toJson()), full);
}

TEST(MediaMetadataInfo, MissingOrMistypedValuesFail) {
    std::vector<Json> bad;
    for (const char* key : {"title", "availableHeights", "availableSubtitles", "formatOptions"}) {
        Json missing = metadataJson();
        missing.erase(key);
        bad.push_back(missing);
        Json null = metadataJson();
        null[key] = nullptr;
        bad.push_back(null);
    }
    // One bad element fails its whole list, as with "1080" next to 720. The last entry has only an
    // id, so the error must come up out of the nested format decoder.
    const std::vector<std::pair<const char*, Json>> replacements = {
        {"title", 5},
        {"availableHeights", Json::array({720, "1080"})},
        {"availableHeights", Json::array({1e300})},
        {"availableHeights", Json::array({720.5})},
        {"availableHeights", Json::object()},
        {"availableSubtitles", "en"},
        {"durationSeconds", "61"},
        {"uploader", false},
        {"formatOptions", Json::array({Json{{"id", "x"}}})},
    };
    for (const auto& [key, value] : replacements) {
        Json j = metadataJson();
        // Assignment replaces a key or adds it. uploader and durationSeconds are not in the base
        // document, so these cases show that an optional key is still type-checked once present.
        j[key] = value;
        bad.push_back(j);
    }
    bad.push_back(Json::array());
    for (const auto& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(MediaMetadataInfo::fromJson(j), JsonReadError);
    }
}

TEST(MediaFormatOption, RequiredKeysAndCheckedNumbers) {
    for (const char* key : {"id", "preset", "label", "ext"}) {
        Json j = formatJson();
        j.erase(key);
        SCOPED_TRACE(key);
        EXPECT_THROW(MediaFormatOption::fromJson(j), JsonReadError);
    }
    // 1.8446744073709552e19 is 2 to the 64th, one more than the largest unsigned 64-bit integer. A
    // plain cast would turn -0.5 into 0, so a fraction has to be noticed before converting.
    const std::vector<std::pair<const char*, Json>> replacements = {
        {"preset", "audiomp3"},   {"height", "720"},      {"height", 1e300}, {"estimatedBytes", 1.8446744073709552e19},
        {"estimatedBytes", -0.5}, {"ext", Json::array()},
    };
    for (const auto& [key, value] : replacements) {
        Json j = formatJson();
        j[key] = value;
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(MediaFormatOption::fromJson(j), JsonReadError);
    }
    Json whole = formatJson();
    whole["height"] = 720.0;  // a whole number written as a float still reads as an integer
    EXPECT_EQ(MediaFormatOption::fromJson(whole).height, 720);
}

}  // namespace
}  // namespace fetchwell
