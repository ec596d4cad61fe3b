/*
 * Turns the text of a POST body into a typed record. Each read function builds its field table
 * once, on first use, and passes it with the text to readBody, which parses the text and lets the
 * table fill a record whose member defaults stand for missing keys. The number and text codecs at
 * the top decide what a field accepts; they throw on a wrong type, and the tolerant fields turn
 * that into an absent key. The page header table is shared by the bodies that carry those keys and
 * by forwardedBridgeHeaders.
 */
#include "core/bridge/BridgeRequestBodies.h"

#include <cmath>
#include <utility>

#include "kit/platform/EnumText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace json = zanth::json;

namespace {

// A number read without ever converting a value that does not fit (no undefined behaviour).
// 2^63 is an exact double, so the comparisons are exact.
template <bool TruncateFraction>
struct IntegerCodec {
    // Has three outcomes: a value, the out-of-range mark, or a throw for something that is not an
    // acceptable number. The caller can therefore tell a number that is too large from a missing
    // one.
    static BridgeInteger read(const json::Json& v, std::string_view key) {
        constexpr double twoToThe63 = 9'223'372'036'854'775'808.0;
        if (!v.is_number()) throw json::JsonReadError("\"" + std::string(key) + "\" is not a number");
        // Must come before the signed test, which is also true for unsigned values; reading a
        // large one as signed would wrap. 9223372036854775808 is one above INT64_MAX and is marked
        // out of range here.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return {std::nullopt, true};
            return {static_cast<std::int64_t>(u), false};
        }
        if (v.is_number_integer()) return {v.get<std::int64_t>(), false};
        const double d = v.get<double>();
        if (!std::isfinite(d)) return {std::nullopt, true};
        const double whole = std::trunc(d);
        // 3.0 passes in both forms as 3; 3.7 becomes 3 where fractions are cut and throws
        // otherwise.
        if (whole != d && !TruncateFraction) {
            throw json::JsonReadError("\"" + std::string(key) + "\" is not a whole number");
        }
        // The bounds differ on purpose: -2^63 fits in 64 signed bits, but 2^63 does not, so the
        // upper test includes equality.
        if (whole < -twoToThe63 || whole >= twoToThe63) return {std::nullopt, true};
        return {static_cast<std::int64_t>(whole), false};
    }
};
using WholeNumber = IntegerCodec<false>;

// A number as a task's own 64-bit fields take it: one beyond them is the nearest that fits, as
// large a cap or limit as can be stored (the coordinator clamps a segment count to its range).
// A fraction is cut toward zero where `CutFraction`, else absent like any other wrong type.
template <bool CutFraction>
struct NearestInteger {
    static std::int64_t read(const json::Json& v, std::string_view key) {
        const BridgeInteger read = IntegerCodec<CutFraction>::read(v, key);
        if (read.value) return *read.value;
        // An integer reaches this point only from the unsigned branch, so it is positive; only a
        // floating-point value can be too low. -1e30 gives INT64_MIN and 1e30 gives INT64_MAX.
        const bool negative = v.is_number_float() ? v.get<double>() < 0 : false;
        return negative ? INT64_MIN : INT64_MAX;
    }
};

// Trimmed like TrimmedText, but a blank string still reads (as "").
struct TrimmedKeepingBlank {
    static std::string read(const json::Json& v, std::string_view key) {
        // Reads through the plain string codec first, so a value that is not a string is still
        // rejected rather than turned into text.
        return zanth::text::trimWhitespaceAndNewlines(json::FieldCodec<std::string>::read(v, key));
    }
};

// Inlined into the enqueue, batch and probe tables, so these keys sit at the top level of the body
// beside "url" or "items", not in a nested object. As a local static it is built on first use,
// whichever table asks first.
const auto& pageHeadersTable() {
    static const auto table = json::recordTable<BridgePageHeaders>(
        "page headers", json::tolerant<json::NonEmptyText>("referer", &BridgePageHeaders::referer),
        json::tolerant<json::NonEmptyText>("origin", &BridgePageHeaders::origin),
        json::tolerant<json::NonEmptyText>("userAgent", &BridgePageHeaders::userAgent));
    return table;
}

// The index keeps its out-of-range mark instead of being moved to the nearest value, since a
// clamped position would look like a real one.
const auto& playlistItemTable() {
    static const auto table = json::recordTable<BridgePlaylistItemBody>(
        "playlist item", json::tolerant<json::NonEmptyText>("url", &BridgePlaylistItemBody::url),
        json::tolerant("title", &BridgePlaylistItemBody::title),
        json::tolerant<WholeNumber>("index", &BridgePlaylistItemBody::index));
    return table;
}

// Every field is tolerant, so reading an object never fails.
template <typename Table>
auto readBody(const Table& table, std::string_view text) {
    return table.read(parseBridgeJSONObject(text).value_or(json::Json::object()));
}

}  // namespace

}  // namespace fetchwell

// A non-object entry fails the whole list, so "items" reads as absent.
template <>
struct zanth::json::FieldCodec<fetchwell::BridgePlaylistItemBody> {
    // This specialization has to stand after playlistItemTable, which it calls, and before
    // BridgePlaylistBatchBody::read, whose "items" field needs it. Inside an object the fields are
    // tolerant: an entry with a numeric "url" stays in the list with its url absent.
    static fetchwell::BridgePlaylistItemBody read(const Json& v, std::string_view) {
        return fetchwell::playlistItemTable().read(v);
    }
};

namespace fetchwell {

std::optional<std::map<std::string, std::string>> BridgePageHeaders::forwarded(bool withOrigin) const {
    std::map<std::string, std::string> headers;
    // True means nothing is wrong, not that a header was added: an absent value also returns true
    // and leaves the map alone.
    auto add = [&headers](const std::optional<std::string>& value, const char* header) {
        if (!value) return true;
        // A line break would end the header line and let the rest of the value pass as another
        // header, so the value is refused, not shortened.
        if (value->find_first_of("\r\n") != std::string::npos) return false;
        headers[header] = *value;
        return true;
    };
    // With withOrigin false the origin is not looked at, so a line break in it does not fail the
    // call. Any refusal drops the headers gathered so far; with no values at all the result is an
    // empty map, not nullopt.
    if (!add(referer, "Referer") || (withOrigin && !add(origin, "Origin")) || !add(userAgent, "User-Agent")) {
        return std::nullopt;
    }
    return headers;
}

BridgeEnqueueBody BridgeEnqueueBody::read(std::string_view body) {
    using B = BridgeEnqueueBody;
    // A new field needs both a member and a row here, or its key is ignored like any unknown one.
    // The codec named in a row sets its rule: a segmentCount of 4.5 is absent, while a speed limit
    // of 1500.7 is read as 1500.
    static const auto table = json::recordTable<B>(
        "enqueue request", json::tolerant("url", &B::url), json::inlined(&B::page, pageHeadersTable()),
        json::tolerant<NearestInteger<false>>("segmentCount", &B::segmentCount),
        json::tolerant<NearestInteger<true>>("speedLimitBytesPerSec", &B::speedLimitBytesPerSec),
        json::tolerant<NearestInteger<false>>("liveMaxDurationSeconds", &B::liveMaxDurationSeconds),
        json::tolerant<json::TrimmedText>("baseDestinationDirectory", &B::baseDestinationDirectory),
        json::tolerant<json::TrimmedText>("fileName", &B::fileName),
        json::tolerant<json::TrimmedText>("mediaTitle", &B::mediaTitle), json::tolerant("sourceKind", &B::sourceKind),
        json::tolerant("mediaQuality", &B::mediaQuality), json::tolerant("isLiveRecording", &B::isLiveRecording),
        json::tolerant("expectedSHA256", &B::expectedSHA256),
        json::tolerant("downloadSubtitles", &B::downloadSubtitles),
        json::tolerant("subtitleLanguages", &B::subtitleLanguages),
        json::tolerant("useBrowserCookies", &B::useBrowserCookies),
        json::tolerant<json::TrimmedText>("customOutputTitle", &B::customOutputTitle),
        json::tolerant("liveFromStart", &B::liveFromStart),
        json::tolerant("embedSubtitlesInVideo", &B::embedSubtitlesInVideo),
        json::tolerant("generateBilingualSubtitles", &B::generateBilingualSubtitles),
        json::tolerant<json::TrimmedText>("thumbnailUrl", &B::thumbnailUrl), json::tolerant("pageUrl", &B::pageUrl),
        json::tolerant("proxyURLString", &B::proxyURLString), json::tolerant("queueID", &B::queueID),
        json::tolerant<json::TrimmedText>("queueName", &B::queueName),
        json::tolerant<json::TrimmedText>("requestToken", &B::requestToken));
    return readBody(table, body);
}

BridgeReceiptBody BridgeReceiptBody::read(std::string_view body) {
    // Trimmed by the same codec as the enqueue body's token, so " a1 " reads as "a1" in both and
    // the two can be matched.
    static const auto table = json::recordTable<BridgeReceiptBody>(
        "enqueue receipt", json::tolerant<json::TrimmedText>("requestToken", &BridgeReceiptBody::requestToken));
    return readBody(table, body);
}

BridgePlaylistBatchBody BridgePlaylistBatchBody::read(std::string_view body) {
    using B = BridgePlaylistBatchBody;
    // A playlistTitle of spaces reads as "", while a missing one keeps the default "Playlist", so
    // the route can tell them apart.
    static const auto table = json::recordTable<B>(
        "playlist batch", json::tolerant("items", &B::items), json::inlined(&B::page, pageHeadersTable()),
        json::tolerant<TrimmedKeepingBlank>("playlistTitle", &B::playlistTitle),
        json::tolerant("mediaQuality", &B::mediaQuality), json::tolerant("downloadSubtitles", &B::downloadSubtitles),
        json::tolerant("subtitleLanguages", &B::subtitleLanguages),
        json::tolerant("useBrowserCookies", &B::useBrowserCookies),
        json::tolerant("numberedFilenamePrefix", &B::numberedFilenamePrefix),
        json::tolerant("createPlaylistSubfolder", &B::createPlaylistSubfolder));
    return readBody(table, body);
}

BridgeBulkGrabBody BridgeBulkGrabBody::read(std::string_view body) {
    static const auto table =
        json::recordTable<BridgeBulkGrabBody>("bulk grab", json::tolerant("urls", &BridgeBulkGrabBody::urls));
    return readBody(table, body);
}

BridgeTaskBody BridgeTaskBody::read(std::string_view body) {
    static const auto table = json::recordTable<BridgeTaskBody>("task", json::tolerant("id", &BridgeTaskBody::id));
    return readBody(table, body);
}

BridgeProbeBody BridgeProbeBody::read(std::string_view body) {
    using B = BridgeProbeBody;
    static const auto table = json::recordTable<B>("probe request", json::tolerant("url", &B::url),
                                                   json::tolerant("useBrowserCookies", &B::useBrowserCookies),
                                                   json::inlined(&B::page, pageHeadersTable()));
    return readBody(table, body);
}

std::optional<json::Json> parseBridgeJSONObject(std::string_view body) {
    // The last argument turns exceptions off: bad text yields a discarded value, which the next
    // line tests. Text left over after the first JSON value also fails the parse.
    json::Json parsed = json::Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::string> bridgeString(const json::Json& object, std::string_view key) {
    return json::readTolerant<std::string>(object, key);
}

std::optional<std::string> bridgeTrimmedString(const json::Json& object, std::string_view key) {
    return json::readTolerant<std::string, json::TrimmedText>(object, key);
}

std::optional<bool> bridgeBool(const json::Json& object, std::string_view key) {
    return json::readTolerant<bool>(object, key);
}

std::optional<std::int64_t> bridgeInteger(const json::Json& object, std::string_view key) {
    // Uses the plain 64-bit codec, not IntegerCodec, so a number that is too large looks the same
    // as a missing key.
    return json::readTolerant<std::int64_t>(object, key);
}

std::optional<std::map<std::string, std::string>> forwardedBridgeHeaders(const json::Json& object, bool withOrigin) {
    // The table can only read an object. Anything else is treated as a page with no values and
    // gives an empty map, which keeps nullopt for a refused header value.
    if (!object.is_object()) return BridgePageHeaders{}.forwarded(withOrigin);
    return pageHeadersTable().read(object).forwarded(withOrigin);
}

}  // namespace fetchwell
