/*
 * Builds one sorted list of models from three sources and decides which rows a filter category and
 * a text query let through. buildRows() adds managed rows, then local discoveries without a
 * catalog match, then catalog models, and a shared `seen` set lets the first row of a key win.
 * Discovery and catalog ids are lower-cased for comparing, while the rows keep their original
 * spelling. Sorting comes last and works on indices, by priority and then by a collation key from
 * NameKeys. matches() asks belongs() first and searches the text only of rows that pass.
 */
#include "kit-ui/ai/ZanthUnifiedModelRows.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

// Catalog ids are nearly always ASCII: lower-case those without ICU.
std::string lowered(std::string_view s) {
    bool ascii = true;
    // A byte of 0x80 or more is part of a multi-byte UTF-8 character, and one is enough to send
    // the whole string to the Unicode helper.
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (!ascii) return text::lowercased(s);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Only the haystack is lowered here; the needle must come lower-cased, or its capitals would never
// be found.
bool containsLowered(std::string_view haystack, const std::string& needle) {
    return lowered(haystack).find(needle) != std::string::npos;
}

// Context, vision and reasoning are fallbacks for when the catalog has no entry of this id;
// summaries, tags and priority are used either way.
struct ManagedModel {
    const char* id;
    bool autoRouter;
    std::int64_t context;
    bool vision;
    bool reasoning;
    const char* summaryEn;
    const char* summaryTr;
    std::vector<std::string> tags;
    std::int64_t priority;
};

// Built on the first call and shared by reference afterwards. Priorities 0 to 2 put these rows
// ahead of the discoveries, which start at 10. The ids must stay lower case, because buildRows()
// puts them in `seen` as they are and later looks them up with lowered text.
const std::vector<ManagedModel>& managedModels() {
    static const std::vector<ManagedModel> table{
        {"morrowvane-auto",
         true,
         200000,
         true,
         true,
         "Automatically routes each prompt to the best price/quality model on your shared Morrowvane Credits.",
         "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir.",
         {"morrowvane", "auto", "router", "smart", "credits", "recommended"},
         0},
        {"morrowvane-agent-pro",
         false,
         200000,
         true,
         true,
         "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
         "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.",
         {"morrowvane", "agent", "pro", "coding", "vision", "tools"},
         1},
        {"morrowvane-doc-fast",
         false,
         128000,
         true,
         false,
         "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
         "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.",
         {"morrowvane", "fast", "doc", "summary", "cheap"},
         2},
    };
    return table;
}

std::string managedName(const ManagedModel& model, ZanthLanguage language) {
    if (model.autoRouter) {
        return zanthText("Morrowvane Auto (Smart Cost Router)", "Morrowvane Auto (Akıllı Maliyet Yönlendirici)",
                         language);
    }
    // The comparison is by content, not by pointer. The last name serves every other id that is
    // not the router, so a new table entry needs its own case here.
    return std::string_view(model.id) == "morrowvane-agent-pro" ? "Morrowvane Agent Pro" : "Morrowvane Doc Fast";
}

// Sort keys of the language's collation at secondary strength (letter case ignored), made once
// per row so the sort compares bytes.
class NameKeys {
public:
    explicit NameKeys(ZanthLanguage language) {
        UErrorCode status = U_ZERO_ERROR;
        const std::string_view tag = language.rawValue();
        icu::Locale locale =
            icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
        // A language tag ICU cannot parse gives the root collation order instead of none.
        if (U_FAILURE(status)) locale = icu::Locale::getRoot();
        // ICU calls return without doing anything when handed a failed status, so it is cleared
        // before the collator is made.
        status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(locale, status));
        // Without a collator, key() falls back to lower-cased bytes, so the sort still has keys to
        // compare.
        if (U_FAILURE(status)) collator_.reset();
        // Accents still count at this strength: "resume" and "RESUME" share a key, while "résumé"
        // gets another.
        if (collator_) collator_->setStrength(icu::Collator::SECONDARY);
    }

    std::string key(const std::string& name) const {
        if (!collator_) return lowered(name);
        const icu::UnicodeString u =
            icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
        std::string buffer(64, '\0');
        int32_t needed =
            collator_->getSortKey(u, reinterpret_cast<uint8_t*>(buffer.data()), static_cast<int32_t>(buffer.size()));
        // getSortKey() reports the full length even when the buffer is too small. A key of 90
        // bytes returns 90 on the first call, the buffer grows to 90, the second call fills it,
        // and 89 bytes are kept. A result of 0 means failure and gives an empty key, which sorts
        // first within its priority.
        if (needed > static_cast<int32_t>(buffer.size())) {
            buffer.assign(static_cast<std::size_t>(needed), '\0');
            needed = collator_->getSortKey(u, reinterpret_cast<uint8_t*>(buffer.data()), needed);
        }
        // The key ends in a NUL that is not part of it.
        buffer.resize(needed > 0 ? static_cast<std::size_t>(needed - 1) : 0);
        return buffer;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

// modelFilterCategoryFromRawValue() searches this array, so a category missing here could not be
// read back from its raw value.
const std::array<ZanthAIModelFilterCategory, 7>& zanthAllModelFilterCategories() {
    static const std::array<ZanthAIModelFilterCategory, 7> all{
        ZanthAIModelFilterCategory::all,       ZanthAIModelFilterCategory::morrowvane,
        ZanthAIModelFilterCategory::cloud,     ZanthAIModelFilterCategory::local,
        ZanthAIModelFilterCategory::installed, ZanthAIModelFilterCategory::reasoning,
        ZanthAIModelFilterCategory::vision};
    return all;
}

// These strings are the untranslated counterpart of title(). The switch has no default, so
// compilers can warn about a category without a case; the return after it serves only values
// outside the enum.
std::string_view rawValue(ZanthAIModelFilterCategory category) {
    switch (category) {
        case ZanthAIModelFilterCategory::all: return "all";
        case ZanthAIModelFilterCategory::morrowvane: return "morrowvane";
        case ZanthAIModelFilterCategory::cloud: return "cloud";
        case ZanthAIModelFilterCategory::local: return "local";
        case ZanthAIModelFilterCategory::installed: return "installed";
        case ZanthAIModelFilterCategory::reasoning: return "reasoning";
        case ZanthAIModelFilterCategory::vision: return "vision";
    }
    return "all";
}

// The match is exact and case-sensitive: "cloud" is found, while "Cloud" and an empty string give
// nullopt.
std::optional<ZanthAIModelFilterCategory> modelFilterCategoryFromRawValue(std::string_view raw) {
    for (ZanthAIModelFilterCategory category : zanthAllModelFilterCategories()) {
        if (rawValue(category) == raw) return category;
    }
    return std::nullopt;
}

std::string title(ZanthAIModelFilterCategory category, ZanthLanguage language) {
    switch (category) {
        case ZanthAIModelFilterCategory::all: return zanthText("All", "Tümü", language);
        case ZanthAIModelFilterCategory::morrowvane: return "Morrowvane";
        case ZanthAIModelFilterCategory::cloud: return zanthText("Cloud", "Bulut", language);
        case ZanthAIModelFilterCategory::local: return zanthText("Local", "Yerel", language);
        case ZanthAIModelFilterCategory::installed: return zanthText("Installed", "Yüklü", language);
        case ZanthAIModelFilterCategory::reasoning: return zanthText("Reasoning", "Akıl Yürütme", language);
        case ZanthAIModelFilterCategory::vision: return zanthText("Vision", "Görsel", language);
    }
    return {};
}

// Categories overlap. Managed rows leave isLocal false and so count as cloud too, and an installed
// catalog model is filed under local or cloud by its deployment, as well as under installed.
bool belongs(const ZanthUnifiedModelRowItem& row, ZanthAIModelFilterCategory category) {
    switch (category) {
        case ZanthAIModelFilterCategory::all: return true;
        case ZanthAIModelFilterCategory::morrowvane: return row.isMorrowvaneManaged;
        case ZanthAIModelFilterCategory::cloud: return !row.isLocal;
        case ZanthAIModelFilterCategory::local: return row.isLocal;
        case ZanthAIModelFilterCategory::installed: return row.isInstalledLocally;
        case ZanthAIModelFilterCategory::reasoning: return row.supportsReasoning;
        case ZanthAIModelFilterCategory::vision: return row.supportsVision;
    }
    return false;
}

bool matches(const ZanthUnifiedModelRowItem& row, ZanthAIModelFilterCategory category, std::string_view query) {
    if (!belongs(row, category)) return false;
    // The query is lowered once, as containsLowered() requires: "  Fast " becomes "fast" and finds
    // that tag. It is searched as one piece, so several words match only where they stand together
    // in a field.
    const std::string q = lowered(text::trimWhitespaceAndNewlines(query));
    if (q.empty()) return true;
    // The summary was resolved when the row was built, so its text is searched only in that
    // language.
    for (const std::string* field :
         {&row.displayName, &row.apiModelId, &row.vendor, &row.providerId, &row.summaryText}) {
        if (containsLowered(*field, q)) return true;
    }
    return std::any_of(row.tags.begin(), row.tags.end(),
                       [&](const std::string& tag) { return containsLowered(tag, q); });
}

double ZanthUnifiedCatalogBuilder::hostMemoryGB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 when it cannot tell a value.
    if (pages <= 0 || pageSize <= 0) return 0;
    // Both factors become double before the product, so it cannot overflow a long. For example,
    // 4194304 pages of 4096 bytes give 16.
    return static_cast<double>(pages) * static_cast<double>(pageSize) / 1073741824.0;
}

std::vector<ZanthUnifiedModelRowItem> ZanthUnifiedCatalogBuilder::buildRows(
    const ZanthAIModelCatalogDocument& document, const std::vector<ZanthAIDiscoveredLocalModel>& discoveredLocal,
    ZanthLanguage language, double hostRamGB) {
    std::vector<ZanthUnifiedModelRowItem> rows;
    // Each source adds at most one row per item, so this capacity is an upper bound.
    rows.reserve(managedModels().size() + discoveredLocal.size() + document.models().size());
    std::unordered_set<std::string> seen;
    // Doubled because a managed model puts two keys in the set, while the other rows put in one
    // each.
    seen.reserve(rows.capacity() * 2);

    // 1. The gateway's managed models; a catalog entry lends its figures, never the router's prices.
    for (const ManagedModel& managed : managedModels()) {
        const ZanthAIModelSpec* spec = document.model(managed.id);
        ZanthUnifiedModelRowItem row;
        row.id = std::string("morrowvane/") + managed.id;
        row.apiModelId = managed.id;
        row.displayName = managedName(managed, language);
        row.providerId = "morrowvane";
        row.vendor = "Morrowvane";
        row.isMorrowvaneManaged = true;
        row.isManagedAutoRouter = managed.autoRouter;
        row.contextWindow = spec ? spec->contextWindow : managed.context;
        // Pricing stays unset, not zero, for the router and for a model without a catalog entry.
        if (!managed.autoRouter && spec) row.pricing = spec->pricing;
        row.supportsVision = spec ? spec->capabilities.vision : managed.vision;
        row.supportsReasoning = spec ? spec->capabilities.reasoning : managed.reasoning;
        row.supportsTools = spec ? spec->capabilities.toolCalling : true;
        row.ramFit = ZanthAIRamFit::cloud;
        row.summaryText = zanthText(managed.summaryEn, managed.summaryTr, language);
        row.tags = managed.tags;
        row.sortPriority = managed.priority;
        rows.push_back(std::move(row));
        // The catalog step looks up this bare id for its own managed entries; without it such a
        // model would be listed twice.
        seen.insert(managed.id);
        // Covers a managed catalog entry whose API model id carries the prefix itself.
        seen.insert(std::string("morrowvane/") + managed.id);
    }

    // 2. The discoveries by catalog id and by provider:model and model alone; later ones win.
    std::unordered_map<std::string, const ZanthAIDiscoveredLocalModel*> byCatalogId;
    // Both maps hold pointers into `discoveredLocal`, which is const here and outlives them.
    std::unordered_map<std::string, const ZanthAIDiscoveredLocalModel*> byKey;
    for (const ZanthAIDiscoveredLocalModel& found : discoveredLocal) {
        if (found.catalogMatch) byCatalogId[lowered(found.catalogMatch->id)] = &found;
        const std::string model = lowered(found.apiModelId);
        // A provider "Ollama" with model "Tiny:1B" is filed under "ollama:tiny:1b" and under
        // "tiny:1b".
        byKey[lowered(found.providerId) + ":" + model] = &found;
        byKey[model] = &found;
    }

    // 3. Installed models the catalog does not know.
    for (std::size_t i = 0; i < discoveredLocal.size(); ++i) {
        const ZanthAIDiscoveredLocalModel& found = discoveredLocal[i];
        // A matched discovery gets no row of its own; the catalog step finds it through
        // byCatalogId and marks the catalog's row as installed.
        if (found.catalogMatch) continue;
        // Of repeated discoveries the first gives the row, although the maps above keep the last.
        // The key put in here also makes the catalog step skip a model with the same provider and
        // API model id.
        if (!seen.insert(lowered(found.providerId) + ":" + lowered(found.apiModelId)).second) continue;
        ZanthUnifiedModelRowItem row;
        row.id = found.id;
        row.apiModelId = found.apiModelId;
        row.displayName = found.displayName;
        row.providerId = found.providerId;
        // Only this exact spelling gets that vendor name and an ollamaTag further down; other
        // provider ids take the second name.
        const bool ollama = found.providerId == "ollama";
        row.vendor = ollama ? "Ollama" : "LM Studio";
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = found.sizeBytes;
        row.ramFit = ZanthAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText =
            zanthText("Installed locally on this computer (" + found.providerId + "). 100% offline.",
                      "Bu bilgisayarda yerel olarak kurulu (" + found.providerId + "). %100 çevrimdışı.", language);
        row.tags = {"local", "installed", found.providerId};
        // Keeps the discoveries in the order they were given. The index counts matched ones too,
        // so gaps occur, and the eleventh gets 10 + 10 = 20, where the installed catalog models
        // begin.
        row.sortPriority = 10 + static_cast<std::int64_t>(i);
        if (ollama) row.ollamaTag = found.apiModelId;
        rows.push_back(std::move(row));
    }

    // 4. The catalog, in document order.
    for (const ZanthAIModelSpec& model : document.models()) {
        const std::string provider = lowered(model.providerId);
        const std::string apiModel = lowered(model.apiModelId);
        const bool managedProvider = provider == "morrowvane";
        // Tested before the provider:model key is built, because managed rows were recorded by id
        // alone.
        if (managedProvider && seen.contains(apiModel)) continue;
        const std::string key = provider + ":" + apiModel;
        // When the catalog repeats a provider and model, the entry earlier in the document is
        // kept.
        if (!seen.insert(key).second) continue;
        const ZanthAIDiscoveredLocalModel* found = nullptr;
        // The most certain link is tried first: catalog id, then provider and model, then the tag.
        // Unmatched discoveries already have their provider:model key in `seen`, so what the
        // second lookup finds by such a key was matched to another catalog id. The tag is looked
        // up without a provider, so it can link a model whose catalog provider is not the local
        // server.
        if (auto it = byCatalogId.find(lowered(model.id)); it != byCatalogId.end()) {
            found = it->second;
        } else if (auto byModelKey = byKey.find(key); byModelKey != byKey.end()) {
            found = byModelKey->second;
        } else if (model.localSpecs && model.localSpecs->ollamaTag) {
            if (auto byTag = byKey.find(lowered(*model.localSpecs->ollamaTag)); byTag != byKey.end())
                found = byTag->second;
        }
        const bool local = lowered(model.deployment) == "local";
        // With a sort order of 3, an installed model gets 23, a cloud model 103 and a local model
        // not yet installed 203. The groups stay apart only while sort orders fit the gaps: a
        // cloud model with order 100 reaches 200.
        const std::int64_t base = found ? 20 : (local ? 200 : 100);
        ZanthUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = model.vendor;
        row.isMorrowvaneManaged = managedProvider;
        row.isLocal = local;
        row.isInstalledLocally = found != nullptr;
        row.contextWindow = model.contextWindow;
        row.pricing = model.pricing;
        if (model.localSpecs) {
            row.minRamGb = model.localSpecs->minRamGb;
            row.recommendedRamGb = model.localSpecs->recommendedRamGb;
            row.ollamaTag = model.localSpecs->ollamaTag;
        }
        if (found) row.localSizeBytes = found->sizeBytes;
        row.ramFit = model.ramFit(hostRamGB);
        row.supportsVision = model.capabilities.vision;
        row.supportsReasoning = model.capabilities.reasoning;
        row.supportsTools = model.capabilities.toolCalling;
        row.summaryText = model.summary.resolved(language);
        row.tags.reserve(model.tags.size() + 1);
        // The row has no family field; as a tag, the family can still be found by matches().
        row.tags.push_back(model.family);
        row.tags.insert(row.tags.end(), model.tags.begin(), model.tags.end());
        // A catalog's sort order is its own data: saturate rather than overflow.
        row.sortPriority = model.sortOrder > INT64_MAX - base ? INT64_MAX : base + model.sortOrder;
        rows.push_back(std::move(row));
    }

    // 5. One stable sort over precomputed keys.
    const NameKeys names(language);
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const ZanthUnifiedModelRowItem& row : rows) keys.push_back(names.key(row.displayName));
    // Only these indices are sorted, so rows[i] and keys[i] keep belonging together while the
    // comparison reads them.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Rows equal in priority and key stay in the order they were added: managed, discovered,
    // catalog.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rows[a].sortPriority != rows[b].sortPriority) return rows[a].sortPriority < rows[b].sortPriority;
        return keys[a] < keys[b];
    });
    std::vector<ZanthUnifiedModelRowItem> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in `order`, so no row is moved from twice.
    for (std::size_t index : order) sorted.push_back(std::move(rows[index]));
    return sorted;
}

}  // namespace zanth
