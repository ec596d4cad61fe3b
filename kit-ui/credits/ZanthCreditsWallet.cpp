/*
 * Draws the credits pill that sits in a header and the wallet popover that opens beneath it. Both
 * hold the same account store and follow it and the language through signals, so a change in
 * either ends in a rebuilt panel or a repainted pill. The panel mixes parts that are thrown away
 * and rebuilt at each refresh with two lasting blocks that hold the input fields, and then fits
 * its height to the result. The pill creates the panel on the first click and reuses it
 * afterwards; before each show it sets language, height, arrow position and mask, in that order,
 * because the mask depends on the height and the arrow.
 */
#include "kit-ui/credits/ZanthCreditsWallet.h"

#include <cstdlib>
#include <string_view>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegion>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <xcb/xcb.h>

#include "kit-ui/credits/ZanthCreditsBlocks.h"
#include "kit-ui/credits/ZanthCreditsQtBridge.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/ai/ZanthAIConfig.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

// Tells whether a window with see-through pixels is really blended with what lies behind it. If
// the X connection cannot be had the answer is true, while a failed X reply counts as no
// compositor. The pill asks again at each opening, so a compositor started or stopped in between
// is noticed.
bool zanthDesktopShowsTranslucency() {
    // Wayland and the other platforms compose every window; on X11 only a running compositing
    // manager does, and it owns the _NET_WM_CM_S<screen> selection.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = native ? native->connection() : nullptr;
    if (!connection) return true;
    const std::string_view name = "_NET_WM_CM_S0";
    // The argument 1 asks for the atom only if it already exists, so the query does not create the
    // name it is looking for. Replies from xcb are allocated with malloc and belong to the caller,
    // hence the std::free calls below.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // never interned: no manager ever took it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // The owner has to be read before the reply is freed; a null reply counts as no compositor.
    const bool composed = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return composed;
}

// --- Wallet popover ---

ZanthCreditsWalletPopover::ZanthCreditsWalletPopover(std::shared_ptr<ZanthCreditsAccountStore> store, QColor accent,
                                                     std::optional<ZanthLanguage> language, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      accent_(accent),
      languageOverride_(language),
      observer_(new ZanthCreditsStoreObserver(store_, this)),
      languageState_(new ZanthLanguageAwareUIState(this)),
      column_(new QVBoxLayout(this)),
      header_(new ZanthRedrawnPart(0)),
      top_(new ZanthRedrawnPart(12)),
      editorBlock_(new ZanthAppBudgetEditorBlock(
          store_, [this] { return this->language(); }, this)),
      middle_(new ZanthRedrawnPart(12)),
      authBlock_(new ZanthCreditsAuthBlock(
          store_, accent_, [this] { return this->language(); }, true, this)),
      bottom_(new ZanthRedrawnPart(12)),
      error_(new ZanthRedrawnPart(0)) {
    setObjectName("walletPopover");
    // Pixels outside the outline, at the corners and beside the arrow, are left unpainted and so
    // show what is behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(panelWidth);
    // The extra top margin keeps the content below the strip in which the arrow is drawn.
    column_->setContentsMargins(14, 14 + arrowHeight, 14, 14);
    column_->setSpacing(12);
    // The blocks holding fields stay in place; the parts around them are redrawn.
    for (QWidget* part :
         std::initializer_list<QWidget*>{header_, top_, editorBlock_, middle_, authBlock_, bottom_, error_})
        column_->addWidget(part);
    connect(observer_, &ZanthCreditsStoreObserver::changed, this, [this] { refresh(); });
    connect(languageState_, &ZanthLanguageAwareUIState::languageRevisionChanged, this, [this] { refresh(); });
    // The parts are created empty, so this first call is what gives the panel its content and
    // height.
    refresh();
}

ZanthCreditsWalletPopover::~ZanthCreditsWalletPopover() = default;

// Resolved at each call instead of being stored. The two field blocks receive a callback to this
// method, so they too read the current language whenever they ask.
ZanthLanguage ZanthCreditsWalletPopover::language() const {
    return ZanthLanguageAwareUIState::resolve(languageOverride_);
}

// The pill calls this at each of its own updates, mostly with an unchanged value. The early return
// spares a second full rebuild beside the one the panel's own signals cause.
void ZanthCreditsWalletPopover::setLanguageOverride(std::optional<ZanthLanguage> language) {
    if (language == languageOverride_) return;
    languageOverride_ = language;
    refresh();
}

// Takes the arrow tip's x in the panel's own coordinates; an empty value centres it. The arrow is
// part of the outline, so the current mask setting is applied again to rebuild a mask made for the
// old position.
void ZanthCreditsWalletPopover::setArrowX(std::optional<int> x) {
    arrowX_ = x;
    setShapedByMask(shapedByMask_);
    update();
}

// The one shape used for both painting and the mask, so the two agree. The arrow's tip touches y 0
// and its base is 2 px wider on each side than the arrow is high: with the tip at x 40 and a
// height of h, the base runs from 38 - h to 42 + h.
QPainterPath ZanthCreditsWalletPopover::outline() const {
    const QRectF body(0, arrowHeight, width(), height() - arrowHeight);
    QPainterPath path = zanthContinuousRoundedRect(body, 12);
    const double x = arrowX_ ? *arrowX_ : width() / 2.0;
    QPainterPath arrow;
    // The base reaches half a pixel into the body, so the union becomes a single contour with no
    // line between arrow and panel.
    arrow.moveTo(x - arrowHeight - 2, arrowHeight + 0.5);
    arrow.lineTo(x, 0);
    arrow.lineTo(x + arrowHeight + 2, arrowHeight + 0.5);
    arrow.closeSubpath();
    return path.united(arrow);
}

// Cuts the window itself to the outline for desktops that do not blend transparency, where the
// unpainted corners would otherwise show. A mask either keeps or drops a whole pixel, so its edge
// is not smoothed; where blending works it is cleared and the antialiased edge remains.
void ZanthCreditsWalletPopover::setShapedByMask(bool shaped) {
    shapedByMask_ = shaped;
    if (shaped) {
        setMask(QRegion(outline().toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
}

// A mask keeps the size it was built for, so a panel that grew would be cut off at its old height
// until the mask is rebuilt.
void ZanthCreditsWalletPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (shapedByMask_) setShapedByMask(true);
}

bool ZanthCreditsWalletPopover::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A part grown or shrunk inside (a block unfolding, a budget or a warning arriving) asks for a
    // new layout: the panel takes the height it needs then, not at its next redraw.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void ZanthCreditsWalletPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Parts made while the panel was closed count in its layout only once shown, which they are
    // by now: before the window is mapped, it takes their height.
    fitHeight();
    // The outcome reaches this panel only through the store's signal: closing it meanwhile drops
    // nothing into the error row.
    store_->refreshIfStale(300);
}

void ZanthCreditsWalletPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline();
    painter.fillPath(path, zanthColor(18, 21, 40, 0.97));
    painter.setPen(QPen(ZanthGlassTokens::borderSubtle(), 1));
    painter.drawPath(path);
}

// Brings the whole panel in line with the store. The lasting blocks update themselves first, then
// each part is rebuilt and the height is fitted last, once all the content is in place. The
// builders capture locals by reference and therefore must run before this method returns; the
// click handlers run later and capture only `this`.
void ZanthCreditsWalletPopover::refresh() {
    authBlock_->refresh();
    editorBlock_->refresh();
    const ZanthLanguage language = this->language();
    const ZanthCreditsAccountStore::State& state = store_->state();
    // This one flag picks the layout: signed in shows the balance, the budget editor and the
    // actions, signed out shows the intro and the links.
    const bool signedIn = zanthShowsSignedInLayout(state);

    // Header: health dot, title, refresh.
    header_->redraw([&](QVBoxLayout* column) {
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        auto* dot = new ZanthDot(8, zanthToneColor(zanthHealthTone(store_->healthStatus()), accent_));
        dot->setObjectName("healthDot");
        header->addWidget(dot);
        header->addWidget(zanthPlainLabel(zanthText("Morrowvane Credits", "Morrowvane Kredisi", language), 13.5,
                                          QFont::Bold, ZanthGlassTokens::textPrimary()));
        header->addStretch(1);
        // The spinner while it refreshes, else the round arrow.
        auto* refresh = new QPushButton;
        zanthSetButtonSymbol(refresh, state.isRefreshing ? "progress.indicator" : "arrow.clockwise",
                             ZanthGlassTokens::textSecondary());
        // Keep this name the same from one redraw to the next: a redrawn part uses it to hand the
        // keyboard from the old button to its replacement.
        refresh->setObjectName("headerRefresh");
        refresh->setFlat(true);
        refresh->setToolTip(zanthQ(zanthText("Refresh", "Yenile", language)));
        // Disabled during a refresh so that further clicks do not ask for another one.
        refresh->setEnabled(!state.isRefreshing);
        refresh->setStyleSheet(
            QStringLiteral("QPushButton { border: none; color: rgba(255,255,255,184); font-size: 13px; }"));
        connect(refresh, &QPushButton::clicked, this, [this] { store_->refresh(); });
        header->addWidget(refresh);
        column->addLayout(header);
    });

    top_->redraw([&](QVBoxLayout* column) {
        if (!signedIn) {
            QLabel* intro = zanthPlainLabel(zanthWalletIntroText(language), 11.5, QFont::Normal,
                                            ZanthGlassTokens::textSecondary(), true);
            intro->setObjectName("intro");
            column->addWidget(intro);
            return;
        }
        // Dereferences the profile without a check, so the signed-in layout may be chosen only
        // when the state holds a profile.
        const ZanthWalletBalance balance = zanthWalletBalance(*state.profile, language);
        auto* card = new ZanthFramedPanel(10, ZanthGlassTokens::surface1(), ZanthGlassTokens::borderSubtle());
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(10, 10, 10, 10);
        cardColumn->setSpacing(4);
        auto* figures = new QHBoxLayout;
        figures->setSpacing(8);
        QLabel* credits = zanthPlainLabel(balance.credits, 22, QFont::Bold, ZanthGlassTokens::textPrimary());
        // Replaces the label's font with one whose digits share a width, so the figure does not
        // shift as its digits change.
        credits->setFont(zanthFigureFont(22, QFont::Bold));
        credits->setObjectName("balanceCredits");
        QLabel* dollars = zanthPlainLabel(balance.dollars, 11.5, QFont::Normal, ZanthGlassTokens::textSecondary());
        dollars->setFont(zanthFigureFont(11.5));
        dollars->setObjectName("balanceDollars");
        // The two figures differ in size, 22 against 11.5 px, so they are aligned on their
        // baseline and not on their centres.
        figures->addWidget(credits, 0, Qt::AlignBaseline);
        figures->addWidget(dollars, 0, Qt::AlignBaseline);
        figures->addStretch(1);
        cardColumn->addLayout(figures);
        auto* second = new QHBoxLayout;
        second->setSpacing(6);
        if (balance.email) {
            auto* email = new ZanthElidedLabel(zanthFont(11.5), ZanthGlassTokens::textSecondary());
            // Cutting in the middle keeps both the start of the address and the end of its domain
            // readable.
            email->setElideMode(Qt::ElideMiddle);
            email->setText(zanthQ(*balance.email));
            // Read out whole, whatever width leaves of it on screen.
            email->setAccessibleName(email->text());
            email->setObjectName("email");
            second->addWidget(email);
        }
        if (balance.held) {
            QLabel* held = zanthPlainLabel(*balance.held, 10.5, QFont::Normal, ZanthGlassTokens::textMuted());
            held->setFont(zanthFigureFont(10.5));
            second->addWidget(held);
        }
        second->addStretch(1);
        cardColumn->addLayout(second);
        column->addWidget(card);
        column->addWidget(new ZanthAppBudgetSummaryBlock(store_->currentAppName(), store_->currentAppBudget(),
                                                         store_->budgetWarnings(), language));
        // This divider and the one that opens the middle part enclose the budget editor between
        // them. Both are built only when signed in, so they vanish together with the editor.
        column->addWidget(zanthDivider());
    });
    editorBlock_->setVisible(signedIn);

    middle_->redraw([&](QVBoxLayout* column) {
        // Adding nothing leaves the part empty, and an empty part hides itself, so no blank gap
        // remains in the column.
        if (!signedIn) return;
        column->addWidget(zanthDivider());
        auto* actionsHost = new QWidget;
        auto* actions = new ZanthFlowLayout(7, 7, actionsHost);
        QPushButton* topUp = zanthPrimaryButton(zanthText("Top Up ↗", "Kredi Yükle ↗", language));
        // The language is read at the moment of the click, since the local copy is gone by then.
        connect(topUp, &QPushButton::clicked, this, [this] { store_->openTopUpPage(this->language()); });
        QPushButton* manage = zanthGlassButton(zanthText("Manage in Portal ↗", "Portalda Yönet ↗", language));
        connect(manage, &QPushButton::clicked, this, [this] { store_->openBudgetsPage(this->language()); });
        QPushButton* again = zanthGlassButton(zanthText("Refresh", "Yenile", language));
        again->setEnabled(!state.isRefreshing);
        connect(again, &QPushButton::clicked, this, [this] { store_->refresh(); });
        QPushButton* signOut = zanthGlassButton(zanthText("Sign Out", "Çıkış", language));
        signOut->setObjectName("signOut");
        connect(signOut, &QPushButton::clicked, this, [this] { store_->signOut(); });
        for (QPushButton* button : {topUp, manage, again, signOut}) actions->addWidget(button);
        column->addWidget(actionsHost);
    });

    bottom_->redraw([&](QVBoxLayout* column) {
        // The counterpart of the middle part: signed out, the two portal links stand below the
        // sign-in block, without the refresh and sign-out buttons.
        if (signedIn) return;
        column->addWidget(zanthDivider());
        auto* linksHost = new QWidget;
        auto* links = new ZanthFlowLayout(7, 7, linksHost);
        QPushButton* topUp = zanthGlassButton(zanthText("Top Up ↗", "Kredi Yükle ↗", language));
        connect(topUp, &QPushButton::clicked, this, [this] { store_->openTopUpPage(this->language()); });
        QPushButton* manage = zanthGlassButton(zanthText("Manage in Portal ↗", "Portalda Yönet ↗", language));
        connect(manage, &QPushButton::clicked, this, [this] { store_->openBudgetsPage(this->language()); });
        links->addWidget(topUp);
        links->addWidget(manage);
        column->addWidget(linksHost);
    });

    error_->redraw([&](QVBoxLayout* column) {
        if (const std::optional<std::string> error = zanthShownError(state))
            column->addWidget(zanthErrorBanner(*error, 11, 8));
    });
    fitHeight();
}

// Sets the panel to its fixed width and the height its content needs. The layout is activated
// first so that the figures reflect parts just added or removed. The larger of two heights is
// taken: the one for wrapped text at this width, and the plain minimum, which decides when no
// part's height depends on its width.
void ZanthCreditsWalletPopover::fitHeight() {
    // The height the wrapped texts need at the fixed width; adjustSize() would cap a window at
    // part of the screen.
    column_->activate();
    resize(panelWidth, std::max(column_->totalHeightForWidth(panelWidth), column_->totalMinimumSize().height()));
}

// --- Header pill ---

ZanthCreditsHeaderPill::ZanthCreditsHeaderPill(std::shared_ptr<ZanthCreditsAccountStore> store, QColor accent,
                                               std::optional<ZanthLanguage> language, QWidget* parent)
    : QAbstractButton(parent),
      store_(std::move(store)),
      accent_(accent),
      languageOverride_(language),
      observer_(new ZanthCreditsStoreObserver(store_, this)),
      languageState_(new ZanthLanguageAwareUIState(this)) {
    setObjectName("creditsPill");
    setCursor(Qt::PointingHandCursor);
    // The width is fixed to the size hint, so a changed label needs updateGeometry() before the
    // pill can grow or shrink.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(observer_, &ZanthCreditsStoreObserver::changed, this, [this] { refreshLook(); });
    connect(languageState_, &ZanthLanguageAwareUIState::languageRevisionChanged, this, [this] { refreshLook(); });
    connect(this, &QAbstractButton::clicked, this, [this] { togglePopover(); });
    refreshLook();
}

// The popover is created without a parent, so the pill owns it and has to delete it here.
ZanthCreditsHeaderPill::~ZanthCreditsHeaderPill() { delete popover_.data(); }

ZanthLanguage ZanthCreditsHeaderPill::language() const { return ZanthLanguageAwareUIState::resolve(languageOverride_); }

// A closed popover still exists and is kept for the next opening, so its visibility is checked as
// well as the pointer.
bool ZanthCreditsHeaderPill::isPopoverPresented() const { return popover_ && popover_->isVisible(); }

// Computes the look once and stores it for sizeHint() and paintEvent(), which both read it. A new
// label can change the width, hence both the geometry update and the repaint.
void ZanthCreditsHeaderPill::refreshLook() {
    look_ = zanthCreditsPillLook(*store_, language());
    setToolTip(zanthPlainTooltip(look_.tooltip));
    setAccessibleName(zanthQ(look_.label));
    // The panel was given an already resolved language as its override, so it does not follow a
    // language change by itself and must be told.
    if (popover_) popover_->setLanguageOverride(language());
    updateGeometry();
    update();
}

void ZanthCreditsHeaderPill::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    store_->refreshIfStale(300);
}

// Closes an open popover, otherwise creates it if needed, prepares it and shows it. Everything
// that affects its shape is set before show(), so it does not appear in the wrong place or form
// first.
void ZanthCreditsHeaderPill::togglePopover() {
    if (isPopoverPresented()) {
        popover_->close();
        return;
    }
    if (!popover_) {
        popover_ = new ZanthCreditsWalletPopover(store_, accent_, language(), nullptr);
        popover_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        popover_->setAttribute(Qt::WA_TranslucentBackground);
        // The click that closes the popup does not reopen it through the pill.
        popover_->setAttribute(Qt::WA_NoMouseReplay);
    }
    popover_->setLanguageOverride(language());
    popover_->fitHeight();
    // The middle of the pill's bottom edge in screen coordinates, which the arrow tip points to.
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, height()));
    int left = anchor.x() - ZanthCreditsWalletPopover::panelWidth / 2;
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the panel at least 4 px inside the screen's sides. For a panel 320 wide on an area
        // from 0 to 1919 and an anchor at 1900, the centred left of 1740 becomes 1919 - 320 - 4 =
        // 1595. The inner max keeps the upper bound from falling below the lower one on a narrow
        // screen, which std::clamp does not allow.
        left = std::clamp(left, area.left() + 4,
                          std::max(area.left() + 4, area.right() - ZanthCreditsWalletPopover::panelWidth - 4));
    }
    // Measured from the clamped left edge, so the arrow still points at the pill after the panel
    // was pushed sideways: 1900 - 1595 = 305 in the example above.
    popover_->setArrowX(anchor.x() - left);
    popover_->setShapedByMask(!zanthDesktopShowsTranslucency());
    popover_->move(left, anchor.y() + 2);
    popover_->show();
}

// Adds up the same steps paintEvent() draws: padding 9, dot 7, gap 5, label, padding 9, and 5 + 10
// more for the alert triangle. A label 60 px wide gives 90, or 105 with an alert. Change the two
// methods together, or the content will be cut off or sit off centre.
QSize ZanthCreditsHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(zanthFigureFont(11.5, QFont::DemiBold));
    double width = 9 + 7 + 5 + metrics.horizontalAdvance(zanthQ(look_.label)) + 9;
    if (look_.alert) width += 5 + 10;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 9)));
}

void ZanthCreditsHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // The muted tone takes the standard subtle border, and the look's opacity applies to the other
    // tones only.
    const QColor outline = look_.outline == ZanthUITone::muted
                               ? ZanthGlassTokens::borderSubtle()
                               : zanthWithOpacity(zanthToneColor(look_.outline, accent_), look_.outlineOpacity);
    painter.fillPath(zanthCapsule(bounds), ZanthGlassTokens::surface2());
    zanthStrokeInside(painter, bounds, bounds.height() / 2, outline);
    // x moves from left to right as each piece is drawn. With a 60 px label the dot spans 9 to 16,
    // the text starts at 21 and the triangle at 86, ending at 96, which leaves the 9 px of padding
    // in a pill 105 wide.
    double x = 9;
    const double mid = bounds.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(zanthToneColor(look_.dot, accent_));
    painter.drawEllipse(QRectF(x, mid - 3.5, 7, 7));
    x += 7 + 5;
    const QFont font = zanthFigureFont(11.5, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(ZanthGlassTokens::textPrimary());
    const double textWidth = QFontMetricsF(font).horizontalAdvance(zanthQ(look_.label));
    // The spare pixel of width keeps rounding from clipping the last glyph; it is not counted in
    // the position of the triangle.
    painter.drawText(QRectF(x, 0, textWidth + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     zanthQ(look_.label));
    x += textWidth + 5;
    if (look_.alert) {
        // The image is requested for the screen's pixel ratio and drawn into a 10 by 10 logical
        // square, so it stays sharp on scaled displays.
        const QImage triangle = ZanthSymbols::image("exclamationmark.triangle.fill", 10,
                                                    zanthToneColor(*look_.alert, accent_), devicePixelRatioF());
        painter.drawImage(QRectF(x, mid - 5, 10, 10), triangle);
    }
}

}  // namespace zanth
