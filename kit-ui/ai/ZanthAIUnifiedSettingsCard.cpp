/*
 * Builds a settings card from five stacked parts and keeps them in step with two stores, the
 * language and the host's configuration. The constructor makes the lasting widgets once. After
 * that, store signals, language changes and most taps end in refresh(), which rebuilds the model
 * rows and then lets each part update itself. The configuration is read through inputs_.config
 * when needed and handed back through writeConfig(), while fold flags, search text and the typed
 * key live in ui_. Widgets that hold typed text stay in place, and the parts around them are
 * redrawn. rows_, rowIndex_ and rowsRevision_ must change together, since the lazy list and the
 * redraw keys rely on them.
 */
#include "kit-ui/ai/ZanthAIUnifiedSettingsCard.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include "kit-ui/ai/ZanthCatalogStoreObserver.h"
#include "kit-ui/ai/ZanthLazyRowList.h"
#include "kit-ui/credits/ZanthCreditsBlocks.h"
#include "kit-ui/credits/ZanthCreditsQtBridge.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

namespace {

// The figure is asked for on the first call and kept for the life of the process, because
// refresh() needs it each time it builds the rows.
double hostMemory() {
    static const double gib = ZanthUnifiedCatalogBuilder::hostMemoryGB();
    return gib;
}

// A category chip: the chosen one filled with the accent and lettered black, the others on
// surface2 with a thin border.
class CategoryChipStyle : public ZanthButtonStyle {
public:
    CategoryChipStyle(bool selected, const QColor& accent) : ZanthButtonStyle(recipe(selected, accent)) {}

private:
    // Static because it runs while the base class is still being constructed, when no member of
    // this object may be used yet.
    static Recipe recipe(bool selected, const QColor& accent) {
        const QColor fill = selected ? accent : ZanthGlassTokens::surface2();
        // The values go into Recipe by position, so their order must follow its fields. The chosen
        // chip's lettering is black at 90% opacity: 0.9 * 255 + 0.5 gives 230, where a plain cast
        // of 229.5 would cut down to 229.
        return {zanthFont(11, selected ? QFont::DemiBold : QFont::Medium),
                10,
                4.5,
                std::numeric_limits<double>::infinity(),
                selected ? QColor(0, 0, 0, static_cast<int>(0.9 * 255 + 0.5)) : ZanthGlassTokens::textPrimary(),
                fill,
                fill,
                selected ? QColor() : ZanthGlassTokens::borderSubtle(),
                1.0,
                0.78,
                0};
    }
};

// One shared style per look, owned by the application object like the other button styles.
QStyle* categoryChipStyle(bool selected, const QColor& accent) {
    // Keyed by the chosen flag and the accent's RGBA value, so chips of one look share a style.
    // The map outlives the application object, but the styles are its children and go with it. The
    // QPointer then turns null, and the next call makes a new style instead of returning a
    // dangling pointer.
    static std::map<std::pair<bool, QRgb>, QPointer<CategoryChipStyle>> styles;
    QPointer<CategoryChipStyle>& style = styles[{selected, accent.rgba()}];
    if (!style) {
        style = new CategoryChipStyle(selected, accent);
        // QWidget::setStyle() does not take ownership, so without this parent nothing would delete
        // the style.
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

// Text wrapped onto at most `maxLines` lines, the last one ending in an ellipsis when more would
// follow.
class LineLimitedText : public QWidget {
public:
    // maxLines must be at least 1. shownLines() compares for equality with the number of the line
    // being laid out, so 0 or a negative value would never match and the text would run on without
    // a limit.
    LineLimitedText(const std::string& text, QFont font, QColor color, int maxLines)
        : text_(zanthQ(text)), color_(std::move(color)), maxLines_(maxLines) {
        setFont(std::move(font));
        // The height depends on the width once text wraps. Layouts call heightForWidth() only when
        // the size policy carries this flag.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // The text is painted by hand, so a screen reader would find nothing to read without an
        // accessible name.
        setAccessibleName(text_);
    }
    QString text() const { return text_; }
    // The lines as drawn at `width`.
    QStringList shownLines(int width) const {
        // Lays the text out afresh at the given width and returns the lines as strings.
        // heightForWidth() and paintEvent() both go through here, so the room reserved and the
        // lines painted cannot disagree. With maxLines_ = 2 the first pass sees 0 + 1 and stores a
        // wrapped line; the second sees 1 + 1, stores the shortened rest and stops.
        QStringList lines;
        QTextLayout layout(text_, font());
        QTextOption option;
        // Breaks between words where it can, and inside a word that is wider than the line, so a
        // long model id wraps instead of running out of the widget.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A layout may ask about a width of 0. The width is raised to 1 so that line breaking
            // and shortening get a positive number.
            line.setLineWidth(std::max(width, 1));
            if (lines.size() + 1 == maxLines_) {
                // The last permitted line takes everything from its start to the end of the text,
                // not just its wrapped piece. elidedText() then adds the ellipsis only if that
                // rest is too wide, so a text that ends on this line is shown whole. simplified()
                // turns line breaks and runs of spaces into single spaces first.
                const QString rest = text_.mid(line.textStart());
                lines << fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, std::max(width, 1));
                break;
            }
            // A wrapped line keeps the space it broke at, and trimming drops it.
            lines << text_.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return static_cast<int>(shownLines(width).size()) * fontMetrics().lineSpacing();
    }
    QSize sizeHint() const override {
        // Asks for the text's full width on one line, with one pixel to spare, but no more than
        // 420. A text 1000 px wide therefore hints 420 px and the height of its wrapped lines at
        // that width.
        const int width = std::min(fontMetrics().horizontalAdvance(text_) + 1, 420);
        return {width, heightForWidth(width)};
    }
    // A least width of 0 lets the text shrink and wrap with its row, instead of forcing the row to
    // be as wide as the whole text.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    // Wraps again at the present width on each paint, so nothing is cached that a resize or a font
    // change would have to clear. The step between lines is the one heightForWidth() multiplies
    // by.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(color_);
        const int step = fontMetrics().lineSpacing();
        int y = 0;
        for (const QString& line : shownLines(width())) {
            painter.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += step;
        }
    }

private:
    QString text_;
    QColor color_;
    int maxLines_;
};

// A one-line field on surface2 in a rounded box with a 1 px border inside its edge; `padY` counts
// that border.
QLineEdit* cardField(const QFont& font, int padX, int padY, int radius) {
    // The field is made without a parent. The caller must put it into a layout, which gives it one
    // and so an owner.
    auto* field = new QLineEdit;
    field->setFont(font);
    field->setFrame(false);
    // The markers take the radius, the vertical padding and the horizontal padding. The border
    // takes 1 px off the vertical padding only: with padY = 7 the padding is 6 and text starts 7
    // px below the edge, while padX = 10 stays 10 and text starts 11 px from the side.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255,255,255,26); border: 1px solid "
                                        "rgba(255,255,255,36); border-radius: %1px; padding: %2px %3px;"
                                        " color: rgba(255,255,255,245); }")
                             .arg(radius)
                             .arg(padY - 1)
                             .arg(padX));
    return field;
}

// A field without a box of its own, for a row that draws one around it and its neighbours.
QLineEdit* boxlessField(const QFont& font) {
    auto* field = new QLineEdit;
    field->setFont(font);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral(
        "QLineEdit { background: transparent; border: none; padding: 0px; color: rgba(255,255,255,245); }"));
    return field;
}

// One tone colour serves twice, at full strength for the letters and at 14% opacity for the ground
// behind them.
QWidget* chipWidget(const ZanthChip& chip, const QColor& accent) {
    const QColor tint = zanthToneColor(chip.tone, accent);
    return new ZanthTintLabel(chip.text, zanthFont(10, QFont::Medium), tint, zanthWithOpacity(tint, 0.14), QColor(), 6,
                              2, 1e9);
}

}  // namespace

// The initialisers after inputs_ read the member, since the parameter has been moved from by then.
// C++ initialises members in the order the class declares them, so inputs_ has to be declared
// before the observers and the two blocks. The blocks are given a function for the language rather
// than a value, so they get the current one whenever they ask.
ZanthAIUnifiedSettingsCard::ZanthAIUnifiedSettingsCard(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      creditsObserver_(new ZanthCreditsStoreObserver(inputs_.creditsStore, this)),
      catalogObserver_(new ZanthCatalogStoreObserver(inputs_.catalogStore, this)),
      languageState_(new ZanthLanguageAwareUIState(this)),
      authBlock_(new ZanthCreditsAuthBlock(
          inputs_.creditsStore, inputs_.accentColor, [this] { return this->language(); }, false, this)),
      editorBlock_(new ZanthAppBudgetEditorBlock(
          inputs_.creditsStore, [this] { return this->language(); }, this)) {
    setObjectName("aiSettingsCard");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // An empty lasting frame that holds its place in the column. refresh() fills it, because the
    // tiles depend on rows that do not exist yet.
    quickPicks_ = new ZanthRedrawnPart(0);
    column->addWidget(makeAccountSection());
    column->addWidget(quickPicks_);
    column->addWidget(makeBrowserSection());
    column->addWidget(makeOwnKeySection());
    column->addWidget(makeAdvancedSection());
    // The three sources share one handler, so no part has to know what changed. With the card as
    // context object, Qt drops these connections when the card is destroyed.
    connect(creditsObserver_, &ZanthCreditsStoreObserver::changed, this, [this] { refresh(); });
    connect(catalogObserver_, &ZanthCatalogStoreObserver::changed, this, [this] { refresh(); });
    connect(languageState_, &ZanthLanguageAwareUIState::languageRevisionChanged, this, [this] { refresh(); });
    // Must stay last: refresh() touches widgets from each of the make functions above, and most of
    // their texts are still empty until it has run once.
    refresh();
}

ZanthAIUnifiedSettingsCard::~ZanthAIUnifiedSettingsCard() = default;

// Worked out at each call and not stored, so a click handler that runs long after its button was
// made uses the language in force at that moment.
ZanthLanguage ZanthAIUnifiedSettingsCard::language() const {
    return ZanthLanguageAwareUIState::resolve(inputs_.language);
}

// The host reports here whether a key is stored. The card's own save and clear buttons leave this
// flag alone, so the saved badge, the key field's placeholder and the Clear button change only
// once the host calls this.
void ZanthAIUnifiedSettingsCard::setHasSavedAPIKey(bool saved) {
    inputs_.hasSavedAPIKey = saved;
    refresh();
}

void ZanthAIUnifiedSettingsCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The account first, then the catalog with local discovery; a card gone meanwhile starts nothing.
    QPointer<ZanthAIUnifiedSettingsCard> guard(this);
    // The weak pointer keeps a waiting callback from holding the catalog store alive after its
    // owners let go of it. If the store is gone when the callback runs, lock() gives null and the
    // catalog step is skipped.
    std::weak_ptr<ZanthAIModelCatalogStore> catalog = inputs_.catalogStore;
    inputs_.creditsStore->refreshIfStale(300, [guard, catalog] {
        if (!guard) return;
        if (auto store = catalog.lock()) store->refresh(false, true);
    });
}

// Raises the layout's own least height to what the wrapped content needs at the present width.
// Before the first layout the card may be narrower than it can ever be: with a width of 100 and a
// least width of 400 the height is taken for 400, not for a needlessly tall column of 100.
QSize ZanthAIUnifiedSettingsCard::minimumSizeHint() const {
    QSize least = QWidget::minimumSizeHint();
    least.setHeight(std::max(least.height(), heightForWidth(std::max(width(), least.width()))));
    return least;
}

void ZanthAIUnifiedSettingsCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The least height follows the width: the host's layout asks again.
    if (event->size().width() != event->oldSize().width()) {
        // Acting on width changes only is what ends the round. holdLeastHeight() may change the
        // height and so cause another resize, but that one keeps the width and stops at the test
        // above.
        updateGeometry();
        holdLeastHeight();
    }
}

bool ZanthAIUnifiedSettingsCard::event(QEvent* event) {
    // The base class handles the event first, so that the measurement below sees the card as it is
    // after the change.
    const bool handled = QWidget::event(event);
    // A content change has laid the card out again; a card put into a host or taken out of one
    // leaves its least height to the host or takes it on.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ParentChange) holdLeastHeight();
    return handled;
}

// Inside a host, minimumSizeHint() speaks for the card. As a window of its own it has no
// surrounding layout to ask for that, so the height is set here as a fixed minimum.
// holdsLeastHeight_ records that the minimum is the card's own doing: std::exchange reads and
// clears it, so the release happens once and a minimum set by the host later is not wiped out.
void ZanthAIUnifiedSettingsCard::holdLeastHeight() {
    if (!isWindow()) {
        // A height of 0 also lets the host's layout decide again.
        if (std::exchange(holdsLeastHeight_, false)) setMinimumHeight(0);
        return;
    }
    const int least = heightForWidth(width());
    holdsLeastHeight_ = true;
    // Setting a minimum can raise another LayoutRequest and lead back here through event(). An
    // equal height is left alone, which ends that round.
    if (least != minimumHeight()) setMinimumHeight(least);
}

// Hands over a complete configuration, not a change to one. A caller that means to alter a single
// field must start from the current configuration or the other fields are lost. Without a
// setConfig handler the change is dropped.
void ZanthAIUnifiedSettingsCard::writeConfig(const ZanthAIConfig& config) {
    if (inputs_.setConfig) inputs_.setConfig(config);
}

// Derives a whole configuration from the row, the current configuration and the catalog document,
// then writes it. No signal connected in the constructor reports a configuration change, so the
// refresh that moves the selection marks has to be asked for here.
void ZanthAIUnifiedSettingsCard::choose(const ZanthUnifiedModelRowItem& row) {
    const ZanthAIConfig current = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    writeConfig(zanthApplyModelSelection(row, current, inputs_.catalogStore->document()));
    refresh();
}

void ZanthAIUnifiedSettingsCard::refresh() {
    const ZanthLanguage language = this->language();
    // The rows come first, because the quick picks, the browser title and the catalog status
    // further down read rows_.
    std::vector<ZanthUnifiedModelRowItem> rows = ZanthUnifiedCatalogBuilder::buildRows(
        inputs_.catalogStore->document(), inputs_.catalogStore->discoveredLocalModels(), language, hostMemory());
    // Rows are built on each refresh but swapped in only when they differ. rowsRevision_ is part
    // of the redraw keys, so equal rows keep their widgets, and a balance update does not rebuild
    // the model list.
    if (rows != rows_) {
        rows_ = std::move(rows);
        ++rowsRevision_;
        rowIndex_.clear();
        // The index holds positions in rows_, so it is rebuilt whenever rows_ is replaced.
        // emplace() keeps the first entry for a repeated id: ids a, b, a give a -> 0 and b -> 1.
        for (std::size_t i = 0; i < rows_.size(); ++i) rowIndex_.emplace(rows_[i].id, i);
    }
    authBlock_->refresh();
    editorBlock_->refresh();
    refreshAccount(language);
    // The tiles change with the rows, the language and the chosen model only: a balance or a
    // typed endpoint leaves them standing.
    const ZanthAIConfig config = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    // The key must name whatever the tiles show, or a change would leave stale tiles standing. It
    // joins the row revision, the language, the chip's text and one mark for each tile. With four
    // tiles and the second chosen it ends in |-|*|-|-. The marks are needed besides the text,
    // since two rows may share a display name.
    std::string picksKey = std::to_string(rowsRevision_) + '|' + std::string(language.rawValue()) + '|' +
                           zanthActiveChipText(rows_, config, language);
    for (const ZanthQuickPickTile& tile : zanthQuickPickTiles(rows_, language))
        picksKey += zanthIsRowSelected(*tile.row, config) ? "|*" : "|-";
    quickPicks_->redraw(picksKey, [&](QVBoxLayout* column) { column->addWidget(quickPicksSection(language)); });
    refreshBrowser(language);
    refreshOwnKey(language);
    refreshAdvanced(language);
}

// --- Account ---

QWidget* ZanthAIUnifiedSettingsCard::makeAccountSection() {
    // Sets the display order once. refreshAccount() later fills the three redrawn parts and shows
    // or hides the two blocks, so nothing is moved afterwards. The blocks were created in the
    // constructor's initialisers and get their place in the section here.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    accountHeader_ = new ZanthRedrawnPart(0);
    accountBody_ = new ZanthRedrawnPart(12);
    accountError_ = new ZanthRedrawnPart(0);
    // The sign-in and caps blocks hold fields: they stay, and the parts around them are redrawn.
    for (QWidget* part :
         std::initializer_list<QWidget*>{accountHeader_, accountBody_, editorBlock_, authBlock_, accountError_})
        column->addWidget(part);
    auto* card = new ZanthGlassCard(16, 14, content);
    card->setObjectName("accountSection");
    return card;
}

void ZanthAIUnifiedSettingsCard::refreshAccount(ZanthLanguage language) {
    const auto& store = *inputs_.creditsStore;
    const auto& state = store.state();
    // Two tests are in use. This one picks the body's layout and which block is shown, while the
    // header's button or pill follows state.isSignedIn, so the two can differ for a given state.
    const bool signedIn = zanthShowsSignedInLayout(state);
    // This lambda borrows locals by reference, so redraw() has to run it before this method
    // returns. The click handlers inside outlive the call. They capture only the card and reach
    // the store again when clicked.
    accountHeader_->redraw([&](QVBoxLayout* column) {
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new ZanthDot(9, zanthToneColor(zanthHealthTone(store.healthStatus()), inputs_.accentColor)));
        header->addWidget(zanthPlainLabel(
            zanthText("1. Morrowvane Account (Easiest Way)", "1. Morrowvane Hesabı (En Kolay Yol)", language), 13.5,
            QFont::Bold, ZanthGlassTokens::textPrimary()));
        header->addStretch(1);
        if (state.isSignedIn) {
            // A small spinner while it refreshes, else the round arrow and its title.
            QPushButton* refresh =
                zanthGlassButton(state.isRefreshing ? std::string() : zanthText("Refresh", "Yenile", language));
            refresh->setFont(zanthFont(11.5, QFont::Medium));  // a size below the other glass buttons
            zanthSetButtonSymbol(refresh, state.isRefreshing ? "progress.indicator" : "arrow.clockwise",
                                 ZanthGlassTokens::textPrimary());
            refresh->setObjectName("accountRefresh");
            // While a refresh is running the button cannot start a second one. The redraw that
            // follows the store's next change enables it again.
            refresh->setEnabled(!state.isRefreshing);
            connect(refresh, &QPushButton::clicked, this, [this] { inputs_.creditsStore->refresh(); });
            header->addWidget(refresh);
        } else {
            auto* pill = new ZanthTintLabel(zanthText("Not connected", "Bağlı değil", language),
                                            zanthFont(11, QFont::Medium), ZanthGlassTokens::textSecondary(),
                                            ZanthGlassTokens::surface2(), QColor(), 9, 3, 1e9);
            pill->setObjectName("notConnected");
            header->addWidget(pill);
        }
        column->addLayout(header);
    });

    accountBody_->redraw([&](QVBoxLayout* column) {
        if (!signedIn) {
            column->addWidget(zanthPlainLabel(
                zanthText("Use all AI models right away with one account — no API keys or technical setup needed.",
                          "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen kullanın.",
                          language),
                12, QFont::Normal, ZanthGlassTokens::textSecondary(), true));
            return;
        }
        // The profile is read without a test, so zanthShowsSignedInLayout() may return true only
        // for a state that has one. The early return above covers the other case.
        const ZanthWalletBalance balance = zanthWalletBalance(*state.profile, language);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* figures = new QVBoxLayout;
        figures->setSpacing(3);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        QLabel* credits = zanthPlainLabel(balance.credits, 21, QFont::Bold, ZanthGlassTokens::textPrimary());
        credits->setFont(zanthFigureFont(21, QFont::Bold));
        credits->setObjectName("cardCredits");
        QLabel* dollars = zanthPlainLabel(balance.dollars, 12, QFont::Normal, ZanthGlassTokens::textSecondary());
        dollars->setFont(zanthFigureFont(12));
        // Both figures rest on one baseline, since the 21 and 12 point fonts would look uneven if
        // they were centred.
        line->addWidget(credits, 0, Qt::AlignBaseline);
        line->addWidget(dollars, 0, Qt::AlignBaseline);
        figures->addLayout(line);
        if (balance.email)
            figures->addWidget(zanthPlainLabel(*balance.email, 11.5, QFont::Normal, ZanthGlassTokens::textSecondary()));
        row->addLayout(figures);
        row->addStretch(1);
        auto* buttonsHost = new QWidget;
        auto* buttons = new ZanthFlowLayout(6, 6, buttonsHost);
        QPushButton* topUp = zanthPrimaryButton(zanthText("Top Up ↗", "Kredi Yükle ↗", language));
        connect(topUp, &QPushButton::clicked, this, [this] { inputs_.creditsStore->openTopUpPage(this->language()); });
        QPushButton* spending = zanthGlassButton(zanthText("Spending ↗", "Harcama Özeti ↗", language));
        connect(spending, &QPushButton::clicked, this,
                [this] { inputs_.creditsStore->openBudgetsPage(this->language()); });
        QPushButton* signOut = zanthGlassButton(zanthText("Sign Out", "Çıkış", language));
        signOut->setObjectName("cardSignOut");
        connect(signOut, &QPushButton::clicked, this, [this] { inputs_.creditsStore->signOut(); });
        for (QPushButton* b : {topUp, spending, signOut}) buttons->addWidget(b);
        row->addWidget(buttonsHost);
        column->addLayout(row);

        // A warning is enough to bring up the summary even without a budget for this app, so the
        // block has to cope with an empty budget. With neither, the divider is left out too.
        const auto warnings = store.budgetWarnings();
        const auto budget = store.currentAppBudget();
        if (!warnings.empty() || budget) {
            column->addWidget(zanthDivider());
            column->addWidget(new ZanthAppBudgetSummaryBlock(store.currentAppName(), budget, warnings, language));
        }
        auto* toggle = new ZanthRowButton;
        toggle->setObjectName("capsToggle");
        auto* toggleLine = new QHBoxLayout(toggle);
        toggleLine->setContentsMargins(0, 0, 0, 0);
        toggleLine->setSpacing(5);
        for (QLabel* label : {zanthSymbolLabel(ui_.showBudgetEditor ? "chevron.down" : "chevron.right", 10,
                                               ZanthGlassTokens::textMuted()),
                              zanthPlainLabel(zanthText("Spending limits & low-balance alerts",
                                                        "Harcama limiti ve düşük bakiye uyarısı", language),
                                              11.5, QFont::Medium, ZanthGlassTokens::textSecondary())}) {
            // The labels cover the button, so each has to hand its clicks on or most of the line
            // would not react. The other clickable tiles and rows on this card do the same.
            ZanthRowButton::passClicks(label);
            toggleLine->addWidget(label);
        }
        toggleLine->addStretch(1);
        connect(toggle, &QAbstractButton::clicked, this, [this] {
            // The flag is the only thing changed here. The refresh then redraws the chevron and
            // shows or hides the caps block, so the two cannot get out of step.
            ui_.showBudgetEditor = !ui_.showBudgetEditor;
            refresh();
        });
        column->addWidget(toggle);
    });
    // Signing out hides the caps block without touching the fold flag, so a block that was open is
    // open again after the next sign-in. The two blocks are hidden rather than deleted, which
    // keeps the text in their fields.
    editorBlock_->setVisible(signedIn && ui_.showBudgetEditor);
    authBlock_->setVisible(!signedIn);
    accountError_->redraw([&](QVBoxLayout* column) {
        if (const auto error = zanthShownError(state)) column->addWidget(zanthErrorBanner(*error, 11.5, 9));
    });
}

// --- Quick picks ---

QWidget* ZanthAIUnifiedSettingsCard::quickPicksSection(ZanthLanguage language) {
    // Builds the whole section anew each time its key in refresh() changes. That is harmless here
    // because the section holds no field whose text or focus could be lost.
    const ZanthAIConfig config = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    const QColor accent = inputs_.accentColor;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(11);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(zanthPlainLabel(zanthText("2. Quick Model Selection", "2. Hızlı Model Seçimi", language), 13.5,
                                      QFont::Bold, ZanthGlassTokens::textPrimary()));
    titles->addWidget(
        zanthPlainLabel(zanthText("Not sure which to pick? Auto selects the best model for each task.",
                                  "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer.", language),
                        11.5, QFont::Normal, ZanthGlassTokens::textSecondary(), true));
    header->addLayout(titles, 1);
    auto* chip = new ZanthTintLabel(zanthActiveChipText(rows_, config, language), zanthFont(11, QFont::DemiBold),
                                    accent, zanthWithOpacity(accent, 0.14), zanthWithOpacity(accent, 0.35), 9, 4, 1e9);
    chip->setObjectName("activeChip");
    header->addWidget(chip, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    int index = 0;
    int widest = 0;
    for (const ZanthQuickPickTile& tile : zanthQuickPickTiles(rows_, language)) {
        // The chosen tile trades its own badge for a check mark with "Selected" in the success
        // colour, and gets a tinted ground and a stronger border in the accent.
        const bool selected = zanthIsRowSelected(*tile.row, config);
        auto* button = new ZanthRowButton;
        button->setObjectName(QStringLiteral("quickPick%1").arg(static_cast<int>(tile.kind)));
        button->setMinimumHeight(84);
        button->setFrame(11, selected ? zanthWithOpacity(accent, 0.16) : ZanthGlassTokens::surface1(),
                         selected ? zanthWithOpacity(accent, 0.8) : ZanthGlassTokens::borderSubtle());
        auto* inner = new QVBoxLayout(button);
        inner->setContentsMargins(11, 11, 11, 11);
        inner->setSpacing(5);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        QLabel* title = zanthPlainLabel(tile.title, 12.5, QFont::DemiBold, ZanthGlassTokens::textPrimary());
        const QColor badgeColor = selected ? ZanthGlassTokens::success() : zanthToneColor(tile.badgeTone, accent);
        auto* badge = new ZanthTintLabel(selected ? "\u2713 " + zanthText("Selected", "Seçili", language) : tile.badge,
                                         zanthFont(10, QFont::DemiBold), badgeColor, zanthWithOpacity(badgeColor, 0.15),
                                         QColor(), 6.5, 2, 1e9);
        QLabel* description =
            zanthPlainLabel(tile.description, 11, QFont::Normal, ZanthGlassTokens::textSecondary(), true);
        QLabel* model = zanthPlainLabel(tile.row->displayName, 10.5, QFont::Medium, ZanthGlassTokens::textMuted());
        for (QWidget* w : std::initializer_list<QWidget*>{title, badge, description, model})
            ZanthRowButton::passClicks(w);
        top->addWidget(title);
        top->addStretch(1);
        top->addWidget(badge);
        inner->addLayout(top);
        inner->addWidget(description);
        inner->addStretch(1);
        inner->addWidget(model);
        // tile.row points into rows_, which a later refresh() may replace. The click handler
        // therefore keeps a copy of the row.
        const ZanthUnifiedModelRowItem row = *tile.row;
        connect(button, &QAbstractButton::clicked, this, [this, row] { choose(row); });
        // Fills two columns from left to right: index 0 goes to row 0, column 0 and index 3 to row
        // 1, column 1. With three tiles the last stands alone on the left.
        grid->addWidget(button, index / 2, index % 2);
        // Measured only after the tile has its labels, since an empty button would report too
        // small a width.
        widest = std::max(widest, button->minimumSizeHint().width());
        ++index;
    }
    // Two equal columns: each is as wide as the widest tile needs, and they share what is left.
    for (int side = 0; side < 2; ++side) {
        grid->setColumnMinimumWidth(side, widest);
        grid->setColumnStretch(side, 1);
    }
    column->addLayout(grid);
    auto* card = new ZanthGlassCard(16, 14, content);
    card->setObjectName("quickPicksSection");
    return card;
}

// --- Folding sections ---

ZanthAIUnifiedSettingsCard::Disclosure ZanthAIUnifiedSettingsCard::makeDisclosure(const char* name,
                                                                                  const char* headerName,
                                                                                  QWidget* content,
                                                                                  int contentSpacing) {
    // Makes the shared frame of the folding sections: a header that is redrawn and a content
    // widget that stays. The content must arrive without a layout, because the column is installed
    // on it here and callers fetch it back through content->layout(). headerName is kept as a bare
    // pointer and read at later redraws, so it must point to text that lives as long as the card,
    // such as a literal.
    Disclosure section;
    section.headerName = headerName;
    auto* body = new QWidget;
    section.column = new QVBoxLayout(body);
    section.column->setContentsMargins(0, 0, 0, 0);
    section.header = new ZanthRedrawnPart(0);
    section.content = content;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(contentSpacing);
    section.column->addWidget(section.header);
    section.column->addWidget(content);
    section.card = new ZanthGlassCard(12, 14, body);
    section.card->setObjectName(name);
    return section;
}

void ZanthAIUnifiedSettingsCard::refreshDisclosure(Disclosure& section, const std::string& title, bool& expanded) {
    section.header->redraw([&](QVBoxLayout* column) {
        auto* header = new ZanthRowButton;
        header->setObjectName(QString::fromLatin1(section.headerName));
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(7);
        QLabel* chevron =
            zanthSymbolLabel(expanded ? "chevron.down" : "chevron.right", 11, ZanthGlassTokens::textSecondary());
        // A fixed width keeps the title from shifting sideways when the chevron changes between
        // its two shapes.
        chevron->setFixedWidth(12);
        QLabel* label = zanthPlainLabel(title, 12, QFont::DemiBold,
                                        expanded ? ZanthGlassTokens::textPrimary() : ZanthGlassTokens::textSecondary());
        ZanthRowButton::passClicks(chevron);
        ZanthRowButton::passClicks(label);
        line->addWidget(chevron);
        line->addWidget(label, 1);
        // The handler keeps a reference to the flag and uses it after this method has returned.
        // The flag must therefore live as long as the header; the callers pass members of ui_.
        connect(header, &QAbstractButton::clicked, this, [this, &expanded] {
            expanded = !expanded;
            refresh();
        });
        column->addWidget(header);
    });
    section.column->setSpacing(expanded ? 12 : 0);
    // Folding hides the content and deletes nothing, so typed text and the widgets' connections
    // are still there when the section opens again.
    section.content->setVisible(expanded);
}

// --- Model browser ---

QWidget* ZanthAIUnifiedSettingsCard::makeBrowserSection() {
    auto* content = new QWidget;
    browser_ = makeDisclosure("browserSection", "browserHeader", content, 10);
    // The cast relies on makeDisclosure() having just installed a QVBoxLayout on this widget. A
    // different layout type there would make it invalid.
    auto* column = static_cast<QVBoxLayout*>(content->layout());
    // One box holds the magnifying glass, the field and the clear button.
    auto* searchBox = new ZanthFramedPanel(9, ZanthGlassTokens::surface2(), ZanthGlassTokens::borderSubtle());
    searchBox->setObjectName("modelSearchBox");
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->setSpacing(6);
    searchField_ = boxlessField(zanthFont(12));
    searchField_->setObjectName("modelSearch");
    // textEdited reports typing only, not setText(), so when refreshBrowser() writes the query
    // back into the field it does not return here. A keystroke refills just the list instead of
    // refreshing the whole card.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        ui_.searchQuery = text.toStdString();
        clearSearch_->setVisible(!ui_.searchQuery.empty());
        fillModelList();
    });
    clearSearch_ = new QPushButton;
    clearSearch_->setFlat(true);
    clearSearch_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    clearSearch_->setIcon(
        QIcon(QPixmap::fromImage(ZanthSymbols::image("xmark.circle.fill", 12, ZanthGlassTokens::textMuted(), 2.0))));
    clearSearch_->setIconSize(QSize(12, 12));
    clearSearch_->setObjectName("clearSearch");
    connect(clearSearch_, &QPushButton::clicked, this, [this] {
        // clear() on the field does not emit textEdited, so the stored query has to be emptied
        // separately. Otherwise the list would stay filtered and the old text would be written
        // back.
        ui_.searchQuery.clear();
        searchField_->clear();
        refresh();
    });
    QLabel* glass = zanthSymbolLabel("magnifyingglass", 12, ZanthGlassTokens::textMuted());
    glass->setObjectName("searchGlass");
    searchRow->addWidget(glass);
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(clearSearch_);
    column->addWidget(searchBox);
    categories_ = new ZanthRedrawnPart(0);
    column->addWidget(categories_);
    // Rows are made as they scroll into view: a catalog of thousands opens at once, and a search
    // shows again the rows it had hidden without making them anew.
    modelList_ = new ZanthLazyRowList(6, 2, [this](const std::string& id) -> QWidget* {
        // The list asks by id when a row comes into view, which can be long after its entries were
        // set. While the section is folded, fillModelList() leaves the old entries in place
        // although rows_ may have changed, so an id can be missing here. Looking it up afresh and
        // answering null avoids a stale position.
        const auto found = rowIndex_.find(id);
        return found == rowIndex_.end() ? nullptr : makeModelRow(rows_[found->second]);
    });
    modelList_->setObjectName("modelList");
    modelList_->setFrameShape(QFrame::NoFrame);
    modelList_->setMinimumHeight(160);
    modelList_->setMaximumHeight(260);
    // The list lies on the card's glass, not on the application's window colour.
    for (QWidget* w : std::initializer_list<QWidget*>{modelList_, modelList_->viewport(), modelList_->widget()}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Qt::transparent);
        palette.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(palette);
        w->setAutoFillBackground(false);
    }
    column->addWidget(modelList_);
    noModels_ = zanthPlainLabel({}, 11.5, QFont::Normal, ZanthGlassTokens::textMuted());
    noModels_->setObjectName("noModels");
    noModels_->setContentsMargins(0, 12, 0, 12);
    column->addWidget(noModels_);
    return browser_.card;
}

void ZanthAIUnifiedSettingsCard::refreshBrowser(ZanthLanguage language) {
    refreshDisclosure(browser_, zanthBrowserTitle(rows_.size(), language), ui_.showAllModels);
    searchField_->setPlaceholderText(zanthQ(zanthText("Search models (ChatGPT, Claude, Gemini, free…)",
                                                      "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)", language)));
    zanthShowFieldText(searchField_, ui_.searchQuery);
    clearSearch_->setVisible(!ui_.searchQuery.empty());
    // The chips depend on the language and the chosen category alone, so a store change leaves
    // them standing.
    const std::string categoriesKey =
        std::string(language.rawValue()) + '|' + std::string(rawValue(ui_.selectedCategory));
    categories_->redraw(categoriesKey, [&](QVBoxLayout* column) {
        auto* chipsHost = new QWidget;
        auto* chips = new ZanthFlowLayout(6, 6, chipsHost);
        for (ZanthAIModelFilterCategory category : zanthAllModelFilterCategories()) {
            auto* chip = new QPushButton(zanthQ(title(category, language)));
            // Many chips can share one style object, because a widget does not take over or delete
            // the style it is given.
            chip->setStyle(categoryChipStyle(category == ui_.selectedCategory, inputs_.accentColor));
            chip->setCursor(Qt::PointingHandCursor);
            chip->setObjectName(
                QStringLiteral("category_") +
                QString::fromLatin1(rawValue(category).data(), static_cast<int>(rawValue(category).size())));
            connect(chip, &QPushButton::clicked, this, [this, category] {
                ui_.selectedCategory = category;
                refresh();
            });
            chips->addWidget(chip);
        }
        column->addWidget(chipsHost);
    });
    // Comes after the fold flag and the query are in place. For a section that has just been
    // opened, this is the call that brings its list up to date.
    fillModelList();
}

void ZanthAIUnifiedSettingsCard::fillModelList() {
    // Folded away, the list waits for the refresh that unfolds it.
    if (!ui_.showAllModels) return;
    const ZanthLanguage language = this->language();
    const ZanthAIConfig config = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    // A row's widget is made anew only when its row, the language or its being chosen changed.
    const std::string look = std::to_string(rowsRevision_) + '|' + std::string(language.rawValue()) + '|';
    // Until a row is made, it counts as high as its lines would be: title, summary, chips.
    const int titleLine =
        std::max({QFontMetrics(zanthFont(12, QFont::DemiBold)).height(), QFontMetrics(zanthFont(10)).height() + 4, 13});
    const int chipLine = QFontMetrics(zanthFont(10, QFont::Medium)).height() + 4;
    // Counts the 5 px gap and the full two lines a summary may take. A summary that fits on one
    // line makes the real row shorter than this estimate.
    const int summaryLines = 5 + 2 * QFontMetrics(zanthFont(11)).lineSpacing();
    std::vector<ZanthLazyRowList::Entry> entries;
    for (const ZanthUnifiedModelRowItem* row : zanthFilteredRows(rows_, ui_.selectedCategory, ui_.searchQuery)) {
        entries.push_back({row->id, look + (zanthIsRowSelected(*row, config) ? "*" : "-"),
                           8 + titleLine + 5 + chipLine + 8 + (row->summaryText.empty() ? 0 : summaryLines)});
    }
    noModels_->setText(
        zanthQ(zanthText("No models match this filter.", "Bu filtreyle eşleşen model bulunamadı.", language)));
    // Either the message or the list is visible. The emptiness is read before the entries are
    // moved into the list below, as a moved-from vector can no longer be relied on for it.
    noModels_->setVisible(entries.empty());
    modelList_->setVisible(!entries.empty());
    modelList_->setEntries(std::move(entries));
}

// Called by the lazy list for one row at a time. The language and the configuration are read at
// that moment, so a row made during scrolling shows the current selection.
QWidget* ZanthAIUnifiedSettingsCard::makeModelRow(const ZanthUnifiedModelRowItem& row) {
    const ZanthLanguage language = this->language();
    const ZanthAIConfig config = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    const QColor accent = inputs_.accentColor;
    const bool selected = zanthIsRowSelected(row, config);
    auto* button = new ZanthRowButton;
    button->setObjectName(QStringLiteral("modelRow"));
    button->setProperty("rowId", zanthQ(row.id));
    button->setFrame(9, selected ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface1(),
                     selected ? zanthWithOpacity(accent, 0.8) : ZanthGlassTokens::borderSubtle());
    auto* inner = new QVBoxLayout(button);
    inner->setContentsMargins(10, 8, 10, 8);
    inner->setSpacing(5);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    // Collects the widgets laid over the button, so that one loop at the end can make them pass
    // their clicks on. A widget added to the row but not to this list could swallow the tap.
    std::vector<QWidget*> parts;
    QLabel* name = zanthPlainLabel(row.displayName, 12, QFont::DemiBold, ZanthGlassTokens::textPrimary());
    titleLine->addWidget(name);
    parts.push_back(name);
    if (row.isManagedAutoRouter) {
        QWidget* chip = chipWidget({zanthText("Recommended", "Önerilen", language), ZanthUITone::accent}, accent);
        titleLine->addWidget(chip);
        parts.push_back(chip);
    }
    if (row.isInstalledLocally) {
        QWidget* chip = chipWidget(
            {zanthText("Ready on this computer", "Bu bilgisayarda hazır", language), ZanthUITone::success}, accent);
        titleLine->addWidget(chip);
        parts.push_back(chip);
    }
    titleLine->addStretch(1);
    QLabel* vendor = zanthPlainLabel(row.vendor, 10.5, QFont::Medium, ZanthGlassTokens::textMuted());
    titleLine->addWidget(vendor);
    parts.push_back(vendor);
    if (selected) {
        QLabel* check = zanthSymbolLabel("checkmark.circle.fill", 13, accent);
        titleLine->addWidget(check);
        parts.push_back(check);
    }
    inner->addLayout(titleLine);
    if (!row.summaryText.empty()) {
        // The limit of two lines is the one fillModelList() counts on in its height estimate.
        auto* summary = new LineLimitedText(row.summaryText, zanthFont(11), ZanthGlassTokens::textSecondary(), 2);
        summary->setObjectName("modelSummary");
        inner->addWidget(summary);
        parts.push_back(summary);
    }
    auto* chipsHost = new QWidget;
    auto* chips = new ZanthFlowLayout(5, 4, chipsHost);
    // The price chip is there for each row, so this line is never empty and the height estimate
    // can count it without a test. The memory and capability chips appear only when the row yields
    // one.
    chips->addWidget(chipWidget(zanthPriceChip(row, language), accent));
    if (auto memory = zanthMemoryChip(row)) chips->addWidget(chipWidget(*memory, accent));
    if (auto capability = zanthCapabilityChip(row, language)) chips->addWidget(chipWidget(*capability, accent));
    inner->addWidget(chipsHost);
    parts.push_back(chipsHost);
    for (QWidget* part : parts) ZanthRowButton::passClicks(part);
    // The handler keeps its own copy, because the reference points into rows_ and choosing a row
    // ends in a refresh that may replace them.
    const ZanthUnifiedModelRowItem copy = row;
    connect(button, &QAbstractButton::clicked, this, [this, copy] { choose(copy); });
    return button;
}

// --- Own key or provider ---

QWidget* ZanthAIUnifiedSettingsCard::makeOwnKeySection() {
    auto* content = new QWidget;
    ownKey_ = makeDisclosure("ownKeySection", "ownKeyHeader", content, 11);
    auto* column = static_cast<QVBoxLayout*>(content->layout());
    providers_ = new ZanthRedrawnPart(11);
    keyDivider_ = zanthDivider();
    keyDivider_->setObjectName("keyDivider");
    keyHead_ = new ZanthRedrawnPart(0);
    keyHead_->setObjectName("keyLabelRow");
    keyRow_ = new QWidget;
    keyRow_->setObjectName("keyFieldRow");
    auto* fieldRow = new QHBoxLayout(keyRow_);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(8);
    apiKeyField_ = cardField(zanthFont(12.5), 10, 7, 9);
    apiKeyField_->setObjectName("apiKeyField");
    apiKeyField_->setEchoMode(QLineEdit::Password);  // its right-click menu pastes but never copies
    connect(apiKeyField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Only the stored text and the Save button follow each keystroke. The rest of the section
        // waits for the next refresh.
        ui_.apiKeyInput = text.toStdString();
        saveKey_->setEnabled(ui_.canSaveKey());
    });
    saveKey_ = zanthPrimaryButton({});
    saveKey_->setObjectName("saveKey");
    connect(saveKey_, &QPushButton::clicked, this, [this] {
        // With nothing to save this gives no value and the click changes nothing. Otherwise the
        // stored input is already empty and the feedback set when the host receives the key.
        std::optional<std::string> keyText = ui_.takeKeyToSave(this->language());
        if (!keyText) return;
        if (inputs_.onSaveAPIKey) inputs_.onSaveAPIKey(*keyText);
        // Overwrites the local copy once the host has had it, so it must come after the callback.
        // Assigning the same length writes into the buffer already held instead of allocating
        // another.
        keyText->assign(keyText->size(), '\0');
        apiKeyField_->setText(zanthQ(ui_.apiKeyInput));  // the card's own action: shown even while typed in
        refresh();
    });
    clearKey_ = zanthGlassButton({});
    clearKey_->setObjectName("clearKey");
    connect(clearKey_, &QPushButton::clicked, this, [this] {
        // The host clears its key before the card's own state changes. The saved flag is not
        // touched here; it follows when the host calls setHasSavedAPIKey().
        if (inputs_.onClearAPIKey) inputs_.onClearAPIKey();
        ui_.keyCleared(this->language());
        refresh();
    });
    fieldRow->addWidget(apiKeyField_, 1);
    fieldRow->addWidget(saveKey_);
    fieldRow->addWidget(clearKey_);
    keyFeedback_ = new ZanthRedrawnPart(0);
    keyFeedback_->setObjectName("keyFeedbackRow");
    // Label, field and feedback share one widget, so that they sit closer together than the
    // section's other rows and can be hidden in a single step.
    keyBlock_ = new QWidget;
    auto* keyColumn = new QVBoxLayout(keyBlock_);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(6);
    for (QWidget* part : std::initializer_list<QWidget*>{keyHead_, keyRow_, keyFeedback_}) keyColumn->addWidget(part);
    creditsHint_ = new ZanthRedrawnPart(0);
    for (QWidget* part : std::initializer_list<QWidget*>{providers_, keyDivider_, keyBlock_, creditsHint_})
        column->addWidget(part);
    return ownKey_.card;
}

void ZanthAIUnifiedSettingsCard::refreshOwnKey(ZanthLanguage language) {
    refreshDisclosure(ownKey_,
                      zanthText("Use my own API key / provider (Optional)",
                                "Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)", language),
                      ui_.showOwnKeySection);
    const ZanthAIConfig config = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    const QColor accent = inputs_.accentColor;
    // The key rows belong to this one provider. For the others, the divider and the key block are
    // hidden and the parts inside draw nothing.
    const bool ownKey = config.provider == ZanthAIProvider::openAI;
    // The tiles change with the language and the provider only, so typing or a finished sync does
    // not rebuild them.
    const std::string providersKey = std::string(language.rawValue()) + '|' + std::string(rawValue(config.provider));
    providers_->redraw(providersKey, [&](QVBoxLayout* column) {
        auto* intro = new QHBoxLayout;
        intro->addWidget(
            zanthPlainLabel(
                zanthText("Choose whether to use Morrowvane Credits, your own API key, or local Ollama.",
                          "Morrowvane kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz.",
                          language),
                11.5, QFont::Normal, ZanthGlassTokens::textSecondary(), true),
            1);
        // The button exists only when the host has supplied a handler, which is why the click can
        // call it without testing again.
        if (inputs_.onConnectZanthMind) {
            QPushButton* connectButton = zanthGlassButton(zanthText("Connect ZanthMind", "ZanthMind Bağla", language));
            connectButton->setFont(zanthFont(11.5, QFont::DemiBold));
            zanthSetButtonSymbol(connectButton, "bolt.fill", ZanthGlassTokens::textPrimary());
            connectButton->setObjectName("connectZanthMind");
            connect(connectButton, &QPushButton::clicked, this, [this] { inputs_.onConnectZanthMind(); });
            intro->addWidget(connectButton);
        }
        column->addLayout(intro);

        struct Tile {
            ZanthAIProvider provider;
            const char* symbol;
            std::string title;
            std::string subtitle;
        };
        const std::vector<Tile> tiles{
            {ZanthAIProvider::morrowvaneCredits, "sparkles",
             zanthText("Morrowvane Credits", "Morrowvane Kredisi", language), ai::portalHost()},
            {ZanthAIProvider::openAI, "key.fill", zanthText("Own API Key", "Kendi Anahtarım", language),
             zanthText("OpenAI / Compatible", "OpenAI / Uyumlu", language)},
            {ZanthAIProvider::ollamaLocal, "desktopcomputer", zanthText("Local Ollama", "Yerel Ollama", language),
             zanthText("Free · Offline", "Ücretsiz · Çevrimdışı", language)},
        };
        auto* tileRow = new QHBoxLayout;
        tileRow->setSpacing(8);
        for (const Tile& tile : tiles) {
            const bool selected = config.provider == tile.provider;
            auto* button = new ZanthRowButton;
            button->setObjectName(
                QStringLiteral("provider_") +
                QString::fromLatin1(rawValue(tile.provider).data(), static_cast<int>(rawValue(tile.provider).size())));
            button->setFrame(10, selected ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface1(),
                             selected ? zanthWithOpacity(accent, 0.85) : ZanthGlassTokens::borderSubtle());
            auto* inner = new QVBoxLayout(button);
            inner->setContentsMargins(10, 10, 10, 10);
            inner->setSpacing(4);
            auto* top = new QHBoxLayout;
            QLabel* symbol = zanthSymbolLabel(tile.symbol, 12, selected ? accent : ZanthGlassTokens::textSecondary());
            top->addWidget(symbol);
            top->addStretch(1);
            std::vector<QWidget*> parts{symbol};
            if (selected) {
                QLabel* check = zanthSymbolLabel("checkmark.circle.fill", 12, accent);
                top->addWidget(check);
                parts.push_back(check);
            }
            inner->addLayout(top);
            QLabel* title = zanthPlainLabel(tile.title, 12, QFont::DemiBold, ZanthGlassTokens::textPrimary());
            QLabel* subtitle = zanthPlainLabel(tile.subtitle, 10.5, QFont::Normal, ZanthGlassTokens::textSecondary());
            inner->addWidget(title);
            inner->addWidget(subtitle);
            parts.push_back(title);
            parts.push_back(subtitle);
            for (QWidget* part : parts) ZanthRowButton::passClicks(part);
            // The tile list is a local that is gone by the time of a click, so the provider is
            // copied out for the handler.
            const ZanthAIProvider provider = tile.provider;
            connect(button, &QAbstractButton::clicked, this, [this, provider] {
                // selectProvider() does two things: it adjusts the card's own state, that is the
                // feedback and the browser's category, and it returns the provider's default
                // configuration. Writing that replaces an endpoint or model entered by hand. The
                // refresh then shows both changes.
                writeConfig(ui_.selectProvider(provider, !inputs_.catalogStore->discoveredLocalModels().empty()));
                refresh();
            });
            tileRow->addWidget(button, 1);
        }
        column->addLayout(tileRow);
    });

    keyDivider_->setVisible(ownKey);
    keyBlock_->setVisible(ownKey);
    keyHead_->redraw([&](QVBoxLayout* column) {
        if (!ownKey) return;
        auto* labelRow = new QHBoxLayout;
        labelRow->addWidget(zanthPlainLabel(
            zanthText("API Key (stored in the system keyring)", "API Anahtarı (sistem anahtarlığında)", language), 11.5,
            QFont::DemiBold, ZanthGlassTokens::textSecondary()));
        labelRow->addStretch(1);
        if (inputs_.hasSavedAPIKey) {
            labelRow->addWidget(zanthSymbolLabel("checkmark.shield.fill", 11, ZanthGlassTokens::success()));
            labelRow->addWidget(zanthPlainLabel(zanthText("Saved securely", "Güvenle kayıtlı", language), 11,
                                                QFont::Medium, ZanthGlassTokens::success()));
        }
        column->addLayout(labelRow);
    });
    keyRow_->setVisible(ownKey);
    // The placeholder is the only hint inside the field that a key is stored. The stored key
    // itself is not put there; the field holds just what was typed into this card.
    apiKeyField_->setPlaceholderText(zanthQ(
        inputs_.hasSavedAPIKey ? zanthText("Saved in the keyring — enter a new key to replace…",
                                           "Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…", language)
                               : std::string("sk-…")));
    zanthShowFieldText(apiKeyField_, ui_.apiKeyInput);
    saveKey_->setText(zanthQ(zanthText("Save Key", "Kaydet", language)));
    // Repeated here because saving empties the input without a keystroke, so the handler for typed
    // text would not disable the button.
    saveKey_->setEnabled(ui_.canSaveKey());
    clearKey_->setText(zanthQ(zanthText("Clear", "Temizle", language)));
    // Needs both a stored key and a host that can clear it; a missing handler hides the button
    // instead of leaving one that does nothing.
    clearKey_->setVisible(inputs_.hasSavedAPIKey && inputs_.onClearAPIKey);
    keyFeedback_->redraw([&](QVBoxLayout* column) {
        if (!ownKey || !ui_.apiKeyFeedback) return;
        QLabel* feedback = zanthPlainLabel(*ui_.apiKeyFeedback, 11, QFont::Normal, ZanthGlassTokens::success());
        feedback->setObjectName("keyFeedback");
        column->addWidget(feedback);
    });

    creditsHint_->redraw([&](QVBoxLayout* column) {
        // For the other providers the part stays empty. With this provider the hint turns on the
        // sign-in state alone: either the account already works, or the user is sent to the
        // section above.
        if (config.provider != ZanthAIProvider::morrowvaneCredits) return;
        const bool signedIn = inputs_.creditsStore->state().isSignedIn;
        auto* hint = new QHBoxLayout;
        hint->setSpacing(6);
        QLabel* symbol = signedIn ? zanthSymbolLabel("checkmark.seal.fill", 12, ZanthGlassTokens::success())
                                  : zanthSymbolLabel("info.circle", 12, accent);
        symbol->setObjectName("creditsHintSymbol");
        hint->addWidget(symbol);
        QLabel* text = zanthPlainLabel(
            signedIn
                ? zanthText("Connected automatically with your Morrowvane account.",
                            "Morrowvane hesabınızla otomatik olarak çalışır.", language)
                : zanthText("Sign in to Morrowvane above — no separate API key needed.",
                            "Yukarıdan Morrowvane hesabınıza giriş yapın — ayrıca API anahtarı gerekmez.", language),
            11.5, QFont::Normal, ZanthGlassTokens::textSecondary(), true);
        text->setObjectName("creditsHint");
        hint->addWidget(text, 1);
        column->addLayout(hint);
    });
}

// --- Catalog and manual endpoint ---

QWidget* ZanthAIUnifiedSettingsCard::makeAdvancedSection() {
    auto* content = new QWidget;
    advanced_ = makeDisclosure("advancedSection", "advancedHeader", content, 10);
    auto* column = static_cast<QVBoxLayout*>(content->layout());
    catalogStatus_ = new ZanthRedrawnPart(10);
    column->addWidget(catalogStatus_);
    // The heading and the two field rows sit closer together than the section's rows.
    auto* manual = new QVBoxLayout;
    manual->setSpacing(8);
    manualHeading_ = zanthPlainLabel({}, 11, QFont::DemiBold, ZanthGlassTokens::textSecondary());
    manualHeading_->setObjectName("manualHeading");
    manual->addWidget(manualHeading_);
    column->addLayout(manual);
    // Builds one caption and field pair and stores both in the members passed by reference, so
    // refreshAdvanced() can reach them later. The texts stay empty until then, because they depend
    // on the language.
    auto addRow = [&](QLabel*& caption, QLineEdit*& field, const char* name, bool endpoint) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        caption = zanthPlainLabel({}, 11.5, QFont::Medium, ZanthGlassTokens::textSecondary());
        // A fixed column: a longer caption wraps inside it, so both fields start at one edge.
        caption->setFixedWidth(72);
        caption->setWordWrap(true);
        row->addWidget(caption);
        field = cardField(zanthFont(12, QFont::Normal, ZanthFontDesign::monospaced), 9, 6, 8);
        field->setObjectName(name);
        // Typed text goes into the configuration as it is: the AI client's transport rule guards it.
        connect(field, &QLineEdit::textEdited, this, [this, endpoint](const QString& typed) {
            // Starts from the configuration as it is now, so that only the edited field changes
            // and a choice made elsewhere since is kept. The flag is captured by value because
            // addRow has long returned when someone types. There is no refresh here, so the active
            // chip and the marks in the list follow at the next one.
            ZanthAIConfig next = inputs_.config ? inputs_.config() : ZanthAIConfig{};
            (endpoint ? next.endpointURL : next.model) = typed.toStdString();
            writeConfig(next);
        });
        row->addWidget(field, 1);
        manual->addLayout(row);
    };
    addRow(endpointCaption_, endpointField_, "endpointField", true);
    addRow(modelCaption_, modelField_, "modelField", false);
    return advanced_.card;
}

void ZanthAIUnifiedSettingsCard::refreshAdvanced(ZanthLanguage language) {
    refreshDisclosure(advanced_,
                      zanthText("Advanced settings (Catalog sync & manual endpoint)",
                                "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)", language),
                      ui_.showAdvancedSettings);
    const ZanthAIConfig config = inputs_.config ? inputs_.config() : ZanthAIConfig{};
    const auto& catalog = *inputs_.catalogStore;
    catalogStatus_->redraw([&](QVBoxLayout* column) {
        auto* status = new QHBoxLayout;
        status->setSpacing(8);
        QLabel* text = zanthPlainLabel(zanthCatalogStatusText(catalog.document().catalogVersion, rows_.size(),
                                                              catalog.discoveredLocalModels().size(), language),
                                       11, QFont::Normal, ZanthGlassTokens::textSecondary());
        text->setObjectName("catalogStatus");
        status->addWidget(text, 1);
        QPushButton* update = zanthGlassButton(zanthText("Update Model List", "Model Listesini Güncelle", language));
        zanthSetButtonSymbol(update, catalog.isSyncing() ? "progress.indicator" : "arrow.triangle.2.circlepath",
                             ZanthGlassTokens::textPrimary());
        update->setObjectName("updateModels");
        // Disabled while a sync is running, so taps cannot pile up further requests. The catalog
        // observer's next refresh redraws the button.
        update->setEnabled(!catalog.isSyncing());
        connect(update, &QPushButton::clicked, this, [this] { inputs_.catalogStore->refresh(true, true); });
        status->addWidget(update);
        column->addLayout(status);
        column->addWidget(zanthDivider());
    });
    manualHeading_->setText(
        zanthQ(zanthText("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı", language)));
    endpointCaption_->setText(zanthQ(zanthText("Endpoint", "Uç Nokta", language)));
    // The provider's default shows through only while the field is empty, so an empty setting can
    // be told from one that was typed in.
    endpointField_->setPlaceholderText(zanthQ(defaultEndpoint(config.provider)));
    // The text comes from the configuration and not from the card's own state, so an endpoint
    // changed by a provider tile or a chosen model appears here on the same refresh.
    zanthShowFieldText(endpointField_, config.endpointURL);
    modelCaption_->setText(zanthQ(zanthText("Model ID", "Model Kimliği", language)));
    modelField_->setPlaceholderText(zanthQ(defaultModel(config.provider)));
    zanthShowFieldText(modelField_, config.model);
}

}  // namespace zanth
