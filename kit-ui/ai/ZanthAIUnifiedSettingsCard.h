#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zanth {

class ZanthAppBudgetEditorBlock;
class ZanthCatalogStoreObserver;
class ZanthCreditsAuthBlock;
class ZanthCreditsStoreObserver;
class ZanthLanguageAwareUIState;
class ZanthLazyRowList;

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
    void configChanged() { refresh(); }
    // Brings the card up to date in place: its text fields are made once and a field being typed
    // in keeps its text, selection, cursor and the keyboard.
    void refresh();
    // No shorter than all of the content at the card's width: wrapped texts, bars and warnings
    // keep their lines when a host shows the card without a scroll area.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A folding section: a header row that opens it, and content made once.
    struct Disclosure {
        const char* headerName = "";
        QWidget* card = nullptr;
        QVBoxLayout* column = nullptr;
        ZanthRedrawnPart* header = nullptr;
        QWidget* content = nullptr;
    };

    QWidget* makeAccountSection();
    QWidget* makeBrowserSection();
    QWidget* makeOwnKeySection();
    QWidget* makeAdvancedSection();
    Disclosure makeDisclosure(const char* name, const char* headerName, QWidget* content, int contentSpacing);
    void refreshDisclosure(Disclosure& section, const std::string& title, bool& expanded);
    void refreshAccount(ZanthLanguage language);
    QWidget* quickPicksSection(ZanthLanguage language);
    void refreshBrowser(ZanthLanguage language);
    void refreshOwnKey(ZanthLanguage language);
    void refreshAdvanced(ZanthLanguage language);
    void fillModelList();
    QWidget* makeModelRow(const ZanthUnifiedModelRowItem& row);
    void choose(const ZanthUnifiedModelRowItem& row);
    void writeConfig(const ZanthAIConfig& config);
    // Shown as a window of its own, the card holds its least height at its width itself: a
    // window's layout gives it the least size of its parts unwrapped.
    void holdLeastHeight();

    Inputs inputs_;
    bool holdsLeastHeight_ = false;  // the minimum height is the card's own, set as a window
    ZanthAIUnifiedSettingsUIState ui_;
    std::vector<ZanthUnifiedModelRowItem> rows_;
    std::uint64_t rowsRevision_ = 0;                         // counts the changes of rows_
    std::unordered_map<std::string, std::size_t> rowIndex_;  // a row's place in rows_ by its id
    ZanthCreditsStoreObserver* creditsObserver_;
    ZanthCatalogStoreObserver* catalogObserver_;
    ZanthLanguageAwareUIState* languageState_;
    ZanthCreditsAuthBlock* authBlock_;
    ZanthAppBudgetEditorBlock* editorBlock_;
    // The account.
    ZanthRedrawnPart* accountHeader_ = nullptr;
    ZanthRedrawnPart* accountBody_ = nullptr;
    ZanthRedrawnPart* accountError_ = nullptr;
    ZanthRedrawnPart* quickPicks_ = nullptr;
    // The model browser.
    Disclosure browser_;
    QLineEdit* searchField_ = nullptr;
    QPushButton* clearSearch_ = nullptr;
    ZanthRedrawnPart* categories_ = nullptr;
    ZanthLazyRowList* modelList_ = nullptr;
    QLabel* noModels_ = nullptr;
    // An own key or provider.
    Disclosure ownKey_;
    ZanthRedrawnPart* providers_ = nullptr;
    QWidget* keyDivider_ = nullptr;
    // The key's label row, field row and feedback, closer to one another than to the tiles.
    QWidget* keyBlock_ = nullptr;
    ZanthRedrawnPart* keyHead_ = nullptr;
    QWidget* keyRow_ = nullptr;
    QLineEdit* apiKeyField_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    QPushButton* clearKey_ = nullptr;
    ZanthRedrawnPart* keyFeedback_ = nullptr;
    ZanthRedrawnPart* creditsHint_ = nullptr;
    // The manual endpoint.
    Disclosure advanced_;
    ZanthRedrawnPart* catalogStatus_ = nullptr;
    QLabel* manualHeading_ = nullptr;
    QLabel* endpointCaption_ = nullptr;
    QLineEdit* endpointField_ = nullptr;
    QLabel* modelCaption_ = nullptr;
    QLineEdit* modelField_ = nullptr;
};

}  // namespace zanth
