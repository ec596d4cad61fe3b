/*
 * Supplies the model catalog from memory, the disk cache, the bundled resource or the network, and
 * finds models on local servers. loadCurrent() fills the in-memory document and metadata once;
 * syncIfNeeded() starts from that pair, asks the remote address when a check is due, and replaces
 * file and memory after an accepted answer. Failures do not reach the caller as errors: the
 * previous catalog stays in use. mutex_ guards the in-memory pair and the cache writes, and is not
 * held during a transfer. discoverLocalModels() matches what it finds against the current catalog.
 */
#include "kit/ai/ZanthAIModelRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kit/ai/ZanthAIConfig.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/net/CurlURL.h"
#include "kit/net/HTTPClient.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/ISO8601.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/platform/ZanthDefaults.h"

namespace fs = std::filesystem;

namespace zanth {

namespace {

using Json = nlohmann::json;

std::string nowText() { return iso8601::formatUTC(std::chrono::system_clock::now()); }

// Only what the formatter writes: "YYYY-MM-DDTHH:MM:SSZ".
std::optional<std::chrono::system_clock::time_point> parseStrictISO(const std::string& text) {
    // "2030-01-02T03:04:05Z" has exactly 20 characters. A text with fractions or an offset such as
    // "+00:00" gives none, and the caller then treats the check as due.
    if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
    return iso8601::parse(text);
}

// An entity tag is echoed in a request header: controls (CR and LF above all) never are.
bool isUsableETag(const std::string& etag) {
    if (etag.empty()) return false;
    for (unsigned char c : etag) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Turns every decoding failure into none, so that callers can go on to their next source.
std::optional<ZanthAIModelCatalogDocument> decodeDocument(std::string_view bytes) {
    try {
        return ZanthAIModelCatalogDocument::decode(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isCatalogHTTPURL(const std::string& text) {
    CurlURL url;
    if (!url.parse(text)) return false;
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    return scheme && host && !host->empty() && (*scheme == "http" || *scheme == "https");
}

// Lets a path be appended with exactly one slash: "host/v1//" becomes "host/v1". Slashes inside
// stay, and a text of slashes alone becomes empty.
std::string withoutOuterSlashes(const std::string& text) {
    std::size_t begin = text.find_first_not_of('/');
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of('/');
    return text.substr(begin, end - begin + 1);
}

// The array of objects under `key` of a local server's answer; none for any fault.
std::optional<Json> listFromLocalServer(const std::string& url, const char* key, std::chrono::milliseconds timeout,
                                        const std::optional<CurlProxySettings>& proxy, std::stop_token stop) {
    if (!isCatalogHTTPURL(url)) return std::nullopt;
    HTTPRequest request;
    request.url = url;
    request.requestTimeout = timeout;
    request.headTimeout = timeout;
    request.proxy = proxy;
    HTTPReply reply;
    try {
        HTTPClient http;
        reply = http.send(request, stop, ZanthAIModelRegistry::kMaxDiscoveryBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (reply.head.statusCode < 200 || reply.head.statusCode > 299) return std::nullopt;
    // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
    // line checks.
    Json object = Json::parse(reply.body, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    // One entry that is no object rejects the whole list, not just that entry.
    for (const auto& entry : *it) {
        if (!entry.is_object()) return std::nullopt;
    }
    // Moves the array out of the local object, which spares a deep copy.
    return std::move(*it);
}

// A missing key, another type and an empty text all count as none; callers skip such an entry.
std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// A byte count as a signed 64-bit integer; a fraction is dropped, anything out of range is none.
std::optional<std::int64_t> sizeValue(const Json& object) {
    auto it = object.find("size");
    if (it == object.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because
        // the largest 64-bit integer is 2^63 - 1, and converting a double beyond the range is
        // undefined. 1536.9 has already become 1536 here.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return json::integerValue<std::int64_t>(*it);
}

const ZanthAIModelSpec* match(const ZanthAIModelCatalogDocument& document, const std::string& prefixed,
                              const std::string& bare) {
    // The prefixed name goes first, so a catalog entry made for this server wins over a general
    // one: "ollama/abc" before "abc".
    if (const ZanthAIModelSpec* found = document.model(prefixed)) return found;
    return document.model(bare);
}

}  // namespace

ZanthAIModelRegistry::ZanthAIModelRegistry() : ZanthAIModelRegistry(Options{}) {}

ZanthAIModelRegistry::ZanthAIModelRegistry(Options options)
    : options_(std::move(options)),
      cacheDirectory_(options_.cacheDirectory.value_or(xdg::applicationSupportDirectory() / "Morrowvane" / "AI")) {}

std::shared_ptr<ZanthAIModelRegistry> ZanthAIModelRegistry::shared() {
    static const std::shared_ptr<ZanthAIModelRegistry> registry = std::make_shared<ZanthAIModelRegistry>();
    return registry;
}

std::string ZanthAIModelRegistry::defaultCatalogURL() { return ai::defaultCatalogURL(); }

std::string ZanthAIModelRegistry::resolvedCatalogURL(const std::optional<std::string>& override) {
    std::optional<std::string> environment;
    if (const char* value = std::getenv(catalogURLEnvironmentVariable)) environment = std::string(value);
    // In order of precedence: the caller's override, the environment, the stored defaults. A blank
    // value does not stop the search, so an override of spaces falls through to the environment.
    const std::optional<std::string> candidates[] = {override, environment,
                                                     ZanthDefaults::standard().string(catalogURLDefaultsKey)};
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::string value = text::trimWhitespaceAndNewlines(*candidate);
        if (!value.empty()) return value;
    }
    return defaultCatalogURL();
}

ZanthAIModelCatalogDocument ZanthAIModelRegistry::loadBundledFallback() {
    return loadFallback(ZanthBundle::main().urlForResource("ai-models-default", "json"));
}

// Always yields a document. An unreadable or undecodable resource leads to an empty catalog, whose
// model list callers must expect to be empty.
ZanthAIModelCatalogDocument ZanthAIModelRegistry::loadFallback(const std::optional<fs::path>& resource) {
    if (resource) {
        if (auto bytes = readFileIfPresent(*resource)) {
            if (auto document = decodeDocument(*bytes)) return std::move(*document);
        }
    }
    ZanthAIModelCatalogDocument empty;
    empty.schemaVersion = 1;
    empty.catalogVersion = "fallback";
    empty.updatedAt = nowText();
    // Six hours, in seconds.
    empty.ttlSeconds = 21600;
    empty.source = defaultCatalogURL();
    return empty;
}

ZanthAIModelCatalogDocument ZanthAIModelRegistry::fallbackDocument() const {
    // With a resource of its own set, the bundled one is not tried, even if the first cannot be
    // read.
    if (options_.fallbackResource) return loadFallback(options_.fallbackResource);
    return loadBundledFallback();
}

ZanthAIModelRegistry::Current ZanthAIModelRegistry::loadCurrent() {
    std::lock_guard lock(mutex_);
    return loadCurrentLocked();
}

// The caller holds mutex_. The first call reads the cache files and keeps the result; later calls
// answer from memory, so files replaced by another process afterwards go unnoticed here.
ZanthAIModelRegistry::Current ZanthAIModelRegistry::loadCurrentLocked() {
    if (inMemoryDocument_ && inMemoryMeta_) return {*inMemoryDocument_, *inMemoryMeta_};
    std::optional<ZanthAIModelSyncMeta> meta;
    // Unreadable metadata does not cost the cached document: it counts as absent and is made anew
    // below.
    if (auto bytes = readFileIfPresent(metaFileURL())) {
        try {
            meta = ZanthAIModelSyncMeta::fromJson(json::parse(*bytes));
        } catch (const std::exception&) {
            meta.reset();
        }
    }
    const std::string address = resolvedCatalogURL(options_.remoteURLOverride);
    std::optional<ZanthAIModelCatalogDocument> document;
    if (auto bytes = readFileIfPresent(modelsFileURL())) document = decodeDocument(*bytes);
    if (document && !document->models().empty()) {
        // The two files are replaced one after the other, possibly by another suite process:
        // metadata of another catalog version must not pair its tag with this document.
        if (!meta || meta->catalogVersion != document->catalogVersion) {
            // Without a tag or a check time, the next sync is due at once and asks for the full
            // document. This happens, for example, when the document says version "7" and the
            // metadata still "6".
            meta = ZanthAIModelSyncMeta{std::nullopt,
                                        std::nullopt,
                                        std::nullopt,
                                        address,
                                        document->catalogVersion,
                                        ZanthAICatalogOrigin::localCache};
        }
    } else {
        // A cached document without models counts as no cache. Metadata read from disk is dropped
        // too, since it described the cache and not the fallback.
        document = fallbackDocument();
        meta = ZanthAIModelSyncMeta{
            std::nullopt, std::nullopt, std::nullopt, address, document->catalogVersion, ZanthAICatalogOrigin::bundled};
    }
    inMemoryDocument_ = std::move(document);
    inMemoryMeta_ = std::move(meta);
    return {*inMemoryDocument_, *inMemoryMeta_};
}

ZanthAIModelRegistry::SyncResult ZanthAIModelRegistry::syncIfNeeded(bool force, std::stop_token stop) {
    Current current = loadCurrent();
    const std::string address = resolvedCatalogURL(options_.remoteURLOverride);
    // Moves out of current, so it may run just once, as the return value. It records no check
    // time, so after a failed transfer the next call tries again without waiting for the interval.
    auto unchanged = [&current] { return SyncResult{std::move(current.document), std::move(current.meta), false}; };

    const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
    if (!force && current.meta.lastCheckedAt) {
        if (auto checked = parseStrictISO(*current.meta.lastCheckedAt)) {
            const double elapsed = std::chrono::duration<double>(now - *checked).count();
            // The document names its own interval, but within limits: a ttlSeconds below
            // kMinimumTTLSeconds counts as that minimum, one above kMaximumTTLSeconds as that
            // maximum.
            const std::int64_t threshold =
                std::clamp(current.document.ttlSeconds, kMinimumTTLSeconds, kMaximumTTLSeconds);
            // A check "in the future" (a clock stepped back) counts as due.
            if (elapsed >= 0 && elapsed < static_cast<double>(threshold)) return unchanged();
        }
    }
    // The catalog decides where keys go: it comes over https only (http on loopback).
    if (!ZanthCreditsAccountManager::isAllowedWebURL(address)) return unchanged();

    HTTPRequest request;
    request.url = address;
    request.requestTimeout = options_.catalogTimeout;
    request.headTimeout = options_.catalogTimeout;
    request.proxy = options_.proxy;
    request.headers.set("Accept", "application/json");
    request.headers.set("User-Agent", "ZanthKit-AICatalog/1.0");
    // A forced sync leaves the tag out, so the server has to send the whole document even if it is
    // unchanged.
    const bool conditional = !force && current.meta.etag && isUsableETag(*current.meta.etag);
    if (conditional) request.headers.set("If-None-Match", *current.meta.etag);
    // Taken from the same clock reading as the interval check, before the transfer, so the next
    // interval counts from the start of this request.
    const std::string checkedAt = iso8601::formatUTC(now);

    HTTPReply reply;
    try {
        HTTPClient http;
        reply = http.send(request, stop, kMaxCatalogBytes);
    } catch (const std::exception&) {
        return unchanged();
    }

    const int status = reply.head.statusCode;
    if (status == 304) {
        // "Not modified" answers a tag we sent; without one it vouches for nothing.
        if (!conditional) return unchanged();
        // Just the check time and the address move on. The tag, the last sync time, the version
        // and the origin still describe the document that is kept.
        ZanthAIModelSyncMeta meta = current.meta;
        meta.lastCheckedAt = checkedAt;
        meta.sourceUrl = address;
        // Locked from here on, after the transfer, so loadCurrent() on another thread does not
        // wait for the network.
        std::lock_guard lock(mutex_);
        persistMeta(meta);
        inMemoryMeta_ = meta;
        return {std::move(current.document), std::move(meta), false};
    }
    if (status < 200 || status > 299) return unchanged();
    auto document = decodeDocument(reply.body);
    // An answer that decodes but lists no models is refused too, so it cannot displace a usable
    // catalog.
    if (!document || document->models().empty()) return unchanged();

    std::optional<std::string> etag = reply.head.header("ETag");
    // Dropping the tag does not reject the document; the next request simply goes out without a
    // condition.
    if (etag && !isUsableETag(*etag)) etag.reset();
    ZanthAIModelSyncMeta meta{
        etag, checkedAt, checkedAt, address, document->catalogVersion, ZanthAICatalogOrigin::remote};
    std::lock_guard lock(mutex_);
    // The bytes are stored as received, so keys this code does not read stay in the file. The
    // document goes before its metadata: if the process ends in between, loadCurrentLocked() meets
    // old metadata and discards it when the versions differ.
    persistAtomic(reply.body, modelsFileURL());
    persistMeta(meta);
    // Copied here because the result below takes the original by move.
    inMemoryDocument_ = *document;
    inMemoryMeta_ = meta;
    return {std::move(*document), std::move(meta), true};
}

void ZanthAIModelRegistry::persistMeta(const ZanthAIModelSyncMeta& meta) const {
    persistAtomic(json::dump(meta.toJson(), {.pretty = true}), metaFileURL());
}

void ZanthAIModelRegistry::persistAtomic(std::string_view data, const fs::path& target) const {
    try {
        // Mode 0600 lets the owner alone read and write the file. A failed write is not reported,
        // so memory can be newer than the disk until a later write succeeds.
        writeFileAtomically(target, data, 0600);
    } catch (const std::exception&) {
        // The file keeps its previous content; the next accepted answer writes it again.
    }
}

std::vector<ZanthAIDiscoveredLocalModel> ZanthAIModelRegistry::discoverLocalModels(const std::string& ollamaBaseURL,
                                                                                   const std::string& lmStudioBaseURL,
                                                                                   std::stop_token stop) {
    // A copy that lives to the end of the method: the matched pointers below point into it, and a
    // sync on another thread cannot change it.
    const ZanthAIModelCatalogDocument document = loadCurrent().document;
    std::vector<ZanthAIDiscoveredLocalModel> found;
    // The two servers are asked one after the other and independently; one that does not answer
    // adds nothing and does not hide the other's models.
    if (auto models = listFromLocalServer(withoutOuterSlashes(ollamaBaseURL) + "/api/tags", "models",
                                          options_.discoveryTimeout, options_.proxy, stop)) {
        for (const auto& entry : *models) {
            auto name = nonEmptyText(entry, "name");
            if (!name) continue;
            const ZanthAIModelSpec* matched = match(document, "ollama/" + *name, *name);
            // Without a match, "abc" becomes id "ollama/abc" with the display name "abc (Ollama)";
            // with one, the name comes from the catalog and a copy of its record is attached.
            found.push_back({"ollama/" + *name, "ollama", *name, matched ? matched->displayName : *name + " (Ollama)",
                             sizeValue(entry), matched ? std::optional<ZanthAIModelSpec>(*matched) : std::nullopt});
        }
    }
    // The base address is expected to hold the version part already, as the store's default does:
    // ".../v1" gives ".../v1/models".
    if (auto models = listFromLocalServer(withoutOuterSlashes(lmStudioBaseURL) + "/models", "data",
                                          options_.discoveryTimeout, options_.proxy, stop)) {
        for (const auto& entry : *models) {
            auto id = nonEmptyText(entry, "id");
            if (!id) continue;
            const ZanthAIModelSpec* matched = match(document, "lmstudio/" + *id, *id);
            // No size is read from this server's entries, so sizeBytes stays empty.
            found.push_back({"lmstudio/" + *id, "lmstudio", *id, matched ? matched->displayName : *id + " (LM Studio)",
                             std::nullopt, matched ? std::optional<ZanthAIModelSpec>(*matched) : std::nullopt});
        }
    }
    return found;
}

}  // namespace zanth
