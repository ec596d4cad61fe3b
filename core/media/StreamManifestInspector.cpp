#include "core/media/StreamManifestInspector.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/http/CappedHTTPGet.h"
#include "core/media/StreamManifestText.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace manifest_text {

std::optional<std::string> resolveReference(std::string_view baseURL, std::string_view reference) {
    return zanth::resolveURLReference(baseURL, reference);
}

std::string absoluteText(std::string_view url) {
    zanth::CurlURL parsed;
    if (parsed.parse(std::string(url))) {
        if (auto text = parsed.part(CURLUPART_URL)) return *text;
    }
    return std::string(url);
}

std::optional<std::string> lowercasedHost(std::string_view url) {
    zanth::CurlURL parsed;
    if (!parsed.parse(std::string(url))) return std::nullopt;
    auto host = parsed.part(CURLUPART_HOST);
    if (!host) return std::nullopt;
    return zanth::text::lowercased(*host);
}

}  // namespace manifest_text

namespace {

using manifest_text::resolveReference;

bool isManifestLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Lines at every line-break character, each trimmed of white space and line breaks.
std::vector<std::string> trimmedLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        auto c = zanth::text::nextCodePoint(text, i);
        if (c && isManifestLineBreak(*c)) {
            lines.push_back(zanth::text::trimWhitespaceAndNewlines(text.substr(start, at - start)));
            start = i;
        }
    }
    lines.push_back(zanth::text::trimWhitespaceAndNewlines(text.substr(start)));
    return lines;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view manifestTrimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::string> manifestAttribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> integerAttribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto value = manifestAttribute(attributes, name);
    if (!value) return std::nullopt;
    return zanth::number::parseInt64(*value);
}

std::optional<double> finiteDouble(std::string_view text) {
    auto value = zanth::number::parseDouble(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

bool manifestStartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool manifestContainsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// "Cookie" and "Authorization" belong to the inspected link's host only.
std::map<std::string, std::string> headersForHost(const std::map<std::string, std::string>& headers,
                                                  std::string_view originalURL, std::string_view targetURL) {
    auto originalHost = manifest_text::lowercasedHost(originalURL);
    auto targetHost = manifest_text::lowercasedHost(targetURL);
    if (originalHost && targetHost && *originalHost == *targetHost) return headers;
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : headers) {
        if (equalsIgnoringASCIICase(name, "Cookie") || equalsIgnoringASCIICase(name, "Authorization")) continue;
        out.emplace(name, value);
    }
    return out;
}

}  // namespace

// --- Fetching -------------------------------------------------------------------------------------

std::string StreamManifestInspector::fetchManifestText(std::string_view url,
                                                       const std::map<std::string, std::string>& headers,
                                                       std::stop_token stop) const {
    HTTPRequest request;
    request.url = std::string(url);
    request.requestTimeout = session.timeout;
    request.proxyURLString = session.proxyURLString;
    request.headers.set("User-Agent", std::string(kUserAgent));
    for (const auto& [name, value] : SmartFolderRouter::enrichedRequestHeaders(headers)) {
        if (!name.empty()) request.headers.set(name, value);
    }

    const CappedHTTPGetResult fetched = cappedHTTPGet(request, session.maxBodyBytes, stop);
    const int status = fetched.head.statusCode;
    if (status < 200 || status > 299) throw DownloadError::httpError(status, manifest_text::absoluteText(url));
    // A character cut at the cap becomes one replacement character.
    return zanth::text::decodeUtf8Lossy(fetched.body);
}

StreamManifestInfo StreamManifestInspector::inspect(std::string_view url,
                                                    const std::map<std::string, std::string>& headers,
                                                    std::stop_token stop) const {
    const std::string text = fetchManifestText(url, headers, stop);
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(text);

    if (trimmed.find("#EXTM3U") != std::string::npos) {
        StreamManifestInfo info = parseHLSManifest(text, url);
        if (info.kind != StreamManifestKind::hlsMaster || info.variants.empty()) return info;
        const std::string variantURL = info.variants.front().urlString;
        if (!manifest_text::lowercasedHost(variantURL)) return info;

        std::string mediaText;
        try {
            mediaText = fetchManifestText(variantURL, headersForHost(headers, url, variantURL), stop);
        } catch (...) {
            // The master alone is still a useful summary; a stopped caller still gets its stop.
            if (stop.stop_requested()) throw DownloadError::cancelled();
            return info;
        }
        const StreamManifestInfo media = parseHLSManifest(mediaText, variantURL);

        StreamManifestInfo merged = std::move(info);
        merged.durationSeconds = media.durationSeconds;
        merged.isLive = media.isLive;
        merged.isEncrypted = merged.isEncrypted || media.isEncrypted;
        merged.isDRMProtected = merged.isDRMProtected || media.isDRMProtected;
        if (media.encryptionMethod) merged.encryptionMethod = media.encryptionMethod;
        merged.hasByteRangeSegments = media.hasByteRangeSegments;
        for (auto& variant : merged.variants) {
            variant.estimatedBytes =
                estimatedBytes(variant.averageBandwidth.value_or(variant.bandwidth), media.durationSeconds);
        }
        return merged;
    }

    if (trimmed.find("<MPD") != std::string::npos || SmartFolderRouter::isDASHURL(url)) {
        return parseDASHManifest(text, url);
    }

    throw DownloadError::mediaExtractionFailed(
        zanth::zanthText("URL did not return a valid HLS (.m3u8) or DASH (.mpd) manifest.",
                         "Bağlantı geçerli bir HLS (.m3u8) veya DASH (.mpd) manifesti döndürmedi."));
}

// --- HLS ------------------------------------------------------------------------------------------

std::map<std::string, std::string> StreamManifestInspector::parseAttributeList(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ',' || text[i] == ' ')) ++i;
        if (i >= n) break;

        const std::size_t nameEnd = text.find_first_of("=,", i);
        if (nameEnd == std::string_view::npos || text[nameEnd] == ',') break;
        const std::string name = zanth::text::uppercased(manifestTrimSpacesAndTabs(text.substr(i, nameEnd - i)));
        i = nameEnd + 1;

        std::string value;
        if (i < n && text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                value = std::string(text.substr(i + 1));
                i = n;
            } else {
                value = std::string(text.substr(i + 1, close - i - 1));
                i = close + 1;
            }
        } else {
            std::size_t end = text.find(',', i);
            if (end == std::string_view::npos) end = n;
            value = std::string(manifestTrimSpacesAndTabs(text.substr(i, end - i)));
            i = end;
        }
        if (!name.empty()) out[name] = std::move(value);
    }
    return out;
}

StreamManifestInfo StreamManifestInspector::parseHLSManifest(std::string_view text, std::string_view baseURL) {
    static constexpr std::string_view kMedia = "#EXT-X-MEDIA:";
    static constexpr std::string_view kStreamInf = "#EXT-X-STREAM-INF:";
    static constexpr std::string_view kSessionKey = "#EXT-X-SESSION-KEY:";
    static constexpr std::string_view kKey = "#EXT-X-KEY:";
    static constexpr std::string_view kInf = "#EXTINF:";
    static constexpr std::string_view kByteRange = "#EXT-X-BYTERANGE:";

    std::optional<std::map<std::string, std::string>> pending;
    bool segmentsSeen = false, endMarker = false, vod = false;
    StreamManifestInfo info;
    double durationSum = 0;

    for (const std::string& line : trimmedLines(text)) {
        const std::string_view l = line;
        if (manifestStartsWith(l, kMedia)) {
            const auto attributes = parseAttributeList(l.substr(kMedia.size()));
            const std::string type = zanth::text::uppercased(manifestAttribute(attributes, "TYPE").value_or(""));
            auto language = manifestAttribute(attributes, "LANGUAGE");
            std::string name = manifestAttribute(attributes, "NAME").value_or(language.value_or("Track"));
            std::optional<std::string> uri;
            if (auto raw = manifestAttribute(attributes, "URI")) uri = resolveReference(baseURL, *raw);
            const bool isDefault =
                zanth::text::uppercased(manifestAttribute(attributes, "DEFAULT").value_or("")) == "YES";
            if (type == "AUDIO") {
                if (uri) info.hasSeparateAudio = true;
                info.audioTracks.push_back({std::move(name), std::move(language),
                                            manifestAttribute(attributes, "GROUP-ID"), std::move(uri), isDefault});
            } else if (type == "SUBTITLES" && uri) {
                info.subtitleTracks.push_back({std::move(name), std::move(language), std::move(*uri)});
            }
        } else if (manifestStartsWith(l, kStreamInf)) {
            pending = parseAttributeList(l.substr(kStreamInf.size()));
        } else if (manifestStartsWith(l, kSessionKey) || manifestStartsWith(l, kKey)) {
            const auto attributes =
                parseAttributeList(l.substr(manifestStartsWith(l, kKey) ? kKey.size() : kSessionKey.size()));
            const std::string method = zanth::text::uppercased(manifestAttribute(attributes, "METHOD").value_or(""));
            const std::string keyFormat =
                zanth::text::lowercased(manifestAttribute(attributes, "KEYFORMAT").value_or(""));
            if (!method.empty() && method != "NONE") {
                info.isEncrypted = true;
                info.encryptionMethod = method;
                if (method.find("SAMPLE-AES") != std::string::npos ||
                    manifestContainsAny(keyFormat, {"widevine", "fairplay", "playready", "edef8ba9",
                                                    "com.apple.streamingkeydelivery"})) {
                    info.isDRMProtected = true;
                }
            }
        } else if (manifestStartsWith(l, kInf)) {
            segmentsSeen = true;
            std::string_view rest = l.substr(kInf.size());
            while (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
            const std::string first = zanth::text::trimWhitespaceAndNewlines(rest.substr(0, rest.find(',')));
            if (auto seconds = finiteDouble(first); seconds && *seconds > 0) durationSum += *seconds;
        } else if (manifestStartsWith(l, kByteRange)) {
            info.hasByteRangeSegments = true;
        } else if (l == "#EXT-X-ENDLIST") {
            endMarker = true;
        } else if (manifestStartsWith(l, "#EXT-X-PLAYLIST-TYPE:VOD")) {
            vod = true;
        } else if (l.empty() || l.front() == '#') {
            continue;
        } else if (pending) {
            const auto attributes = std::move(*pending);
            pending.reset();
            auto url = resolveReference(baseURL, l);
            if (!url) continue;
            StreamVariantInfo variant;
            variant.urlString = std::move(*url);
            variant.bandwidth = integerAttribute(attributes, "BANDWIDTH").value_or(0);
            variant.averageBandwidth = integerAttribute(attributes, "AVERAGE-BANDWIDTH");
            if (auto rate = manifestAttribute(attributes, "FRAME-RATE")) variant.frameRate = finiteDouble(*rate);
            variant.codecs = manifestAttribute(attributes, "CODECS");
            variant.audioGroupID = manifestAttribute(attributes, "AUDIO");
            auto [width, height] = parseResolution(manifestAttribute(attributes, "RESOLUTION"));
            variant.width = width;
            variant.height = manifest_text::effectiveHeight(width, height);
            variant.label = formatQualityLabel(variant.height, variant.averageBandwidth.value_or(variant.bandwidth),
                                               variant.frameRate);
            info.variants.push_back(std::move(variant));
        }
    }

    info.variants = deduplicateAndSortVariants(std::move(info.variants), false);
    info.kind = info.variants.empty() ? StreamManifestKind::hlsMedia : StreamManifestKind::hlsMaster;
    info.sourceURLString = manifest_text::absoluteText(baseURL);
    if (durationSum > 0 && std::isfinite(durationSum)) info.durationSeconds = durationSum;
    info.isLive = info.variants.empty() && segmentsSeen && !endMarker && !vod;
    return info;
}

// --- Shared helpers -------------------------------------------------------------------------------

std::optional<double> StreamManifestInspector::parseISODuration(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string upper = zanth::text::uppercased(*text);
    if (!manifestStartsWith(upper, "PT")) return std::nullopt;

    // The first number (digits, optionally "." and digits) directly followed by the unit.
    auto component = [&upper](char unit) -> double {
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        for (std::size_t start = 0; start < upper.size(); ++start) {
            if (!isDigit(upper[start])) continue;
            std::size_t end = start;
            while (end < upper.size() && isDigit(upper[end])) ++end;
            if (end + 1 < upper.size() && upper[end] == '.' && isDigit(upper[end + 1])) {
                ++end;
                while (end < upper.size() && isDigit(upper[end])) ++end;
            }
            if (end < upper.size() && upper[end] == unit) {
                return finiteDouble(std::string_view(upper).substr(start, end - start)).value_or(0);
            }
        }
        return 0;
    };
    const double total = component('H') * 3600 + component('M') * 60 + component('S');
    if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
    return total;
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> StreamManifestInspector::parseResolution(
    const std::optional<std::string>& text) {
    if (!text) return {std::nullopt, std::nullopt};
    const std::string lower = zanth::text::lowercased(*text);
    std::vector<std::string_view> pieces;
    std::string_view rest = lower;
    while (!rest.empty()) {
        const std::size_t x = rest.find('x');
        const std::string_view piece = rest.substr(0, x);
        if (!piece.empty()) pieces.push_back(piece);
        if (x == std::string_view::npos) break;
        rest.remove_prefix(x + 1);
    }
    if (pieces.size() != 2) return {std::nullopt, std::nullopt};
    auto width = zanth::number::parseInt64(pieces[0]);
    auto height = zanth::number::parseInt64(pieces[1]);
    if (!width || !height) return {std::nullopt, std::nullopt};
    return {width, height};
}

std::optional<double> StreamManifestInspector::parseFrameRate(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const std::string_view t = *text;
    if (t.find('/') != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        std::string_view rest = t;
        while (true) {
            const std::size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            if (!piece.empty()) pieces.push_back(piece);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        if (pieces.size() == 2) {
            auto numerator = finiteDouble(pieces[0]);
            auto denominator = finiteDouble(pieces[1]);
            if (numerator && denominator && *denominator > 0) {
                const double rate = *numerator / *denominator;
                if (std::isfinite(rate)) return rate;
            }
        }
    }
    return finiteDouble(t);
}

std::string StreamManifestInspector::formatQualityLabel(std::optional<std::int64_t> height, std::int64_t bandwidth,
                                                        std::optional<double> frameRate) {
    if (!height) {
        if (bandwidth >= 1) {
            return zanth::number::formatFixed(static_cast<double>(bandwidth) / 1'000'000.0, 1) + " Mbps";
        }
        return "Auto";
    }
    const std::string suffix = frameRate && *frameRate >= 48 ? "60" : "";
    const std::int64_t h = *height;
    if (h >= 2100) return "4K (2160p" + suffix + ")";
    if (h >= 1400) return "2K (1440p" + suffix + ")";
    if (h >= 1040) return "Full HD (1080p" + suffix + ")";
    if (h >= 680) return "HD (720p" + suffix + ")";
    if (h >= 440) return "SD (480p)";
    return zanth::number::formatInteger(h) + "p";
}

std::vector<StreamVariantInfo> StreamManifestInspector::deduplicateAndSortVariants(
    std::vector<StreamVariantInfo> variants, bool deduplicateByHeight) {
    // This order is not a strict weak ordering once heights are missing, so std::stable_sort is
    // off limits; a plain merge sort is stable and well defined for any comparison.
    const auto before = [](const StreamVariantInfo& a, const StreamVariantInfo& b) {
        if (a.height && b.height && *a.height != *b.height) return *a.height > *b.height;
        return a.bandwidth > b.bandwidth;
    };
    std::vector<StreamVariantInfo> buffer(variants.size());
    for (std::size_t width = 1; width < variants.size(); width *= 2) {
        for (std::size_t lo = 0; lo < variants.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, variants.size());
            const std::size_t hi = std::min(lo + 2 * width, variants.size());
            std::size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi)
                buffer[out++] = std::move(before(variants[b], variants[a]) ? variants[b++] : variants[a++]);
            while (a < mid) buffer[out++] = std::move(variants[a++]);
            while (b < hi) buffer[out++] = std::move(variants[b++]);
        }
        variants.swap(buffer);
    }

    std::set<std::string> seen;
    std::vector<StreamVariantInfo> out;
    for (auto& variant : variants) {
        std::string key = deduplicateByHeight && variant.height
                              ? "h:" + zanth::number::formatInteger(*variant.height)
                              : variant.urlString + "|" + zanth::number::formatInteger(variant.height.value_or(0));
        if (seen.insert(std::move(key)).second) out.push_back(std::move(variant));
    }
    return out;
}

std::optional<std::int64_t> StreamManifestInspector::estimatedBytes(std::int64_t bitsPerSecond,
                                                                    std::optional<double> durationSeconds) {
    if (!durationSeconds || !std::isfinite(*durationSeconds) || !(*durationSeconds > 0) || bitsPerSecond <= 0) {
        return std::nullopt;
    }
    const double bytes = static_cast<double>(bitsPerSecond) * 0.125 * *durationSeconds;
    // 2^63 is exact as a double; anything from there on does not fit.
    if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

namespace manifest_text {

std::optional<std::int64_t> effectiveHeight(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    if (width && height && *width >= 1 && *height >= 1) return std::min(*width, *height);
    return height;
}

}  // namespace manifest_text

}  // namespace fetchwell
