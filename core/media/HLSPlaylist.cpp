/*
 * Turns HLS playlist text into variants, segments and links, and picks the variant to fetch. Text
 * is first cut into trimmed, non-empty lines; each parser then walks them once, keeping what a tag
 * announced until the link line it belongs to arrives. Links are resolved against the playlist's
 * own URL, and one that forms no URL is dropped rather than reported. The master parser sorts best
 * first, and the variant choice relies on that order. Nothing is kept between calls, so a media
 * playlist's byte-range positions start afresh with each parse.
 */
#include "core/media/HLSPlaylist.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "core/media/HLSDownloadEngine.h"
#include "core/media/StreamManifestInspector.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

// The text's lines, each trimmed of white space and line breaks; empty lines dropped.
std::vector<std::string> playlistLines(std::string_view text) {
    // The text is walked by code point, so that a line break of several bytes is recognised whole.
    // Dropping empty lines is a promise to the parsers below, which call front() on a line without
    // checking.
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        auto line = zanth::text::trimWhitespaceAndNewlines(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
    };
    while (i < text.size()) {
        const std::size_t at = i;
        const auto c = zanth::text::nextCodePoint(text, i);
        if (i == at) ++i;  // never stall on an unreadable byte
        if (c && zanth::text::isLineBreak(*c)) {
            // The line ends where the break begins, and the next one starts after it.
            flush(at);
            start = i;
        }
    }
    // The last line may have no break after it.
    flush(text.size());
    return lines;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole text as a decimal integer with an optional sign; nothing on any other character or
// on overflow.
std::optional<std::int64_t> readInteger(std::string_view s) {
    // std::from_chars accepts a minus sign but not a plus, so the plus is taken off here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end check refuses a number with anything after it: "12a" gives nothing, not 12.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The run of digits at the start of the text, read as an integer.
std::optional<std::int64_t> readLeadingDigits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    // Needs at least one digit and takes no sign: "1280000.5" gives 1280000, "-5" gives nothing.
    // Digits too many for 64 bits also give nothing.
    if (n == 0) return std::nullopt;
    return readInteger(s.substr(0, n));
}

// A byte-range text split into its length and the offset it names, if any.
struct ByteRangeParts {
    // The offset stays optional so that a caller can tell "none given" from 0 and put in its own
    // default.
    std::int64_t length = 0;
    std::optional<std::int64_t> offset;
};

// "500@100" gives length 500 and offset 100; "500" and "500@" give length 500 and no offset.
std::optional<ByteRangeParts> readByteRangeParts(std::string_view text) {
    std::vector<std::string_view> parts;
    const auto at = text.find('@');
    if (at == std::string_view::npos) {
        if (!text.empty()) parts.push_back(text);
    } else {
        if (at > 0) parts.push_back(text.substr(0, at));
        if (at + 1 < text.size()) parts.push_back(text.substr(at + 1));
    }
    if (parts.empty()) return std::nullopt;
    const auto length = readInteger(trimSpacesAndTabs(parts[0]));
    if (!length || *length < 1) return std::nullopt;
    ByteRangeParts result;
    result.length = *length;
    if (parts.size() > 1) {
        // A negative offset is raised to 0. One that is no integer counts as not given, and the
        // length is still used.
        if (auto offset = readInteger(trimSpacesAndTabs(parts[1]))) result.offset = std::max<std::int64_t>(*offset, 0);
    }
    return result;
}

// Characters that never stand unescaped in a URL reference.
bool hasForbiddenURLCharacter(std::string_view reference) {
    for (const char ch : reference) {
        // Without the cast, a byte of 0x80 or more would be negative where char is signed, and
        // each non-ASCII link would be refused as a control character.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return true;
        if (std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) return true;
    }
    return false;
}

// A reference resolved against the playlist's URL; nothing when it does not form a URL (a line
// of an HTML page, say).
std::optional<std::string> resolveReference(std::string_view baseURL, const std::string& reference) {
    if (reference.empty() || hasForbiddenURLCharacter(reference)) return std::nullopt;
    zanth::CurlURL url;
    // The second parse on the same handle resolves the reference against the URL already in it, so
    // "seg1.ts" becomes a full link. When the base itself does not parse, only a reference that is
    // a URL on its own can be used.
    if (!url.parse(std::string(baseURL))) {
        zanth::CurlURL absolute;
        if (!absolute.parse(reference)) return std::nullopt;
        return absolute.part(CURLUPART_URL);
    }
    if (!url.parse(reference)) return std::nullopt;
    return url.part(CURLUPART_URL);
}

// a + b for b >= 0, held at the largest value instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    // The test subtracts instead of adding, because the sum itself could overflow; with b at least
    // 0 the subtraction cannot.
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<std::string> attribute(const std::map<std::string, std::string>& attributes, const std::string& name) {
    const auto it = attributes.find(name);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
}

// Best first: the taller when both heights are known and differ, else the higher bandwidth.
bool betterVariant(const HLSVariant& a, const HLSVariant& b) {
    // The order can run in a circle when a height is missing. Take A with 1080 and bandwidth 1, B
    // with no height and bandwidth 2, C with 720 and bandwidth 3: A beats C by height, C beats B
    // and B beats A by bandwidth. Do not hand this to std::sort, which needs a strict weak order.
    if (a.height && b.height && *a.height != *b.height) return *a.height > *b.height;
    return a.bandwidth > b.bandwidth;
}

}  // namespace

std::string HLSByteRange::httpRangeHeaderValue() const {
    // The last position in an HTTP range is inclusive: offset 100 with length 500 gives
    // "bytes=100-599". A length below 1 is treated as 1, so the end never falls before the start.
    const std::int64_t last = saturatingAdd(offset, std::max<std::int64_t>(length, 1) - 1);
    return "bytes=" + std::to_string(offset) + "-" + std::to_string(last);
}

// Builds a playlist from plain links; its segments carry no byte range, which means whole
// resources.
HLSMediaPlaylist HLSMediaPlaylist::make(std::optional<std::string> initSegmentURL,
                                        const std::vector<std::string>& segmentURLs, bool isEncrypted, bool isLive) {
    HLSMediaPlaylist playlist;
    playlist.initSegmentURL = std::move(initSegmentURL);
    for (const auto& url : segmentURLs) playlist.segments.push_back(HLSMediaSegment{url, std::nullopt});
    playlist.isEncrypted = isEncrypted;
    playlist.isLive = isLive;
    return playlist;
}

// Keeps playlist order and repeats: segments that are ranges of one resource give its URL once
// each.
std::vector<std::string> HLSMediaPlaylist::segmentURLs() const {
    std::vector<std::string> urls;
    urls.reserve(segments.size());
    for (const auto& segment : segments) urls.push_back(segment.url);
    return urls;
}

std::optional<std::int64_t> HLSDownloadEngine::parseResolutionHeight(std::string_view resolutionValue) {
    std::size_t n = 0;
    // Reading stops at the first other character, so "1920x1080@60" is read as "1920x1080".
    while (n < resolutionValue.size() && ((resolutionValue[n] >= '0' && resolutionValue[n] <= '9') ||
                                          resolutionValue[n] == 'x' || resolutionValue[n] == 'X'))
        ++n;
    std::vector<std::string_view> sides;
    std::string_view run = resolutionValue.substr(0, n);
    while (!run.empty()) {
        const auto x = run.find_first_of("xX");
        const auto piece = run.substr(0, x);
        if (!piece.empty()) sides.push_back(piece);
        if (x == std::string_view::npos) break;
        run.remove_prefix(x + 1);
    }
    // Empty pieces were skipped above, so "1920x" has one side and is refused, as is "1920x1080x2"
    // with three.
    if (sides.size() != 2) return std::nullopt;
    const auto width = readInteger(sides[0]);
    const auto height = readInteger(sides[1]);
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    // The smaller side makes an upright 1080x1920 video count as 1080, the same as a 1920x1080
    // one.
    return std::min(*width, *height);
}

std::optional<HLSByteRange> HLSDownloadEngine::parseByteRange(std::string_view text, std::int64_t defaultOffset) {
    const auto parts = readByteRangeParts(text);
    if (!parts) return std::nullopt;
    return HLSByteRange{parts->offset.value_or(std::max<std::int64_t>(defaultOffset, 0)), parts->length};
}

std::vector<HLSVariant> HLSDownloadEngine::parseMasterVariants(std::string_view text, std::string_view baseURL) {
    static constexpr std::string_view streamTag = "#EXT-X-STREAM-INF:";
    std::vector<HLSVariant> variants;
    // True between a stream tag and the link line that completes it.
    bool pending = false;
    std::int64_t pendingBandwidth = 0;
    std::optional<std::int64_t> pendingHeight;
    for (const auto& line : playlistLines(text)) {
        if (startsWith(line, streamTag)) {
            // By attribute name: "AVERAGE-BANDWIDTH" earlier in the line is another attribute.
            const auto attributes =
                StreamManifestInspector::parseAttributeList(std::string_view(line).substr(streamTag.size()));
            // A missing or unreadable bandwidth becomes 0 and does not cost the variant its place
            // in the list.
            pendingBandwidth = readLeadingDigits(attribute(attributes, "BANDWIDTH").value_or("")).value_or(0);
            pendingHeight = parseResolutionHeight(attribute(attributes, "RESOLUTION").value_or(""));
            pending = true;
        } else if (line.front() == '#') {
            // Other tags and remarks may stand between a stream tag and its link without breaking
            // the pair.
            continue;
        } else if (pending) {
            // The pending values are cleared even when the link does not resolve, or they would
            // pass to a later link. Links with no stream tag before them are skipped, which is why
            // a media playlist yields no variants.
            if (auto url = resolveReference(baseURL, line)) variants.push_back({*url, pendingBandwidth, pendingHeight});
            pending = false;
            pendingBandwidth = 0;
            pendingHeight.reset();
        }
    }
    // Insertion sort: stable, and safe with this comparison, which is not a strict weak order
    // when some variants lack a height.
    for (std::size_t i = 1; i < variants.size(); ++i) {
        // The strict comparison leaves equal variants in playlist order, and the inner loop ends
        // at index 0 at the latest, whatever the comparison answers.
        for (std::size_t j = i; j > 0 && betterVariant(variants[j], variants[j - 1]); --j) {
            std::swap(variants[j], variants[j - 1]);
        }
    }
    return variants;
}

std::optional<HLSVariant> HLSDownloadEngine::selectVariant(const std::vector<HLSVariant>& variants,
                                                           std::optional<std::int64_t> preferredMaxHeight) {
    if (variants.empty()) return std::nullopt;
    if (!preferredMaxHeight || *preferredMaxHeight < 1) return variants.front();
    // Needs the list best first. With heights 1080, 720 and 480, a cap of 900 gives 720, and a cap
    // of 240 falls through to 480, the last one.
    for (const auto& variant : variants) {
        if (variant.height.value_or(std::numeric_limits<std::int64_t>::max()) <= *preferredMaxHeight) return variant;
    }
    return variants.back();
}

std::vector<std::string> HLSDownloadEngine::referencedURLs(std::string_view text, std::string_view baseURL) {
    static constexpr std::string_view uriAttribute = "URI=\"";
    std::vector<std::string> urls;
    auto add = [&](const std::string& reference) {
        if (auto url = resolveReference(baseURL, reference)) urls.push_back(*url);
    };
    for (const auto& line : playlistLines(text)) {
        if (!startsWith(line, "#")) {
            add(line);
            continue;
        }
        // The plain text search also matches attributes whose name merely ends in URI, and finds
        // several in one tag. It resumes at the closing quote; a value without one ends the line's
        // search.
        for (std::size_t at = line.find(uriAttribute); at != std::string::npos; at = line.find(uriAttribute, at)) {
            at += uriAttribute.size();
            const std::size_t end = line.find('"', at);
            if (end == std::string::npos) break;
            add(line.substr(at, end - at));
            at = end;
        }
    }
    return urls;
}

HLSMediaPlaylist HLSDownloadEngine::parseMediaPlaylist(std::string_view text, std::string_view baseURL) {
    static constexpr std::string_view keyTag = "#EXT-X-KEY:";
    static constexpr std::string_view mapTag = "#EXT-X-MAP:";
    static constexpr std::string_view byteRangeTag = "#EXT-X-BYTERANGE:";

    HLSMediaPlaylist playlist;
    // Held from a byte-range tag to the next link line, the one segment it applies to.
    std::optional<ByteRangeParts> pendingRange;
    // Where the next range without an offset starts, for each resource.
    std::map<std::string, std::int64_t> nextOffsetByResource;
    bool encrypted = false;
    bool endList = false;
    bool onDemand = false;

    for (const auto& line : playlistLines(text)) {
        const std::string_view view(line);
        if (startsWith(view, keyTag)) {
            const auto attributes = StreamManifestInspector::parseAttributeList(view.substr(keyTag.size()));
            // A key tag without a METHOD also counts as encrypted, since an absent value differs
            // from "NONE". A later "NONE" does not clear the flag: one encrypted stretch is enough
            // to mark the whole playlist.
            if (attribute(attributes, "METHOD") != "NONE") encrypted = true;
        } else if (startsWith(view, mapTag)) {
            const auto attributes = StreamManifestInspector::parseAttributeList(view.substr(mapTag.size()));
            if (auto uri = attribute(attributes, "URI")) playlist.initSegmentURL = resolveReference(baseURL, *uri);
            if (auto range = attribute(attributes, "BYTERANGE"))
                playlist.initSegmentByteRange = parseByteRange(*range, 0);
        } else if (startsWith(view, byteRangeTag)) {
            if (auto parts = readByteRangeParts(trimSpacesAndTabs(view.substr(byteRangeTag.size()))))
                pendingRange = parts;
        } else if (view == "#EXT-X-ENDLIST") {
            endList = true;
        } else if (startsWith(view, "#EXT-X-PLAYLIST-TYPE:VOD")) {
            onDemand = true;
        } else if (view.front() == '#') {
            continue;
        } else {
            if (auto url = resolveReference(baseURL, line)) {
                HLSMediaSegment segment{*url, std::nullopt};
                if (pendingRange) {
                    // Keyed by the resolved URL, so different spellings of one link share a
                    // position; a new entry starts at 0. For one resource, "500@100" covers 100 to
                    // 599 and sets the position to 600, so a following "300" covers 600 to 899.
                    auto& next = nextOffsetByResource[*url];
                    const std::int64_t offset = pendingRange->offset.value_or(next);
                    segment.byteRange = HLSByteRange{offset, pendingRange->length};
                    next = saturatingAdd(offset, pendingRange->length);
                }
                playlist.segments.push_back(std::move(segment));
            }
            // Cleared even when the link was dropped, so that its range cannot land on the next
            // segment.
            pendingRange.reset();
        }
    }
    playlist.isEncrypted = encrypted;
    // Link lines of any text can end up as segments here, including a master playlist's variant
    // links. Requiring an "#EXTINF:" tag keeps such a text from being taken for a live stream just
    // because it has no end marker.
    playlist.isLive =
        !onDemand && !endList && !playlist.segments.empty() && text.find("#EXTINF:") != std::string_view::npos;
    return playlist;
}

bool HLSDownloadEngine::hasSeparateAudioTracks(std::string_view text) {
    static constexpr std::string_view mediaTag = "#EXT-X-MEDIA:";
    for (const auto& line : playlistLines(text)) {
        if (!startsWith(line, mediaTag)) continue;
        const auto attributes =
            StreamManifestInspector::parseAttributeList(std::string_view(line).substr(mediaTag.size()));
        const auto uri = attribute(attributes, "URI");
        // An audio rendition without a URI has its sound inside the variant streams, so it does
        // not count as separate.
        if (attribute(attributes, "TYPE") == "AUDIO" && uri && !uri->empty()) return true;
    }
    return false;
}

}  // namespace fetchwell
