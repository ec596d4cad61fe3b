#include "core/media/MediaAdapterService.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "core/http/RefusedLocalPorts.h"
#include "core/media/LiveStreamDetector.h"
#include "core/media/MediaToolArguments.h"
#include "core/media/MediaToolOptionSupport.h"
#include "core/media/MediaToolOutput.h"
#include "core/media/MediaToolProxyConfig.h"
#include "core/model/DownloadError.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

namespace {

using zanth::json::Json;

// Phrases of the media tool and of the sites it relays that mean "sign in or pass cookies".
constexpr std::string_view kSignInPhrases[] = {
    "nsfw tweet requires authentication",
    "use --cookies-from-browser",
    "use --cookies",
    "login required",
    "requires login",
    "sign in to confirm",
    "sign in to view",
    "please sign in",
    "private video",
    "account is private",
    "registered users",
    "confirm your age",
    "authentication required",
    "logged-in",
    "must be logged in",
    "log in to view",
    "fresh cookies",
    "cookies are needed",
    "empty media response",
    "only available to patrons",
    "subscriber-only",
    "members-only",
    "join this channel",
    "premium members",
    "password protected",
    "you are not enrolled",
    "subscription required",
    "requires a subscription",
};

struct QualityBucket {
    std::int64_t target;
    MediaQualityPreset preset;
    std::string_view label;
};

constexpr std::array<QualityBucket, 5> kQualityBuckets{{
    {2160, MediaQualityPreset::p2160, "4K Ultra HD (2160p)"},
    {1440, MediaQualityPreset::p1440, "2K QHD (1440p)"},
    {1080, MediaQualityPreset::p1080, "Full HD (1080p)"},
    {720, MediaQualityPreset::p720, "HD (720p)"},
    {480, MediaQualityPreset::p480, "SD (480p)"},
}};

// Automatic captions worth offering; machine translations into every other language are not.
constexpr std::array<std::string_view, 5> kAutomaticCaptionLanguages{"tr", "en", "de", "fr", "es"};

constexpr std::array<std::string_view, 4> kUnavailableTitles{"[deleted video]", "[private video]", "deleted video",
                                                             "private video"};

// The sites whose entries a flat listing may give by id alone, and where their pages live.
struct EntrySite {
    std::string_view keyWord;
    std::array<std::string_view, 2> urlHosts;  // an empty second host means none
    std::string_view pageBefore;
    std::string_view pageAfter;
};

constexpr std::array<EntrySite, 6> kEntrySites{{
    {"youtube", {"youtube", "youtu.be"}, "https://www.youtube.com/watch?v=", ""},
    {"vimeo", {"vimeo.com", ""}, "https://vimeo.com/", ""},
    {"dailymotion", {"dailymotion.com", ""}, "https://www.dailymotion.com/video/", ""},
    {"niconico", {"nicovideo.jp", ""}, "https://www.nicovideo.jp/watch/", ""},
    {"bilibili", {"bilibili.com", ""}, "https://www.bilibili.com/video/", ""},
    {"rutube", {"rutube.ru", ""}, "https://rutube.ru/video/", "/"},
}};

bool containsText(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool startsWithHTTPScheme(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> numberMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    return zanth::json::integerValue<std::int64_t>(*v);
}

// "filesize", else "filesize_approx" (an estimate may be fractional: its whole part counts).
std::optional<std::int64_t> formatSize(const Json& format) {
    if (auto exact = integerMember(format, "filesize")) return exact;
    if (auto approx = integerMember(format, "filesize_approx")) return approx;
    if (auto approx = numberMember(format, "filesize_approx")) {
        double d = std::trunc(*approx);
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

std::optional<std::string> firstStringMember(const Json& object, std::string_view first, std::string_view second) {
    if (auto v = stringMember(object, first)) return v;
    return stringMember(object, second);
}

std::vector<Json> objectList(const Json* value) {
    std::vector<Json> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& item : *value) {
        if (item.is_object()) out.push_back(item);
    }
    return out;
}

// `relative` (starting with "/") against `base`; nothing when either does not parse.
std::optional<std::string> resolvedAgainst(const std::string& base, const std::string& relative) {
    zanth::CurlURL url;
    if (!url.parse(base) || !url.parse(relative)) return std::nullopt;
    return url.part(CURLUPART_URL);
}

Json parseObject(std::string_view bytes, std::string_view malformedText) {
    Json json = zanth::json::parse(bytes);
    if (!json.is_object()) throw DownloadError::mediaExtractionFailed(std::string(malformedText));
    return json;
}

}  // namespace

bool MediaAdapterService::isAuthenticationRequiredError(std::string_view text) {
    const auto lower = zanth::text::lowercased(text);
    for (auto phrase : kSignInPhrases) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

MediaAdapterService::MediaAdapterService()
    : MediaAdapterService([] { return MediaBinaryInstallerService::locateBinary("yt-dlp"); },
                          [] { return MediaBinaryInstallerService::locateBinary("ffmpeg"); },
                          [] { return MediaBinaryInstallerService::locateJSRuntime(); }) {}

MediaAdapterService::MediaAdapterService(BinaryProvider ytDlp, BinaryProvider ffmpeg, JSRuntimeProvider jsRuntime)
    : ytDlpProvider(std::move(ytDlp)), ffmpegProvider(std::move(ffmpeg)), jsRuntimeProvider(std::move(jsRuntime)) {}

std::optional<std::filesystem::path> MediaAdapterService::ytDlpURL() const {
    return ytDlpProvider ? ytDlpProvider() : std::nullopt;
}

std::optional<std::filesystem::path> MediaAdapterService::ffmpegURL() const {
    return ffmpegProvider ? ffmpegProvider() : std::nullopt;
}

std::optional<JSRuntimeInfo> MediaAdapterService::jsRuntime() const {
    return jsRuntimeProvider ? jsRuntimeProvider() : std::nullopt;
}

// --- Probes ---------------------------------------------------------------------------------

namespace {

// Runs one probe list to its end and returns standard output; a failure with a request for
// browser impersonation ends in the private signal instead of an error.
struct ImpersonationNeeded {};

std::string runProbeOnce(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
                         bool impersonating, std::stop_token stop) {
    auto token = std::make_shared<zanth::ZanthProcessCancellation>();
    std::stop_callback onStop(stop, [token] { token->cancel(); });
    auto result = zanth::ZanthProcessRunner::run(binary, arguments, std::nullopt,
                                                 MediaBinaryInstallerService::processEnvironment(), true, token);
    if (result.exitCode == 0) return std::move(result.stdoutBytes);
    std::string standardError = result.stderrString();
    if (!impersonating && MediaToolOutput::isImpersonationRequiredError(standardError)) throw ImpersonationNeeded{};
    throw DownloadError::mediaExtractionFailed(MediaToolOutput::extractMeaningfulError(standardError, result.exitCode));
}

// One probe with its single impersonation retry; `build` makes the list for a choice.
using ProbeList = std::vector<std::string> (*)(const MediaProbeArgumentInputs&);

template <typename Build>
std::string runProbe(const MediaAdapterService& adapter, std::string_view url, ProbeList list, Build build,
                     std::stop_token stop) {
    // The tool's connections are not ours to watch: the bridge's address is refused by its spelling.
    RefusedLocalPorts::refuseLinkToRefusedListener(std::string(url));
    auto binary = adapter.ytDlpURL();
    if (!binary) throw DownloadError::ytDlpNotInstalled();
    bool impersonate = LiveStreamDetector::requiresInitialImpersonation(url);
    for (;;) {
        auto runtime = adapter.jsRuntime();
        MediaProbeArgumentInputs inputs;
        if (runtime) inputs.jsRuntimeArgument = runtime->ytDlpArgumentValue();
        inputs.useBrowserImpersonation = impersonate;
        build(inputs);
        auto proxyFile = MediaToolProxyConfigFile::createIfNeeded(inputs.proxyURLString);
        if (proxyFile) inputs.proxyConfigFile = proxyFile->path();
        try {
            return runProbeOnce(*binary, MediaToolOptionSupport::supportedArguments(*binary, list(inputs), stop),
                                impersonate, stop);
        } catch (const ImpersonationNeeded&) {
            impersonate = true;
        }
    }
}

// The first `maxEntries` of a playlist and, where `lastEntries` is given, as many of its end.
PlaylistMetadataInfo probePlaylistListing(const MediaAdapterService& adapter, const std::string& url,
                                          bool useBrowserCookies, CookieBrowserSource cookieBrowser,
                                          const std::optional<std::string>& proxyURLString,
                                          std::optional<std::int64_t> maxEntries,
                                          std::optional<std::int64_t> lastEntries, std::stop_token stop) {
    std::string output = runProbe(
        adapter, url, &MediaToolArguments::playlistProbeArguments,
        [&](MediaProbeArgumentInputs& inputs) {
            inputs.url = url;
            inputs.useBrowserCookies = useBrowserCookies;
            inputs.cookieBrowser = cookieBrowser;
            inputs.proxyURLString = proxyURLString;
            inputs.maxEntries = maxEntries;
            inputs.lastEntries = lastEntries;
        },
        stop);
    return MediaAdapterService::parsePlaylistJSON(output, MediaToolArguments::playlistProbeURL(url));
}

}  // namespace

MediaMetadataInfo MediaAdapterService::probeMetadata(const std::string& url,
                                                     const std::map<std::string, std::string>& customHeaders,
                                                     bool useBrowserCookies, CookieBrowserSource cookieBrowser,
                                                     const std::optional<std::string>& proxyURLString,
                                                     std::stop_token stop) const {
    std::string output = runProbe(
        *this, url, &MediaToolArguments::metadataProbeArguments,
        [&](MediaProbeArgumentInputs& inputs) {
            inputs.url = url;
            inputs.customHeaders = customHeaders;
            inputs.useBrowserCookies = useBrowserCookies;
            inputs.cookieBrowser = cookieBrowser;
            inputs.proxyURLString = proxyURLString;
        },
        stop);
    return parseMetadataJSON(output);
}

PlaylistMetadataInfo MediaAdapterService::probePlaylist(const std::string& url, bool useBrowserCookies,
                                                        CookieBrowserSource cookieBrowser,
                                                        const std::optional<std::string>& proxyURLString,
                                                        std::optional<std::int64_t> maxEntries,
                                                        std::stop_token stop) const {
    return probePlaylistListing(*this, url, useBrowserCookies, cookieBrowser, proxyURLString, maxEntries, std::nullopt,
                                stop);
}

PlaylistMetadataInfo MediaAdapterService::probePlaylistEnds(const std::string& url, bool useBrowserCookies,
                                                            CookieBrowserSource cookieBrowser,
                                                            const std::optional<std::string>& proxyURLString,
                                                            std::int64_t count, std::stop_token stop) const {
    return probePlaylistListing(*this, url, useBrowserCookies, cookieBrowser, proxyURLString, count, count, stop);
}

// --- Metadata JSON ----------------------------------------------------------------------------

MediaMetadataInfo MediaAdapterService::parseMetadataJSON(std::string_view bytes) {
    Json json = parseObject(bytes, "Malformed metadata JSON");

    MediaMetadataInfo info;
    info.title = stringMember(json, "title").value_or("Untitled Media");
    info.uploader = firstStringMember(json, "uploader", "channel");
    info.durationSeconds = numberMember(json, "duration");
    info.extractor = firstStringMember(json, "extractor_key", "extractor");
    if (auto thumbnail = stringMember(json, "thumbnail")) {
        std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*thumbnail);
        if (startsWithHTTPScheme(trimmed)) info.thumbnailURLString = std::move(trimmed);
    }

    std::set<std::int64_t> heights;
    std::map<std::int64_t, HeightSize> sizeByHeight;
    std::int64_t bestAudioSize = 0;
    for (const Json& format : objectList(member(json, "formats"))) {
        auto size = formatSize(format);
        std::string vcodec = stringMember(format, "vcodec").value_or("");
        std::string acodec = stringMember(format, "acodec").value_or("");
        if (vcodec == "none") {
            if (acodec != "none" && size) bestAudioSize = std::max(bestAudioSize, *size);
            continue;
        }
        auto height = integerMember(format, "height");
        if (!height) continue;
        auto width = integerMember(format, "width");
        // Portrait and square videos are classed by their shorter side, as players label them.
        std::int64_t quality = (width && *width > 0 && *height > 0) ? std::min(*height, *width) : *height;
        if (quality < 144) continue;
        heights.insert(quality);
        if (size && *size >= 1) {
            auto it = sizeByHeight.find(quality);
            if (it == sizeByHeight.end() || it->second.bytes < *size) {
                sizeByHeight[quality] = HeightSize{*size, acodec == "none"};
            }
        }
    }

    std::set<std::string> subtitles;
    if (const Json* manual = member(json, "subtitles"); manual != nullptr && manual->is_object()) {
        for (const auto& item : manual->items()) {
            if (item.key() != "live_chat") subtitles.insert(item.key());
        }
    }
    if (const Json* automatic = member(json, "automatic_captions"); automatic != nullptr && automatic->is_object()) {
        for (auto language : kAutomaticCaptionLanguages) {
            if (automatic->contains(language)) subtitles.insert(std::string(language));
        }
    }

    info.availableHeights.assign(heights.rbegin(), heights.rend());
    info.availableSubtitles.assign(subtitles.begin(), subtitles.end());
    info.formatOptions = buildFormatOptions(info.availableHeights, sizeByHeight, bestAudioSize);
    return info;
}

std::vector<MediaFormatOption> MediaAdapterService::buildFormatOptions(
    const std::vector<std::int64_t>& sortedHeights, const std::map<std::int64_t, HeightSize>& sizeByHeight,
    std::int64_t bestAudioSize) {
    auto estimate = [&](std::int64_t height) -> std::optional<std::int64_t> {
        auto it = sizeByHeight.find(height);
        if (it == sizeByHeight.end() || it->second.bytes < 1) return std::nullopt;
        if (!it->second.needsSeparateAudio) return it->second.bytes;
        std::int64_t sum = 0;
        if (__builtin_add_overflow(it->second.bytes, bestAudioSize, &sum)) return it->second.bytes;
        return sum;
    };

    std::vector<MediaFormatOption> options;
    for (const auto& bucket : kQualityBuckets) {
        auto found = std::find_if(sortedHeights.begin(), sortedHeights.end(),
                                  [&](std::int64_t h) { return h >= bucket.target - 40 && h <= bucket.target + 60; });
        if (found == sortedHeights.end()) continue;
        options.push_back(MediaFormatOption{std::string(zanth::enumName(bucket.preset)), bucket.preset,
                                            std::string(bucket.label), *found, "mp4", estimate(*found)});
    }
    if (options.empty()) {
        if (!sortedHeights.empty()) {
            std::int64_t top = sortedHeights.front();
            options.push_back(MediaFormatOption{"best", MediaQualityPreset::best,
                                                "Best Quality (" + zanth::number::formatInteger(top) + "p)", top, "mp4",
                                                estimate(top)});
        } else {
            options.push_back(MediaFormatOption{"best", MediaQualityPreset::best, "Best Quality MP4", std::nullopt,
                                                "mp4", std::nullopt});
        }
    }
    std::optional<std::int64_t> audioEstimate =
        bestAudioSize >= 1 ? std::optional<std::int64_t>(bestAudioSize) : std::nullopt;
    options.push_back(
        MediaFormatOption{"audioM4A", MediaQualityPreset::audioM4A, "Audio (M4A)", std::nullopt, "m4a", audioEstimate});
    options.push_back(
        MediaFormatOption{"audioMP3", MediaQualityPreset::audioMP3, "Audio (MP3)", std::nullopt, "mp3", audioEstimate});
    return options;
}

// --- Playlist JSON ----------------------------------------------------------------------------

std::vector<nlohmann::json> MediaAdapterService::flattenPlaylistEntries(const std::vector<nlohmann::json>& entries,
                                                                        int depth) {
    if (depth > 2) return entries;
    std::vector<Json> flat;
    for (const Json& entry : entries) {
        auto nested = objectList(member(entry, "entries"));
        if (nested.empty()) {
            flat.push_back(entry);
        } else {
            auto inner = flattenPlaylistEntries(nested, depth + 1);
            flat.insert(flat.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
        }
    }
    return flat;
}

std::optional<std::string> MediaAdapterService::canonicalEntryURL(std::string_view id, std::string_view ieKey,
                                                                  std::string_view webpageURL) {
    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(id);
    if (trimmed.empty()) return std::nullopt;
    auto page = [&](const EntrySite& site) {
        return std::string(site.pageBefore) + zanth::text::percentEncoded(trimmed) + std::string(site.pageAfter);
    };
    for (const auto& site : kEntrySites) {
        if (containsText(ieKey, site.keyWord)) return page(site);
    }
    std::string lowerURL = zanth::text::lowercased(webpageURL);
    for (const auto& site : kEntrySites) {
        for (auto host : site.urlHosts) {
            if (!host.empty() && containsText(lowerURL, host)) return page(site);
        }
    }
    return std::nullopt;
}

PlaylistMetadataInfo MediaAdapterService::parsePlaylistJSON(std::string_view bytes, std::string_view fallbackURL) {
    Json json = parseObject(bytes, "Malformed playlist JSON");

    PlaylistMetadataInfo info;
    info.title = zanth::text::trimWhitespaceAndNewlines(stringMember(json, "title").value_or(""));
    if (info.title.empty()) info.title = "Playlist";
    info.uploader = firstStringMember(json, "uploader", "channel");
    info.sourceURL = stringMember(json, "webpage_url").value_or(std::string(fallbackURL));
    info.extractor = firstStringMember(json, "extractor_key", "extractor");

    auto entries = flattenPlaylistEntries(objectList(member(json, "entries")), 0);
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const Json& entry = entries[position];
        std::int64_t index = integerMember(entry, "playlist_index").value_or(static_cast<std::int64_t>(position) + 1);
        std::string indexText = zanth::number::formatInteger(index);
        std::string rawID = stringMember(entry, "id").value_or("item-" + indexText);
        std::string title;
        if (auto t = stringMember(entry, "title")) {
            title = zanth::text::trimWhitespaceAndNewlines(*t);
        } else {
            title = "Video #" + indexText;
        }
        std::string lowerTitle = zanth::text::lowercased(title);
        bool unavailable =
            std::find(kUnavailableTitles.begin(), kUnavailableTitles.end(), lowerTitle) != kUnavailableTitles.end();

        std::optional<std::string> url;
        std::string webpage = zanth::text::trimWhitespaceAndNewlines(stringMember(entry, "webpage_url").value_or(""));
        std::string plain = zanth::text::trimWhitespaceAndNewlines(stringMember(entry, "url").value_or(""));
        if (startsWithHTTPScheme(webpage)) {
            url = webpage;
        } else if (startsWithHTTPScheme(plain)) {
            url = plain;
        } else if (plain.starts_with("/")) {
            url = resolvedAgainst(info.sourceURL, plain);
        }
        if (!url) {
            std::string key =
                zanth::text::lowercased(stringMember(entry, "ie_key").value_or(info.extractor.value_or("")));
            url = canonicalEntryURL(rawID, key, info.sourceURL);
        }
        if (!url) continue;

        PlaylistEntryInfo item;
        item.id = indexText + "-" + rawID;
        item.index = index;
        item.title = std::move(title);
        item.urlString = std::move(*url);
        item.durationSeconds = numberMember(entry, "duration");
        item.uploader = firstStringMember(entry, "uploader", "channel");
        if (!item.uploader) item.uploader = info.uploader;
        item.isUnavailable = unavailable;
        info.entries.push_back(std::move(item));
    }

    if (info.entries.empty()) {
        if (auto singleID = stringMember(json, "id")) {
            PlaylistEntryInfo item;
            item.id = "1-" + *singleID;
            item.index = 1;
            item.title = info.title;
            item.urlString = stringMember(json, "webpage_url").value_or(std::string(fallbackURL));
            item.durationSeconds = numberMember(json, "duration");
            item.uploader = info.uploader;
            info.entries.push_back(std::move(item));
        }
    }
    return info;
}

}  // namespace fetchwell
