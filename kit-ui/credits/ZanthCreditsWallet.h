#pragma once

#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QPainterPath>
#include <QWidget>

#include "kit-ui/credits/ZanthCreditsUILogic.h"
#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/localization/ZanthLanguage.h"

class QVBoxLayout;

namespace zanth {

class ZanthCreditsStoreObserver;
class ZanthLanguageAwareUIState;
class ZanthCreditsAuthBlock;
class ZanthAppBudgetEditorBlock;
class ZanthRedrawnPart;

// The shared credit wallet in a 352 px dark panel: balance, this application's caps, the portal
// links and sign-out when connected; an introduction and the sign-in otherwise; the store's last
// error in both. Shown by the header pill as a popup with its arrow drawn at the top, or embedded.
// Whether the desktop draws a window's translucent pixels as such (false: X11 without a
// compositing manager, where they show black).
bool zanthDesktopShowsTranslucency();

class ZanthCreditsWalletPopover : public QWidget {
public:
    ZanthCreditsWalletPopover(std::shared_ptr<ZanthCreditsAccountStore> store, QColor accent,
                              std::optional<ZanthLanguage> language, QWidget* parent = nullptr);
    ~ZanthCreditsWalletPopover() override;

    ZanthLanguage language() const;
    void setLanguageOverride(std::optional<ZanthLanguage> language);
    // Where the arrow points, in the panel's x (the middle when unset).
    void setArrowX(std::optional<int> x);
    // Brings the panel up to date in place: the blocks holding fields are never made anew.
    void refresh();
    // Resizes to the panel width and the height its content needs there. Runs by itself on every
    // opening and whenever the content's layout changes while shown.
    void fitHeight();
    ZanthCreditsAuthBlock* authBlock() const { return authBlock_; }
    ZanthAppBudgetEditorBlock* editorBlock() const { return editorBlock_; }

    static constexpr int panelWidth = 352;
    static constexpr int arrowHeight = 8;

    // The panel with its arrow, as drawn.
    QPainterPath outline() const;
    // Cuts the window to its outline: on a desktop that draws no translucency the corners and
    // the room beside the arrow would otherwise show black.
    void setShapedByMask(bool shaped);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<ZanthCreditsAccountStore> store_;
    QColor accent_;
    std::optional<ZanthLanguage> languageOverride_;
    std::optional<int> arrowX_;
    bool shapedByMask_ = false;
    ZanthCreditsStoreObserver* observer_;
    ZanthLanguageAwareUIState* languageState_;
    QVBoxLayout* column_;
    ZanthRedrawnPart* header_;
    ZanthRedrawnPart* top_;
    ZanthAppBudgetEditorBlock* editorBlock_;
    ZanthRedrawnPart* middle_;
    ZanthCreditsAuthBlock* authBlock_;
    ZanthRedrawnPart* bottom_;
    ZanthRedrawnPart* error_;
};

// The toolbar capsule: health dot, available credits (or "Credits"), a triangle when something
// needs attention. A click opens the wallet popover under it; showing it refreshes stale data.
class ZanthCreditsHeaderPill : public QAbstractButton {
public:
    ZanthCreditsHeaderPill(std::shared_ptr<ZanthCreditsAccountStore> store, QColor accent,
                           std::optional<ZanthLanguage> language, QWidget* parent = nullptr);
    ~ZanthCreditsHeaderPill() override;

    ZanthLanguage language() const;
    const ZanthCreditsPillLook& look() const { return look_; }
    bool isPopoverPresented() const;
    ZanthCreditsWalletPopover* popover() const { return popover_; }
    void togglePopover();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshLook();

    std::shared_ptr<ZanthCreditsAccountStore> store_;
    QColor accent_;
    std::optional<ZanthLanguage> languageOverride_;
    ZanthCreditsStoreObserver* observer_;
    ZanthLanguageAwareUIState* languageState_;
    ZanthCreditsPillLook look_;
    QPointer<ZanthCreditsWalletPopover> popover_;
};

}  // namespace zanth
