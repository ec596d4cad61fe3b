#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/MediaQualityPreset.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

// The JSON bodies of the bridge's POST routes, each read in one pass by one field table
// (JsonRecord.h's tolerant rule): a key of the wrong type counts as absent, strings are never
// coerced from numbers or the reverse, and unknown keys are ignored. A body that is not a JSON
// object reads as an empty one, which every route answers as it answers a body without its main
// key. The routes then check the record.
namespace fetchwell {

// A whole number as the routes take it: `value` when it fits in 64 bits, `outOfRange` when it is
// a number beyond them (or not finite), which the route refuses; neither when absent, not a
// number, or a fraction where a whole number is wanted.
struct BridgeInteger {
    std::optional<std::int64_t> value;
    bool outOfRange = false;

    bool operator==(const BridgeInteger&) const = default;
};

// The page a request came from, forwarded as request headers. Each value is taken as sent (not
// trimmed); an empty string is absent.
struct BridgePageHeaders {
    std::optional<std::string> referer;
    std::optional<std::string> origin;
    std::optional<std::string> userAgent;

    // Under "Referer", "Origin" and "User-Agent"; `withOrigin` false leaves "origin" out. nullopt
    // when a value holds CR or LF: the caller answers 400 with `bridgeHeaderValueError`.
    std::optional<std::map<std::string, std::string>> forwarded(bool withOrigin = true) const;

    bool operator==(const BridgePageHeaders&) const = default;
};
inline constexpr std::string_view bridgeHeaderValueError = "Invalid header value";

// POST /api/v1/enqueue. Strings marked "trimmed" are trimmed of white space and newlines, a blank
// one absent; the others are as sent.
struct BridgeEnqueueBody {
    std::optional<std::string> url;
    BridgePageHeaders page;
    // Numbers beyond 64 bits read as the nearest that fits; a fraction is absent, except for the
    // speed, cut toward zero. Zero or less is kept: the coordinator reads it as no cap or limit.
    std::optional<std::int64_t> segmentCount;
    std::optional<std::int64_t> speedLimitBytesPerSec;
    std::optional<std::int64_t> liveMaxDurationSeconds;
    std::optional<std::string> baseDestinationDirectory;  // trimmed
    std::optional<std::string> fileName;                  // trimmed
    std::optional<std::string> mediaTitle;                // trimmed
    std::optional<std::string> sourceKind;
    std::optional<MediaQualityPreset> mediaQuality;  // an unknown name is absent
    bool isLiveRecording = false;
    std::optional<std::string> expectedSHA256;
    std::optional<bool> downloadSubtitles;  // its default depends on the kind the route picks
    std::string subtitleLanguages = "tr,en";
    bool useBrowserCookies = false;
    std::optional<std::string> customOutputTitle;  // trimmed
    bool liveFromStart = false;
    bool embedSubtitlesInVideo = false;
    bool generateBilingualSubtitles = false;
    std::optional<std::string> thumbnailUrl;  // trimmed
    // As sent, not trimmed: any string here, a blank one too, stands in for the referer.
    std::optional<std::string> pageUrl;
    std::optional<std::string> proxyURLString;
    std::optional<zanth::ZanthUUID> queueID;  // text that is not a UUID is absent
    std::optional<std::string> queueName;     // trimmed
    // The sender's own name for this request, asked by again at POST /api/v1/enqueue-receipt
    // should the answer be lost; trimmed.
    std::optional<std::string> requestToken;

    static BridgeEnqueueBody read(std::string_view body);
    bool operator==(const BridgeEnqueueBody&) const = default;
};

// One entry of POST /api/v1/enqueue-batch.
struct BridgePlaylistItemBody {
    std::optional<std::string> url;  // an empty one is absent
    std::optional<std::string> title;
    BridgeInteger index;  // a fraction is absent

    bool operator==(const BridgePlaylistItemBody&) const = default;
};

// POST /api/v1/enqueue-batch.
struct BridgePlaylistBatchBody {
    // Absent unless an array whose every element is an object.
    std::optional<std::vector<BridgePlaylistItemBody>> items;
    BridgePageHeaders page;
    std::string playlistTitle = "Playlist";  // trimmed; a blank one stays blank
    std::optional<MediaQualityPreset> mediaQuality;
    bool downloadSubtitles = true;
    std::string subtitleLanguages = "tr,en";
    bool useBrowserCookies = false;
    bool numberedFilenamePrefix = true;
    bool createPlaylistSubfolder = true;

    static BridgePlaylistBatchBody read(std::string_view body);
    bool operator==(const BridgePlaylistBatchBody&) const = default;
};

// POST /api/v1/bulk-grab.
struct BridgeBulkGrabBody {
    std::optional<std::vector<std::string>> urls;  // absent unless an array of strings

    static BridgeBulkGrabBody read(std::string_view body);
    bool operator==(const BridgeBulkGrabBody&) const = default;
};

// POST /api/v1/enqueue-receipt.
struct BridgeReceiptBody {
    std::optional<std::string> requestToken;  // trimmed

    static BridgeReceiptBody read(std::string_view body);
    bool operator==(const BridgeReceiptBody&) const = default;
};

// POST /api/v1/pause and /api/v1/resume.
struct BridgeTaskBody {
    std::optional<zanth::ZanthUUID> id;  // text that is not a UUID is absent

    static BridgeTaskBody read(std::string_view body);
    bool operator==(const BridgeTaskBody&) const = default;
};

// POST /api/v1/probe, /api/v1/probe-playlist and /api/v1/inspect-stream.
struct BridgeProbeBody {
    std::optional<std::string> url;
    bool useBrowserCookies = false;
    BridgePageHeaders page;

    static BridgeProbeBody read(std::string_view body);
    bool operator==(const BridgeProbeBody&) const = default;
};

// --- Single reads, by the same rules ---------------------------------------------------------
// The body as a JSON object; nullopt when it is not JSON (an empty body included) or its top
// level is not an object.
std::optional<zanth::json::Json> parseBridgeJSONObject(std::string_view body);

std::optional<std::string> bridgeString(const zanth::json::Json& object, std::string_view key);
// The string trimmed of white space and newlines at both ends; nullopt when absent or empty after
// trimming.
std::optional<std::string> bridgeTrimmedString(const zanth::json::Json& object, std::string_view key);
std::optional<bool> bridgeBool(const zanth::json::Json& object, std::string_view key);
// A JSON number whose value is an exact integer that fits in 64 bits; anything else is absent.
std::optional<std::int64_t> bridgeInteger(const zanth::json::Json& object, std::string_view key);

// `object`'s page headers, forwarded: BridgePageHeaders::forwarded.
std::optional<std::map<std::string, std::string>> forwardedBridgeHeaders(const zanth::json::Json& object,
                                                                         bool withOrigin = true);

}  // namespace fetchwell
