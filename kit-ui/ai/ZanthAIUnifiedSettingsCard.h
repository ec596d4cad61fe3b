#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "kit-ui/ai/ZanthAISettingsLogic.h"
#include "kit-ui/ai/ZanthUnifiedModelRows.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "kit/ai/ZanthAIConfig.h"
#include "kit/ai/ZanthAIModelCatalogStore.h"
#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/localization/ZanthLanguage.h"

class QPushButton;
class QVBoxLayout;

namespace zanth {

class ZanthAppBudgetEditorBlock;
class ZanthCatalogStoreObserver;
class ZanthCreditsAuthBlock;
class ZanthCreditsStoreObserver;
class ZanthLanguageAwareUIState;

// The kit's AI settings card for the suite's applications: the credits account, quick picks, the
// model browser, an own key or provider, and a manual endpoint. The host owns the configuration
// (a getter and a setter) and any key; the card only edits and hands them on.
class ZanthAIUnifiedSettingsCard : public QWidget {
public:
    struct Inputs {
        std::function<ZanthAIConfig()> config;
        std::function<void(const ZanthAIConfig&)> setConfig;
        bool hasSavedAPIKey = false;
        std::function<void(const std::string& key)> onSaveAPIKey;
        std::function<void()> onClearAPIKey;       // none: no clear button
        std::function<void()> onConnectZanthMind;  // none: no connect button
        QColor accentColor;
        std::optional<ZanthLanguage> language;
        std::shared_ptr<ZanthCreditsAccountStore> creditsStore;
        std::shared_ptr<ZanthAIModelCatalogStore> catalogStore;
    };

    explicit ZanthAIUnifiedSettingsCard(Inputs inputs, QWidget* parent = nullptr);
    ~ZanthAIUnifiedSettingsCard() override;

    ZanthLanguage language() const;
    const ZanthAIUnifiedSettingsUIState& uiState() const { return ui_; }
    const std::vector<ZanthUnifiedModelRowItem>& rows() const { return rows_; }
    // The host's word after it stored or forgot a key, or changed the configuration itself.
    void setHasSavedAPIKey(bool saved);
    void configChanged() { rebuild(); }
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* accountSection(ZanthLanguage language);
    QWidget* quickPicksSection(ZanthLanguage language);
    QWidget* browserSection(ZanthLanguage language);
    QWidget* ownKeySection(ZanthLanguage language);
    QWidget* advancedSection(ZanthLanguage language);
    QWidget* disclosure(const std::string& title, bool& expanded, const char* name, QWidget* content);
    void fillModelList();
    void choose(const ZanthUnifiedModelRowItem& row);
    void writeConfig(const ZanthAIConfig& config);

    Inputs inputs_;
    ZanthAIUnifiedSettingsUIState ui_;
    std::vector<ZanthUnifiedModelRowItem> rows_;
    ZanthCreditsStoreObserver* creditsObserver_;
    ZanthCatalogStoreObserver* catalogObserver_;
    ZanthLanguageAwareUIState* languageState_;
    QVBoxLayout* column_;
    ZanthCreditsAuthBlock* authBlock_;
    ZanthAppBudgetEditorBlock* editorBlock_;
    QVBoxLayout* modelList_ = nullptr;
    ZanthKeptFields fields_;
    QPointer<QPushButton> clearSearch_;
    QPointer<QPushButton> saveKey_;
};

}  // namespace zanth
