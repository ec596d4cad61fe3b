#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/ai/ZanthAICatalogRecords.h"
#include "kit/platform/EnumText.h"

namespace zanth {

// The AI catalog: providers and models in document order. Read strictly (all seven keys).
struct ZanthAIModelCatalogDocument {
    std::int64_t schemaVersion = 0;
    std::string catalogVersion;
    std::string updatedAt;
    std::int64_t ttlSeconds = 0;
    std::string source;
    std::vector<ZanthAIProviderSpec> providers;

    // The models in document order. They change only as a whole, so the lookup keys made from
    // them never describe another list.
    const std::vector<ZanthAIModelSpec>& models() const { return models_; }
    void setModels(std::vector<ZanthAIModelSpec> models);

    // The lookups answer with records of this document (valid while it lives, unchanged).
    // The first provider whose id equals `id` ignoring letter case (untrimmed); nullptr if none.
    const ZanthAIProviderSpec* provider(std::string_view id) const;
    // Trimmed and lower-cased, then the first model whose id, apiModelId or an alias matches.
    const ZanthAIModelSpec* model(std::string_view idOrAlias) const;
    // Models passing every condition given (an absent or empty text sets none), in document order.
    std::vector<const ZanthAIModelSpec*> filteredModels(const std::optional<std::string>& providerId,
                                                        const std::optional<std::string>& deployment,
                                                        const std::optional<std::string>& recommendedFor,
                                                        bool requiringToolCalling, bool requiringVision) const;

    // Throws json::JsonReadError.
    static ZanthAIModelCatalogDocument fromJson(const nlohmann::json& object);
    // Parses and reads the bytes; throws json::JsonReadError.
    static ZanthAIModelCatalogDocument decode(std::string_view bytes);
    nlohmann::json toJson() const;

    friend bool operator==(const ZanthAIModelCatalogDocument& a, const ZanthAIModelCatalogDocument& b) {
        return a.schemaVersion == b.schemaVersion && a.catalogVersion == b.catalogVersion &&
               a.updatedAt == b.updatedAt && a.ttlSeconds == b.ttlSeconds && a.source == b.source &&
               a.providers == b.providers && a.models_ == b.models_;
    }

private:
    struct Index;
    static const auto& fieldTable();
    std::vector<ZanthAIModelSpec> models_;
    // Lower-cased lookup keys, made once per list; absent for an empty list.
    std::shared_ptr<const Index> index_;
};

// Where the current document came from.
enum class ZanthAICatalogOrigin { remote, localCache, bundled };

template <>
struct EnumCases<ZanthAICatalogOrigin> {
    static constexpr std::array<std::pair<ZanthAICatalogOrigin, std::string_view>, 3> values{{
        {ZanthAICatalogOrigin::remote, "remote"},
        {ZanthAICatalogOrigin::localCache, "localCache"},
        {ZanthAICatalogOrigin::bundled, "bundled"},
    }};
};

// The synchronisation state beside the cached document ("sync-meta.json"). Times are ISO-8601
// texts in UTC with whole seconds and "Z".
struct ZanthAIModelSyncMeta {
    std::optional<std::string> etag;
    std::optional<std::string> lastSyncedAt;
    std::optional<std::string> lastCheckedAt;
    std::string sourceUrl;
    std::optional<std::string> catalogVersion;
    ZanthAICatalogOrigin origin = ZanthAICatalogOrigin::bundled;

    // "sourceUrl" and "origin" required; throws json::JsonReadError.
    static ZanthAIModelSyncMeta fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthAIModelSyncMeta&, const ZanthAIModelSyncMeta&) = default;
};

// A model found installed on a local Ollama or LM Studio server; never stored.
struct ZanthAIDiscoveredLocalModel {
    std::string id;          // "ollama/<name>" or "lmstudio/<id>"
    std::string providerId;  // "ollama" or "lmstudio"
    std::string apiModelId;  // as the server reports it
    std::string displayName;
    std::optional<std::int64_t> sizeBytes;
    std::optional<ZanthAIModelSpec> catalogMatch;

    friend bool operator==(const ZanthAIDiscoveredLocalModel&, const ZanthAIDiscoveredLocalModel&) = default;
};

struct ZanthAIModelCatalogSnapshot {
    ZanthAIModelCatalogDocument document;
    ZanthAIModelSyncMeta meta;
    std::vector<ZanthAIDiscoveredLocalModel> discoveredLocalModels;

    friend bool operator==(const ZanthAIModelCatalogSnapshot&, const ZanthAIModelCatalogSnapshot&) = default;
};

}  // namespace zanth
