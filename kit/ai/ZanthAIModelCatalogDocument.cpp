/*
 * Reads and writes the AI catalog and its sync metadata through field tables, and answers lookups
 * on the catalog. Reading ends in setModels(), which stores the list and builds an Index of
 * lower-cased keys from it. model() and filteredModels() lower-case their arguments with the same
 * lowerKey(), so both sides compare as plain strings. The index holds positions in the model list,
 * not pointers, so copies of a document can share it.
 */
#include "kit/ai/ZanthAIModelCatalogDocument.h"

#include <algorithm>
#include <unordered_map>

#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

using json::optional;
using json::required;

// Catalog identifiers are nearly always ASCII, where full Unicode lower-casing and ASCII
// folding agree; ICU only for the rest.
std::string lowerKey(std::string_view s) {
    // One byte of 0x80 or above means non-ASCII UTF-8 text, and the whole string then goes through
    // the Unicode path.
    for (unsigned char c : s) {
        if (c >= 0x80) return text::lowercased(s);
    }
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const auto& metaTable() {
    using M = ZanthAIModelSyncMeta;
    static const auto table = json::recordTable<M>(
        "AI catalog sync metadata", optional("etag", &M::etag), optional("lastSyncedAt", &M::lastSyncedAt),
        optional("lastCheckedAt", &M::lastCheckedAt), required("sourceUrl", &M::sourceUrl),
        optional("catalogVersion", &M::catalogVersion), required("origin", &M::origin));
    // The table is a function-local static: built on first use and shared by reading and writing,
    // so both use the same keys.
    return table;
}

}  // namespace

// Lower-cased lookup keys, made once per document.
struct ZanthAIModelCatalogDocument::Index {
    // Each key to the first model (in document order) that any of its names matches.
    std::unordered_map<std::string, std::size_t> firstModelByKey;
    std::vector<std::string> providerIds;  // per model, lower-cased
    std::vector<std::string> deployments;  // per model, lower-cased

    // Positions in providerIds and deployments must match those in the model list, so each model
    // adds exactly one entry to both, even when the text is empty.
    explicit Index(const std::vector<ZanthAIModelSpec>& models) {
        firstModelByKey.reserve(models.size() * 3);
        providerIds.reserve(models.size());
        deployments.reserve(models.size());
        for (std::size_t i = 0; i < models.size(); ++i) {
            const ZanthAIModelSpec& m = models[i];
            // emplace leaves an existing key alone, which is what makes the first model win. If
            // model 0 has the alias "fast" and model 2 the id "Fast", the key "fast" stays with 0.
            firstModelByKey.emplace(lowerKey(m.id), i);
            firstModelByKey.emplace(lowerKey(m.apiModelId), i);
            for (const auto& alias : m.aliases) firstModelByKey.emplace(lowerKey(alias), i);
            providerIds.push_back(lowerKey(m.providerId));
            deployments.push_back(lowerKey(m.deployment));
        }
    }
};

const auto& ZanthAIModelCatalogDocument::fieldTable() {
    using D = ZanthAIModelCatalogDocument;
    static const auto table =
        json::recordTable<D>("AI model catalog", required("schemaVersion", &D::schemaVersion),
                             required("catalogVersion", &D::catalogVersion), required("updatedAt", &D::updatedAt),
                             required("ttlSeconds", &D::ttlSeconds), required("source", &D::source),
                             required("providers", &D::providers), required("models", &D::models_));
    return table;
}

void ZanthAIModelCatalogDocument::setModels(std::vector<ZanthAIModelSpec> models) {
    models_ = std::move(models);
    // Built from models_ after the move, since the parameter no longer holds the list. Every
    // change of the list has to pass here, or the positions in the index would belong to another
    // list.
    index_ = models_.empty() ? nullptr : std::make_shared<const Index>(models_);
}

const ZanthAIProviderSpec* ZanthAIModelCatalogDocument::provider(std::string_view id) const {
    for (const auto& p : providers) {
        if (text::equalsIgnoringCase(p.id, id)) return &p;
    }
    return nullptr;
}

const ZanthAIModelSpec* ZanthAIModelCatalogDocument::model(std::string_view idOrAlias) const {
    const std::string key = lowerKey(text::trimWhitespaceAndNewlines(idOrAlias));
    // A blank name finds nothing, even if a model has an empty alias.
    if (key.empty() || !index_) return nullptr;
    auto it = index_->firstModelByKey.find(key);
    return it == index_->firstModelByKey.end() ? nullptr : &models_[it->second];
}

std::vector<const ZanthAIModelSpec*> ZanthAIModelCatalogDocument::filteredModels(
    const std::optional<std::string>& providerId, const std::optional<std::string>& deployment,
    const std::optional<std::string>& recommendedFor, bool requiringToolCalling, bool requiringVision) const {
    // An empty text counts as no condition, so a caller may pass an empty choice straight through.
    const bool byProvider = providerId && !providerId->empty();
    const bool byDeployment = deployment && !deployment->empty();
    const bool byUse = recommendedFor && !recommendedFor->empty();
    const std::string wantedProvider = byProvider ? lowerKey(*providerId) : std::string();
    const std::string wantedDeployment = byDeployment ? lowerKey(*deployment) : std::string();
    std::vector<const ZanthAIModelSpec*> kept;
    for (std::size_t i = 0; i < models_.size(); ++i) {
        const ZanthAIModelSpec& m = models_[i];
        if (requiringToolCalling && !m.capabilities.toolCalling) continue;
        if (requiringVision && !m.capabilities.vision) continue;
        // index_ is null just for an empty list, and then this loop body never runs.
        if (byProvider && index_->providerIds[i] != wantedProvider) continue;
        if (byDeployment && index_->deployments[i] != wantedDeployment) continue;
        // Unlike provider and deployment, the use is compared exactly, letter case included.
        if (byUse &&
            std::find(m.recommendedFor.begin(), m.recommendedFor.end(), *recommendedFor) == m.recommendedFor.end()) {
            continue;
        }
        kept.push_back(&m);
    }
    return kept;
}

ZanthAIModelCatalogDocument ZanthAIModelCatalogDocument::fromJson(const nlohmann::json& object) {
    ZanthAIModelCatalogDocument document = fieldTable().read(object);
    // The field table fills models_ directly and builds no index; passing the list through
    // setModels() adds it. Without this step model() would find nothing.
    document.setModels(std::move(document.models_));
    return document;
}

ZanthAIModelCatalogDocument ZanthAIModelCatalogDocument::decode(std::string_view bytes) {
    return fromJson(json::parse(bytes));
}

nlohmann::json ZanthAIModelCatalogDocument::toJson() const { return fieldTable().write(*this); }

ZanthAIModelSyncMeta ZanthAIModelSyncMeta::fromJson(const nlohmann::json& object) { return metaTable().read(object); }

nlohmann::json ZanthAIModelSyncMeta::toJson() const { return metaTable().write(*this); }

}  // namespace zanth
