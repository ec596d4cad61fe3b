#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ai/ZanthAICatalogRecords.h"
#include "kit/ai/ZanthAIModelCatalogDocument.h"
#include "kit/localization/ZanthLanguage.h"

// One list of every model the AI settings card offers: the gateway's managed models, the models
// installed on local servers and the catalog's models. Plain C++, no Qt.
namespace zanth {

struct ZanthUnifiedModelRowItem {
    std::string id;
    std::string apiModelId;
    std::string displayName;
    std::string providerId;
    std::string vendor;
    bool isMorrowvaneManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    std::int64_t contextWindow = 0;
    std::optional<ZanthAIModelPricing> pricing;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<std::int64_t> localSizeBytes;
    ZanthAIRamFit ramFit = ZanthAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    std::string summaryText;
    std::vector<std::string> tags;
    std::int64_t sortPriority = 0;
    std::optional<std::string> ollamaTag;

    friend bool operator==(const ZanthUnifiedModelRowItem&, const ZanthUnifiedModelRowItem&) = default;
};

enum class ZanthAIModelFilterCategory { all, morrowvane, cloud, local, installed, reasoning, vision };

const std::array<ZanthAIModelFilterCategory, 7>& zanthAllModelFilterCategories();
std::string_view rawValue(ZanthAIModelFilterCategory category);
std::optional<ZanthAIModelFilterCategory> modelFilterCategoryFromRawValue(std::string_view raw);
std::string title(ZanthAIModelFilterCategory category, ZanthLanguage language);

bool belongs(const ZanthUnifiedModelRowItem& row, ZanthAIModelFilterCategory category);
// In the category, and the trimmed, lower-cased query found in the name, API model id, vendor,
// provider, summary or a tag (never the row id alone); a blank query matches every row.
bool matches(const ZanthUnifiedModelRowItem& row, ZanthAIModelFilterCategory category, std::string_view query);

struct ZanthUnifiedCatalogBuilder {
    // Managed rows, then installed models the catalog lacks, then the catalog, de-duplicated by
    // provider and API model id and sorted by priority, then name (localised, case-insensitive).
    // `hostRamGB` is this computer's memory; hostMemoryGB() reads it.
    static std::vector<ZanthUnifiedModelRowItem> buildRows(
        const ZanthAIModelCatalogDocument& document, const std::vector<ZanthAIDiscoveredLocalModel>& discoveredLocal,
        ZanthLanguage language, double hostRamGB);
    // Physical memory in gibibytes (sysconf); 0 when unknown.
    static double hostMemoryGB();
};

}  // namespace zanth
