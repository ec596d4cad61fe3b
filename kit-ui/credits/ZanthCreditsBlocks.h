#pragma once

#include <functional>
#include <memory>

#include <QColor>
#include <QWidget>

#include "kit-ui/credits/ZanthCreditsUILogic.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zanth {

class ZanthCreditsStoreObserver;

// The parent's resolved language, asked at every refresh.
using ZanthLanguageSource = std::function<ZanthLanguage()>;

// The current application's caps: a header that unfolds two fields, Save Caps and Clear. Every
// gateway call goes through the store; the block keeps only the text being edited. The fields
// are made once: a store change or a refresh brings the rest up to date around them.
class ZanthAppBudgetEditorBlock : public QWidget {
public:
    ZanthAppBudgetEditorBlock(std::shared_ptr<ZanthCreditsAccountStore> store, ZanthLanguageSource language,
                              QWidget* parent = nullptr);
    const ZanthBudgetEditorUIState& uiState() const { return ui_; }
    void refresh();

private:
    void toggle();
    void saveCaps();
    void clearCaps();
    void showTypedTexts();

    std::shared_ptr<ZanthCreditsAccountStore> store_;
    ZanthLanguageSource language_;
    ZanthBudgetEditorUIState ui_;
    ZanthCreditsStoreObserver* observer_;
    ZanthRedrawnPart* header_;
    QWidget* panel_;
    QLabel* dailyCaption_ = nullptr;
    QLabel* monthlyCaption_ = nullptr;
    QLineEdit* daily_ = nullptr;
    QLineEdit* monthly_ = nullptr;
    ZanthRedrawnPart* message_;
    ZanthRedrawnPart* buttons_;
};

// The three ways of signing in (browser, device code, pasted connection code); while signed in,
// a "Switch Account" row that unfolds them. The connection-code field is made once.
class ZanthCreditsAuthBlock : public QWidget {
public:
    ZanthCreditsAuthBlock(std::shared_ptr<ZanthCreditsAccountStore> store, QColor accent, ZanthLanguageSource language,
                          bool compact, QWidget* parent = nullptr);
    const ZanthCreditsAuthUIState& uiState() const { return ui_; }
    // Opens the sign-in and verification pages; desktop::openURL when unset.
    void setURLOpener(ZanthURLOpener opener) { opener_ = std::move(opener); }
    void refresh();

private:
    void buildControls(QVBoxLayout* column, const ZanthCreditsAuthLayout& layout, ZanthLanguage language);
    void saveCode();

    std::shared_ptr<ZanthCreditsAccountStore> store_;
    QColor accent_;
    ZanthLanguageSource language_;
    ZanthCreditsAuthUIState ui_;
    ZanthURLOpener opener_;
    ZanthCreditsStoreObserver* observer_;
    ZanthRedrawnPart* switchRow_;
    ZanthRedrawnPart* controls_;
    QWidget* manualRow_;
    QLineEdit* codeField_;
    QPushButton* saveCode_;
};

}  // namespace zanth
