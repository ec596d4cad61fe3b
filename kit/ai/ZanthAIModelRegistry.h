#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/ai/ZanthAIModelCatalogDocument.h"
#include "kit/net/CurlProxyOptions.h"

namespace zanth {

// Owns the AI catalog in memory and in its cache folder ("models.json" byte for byte as the
// server sent it, "sync-meta.json"), shared by every suite application. Nothing here reports an
// error: a failure leaves the current catalog in place. One mutex guards the pair in memory; it
// is never held over a request.
class ZanthAIModelRegistry {
public:
    struct Options {
        // None: $XDG_DATA_HOME/Morrowvane/AI.
        std::optional<std::filesystem::path> cacheDirectory;
        std::optional<std::string> remoteURLOverride;
        // None: the kit's resource "ai-models-default.json".
        std::optional<std::filesystem::path> fallbackResource;
        // Idle limits.
        std::chrono::milliseconds catalogTimeout{8000};
        std::chrono::milliseconds discoveryTimeout{1400};
        std::optional<CurlProxySettings> proxy;
        // When a check is due is read on this clock; empty: the system clock.
        std::function<std::chrono::system_clock::time_point()> now{};
    };

    struct Current {
        ZanthAIModelCatalogDocument document;
        ZanthAIModelSyncMeta meta;
    };
    struct SyncResult {
        ZanthAIModelCatalogDocument document;
        ZanthAIModelSyncMeta meta;
        bool updated = false;
    };

    static constexpr const char* catalogURLDefaultsKey = "com.morrowvane.aiModelsURL";
    static constexpr const char* catalogURLEnvironmentVariable = "MORROWVANE_AI_MODELS_URL";
    static constexpr std::size_t kMaxCatalogBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxDiscoveryBytes = 1024 * 1024;
    static constexpr std::int64_t kMinimumTTLSeconds = 300;
    static constexpr std::int64_t kMaximumTTLSeconds = 7 * 24 * 3600;

    ZanthAIModelRegistry();
    explicit ZanthAIModelRegistry(Options options);
    ZanthAIModelRegistry(const ZanthAIModelRegistry&) = delete;
    ZanthAIModelRegistry& operator=(const ZanthAIModelRegistry&) = delete;

    static std::shared_ptr<ZanthAIModelRegistry> shared();

    static std::string defaultCatalogURL();
    // The override, "MORROWVANE_AI_MODELS_URL", the defaults key: the first not blank, trimmed;
    // else the built-in address. Not checked as a URL here.
    static std::string resolvedCatalogURL(const std::optional<std::string>& override);
    // The kit's fallback document, else the built-in empty one. Never fails.
    static ZanthAIModelCatalogDocument loadBundledFallback();
    static ZanthAIModelCatalogDocument loadFallback(const std::optional<std::filesystem::path>& resource);

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    std::filesystem::path modelsFileURL() const { return cacheDirectory_ / "models.json"; }
    std::filesystem::path metaFileURL() const { return cacheDirectory_ / "sync-meta.json"; }

    // The pair in memory; the first call reads the cache files (or takes the fallback).
    Current loadCurrent();
    // Checks the catalog address when the time-to-live has passed (or when forced), by entity tag.
    SyncResult syncIfNeeded(bool force, std::stop_token stop = {});
    // Models installed on a local Ollama and LM Studio server, matched against the catalog; the
    // two requests one after the other. Never fails: a server that does not answer adds nothing.
    std::vector<ZanthAIDiscoveredLocalModel> discoverLocalModels(const std::string& ollamaBaseURL,
                                                                 const std::string& lmStudioBaseURL,
                                                                 std::stop_token stop = {});

private:
    Current loadCurrentLocked();
    void persistMeta(const ZanthAIModelSyncMeta& meta) const;
    void persistAtomic(std::string_view data, const std::filesystem::path& target) const;
    ZanthAIModelCatalogDocument fallbackDocument() const;

    Options options_;
    std::filesystem::path cacheDirectory_;
    std::mutex mutex_;
    std::optional<ZanthAIModelCatalogDocument> inMemoryDocument_;
    std::optional<ZanthAIModelSyncMeta> inMemoryMeta_;
};

}  // namespace zanth
