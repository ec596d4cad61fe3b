#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit-ui/ai/ZanthUnifiedModelRows.h"
#include "kit-ui/credits/ZanthCreditsUILogic.h"
#include "kit/ai/ZanthAIConfig.h"
#include "kit/ai/ZanthAIModelCatalogDocument.h"
#include "kit/localization/ZanthLanguage.h"

// The AI settings card's choices as plain functions: quick picks, the selection test, turning a
// row into a configuration, the chips of a row and the provider tiles. No Qt.
namespace zanth {

// --- Quick picks and model selection ---
enum class ZanthQuickPickKind { automatic, fastEconomical, mostCapable, freeLocal };

struct ZanthQuickPickTile {
    ZanthQuickPickKind kind = ZanthQuickPickKind::automatic;
    const ZanthUnifiedModelRowItem* row = nullptr;  // into the rows given
    std::string title;
    std::string badge;
    ZanthUITone badgeTone = ZanthUITone::success;
    std::string description;
};

// The first candidate (in order) that names a row by id or API model id, ignoring case.
const ZanthUnifiedModelRowItem* zanthPickRow(const std::vector<ZanthUnifiedModelRowItem>& rows,
                                             const std::vector<std::string>& candidates);
// The tiles that have a row, in the order Auto, Fast & Economical, Most Capable, Free (Local).
std::vector<ZanthQuickPickTile> zanthQuickPickTiles(const std::vector<ZanthUnifiedModelRowItem>& rows,
                                                    ZanthLanguage language);
// The chip's model name: the matching row's name, else the configured text, else "Morrowvane Auto".
std::string zanthCurrentModelName(const std::vector<ZanthUnifiedModelRowItem>& rows, const ZanthAIConfig& config);
std::string zanthActiveChipText(const std::vector<ZanthUnifiedModelRowItem>& rows, const ZanthAIConfig& config,
                                ZanthLanguage language);
bool zanthIsRowSelected(const ZanthUnifiedModelRowItem& row, const ZanthAIConfig& config);
// The configuration a tap on the row makes. A catalog's base address is used only when the joined
// endpoint is https (http only to loopback); otherwise the built-in fallback, so a catalog cannot
// send the user's own key to a host of its choosing.
ZanthAIConfig zanthApplyModelSelection(const ZanthUnifiedModelRowItem& row, const ZanthAIConfig& current,
                                       const ZanthAIModelCatalogDocument& document);

// --- Model browser ---
struct ZanthChip {
    std::string text;
    ZanthUITone tone = ZanthUITone::secondary;
    friend bool operator==(const ZanthChip&, const ZanthChip&) = default;
};
ZanthChip zanthPriceChip(const ZanthUnifiedModelRowItem& row, ZanthLanguage language);
std::optional<ZanthChip> zanthMemoryChip(const ZanthUnifiedModelRowItem& row);
std::optional<ZanthChip> zanthCapabilityChip(const ZanthUnifiedModelRowItem& row, ZanthLanguage language);
std::string zanthBrowserTitle(std::size_t rowCount, ZanthLanguage language);
std::vector<const ZanthUnifiedModelRowItem*> zanthFilteredRows(const std::vector<ZanthUnifiedModelRowItem>& rows,
                                                               ZanthAIModelFilterCategory category,
                                                               const std::string& query);

// --- Advanced settings ---
std::string zanthCatalogStatusText(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                                   ZanthLanguage language);

// --- The card's own input ---
struct ZanthAIUnifiedSettingsUIState {
    std::string searchQuery;
    ZanthAIModelFilterCategory selectedCategory = ZanthAIModelFilterCategory::all;
    std::string apiKeyInput;
    std::optional<std::string> apiKeyFeedback;
    bool showBudgetEditor = false;
    bool showAllModels = false;
    bool showOwnKeySection = false;
    bool showAdvancedSettings = false;

    bool canSaveKey() const;
    // The trimmed key to hand to the host, or none; on a key the field empties and the feedback
    // is set. The key is kept nowhere else.
    std::optional<std::string> takeKeyToSave(ZanthLanguage language);
    void keyCleared(ZanthLanguage language);
    // A provider tile: the provider's defaults, no feedback, and the browser on its models.
    ZanthAIConfig selectProvider(ZanthAIProvider provider, bool hasDiscoveredLocalModels);
};

}  // namespace zanth
