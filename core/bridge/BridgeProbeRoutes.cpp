/*
 * Answers three POST routes that examine a link without downloading it: its media formats, its
 * playlist entries, or its stream manifest. Each handler validates the body, builds a cache key
 * and, on a miss, asks the media adapter or the manifest inspector, then stores the result and
 * replies. A lookup that throws is not cached, so the next request tries again; it is reported as
 * 200 with "ok" false, while 400 means unusable input. The three caches share lock_, held here
 * only around access to the maps and not while a link is being examined.
 */
#include "core/bridge/BridgeProbeRoutes.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

namespace json = zanth::json;

namespace {

// The text is more than a message: the handlers pass it to isAuthenticationRequiredError, so a
// change of wording here can change the cookie and sign-in flags they send.
std::string describe(const std::exception& error) {
    if (const auto* known = dynamic_cast<const DownloadError*>(&error)) return known->errorDescription();
    return error.what();
}

// The body, with its "url" validated; answers the 400s itself and returns nullopt then.
struct ProbeInput {
    BridgeProbeBody body;
    std::string url;
};

// On nullopt the reply has already gone out, so the caller must return without sending another.
std::optional<ProbeInput> readProbeInput(const BridgeRequest& request, const BridgeResponder& responder) {
    BridgeProbeBody body = BridgeProbeBody::read(request.body);
    if (!body.url) {
        sendBridgeError(responder, "400 Bad Request", "Missing url");
        return std::nullopt;
    }
    try {
        std::string url = SmartFolderRouter::validateHTTPURL(*body.url);
        // Handlers work with this validated url, not with the text still held in body.url. It is a
        // string of its own, so moving the body does not touch it.
        return ProbeInput{std::move(body), std::move(url)};
    } catch (const std::exception&) {
        sendBridgeError(responder, "400 Bad Request", "Invalid URL");
        return std::nullopt;
    }
}

json::Json emptyArray() { return json::Json::array(); }

// listKey names the list the route normally returns, "formats" or "entries"; it is sent empty
// rather than left out. needsMediaEngine true sets this answer apart from a failed probe, which
// sends false.
json::Json extractorMissing(const MediaAdapterService& adapter, const char* listKey) {
    json::Json reply = json::Json::object();
    reply["ok"] = false;
    reply["needsMediaEngine"] = true;
    reply["ytDlpAvailable"] = false;
    reply["ffmpegAvailable"] = adapter.isFFmpegAvailable();
    reply[listKey] = emptyArray();
    return reply;
}

json::Json probeSuccess(const MediaMetadataInfo& metadata, const MediaAdapterService& adapter) {
    json::Json formats = json::Json::array();
    for (const auto& option : metadata.formatOptions) {
        json::Json format = json::Json::object();
        format["id"] = option.id;
        format["preset"] = std::string(zanth::enumName(option.preset));
        format["label"] = option.label;
        format["ext"] = option.ext;
        // An unknown height or size is left out of the format, whereas missing details of the
        // media itself are sent below as "" or 0.
        if (option.height) format["height"] = *option.height;
        if (option.estimatedBytes) format["estimatedBytes"] = *option.estimatedBytes;
        formats.push_back(std::move(format));
    }
    json::Json reply = json::Json::object();
    reply["ok"] = true;
    reply["needsMediaEngine"] = false;
    reply["ytDlpAvailable"] = true;
    // Asked for every reply and not kept with the metadata, so an answer from the cache still
    // reports the present state of ffmpeg.
    reply["ffmpegAvailable"] = adapter.isFFmpegAvailable();
    reply["title"] = metadata.title;
    reply["uploader"] = metadata.uploader.value_or("");
    reply["durationSeconds"] = metadata.durationSeconds.value_or(0.0);
    reply["extractor"] = metadata.extractor.value_or("");
    reply["thumbnailUrl"] = metadata.thumbnailURLString.value_or("");
    reply["subtitles"] = metadata.availableSubtitles;
    reply["formats"] = std::move(formats);
    return reply;
}

json::Json playlistSuccess(const PlaylistMetadataInfo& playlist) {
    json::Json entries = json::Json::array();
    for (const auto& entry : playlist.entries) {
        json::Json item = json::Json::object();
        item["id"] = entry.id;
        item["index"] = entry.index;
        item["title"] = entry.title;
        item["url"] = entry.urlString;
        item["durationSeconds"] = entry.durationSeconds.value_or(0.0);
        item["isUnavailable"] = entry.isUnavailable;
        entries.push_back(std::move(item));
    }
    json::Json reply = json::Json::object();
    reply["ok"] = true;
    reply["needsMediaEngine"] = false;
    reply["ytDlpAvailable"] = true;
    reply["title"] = playlist.title;
    reply["uploader"] = playlist.uploader.value_or("");
    reply["totalDurationSeconds"] = playlist.totalDurationSeconds();
    // Counts what availableEntries() returns, while "entries" lists every entry with its
    // isUnavailable flag; the count can therefore be smaller than the list.
    reply["count"] = static_cast<std::int64_t>(playlist.availableEntries().size());
    reply["entries"] = std::move(entries);
    return reply;
}

}  // namespace

BridgeProbeRoutes::BridgeProbeRoutes(Options options) : options_(std::move(options)) {}

// The handlers capture this, so the object must stay alive and in place for as long as the router
// can call them.
void BridgeProbeRoutes::registerOn(BridgeRouter& router) {
    router.add("POST", "/api/v1/probe",
               [this](const BridgeRequest& request, BridgeResponder responder) { probe(request, responder); });
    router.add("POST", "/api/v1/inspect-stream",
               [this](const BridgeRequest& request, BridgeResponder responder) { inspectStream(request, responder); });
    router.add("POST", "/api/v1/probe-playlist",
               [this](const BridgeRequest& request, BridgeResponder responder) { probePlaylist(request, responder); });
}

BridgeProbeRoutes::Clock::time_point BridgeProbeRoutes::now() const {
    // A clock given in the options replaces the real one for cache ages, so expiry can be driven
    // without waiting.
    return options_.now ? options_.now() : Clock::now();
}

std::optional<std::string> BridgeProbeRoutes::proxyURLString() const {
    if (!options_.settings) return std::nullopt;
    // Settings are read on each call, so a changed proxy applies from the next probe that is run.
    return options_.settings().proxy.effectiveProxyURLString();
}

template <typename Value>
std::optional<Value> BridgeProbeRoutes::lookup(Cache<Value>& cache, const std::string& key, std::chrono::seconds ttl) {
    // The clock is read before locking, so a clock given in the options never runs under lock_.
    const auto at = now();
    std::lock_guard guard(lock_);
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    // Returns a copy made under the lock, which stays valid if another request replaces or erases
    // the entry. An entry whose age equals ttl is already expired: with a ttl of 10 s, 9 s is a
    // hit, while 10 s is a miss and removes it.
    if (at - it->second.cachedAt < ttl) return it->second.value;
    cache.erase(it);
    return std::nullopt;
}

template <typename Value>
void BridgeProbeRoutes::store(Cache<Value>& cache, const std::string& key, Value value, std::chrono::seconds ttl) {
    const auto at = now();
    std::lock_guard guard(lock_);
    // Expired entries go whenever something is stored, so the cache holds only what is still usable.
    std::erase_if(cache, [&](const auto& item) { return at - item.second.cachedAt >= ttl; });
    // Two requests that miss at the same time both do the work; the later store replaces the
    // earlier one.
    cache.insert_or_assign(key, Entry<Value>{std::move(value), at});
}

BridgeProbeRoutes::CacheSizes BridgeProbeRoutes::cacheSizes() const {
    // One lock for all three sizes makes them a picture of a single moment. Expired entries not
    // yet removed are counted.
    std::lock_guard guard(lock_);
    return {probeCache_.size(), playlistProbeCache_.size(), manifestCache_.size()};
}

void BridgeProbeRoutes::probe(const BridgeRequest& request, const BridgeResponder& responder) {
    auto input = readProbeInput(request, responder);
    if (!input) return;
    const MediaAdapterService& adapter = options_.mediaAdapter;
    // Stands before the cache lookup, so without yt-dlp even a link probed a moment ago gets the
    // "needs media engine" answer.
    if (!adapter.isYtDlpAvailable()) return responder.sendJSON("200 OK", extractorMissing(adapter, "formats"));
    const bool useCookies = input->body.useBrowserCookies;
    const std::string target = SmartFolderRouter::normalizedMediaURL(input->url);
    // Cookies can change what a site shows, so the same link has separate entries ending in
    // "|cookies:1" and "|cookies:0".
    const std::string key = target + "|cookies:" + (useCookies ? "1" : "0");
    auto cached = lookup(probeCache_, key, probeTTL);
    auto headers = input->body.page.forwarded();
    // Checked before the cached result is used, so a request with unusable header values gets its
    // 400 on a hit as well as on a miss.
    if (!headers) return sendBridgeError(responder, "400 Bad Request", bridgeHeaderValueError);
    if (cached) return responder.sendJSON("200 OK", probeSuccess(*cached, adapter));
    try {
        auto metadata =
            adapter.probeMetadata(target, *headers, useCookies, CookieBrowserSource::chrome, proxyURLString());
        // The cache gets a copy, since metadata is still needed for the reply.
        store(probeCache_, key, metadata, probeTTL);
        responder.sendJSON("200 OK", probeSuccess(metadata, adapter));
    } catch (const std::exception& error) {
        const std::string description = describe(error);
        json::Json reply = json::Json::object();
        reply["ok"] = false;
        reply["needsMediaEngine"] = false;
        // Set only when the failed try ran without cookies; once they were used, asking for them
        // again would not help. The playlist route's authRequired does not make this distinction.
        reply["requiresCookies"] = !useCookies && MediaAdapterService::isAuthenticationRequiredError(description);
        reply["ytDlpAvailable"] = adapter.isYtDlpAvailable();
        reply["ffmpegAvailable"] = adapter.isFFmpegAvailable();
        reply["error"] = description;
        reply["formats"] = emptyArray();
        responder.sendJSON("200 OK", reply);
    }
}

// Follows the same path as probe, but neither checks nor passes on the page's headers; the adapter
// gets only the link, the cookie choice and the proxy settings.
void BridgeProbeRoutes::probePlaylist(const BridgeRequest& request, const BridgeResponder& responder) {
    auto input = readProbeInput(request, responder);
    if (!input) return;
    const MediaAdapterService& adapter = options_.mediaAdapter;
    const bool useCookies = input->body.useBrowserCookies;
    if (!adapter.isYtDlpAvailable()) return responder.sendJSON("200 OK", extractorMissing(adapter, "entries"));
    // The rewritten link serves both as key and as the address probed, so links that rewrite to
    // the same text share one entry.
    const std::string target =
        SmartFolderRouter::canonicalPlaylistURL(SmartFolderRouter::normalizedMediaURL(input->url));
    const std::string key = target + "|cookies=" + (useCookies ? "true" : "false");
    if (auto cached = lookup(playlistProbeCache_, key, playlistTTL)) {
        return responder.sendJSON("200 OK", playlistSuccess(*cached));
    }
    try {
        auto playlist =
            adapter.probePlaylist(target, useCookies, CookieBrowserSource::chrome, proxyURLString(), std::nullopt);
        store(playlistProbeCache_, key, playlist, playlistTTL);
        responder.sendJSON("200 OK", playlistSuccess(playlist));
    } catch (const std::exception& error) {
        const std::string description = describe(error);
        json::Json reply = json::Json::object();
        reply["ok"] = false;
        reply["needsMediaEngine"] = false;
        reply["ytDlpAvailable"] = adapter.isYtDlpAvailable();
        reply["authRequired"] = MediaAdapterService::isAuthenticationRequiredError(description);
        reply["error"] = description;
        reply["entries"] = emptyArray();
        responder.sendJSON("200 OK", reply);
    }
}

// Does not ask the media adapter, so this route works without yt-dlp and its failure reply has no
// engine flags.
void BridgeProbeRoutes::inspectStream(const BridgeRequest& request, const BridgeResponder& responder) {
    auto input = readProbeInput(request, responder);
    if (!input) return;
    auto headers = input->body.page.forwarded();
    if (!headers) return sendBridgeError(responder, "400 Bad Request", bridgeHeaderValueError);
    const auto referer = headers->find("Referer");
    // The Referer is part of the key, so a manifest opened from two pages is inspected once for
    // each. Without a Referer the key simply ends in "|".
    const std::string key = input->url + "|" + (referer == headers->end() ? std::string{} : referer->second);
    if (auto cached = lookup(manifestCache_, key, manifestTTL)) {
        return responder.sendJSON("200 OK", cached->toJSONDictionary());
    }
    try {
        // A copy per request: the user may change the proxy between two inspections.
        StreamManifestInspector::Session session = options_.inspector.session;
        // With settings present their proxy replaces the session's own, even when they name none;
        // without settings the session keeps what it was given.
        if (options_.settings) session.proxyURLString = proxyURLString();
        auto info = StreamManifestInspector(session).inspect(input->url, *headers);
        store(manifestCache_, key, info, manifestTTL);
        responder.sendJSON("200 OK", info.toJSONDictionary());
    } catch (const std::exception& error) {
        json::Json reply = json::Json::object();
        reply["ok"] = false;
        reply["error"] = describe(error);
        // The lists are sent empty rather than left out, so a client can loop over them without
        // testing "ok" first.
        reply["variants"] = emptyArray();
        reply["audioTracks"] = emptyArray();
        reply["subtitleTracks"] = emptyArray();
        responder.sendJSON("200 OK", reply);
    }
}

}  // namespace fetchwell
