// The link utilities of SmartFolderRouter: validation, names from links and headers, link
// classification, request headers and playlist selections.

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/model/DownloadError.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/SmartFolderRouterDetail.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

// Bare lower-case hosts, because they are compared with hosts that have already been lower-cased.
constexpr std::string_view kVideoSiteDomain = "youtube.com";
constexpr std::string_view kVideoSiteShortLinkHost = "youtu.be";
constexpr std::string_view kVideoSiteEmbedDomain = "youtube-nocookie.com";
constexpr std::string_view kVideoSitePlaylistPage = "https://www.youtube.com/playlist?list=";
constexpr std::string_view kArchiveSiteDomain = "archive.org";

// Byte-wise ASCII folding: keeps offsets, so a match found in the folded copy is at the same
// place in the original.
std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view strip(std::string_view s, std::string_view characters) {
    auto first = s.find_first_not_of(characters);
    // A text made only of the given characters has nothing left, and the early return keeps npos
    // out of the arithmetic below.
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(characters);
    return s.substr(first, last - first + 1);
}

// The first non-empty piece of `s` split at ";", or the whole text when there is none.
std::string_view firstParameterPiece(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto end = s.find(';', start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) return s.substr(start, end - start);
        start = end + 1;
    }
    return s;
}

// The path as the link's text gives it, decoded once (as written when it does not decode).
std::string decodedPath(const detail::URLParts& parts) {
    return detail::percentDecoded(parts.path).value_or(parts.path);
}

// Trailing slashes are ignored: "/a/b/" gives "b". A path of slashes alone gives "/", which
// suggestedFileName treats as no name at all.
std::string lastPathComponent(std::string_view path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? "" : "/";
    auto start = path.rfind('/', end);
    start = start == std::string_view::npos ? 0 : start + 1;
    return std::string(path.substr(start, end - start + 1));
}

std::string urlPathExtensionLowercased(const detail::URLParts& parts) {
    // Decoded before the split, so an escaped dot counts: "/Clip%2EMP4" gives "mp4". The query
    // plays no part, and a path without an extension gives an empty text, which is in none of the
    // lists.
    return zanth::text::lowercased(detail::pathExtension(lastPathComponent(decodedPath(parts))));
}

// An exact comparison, so the list and the value must both be lower-case already.
template <std::size_t N>
bool linksContain(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    return zanth::number::parseInt64(strip(text, " \t"));
}

}  // namespace

std::string SmartFolderRouter::validateHTTPURL(std::string_view text) {
    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(text);
    auto parts = detail::parseURL(trimmed);
    // Checked ahead of the scheme, so a link with no host is reported as invalid even when its
    // scheme would be refused too.
    if (!parts || !parts->host) throw DownloadError::invalidURL(trimmed);
    if (parts->scheme != "http" && parts->scheme != "https") throw DownloadError::unsupportedScheme(parts->scheme);
    // The text goes back as the user wrote it apart from the trimming; nothing is rebuilt from the
    // parsed parts.
    return trimmed;
}

std::optional<std::string> SmartFolderRouter::extractFileName(const std::optional<std::string>& contentDisposition) {
    if (!contentDisposition || contentDisposition->empty()) return std::nullopt;
    const std::string& value = *contentDisposition;
    const std::string folded = asciiLowercased(value);
    constexpr std::string_view quotesAndSpaces = " \"'";

    constexpr std::string_view extendedKey = "filename*=";
    // The key is searched in the folded copy, but the value is cut from the original at the same
    // offset, so the name keeps its upper-case letters.
    if (auto at = folded.find(extendedKey); at != std::string::npos) {
        std::string_view piece =
            strip(firstParameterPiece(std::string_view(value).substr(at + extendedKey.size())), quotesAndSpaces);
        // Drops the charset and the empty language tag before the name: "UTF-8''My%20File.pdf"
        // leaves "My%20File.pdf", which decodes to "My File.pdf". The charset itself is not read;
        // the decoded bytes have to be UTF-8.
        if (auto marker = piece.find("''"); marker != std::string_view::npos) piece = piece.substr(marker + 2);
        auto decoded = detail::percentDecoded(piece);
        // A value that does not decode, or decodes to nothing, is not final: the search goes on
        // with the plain parameter.
        if (decoded && !decoded->empty()) return sanitizeFileName(*decoded);
    }

    constexpr std::string_view plainKey = "filename=";
    // This key can't match inside "filename*=", where the "*" stands between the word and the "=".
    // Its value is used as written, without percent-decoding.
    if (auto at = folded.find(plainKey); at != std::string::npos) {
        std::string_view piece =
            strip(firstParameterPiece(std::string_view(value).substr(at + plainKey.size())), quotesAndSpaces);
        if (!piece.empty()) return sanitizeFileName(piece);
    }
    return std::nullopt;
}

std::string SmartFolderRouter::suggestedFileName(std::string_view url,
                                                 const std::optional<std::string>& contentDisposition) {
    if (auto name = extractFileName(contentDisposition); name && !name->empty()) return *name;

    auto parts = detail::parseURL(url);
    // Split while still encoded, so an escaped slash does not separate components at this point.
    // sanitizeFileName sees it after decoding and keeps what follows: "a%2Fb.zip" ends as "b.zip".
    std::string component = parts ? lastPathComponent(parts->path) : std::string();
    // Decoded exactly once: a name whose text holds "%41" keeps it.
    if (auto decoded = detail::percentDecoded(component)) component = *decoded;
    if (component.empty() || component == "/" || component == ".") {
        std::string host = parts && parts->host ? *parts->host : std::string("download");
        return sanitizeFileName(host + "-download.bin");
    }
    return sanitizeFileName(component);
}

bool SmartFolderRouter::isDASHURL(std::string_view url) {
    auto parts = detail::parseURL(url);
    if (!parts) return false;
    // The path is decoded before the search, the query is searched as written. Both are
    // lower-cased, so "?type=DASH" matches, and the markers may stand anywhere, not just at the
    // end.
    std::string path = zanth::text::lowercased(decodedPath(*parts));
    std::string query = zanth::text::lowercased(parts->query.value_or(""));
    return path.find(".mpd") != std::string::npos || path.find("format=mpd") != std::string::npos ||
           query.find(".mpd") != std::string::npos || query.find("format=mpd") != std::string::npos ||
           query.find("type=dash") != std::string::npos;
}

bool SmartFolderRouter::isSubtitleURL(std::string_view url) {
    static constexpr std::array<std::string_view, 6> subtitleExtensions{"vtt", "srt", "ass", "ssa", "ttml", "dfxp"};
    auto parts = detail::parseURL(url);
    return parts && linksContain(subtitleExtensions, urlPathExtensionLowercased(*parts));
}

bool SmartFolderRouter::looksLikeMediaPageURL(std::string_view url) {
    static constexpr std::array<std::string_view, 21> directFileExtensions{
        "zip", "rar", "7z",  "tar", "gz",  "dmg", "pkg",  "iso", "pdf", "mp4", "mkv",
        "mov", "mp3", "m4a", "wav", "png", "jpg", "webp", "vtt", "srt", "ass"};
    // Comes before the extension list, so a manifest link such as "/clip.mp4?format=mpd" still
    // counts as media although its path ends in a direct-file extension.
    if (isDASHURL(url)) return true;
    auto parts = detail::parseURL(url);
    if (!parts || !parts->host) return false;
    if (linksContain(directFileExtensions, urlPathExtensionLowercased(*parts))) return false;
    const std::string host = zanth::text::lowercased(*parts->host);
    // Tested ahead of the media host set, so a file under "/download/" on this site or a host
    // matching it is a direct file whether or not the set names the host.
    if (MediaPlatformCatalog::hostMatches(host, kArchiveSiteDomain) &&
        zanth::text::lowercased(decodedPath(*parts)).starts_with("/download/")) {
        return false;
    }
    if (MediaPlatformCatalog::containsHost(host, MediaPlatformCatalog::mediaSiteHostSet())) return true;
    return MediaPlatformCatalog::matchesCustomDomainMediaSignature(url);
}

bool SmartFolderRouter::looksLikePlaylistURL(std::string_view url) {
    return MediaPlatformCatalog::looksLikePlaylistURL(url);
}

std::string SmartFolderRouter::normalizedMediaURL(std::string_view url) {
    return MediaPlatformCatalog::normalizedMediaURL(url);
}

bool SmartFolderRouter::usesManagedExtractorHeaders(std::string_view url) {
    // Stream manifests are ruled out by the link itself, before its host is looked at, so one
    // served from a media site gets false as well.
    if (MediaPlatformCatalog::isHLSURL(url) || isDASHURL(url)) return false;
    auto host = detail::lowercasedHost(url);
    if (!host) return false;
    // Embedded players need the embedding page as Referer, which only the task's own headers
    // carry; every such host is also a media site, so it is tested first.
    if (MediaPlatformCatalog::containsHost(*host, MediaPlatformCatalog::refererRequiredEmbedHostSet())) return false;
    return MediaPlatformCatalog::containsHost(*host, MediaPlatformCatalog::mediaSiteHostSet());
}

bool SmartFolderRouter::isYouTubeURL(std::string_view url) {
    auto host = detail::lowercasedHost(url);
    if (!host) return false;
    // The short-link host is compared whole, so a subdomain of it does not count; the other two go
    // through hostMatches.
    return MediaPlatformCatalog::hostMatches(*host, kVideoSiteDomain) || *host == kVideoSiteShortLinkHost ||
           MediaPlatformCatalog::hostMatches(*host, kVideoSiteEmbedDomain);
}

std::optional<std::string> SmartFolderRouter::extractPlaylistID(std::string_view url) {
    auto parts = detail::parseURL(url);
    if (!parts || !parts->query) return std::nullopt;
    std::string_view query = *parts->query;
    std::size_t start = 0;
    // `start` passes query.size() only after the last item, so an empty query is walked once as a
    // single empty item.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view item = query.substr(start, end - start);
        start = end + 1;
        auto equals = item.find('=');
        // Without a "=", `equals` is npos and the whole item is the name.
        std::string_view rawName = item.substr(0, equals);
        std::string name = detail::percentDecoded(rawName).value_or(std::string(rawName));
        if (zanth::text::lowercased(name) != "list") continue;
        // The first item named "list", in any case, decides. If it has no value or a blank one the
        // answer is nullopt, even when a later "list" carries an id.
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view rawValue = item.substr(equals + 1);
        std::string value =
            zanth::text::trimWhitespaceAndNewlines(detail::percentDecoded(rawValue).value_or(std::string(rawValue)));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string SmartFolderRouter::canonicalPlaylistURL(std::string_view url) {
    if (!isYouTubeURL(url)) return std::string(url);
    auto id = extractPlaylistID(url);
    if (!id) return std::string(url);
    std::string canonical = std::string(kVideoSitePlaylistPage) + zanth::text::percentEncoded(*id);
    // If the built link does not parse, the caller gets the original back rather than a broken
    // one.
    if (!detail::parseURL(canonical)) return std::string(url);
    return canonical;
}

std::optional<std::string> SmartFolderRouter::originHeader(const std::optional<std::string>& referer) {
    if (!referer) return std::nullopt;
    auto parts = detail::parseURL(*referer);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !parts->host) return std::nullopt;
    std::string origin = parts->scheme + "://" + *parts->host;
    if (parts->port) origin += ":" + *parts->port;
    return origin;
}

std::map<std::string, std::string> SmartFolderRouter::enrichedRequestHeaders(
    std::map<std::string, std::string> headers) {
    // Points into `headers` itself, so nothing may be erased from the map while it is in use.
    const std::map<std::string, std::string>::value_type* referer = nullptr;
    for (const auto& entry : headers) {
        // Ends the search at once, even if a Referer was seen earlier: an Origin that is present
        // is kept, whatever its value or spelling.
        if (zanth::text::equalsIgnoringCase(entry.first, "Origin")) return headers;
        if (referer == nullptr && zanth::text::equalsIgnoringCase(entry.first, "Referer")) referer = &entry;
    }
    if (referer == nullptr) return headers;
    auto origin = originHeader(referer->second);
    // A Referer that is not an http(s) link with a host gives no origin, and the headers go back
    // unchanged.
    if (origin) headers["Origin"] = *origin;
    return headers;
}

std::vector<std::pair<std::int64_t, std::int64_t>> SmartFolderRouter::selectionRanges(std::string_view text) {
    // Ranges stay in the order written and are not merged, so "1-5, 3" gives (1, 5) and (3, 3); a
    // caller that walks them must expect an index twice.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string piece = zanth::text::trimWhitespaceAndNewlines(text.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;

        std::optional<std::int64_t> a;
        std::optional<std::int64_t> b;
        if (piece.find('-') == std::string::npos) {
            // A single number is a range of one: "8" gives (8, 8).
            a = b = parseSignedDecimal(piece);
        } else {
            // At most two parts, split at the first "-" that follows a non-empty part; the
            // second may carry a sign ("5--7" reaches down to 1).
            std::string_view rest = piece;
            auto firstStart = rest.find_first_not_of('-');
            if (firstStart == std::string_view::npos) continue;
            // Leading dashes are dropped, not read as a sign. "-5" is left with no dash and is
            // skipped below, while "-3-7" reads as "3-7".
            rest.remove_prefix(firstStart);
            auto dash = rest.find('-');
            // An open end is no range: "5-" is skipped rather than taken to the end of the list.
            if (dash == std::string_view::npos || dash + 1 == rest.size()) continue;
            a = parseSignedDecimal(rest.substr(0, dash));
            b = parseSignedDecimal(rest.substr(dash + 1));
        }
        if (!a || !b) continue;
        // The ends may come in either order, so "12-10" gives (10, 12). "5--7" parses as 5 and -7,
        // and raising the lower end to 1 gives (1, 5).
        const std::int64_t low = std::max<std::int64_t>(std::min(*a, *b), 1);
        const std::int64_t high = std::max(*a, *b);
        // Drops what lies wholly below 1: "0" has low 1 and high 0.
        if (low <= high) ranges.emplace_back(low, high);
    }
    return ranges;
}

std::set<int> SmartFolderRouter::parseSelectionRange(std::string_view text, int maxIndex) {
    std::set<int> indices;
    if (maxIndex <= 0) return indices;
    for (const auto& [low, highest] : selectionRanges(text)) {
        // Capped before the walk, so a huge upper end costs no more than maxIndex steps, and each
        // index fits the int it is cast to. A range that starts beyond maxIndex adds nothing.
        const std::int64_t high = std::min<std::int64_t>(highest, maxIndex);
        for (std::int64_t i = low; i <= high; ++i) indices.insert(static_cast<int>(i));
    }
    return indices;
}

std::string SmartFolderRouter::numberedPlaylistPrefix(std::int64_t index, std::int64_t totalCount) {
    // The width follows the list's size, not the index, so all entries of one list line up: entry
    // 7 of 99 gives "07 - ", entry 7 of 100 gives "007 - ".
    return zanth::number::formatZeroPadded(std::max<std::int64_t>(index, 1), totalCount > 99 ? 3 : 2) + " - ";
}

}  // namespace fetchwell
