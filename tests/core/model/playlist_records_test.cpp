/*
 * Checks the records that carry a playlist from its probed listing to a batch of downloads, mostly
 * by building JSON, decoding it and encoding it again. Two helpers supply a filled entry and a
 * minimal valid entry object. The failure tests copy a valid object, spoil one thing in the copy
 * and expect JsonReadError, so a failure points at that one change. Probe records and enqueue
 * items insist on their required keys, while batch options fall back to defaults for missing or
 * null ones. In all of them a value of the wrong type is an error and is not replaced by a
 * default.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/PlaylistBatchEnqueueItem.h"
#include "core/model/PlaylistBatchOptions.h"
#include "core/model/PlaylistBatchRequest.h"
#include "core/model/PlaylistEntryInfo.h"
#include "core/model/PlaylistMetadataInfo.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {
namespace {

using Json = nlohmann::json;
using zanth::json::JsonReadError;

PlaylistEntryInfo entry(std::string id, std::int64_t index, std::optional<double> duration, bool unavailable) {
    PlaylistEntryInfo e;
    e.id = std::move(id);
    e.index = index;
    // The parameter id has been moved from by now, so the title and the URL must be built from
    // e.id.
    e.title = "Entry " + e.id;
    e.urlString = "https://example.com/v/" + e.id;
    e.durationSeconds = duration;
    e.isUnavailable = unavailable;
    return e;
}

// Holds just the required keys, so erasing any one of them makes the object invalid. The optional
// durationSeconds and uploader are left out. Each inner pair starts with a string, which is what
// makes nlohmann build an object here and not an array of arrays.
Json entryJson() {
    return {{"id", "abc"},
            {"index", 1},
            {"title", "First"},
            {"urlString", "https://example.com/v/abc"},
            {"isUnavailable", false}};
}

// --- Derived values ----------------------------------------------------------------------------

TEST(PlaylistMetadataInfo, AvailableEntriesKeepOrderAndTotalsCountEveryEntry) {
    // The middle entry is both unavailable and without a duration. It drops out of
    // availableEntries() and adds nothing to the total: 60.5 + 30 = 90.5.
    PlaylistMetadataInfo playlist;
    playlist.entries = {entry("a", 1, 60.5, false), entry("b", 2, std::nullopt, true), entry("c", 3, 30, false)};
    const auto available = playlist.availableEntries();
    ASSERT_EQ(available.size(), 2u);
    EXPECT_EQ(available[0].id, "a");
    EXPECT_EQ(available[1].id, "c");
    EXPECT_DOUBLE_EQ(playlist.totalDurationSeconds(), 90.5);

    // The total is worked out from the entries at the time of the call, so this edit shows at
    // once: 60.5 + 9.5 + 30 = 100.
    playlist.entries[1].durationSeconds = 9.5;  // unavailable, still counted
    EXPECT_DOUBLE_EQ(playlist.totalDurationSeconds(), 100);

    EXPECT_DOUBLE_EQ(PlaylistMetadataInfo().totalDurationSeconds(), 0);
    EXPECT_TRUE(PlaylistMetadataInfo().availableEntries().empty());
}

// --- Probe records -----------------------------------------------------------------------------

TEST(PlaylistMetadataInfo, RoundTripsWithoutDerivedKeys) {
    PlaylistMetadataInfo playlist;
    playlist.title = "Course";
    playlist.sourceURL = "https://example.com/list";
    playlist.extractor = "generic";
    playlist.entries = {entry("a", 1, 60.5, false), entry("b", 2, std::nullopt, true)};
    // Set on the entry only. The check below that the top level has no uploader key shows that an
    // entry's uploader does not leak into the playlist's own object.
    playlist.entries[0].uploader = "Teacher";

    const Json encoded = playlist.toJson();
    EXPECT_FALSE(encoded.contains("availableEntries"));
    EXPECT_FALSE(encoded.contains("totalDurationSeconds"));
    EXPECT_FALSE(encoded.contains("uploader"));
    // An unset optional is left out of the JSON and not written as null.
    EXPECT_FALSE(encoded["entries"][1].contains("durationSeconds"));
    // Goes through text, not just the Json object, so the 60.5 and the missing duration must also
    // survive printing and parsing.
    EXPECT_EQ(PlaylistMetadataInfo::fromJson(zanth::json::parse(zanth::json::dump(encoded))), playlist);
}

TEST(PlaylistMetadataInfo, MissingKeysOrOneBadEntryFailTheWhole) {
    // There is no extractor here, yet this decodes, so that key is optional, unlike the three
    // erased below.
    const Json good = {{"title", "L"}, {"sourceURL", "https://example.com/l"}, {"entries", Json::array({entryJson()})}};
    EXPECT_EQ(PlaylistMetadataInfo::fromJson(good).entries.size(), 1u);

    std::vector<Json> bad;
    for (const char* key : {"title", "sourceURL", "entries"}) {
        Json j = good;
        j.erase(key);
        bad.push_back(j);
    }
    // The first entry stays valid and only the second lacks a key. Decoding must throw and not
    // return a shortened list, which would hide that an entry was lost.
    Json badEntry = good;
    Json broken = entryJson();
    broken.erase("isUnavailable");
    badEntry["entries"].push_back(broken);
    bad.push_back(badEntry);
    Json notList = good;
    // A single entry object in place of the array is refused, and is not read as a list of one.
    notList["entries"] = entryJson();
    bad.push_back(notList);
    bad.push_back(Json("playlist"));
    for (const auto& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(PlaylistMetadataInfo::fromJson(j), JsonReadError);
    }
}

// Encoding the minimal object gives back exactly the same object, so unset optionals add no keys.
// An index must be a whole number that fits its integer type: 1.5 is not rounded and 1e300 is not
// cast, since converting a double that is out of range to an integer is undefined in C++.
TEST(PlaylistEntryInfo, RequiredKeysAndCheckedIndex) {
    const auto decoded = PlaylistEntryInfo::fromJson(entryJson());
    EXPECT_EQ(decoded.index, 1);
    EXPECT_FALSE(decoded.durationSeconds || decoded.uploader);
    EXPECT_EQ(decoded.toJson(), entryJson());

    std::vector<Json> bad;
    for (const char* key : {"id", "index", "title", "urlString", "isUnavailable"}) {
        Json j = entryJson();
        j.erase(key);
        bad.push_back(j);
    }
    // Optional keys may be absent, but once present they are checked too: durationSeconds as text
    // and uploader as a number both fail. A required title does not accept null.
    const std::vector<std::pair<const char*, Json>> replacements = {
        {"index", "1"},  {"index", 1e300},   {"index", 1.5}, {"isUnavailable", "no"}, {"durationSeconds", "60"},
        {"uploader", 3}, {"title", nullptr},
    };
    for (const auto& [key, value] : replacements) {
        Json j = entryJson();
        j[key] = value;
        bad.push_back(j);
    }
    for (const auto& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(PlaylistEntryInfo::fromJson(j), JsonReadError);
    }
}

// --- Batch options and items -------------------------------------------------------------------

TEST(PlaylistBatchOptions, EmptyObjectGivesDefaultsAndNineKeys) {
    // The record has ten fields. The unset baseDestinationDirectory is not written, which leaves
    // nine keys.
    const auto decoded = PlaylistBatchOptions::fromJson(Json::object());
    EXPECT_EQ(decoded, PlaylistBatchOptions());
    EXPECT_EQ(decoded.quality, MediaQualityPreset::p1080);
    EXPECT_TRUE(decoded.downloadSubtitles);
    EXPECT_EQ(decoded.subtitleLanguages, "tr,en");
    EXPECT_TRUE(decoded.embedThumbnail);
    EXPECT_FALSE(decoded.useBrowserCookies);
    EXPECT_EQ(decoded.cookieBrowser, CookieBrowserSource::chrome);
    EXPECT_EQ(decoded.sponsorBlockMode, SponsorBlockMode::off);
    EXPECT_TRUE(decoded.numberedFilenamePrefix);
    EXPECT_TRUE(decoded.createPlaylistSubfolder);
    EXPECT_FALSE(decoded.baseDestinationDirectory.has_value());
    EXPECT_EQ(decoded.toJson().size(), 9u);
}

TEST(PlaylistBatchOptions, LenientValuesAndRoundTrip) {
    auto flags =
        PlaylistBatchOptions::fromJson(Json{{"numberedFilenamePrefix", false}, {"createPlaylistSubfolder", false}});
    EXPECT_FALSE(flags.numberedFilenamePrefix);
    EXPECT_FALSE(flags.createPlaylistSubfolder);
    // Null counts as absent, so both flags return to their default of true and not to false. The
    // unknown key is skipped without an error.
    auto nulls = PlaylistBatchOptions::fromJson(Json{{"numberedFilenamePrefix", nullptr},
                                                     {"createPlaylistSubfolder", nullptr},
                                                     {"baseDestinationDirectory", nullptr},
                                                     {"unknown", "ignored"}});
    EXPECT_EQ(nulls, PlaylistBatchOptions());

    // The fields are moved off their defaults because decoding fills gaps silently: a key lost in
    // either direction would come back as the default and break the comparison. With the directory
    // set, all ten keys are written.
    PlaylistBatchOptions options;
    options.quality = MediaQualityPreset::audioFLAC;
    options.downloadSubtitles = false;
    options.subtitleLanguages = "";
    options.embedThumbnail = false;
    options.useBrowserCookies = true;
    options.cookieBrowser = CookieBrowserSource::firefox;
    options.sponsorBlockMode = SponsorBlockMode::removeSponsors;
    options.numberedFilenamePrefix = false;
    options.createPlaylistSubfolder = false;
    options.baseDestinationDirectory = "/home/user/Videos";
    const Json encoded = options.toJson();
    EXPECT_EQ(encoded.size(), 10u);
    EXPECT_EQ(PlaylistBatchOptions::fromJson(encoded), options);

    // Leniency stops at missing and null. Enum text must match in case, a number is not taken as
    // an enum value, and "true" in quotes is not a boolean.
    const std::vector<Json> bad = {
        Json::array(),
        Json{{"quality", "P1080"}},
        Json{{"cookieBrowser", "netscape"}},
        Json{{"sponsorBlockMode", 0}},
        Json{{"numberedFilenamePrefix", "true"}},
        Json{{"baseDestinationDirectory", Json::array({"/tmp"})}},
    };
    for (const auto& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(PlaylistBatchOptions::fromJson(j), JsonReadError);
    }
}

// Unlike the batch options, an item has no defaults: its three keys are all required, and encoding
// writes the same three back.
TEST(PlaylistBatchEnqueueItem, StrictKeys) {
    const Json good = {{"urlString", "https://example.com/v/1"}, {"title", "One"}, {"playlistIndex", 12}};
    const auto item = PlaylistBatchEnqueueItem::fromJson(good);
    EXPECT_EQ(item.playlistIndex, 12);
    EXPECT_EQ(item.toJson(), good);
    for (const char* key : {"urlString", "title", "playlistIndex"}) {
        Json j = good;
        j.erase(key);
        SCOPED_TRACE(key);
        EXPECT_THROW(PlaylistBatchEnqueueItem::fromJson(j), JsonReadError);
    }
    Json huge = good;
    huge["playlistIndex"] = 1e300;
    EXPECT_THROW(PlaylistBatchEnqueueItem::fromJson(huge), JsonReadError);
}

}  // namespace
}  // namespace fetchwell
