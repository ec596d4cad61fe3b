/*
 * Builds two blocks over a shared credits store: one edits an application's daily and monthly
 * spending caps, the other offers the ways to sign in. Both work in one loop: a click changes the
 * block's UI state or calls the store, and refresh() then redraws the parts from the two. A change
 * in the store reaches refresh() through the observer's signal. The text fields stand outside the
 * redrawn parts, so a refresh in the middle of typing doesn't replace them. Saves and deletes
 * answer through callbacks that hold a guarded pointer, since the block may be gone by then.
 */
#include "kit-ui/credits/ZanthCreditsBlocks.h"

#include <cmath>
#include <optional>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit-ui/credits/ZanthCreditsQtBridge.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

namespace {

// The field is returned without a parent. The layout it is added to hands it to that layout's
// widget, which then owns and deletes it.
QLineEdit* glassField(const std::string& text, const std::string& placeholder) {
    auto* field = new QLineEdit;
    field->setText(zanthQ(text));
    field->setPlaceholderText(zanthQ(placeholder));
    field->setFont(zanthFont(12.5));
    // The style sheet below draws the border and the rounded corners, so the field's own frame is
    // turned off.
    field->setFrame(false);
    // The fourth number of each rgba() is an alpha out of 255: 26 is about 10% white for the fill,
    // 36 about 14% for the border and 245 about 96% for the text.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgba(255,255,255,26); border: 1px solid rgba(255,255,255,36);"
                       " border-radius: 8px; padding: 5px 8px; color: rgba(255,255,255,245); }"));
    return field;
}

// A primary button's symbol before its title; the small spinner shows it is busy.
void setPrimarySymbol(QPushButton* button, const char* symbol) {
    zanthSetButtonSymbol(button, symbol, QColor(0, 0, 0, 230));
}

// "> Title" rows: the chevron points down while the row is open. Without its own size the chevron
// is as tall as the title's letters.
ZanthRowButton* chevronRow(bool open, const std::string& title, double pixelSize, QFont::Weight weight,
                           const QColor& chevronColor, const QColor& titleColor, const std::string& trailing = {},
                           std::optional<int> chevronSize = std::nullopt) {
    // Made without a parent and without a click handler: the caller connects it and adds it to a
    // column. The arrow is fixed at creation, so a row that folds or unfolds has to be built again
    // to turn it.
    auto* row = new ZanthRowButton;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // lround() rounds halves away from zero, so a title of 11.5 would get a chevron of 12 and one
    // of 11 a chevron of 11. The caps header passes 10 to get a smaller one.
    QLabel* chevron = zanthSymbolLabel(open ? "chevron.down" : "chevron.right",
                                       chevronSize.value_or(static_cast<int>(std::lround(pixelSize))), chevronColor);
    chevron->setObjectName("chevron");
    QLabel* label = zanthPlainLabel(title, pixelSize, weight, titleColor);
    ZanthRowButton::passClicks(chevron);
    ZanthRowButton::passClicks(label);
    line->addWidget(chevron);
    line->addWidget(label);
    // The stretch takes all the spare width: the title stays at the left edge and a trailing text,
    // if there is one, goes to the right edge.
    line->addStretch(1);
    if (!trailing.empty()) {
        QLabel* tail = zanthPlainLabel(trailing, 11, QFont::Medium, ZanthGlassTokens::textSecondary());
        ZanthRowButton::passClicks(tail);
        line->addWidget(tail);
    }
    return row;
}

}  // namespace

// --- Budget editor ---

ZanthAppBudgetEditorBlock::ZanthAppBudgetEditorBlock(std::shared_ptr<ZanthCreditsAccountStore> store,
                                                     ZanthLanguageSource language, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      language_(std::move(language)),
      observer_(new ZanthCreditsStoreObserver(store_, this)),
      header_(new ZanthRedrawnPart(0)),
      panel_(new ZanthFramedPanel(10, ZanthGlassTokens::surface1(), ZanthGlassTokens::borderSubtle())),
      message_(new ZanthRedrawnPart(0)),
      buttons_(new ZanthRedrawnPart(0)) {
    setObjectName("budgetEditor");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(header_);
    column->addWidget(panel_);
    auto* inner = new QVBoxLayout(panel_);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(8);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    // The caption and the field come in as references to the member pointers, which are still null
    // here and are filled by the call. `text` must be a member of ui_: the connection keeps a
    // reference to it long after the constructor has returned, and only a member lives as long as
    // the block.
    auto addField = [&](QLabel*& caption, QLineEdit*& field, std::string& text, const char* name) {
        auto* box = new QVBoxLayout;
        box->setSpacing(3);
        caption = zanthPlainLabel({}, 10.5, QFont::Medium, ZanthGlassTokens::textSecondary());
        field = glassField({}, {});
        field->setObjectName(name);
        // textEdited fires for the user's edits and not for setText(). What refresh() or
        // showTypedTexts() writes into a field therefore doesn't come back here as typed text.
        connect(field, &QLineEdit::textEdited, this, [&text](const QString& typed) { text = typed.toStdString(); });
        box->addWidget(caption);
        box->addWidget(field);
        fields->addLayout(box);
    };
    addField(dailyCaption_, daily_, ui_.dailyLimitText, "dailyCap");
    addField(monthlyCaption_, monthly_, ui_.monthlyLimitText, "monthlyCap");
    inner->addLayout(fields);
    inner->addWidget(message_);
    inner->addWidget(buttons_);
    connect(observer_, &ZanthCreditsStoreObserver::changed, this, [this] { refresh(); });
    // The first refresh fills in captions, placeholders and buttons, which are blank until then.
    // It calls language_(), so the source passed in must already work during construction.
    refresh();
}

void ZanthAppBudgetEditorBlock::refresh() {
    const ZanthLanguage language = language_();
    const auto& state = store_->state();
    // The builder holds references to locals of refresh(), such as `language`, so it may run only
    // while refresh() is still on the stack. Handlers connected inside it outlive the call and
    // capture just `this`.
    header_->redraw([&](QVBoxLayout* column) {
        ZanthRowButton* header = chevronRow(
            ui_.isExpanded, zanthText("App Spending Caps", "Uygulama Harcama Limitleri", language), 11.5,
            QFont::DemiBold, ZanthGlassTokens::textSecondary(), ZanthGlassTokens::textPrimary(),
            ui_.isExpanded ? zanthText("Hide", "Gizle", language) : zanthText("Edit", "Düzenle", language), 10);
        header->setObjectName("capsHeader");
        connect(header, &QAbstractButton::clicked, this, [this] { toggle(); });
        column->addWidget(header);
    });
    // Folding hides the panel and doesn't remove it, so both fields keep their text and
    // connections until it is unfolded again.
    panel_->setVisible(ui_.isExpanded);
    dailyCaption_->setText(zanthQ(zanthText("Daily Cap (cr)", "Günlük Limit (kr)", language)));
    monthlyCaption_->setText(zanthQ(zanthText("Monthly Cap (cr)", "Aylık Limit (kr)", language)));
    const QString placeholder = zanthQ(zanthText("Unlimited", "Limitsiz", language));
    for (QLineEdit* field : {daily_, monthly_}) field->setPlaceholderText(placeholder);
    // refresh() also runs for store changes that arrive while the user is typing, so the texts
    // don't go through a plain setText() here. showTypedTexts() is the path that overwrites a
    // field in any case.
    zanthShowFieldText(daily_, ui_.dailyLimitText);
    zanthShowFieldText(monthly_, ui_.monthlyLimitText);
    message_->redraw([&](QVBoxLayout* column) {
        if (auto message = ui_.message()) {
            QLabel* line =
                zanthPlainLabel(message->first, 11, QFont::Normal, zanthToneColor(message->second, QColor()), true);
            line->setObjectName("capsMessage");
            column->addWidget(line);
        }
    });
    buttons_->redraw([&](QVBoxLayout* column) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        QPushButton* save = zanthPrimaryButton(zanthText("Save Caps", "Limitleri Kaydet", language));
        // While the store is saving, Save carries the busy symbol, and both Save and Clear are
        // disabled, so a click can't start a second call on top of the first.
        if (state.isSavingBudget) setPrimarySymbol(save, "progress.indicator");
        save->setObjectName("saveCaps");
        save->setEnabled(!state.isSavingBudget);
        connect(save, &QPushButton::clicked, this, [this] { saveCaps(); });
        buttons->addWidget(save);
        // This asks the budget held by the store, not the typed texts: typing a cap that isn't
        // saved yet doesn't make Clear appear.
        if (ZanthBudgetEditorUIState::showsClear(store_->currentAppBudget())) {
            QPushButton* clear = zanthGlassButton(zanthText("Clear", "Kaldır", language));
            clear->setObjectName("clearCaps");
            clear->setEnabled(!state.isSavingBudget);
            connect(clear, &QPushButton::clicked, this, [this] { clearCaps(); });
            buttons->addWidget(clear);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
    });
}

// Called after ui_ has changed and before refresh(), by toggle() and when a clear has finished.
void ZanthAppBudgetEditorBlock::showTypedTexts() {
    // The block's own action changed them: they show even in the field being typed in.
    daily_->setText(zanthQ(ui_.dailyLimitText));
    monthly_->setText(zanthQ(ui_.monthlyLimitText));
}

// The stored budget is handed to toggleExpanded() before the fields are written, so they show the
// texts as they stand after the toggle, not before it.
void ZanthAppBudgetEditorBlock::toggle() {
    ui_.toggleExpanded(store_->currentAppBudget());
    showTypedTexts();
    refresh();
}

void ZanthAppBudgetEditorBlock::saveCaps() {
    const std::optional<ZanthBudgetEditorUIState::Caps> caps = ui_.beginSave(language_());
    // Redrawn before the early return, so the outcome of beginSave() is on screen even when it
    // yields no caps and the store isn't called.
    refresh();
    if (!caps) return;
    QPointer<ZanthAppBudgetEditorBlock> guard(this);
    store_->saveAppBudget(std::nullopt, caps->daily, caps->monthly, std::nullopt, [guard](bool ok) {
        if (!guard) return;
        // The language is asked for again instead of being captured before the call, as it may
        // have changed while the save was running.
        guard->ui_.saveFinished(ok, guard->language_());
        guard->refresh();
    });
}

void ZanthAppBudgetEditorBlock::clearCaps() {
    QPointer<ZanthAppBudgetEditorBlock> guard(this);
    store_->deleteAppBudget(std::nullopt, [guard](bool ok) {
        if (!guard) return;
        guard->ui_.clearFinished(ok, guard->language_());
        // Unlike after a save, the fields are overwritten here: clearFinished() may have changed
        // the texts, and the old ones mustn't remain in a field that has the focus.
        guard->showTypedTexts();
        guard->refresh();
    });
}

// --- Sign-in block ---

ZanthCreditsAuthBlock::ZanthCreditsAuthBlock(std::shared_ptr<ZanthCreditsAccountStore> store, QColor accent,
                                             ZanthLanguageSource language, bool /*compact: the same block either way*/,
                                             QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      accent_(accent),
      language_(std::move(language)),
      observer_(new ZanthCreditsStoreObserver(store_, this)),
      switchRow_(new ZanthRedrawnPart(0)),
      controls_(new ZanthRedrawnPart(8)),
      manualRow_(new QWidget),
      codeField_(glassField({}, {})),
      saveCode_(zanthPrimaryButton({})) {
    setObjectName("authBlock");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(switchRow_);
    column->addWidget(controls_);
    // The row comes right below controls_, whose last item is the group with the Connection Code
    // button, so the field opens under the button that reveals it.
    column->addWidget(manualRow_);
    auto* row = new QHBoxLayout(manualRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    codeField_->setObjectName("connectionCodeField");
    // Masked: Qt's own right-click menu still pastes, but offers no copy or cut of it.
    codeField_->setEchoMode(QLineEdit::Password);
    // A keystroke updates just the stored text and the Save button. The full refresh(), which
    // rebuilds the rows and buttons above, isn't needed for it.
    connect(codeField_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        ui_.manualTokenInput = typed.toStdString();
        saveCode_->setEnabled(ui_.canSaveManualToken());
    });
    saveCode_->setObjectName("saveConnectionCode");
    connect(saveCode_, &QPushButton::clicked, this, [this] { saveCode(); });
    row->addWidget(codeField_, 1);
    row->addWidget(saveCode_);
    connect(observer_, &ZanthCreditsStoreObserver::changed, this, [this] { refresh(); });
    refresh();
}

void ZanthCreditsAuthBlock::refresh() {
    const ZanthLanguage language = language_();
    // The layout is worked out once from the store's state, ui_ and the language, and the parts
    // below all read it, so they can't disagree within one refresh.
    const ZanthCreditsAuthLayout layout = zanthCreditsAuthLayout(store_->state(), ui_, language);
    switchRow_->redraw([&](QVBoxLayout* column) {
        if (!layout.showsSwitchRow) return;
        ZanthRowButton* row =
            chevronRow(ui_.showReconnectOptions, zanthText("Switch Account", "Hesap Değiştir", language), 11,
                       QFont::Medium, ZanthGlassTokens::textSecondary(), ZanthGlassTokens::textSecondary());
        row->setObjectName("switchAccount");
        connect(row, &QAbstractButton::clicked, this, [this] {
            // The flag is flipped before refresh(), because the chevron and the layout are both
            // derived from it.
            ui_.showReconnectOptions = !ui_.showReconnectOptions;
            refresh();
        });
        column->addWidget(row);
    });
    controls_->redraw([&](QVBoxLayout* column) {
        if (layout.showsControls) buildControls(column, layout, language);
    });
    // All three flags must hold, because this row isn't inside controls_ and doesn't vanish with
    // it. With the manual row wanted but the other options folded, true && false && true hides it.
    manualRow_->setVisible(layout.showsControls && layout.showsOtherOptions && layout.showsManualRow);
    codeField_->setPlaceholderText(zanthQ(zanthConnectionCodePlaceholder(language)));
    zanthShowFieldText(codeField_, ui_.manualTokenInput);
    saveCode_->setText(zanthQ(zanthText("Save", "Kaydet", language)));
    saveCode_->setEnabled(layout.saveEnabled);
}

// Runs inside the redraw of controls_, so its widgets are made anew at each refresh that shows the
// controls. Whatever has to survive a refresh belongs in ui_ or the store, not in these widgets.
void ZanthCreditsAuthBlock::buildControls(QVBoxLayout* column, const ZanthCreditsAuthLayout& layout,
                                          ZanthLanguage language) {
    QPushButton* browser =
        zanthPrimaryButton(zanthText("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗", language));
    setPrimarySymbol(browser, layout.browserSpinner ? "progress.indicator" : "safari");
    browser->setObjectName("browserSignIn");
    browser->setEnabled(layout.browserEnabled);
    // No refresh() follows the call: what the store changes comes back through observer_. The same
    // holds for cancelling and for the device sign-in below.
    connect(browser, &QPushButton::clicked, this, [this] { store_->startOneClickSignIn(); });
    column->addWidget(browser, 0, Qt::AlignLeft);

    if (layout.showsWaitingRow) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* spinner = new ZanthBusyIndicator(14, ZanthGlassTokens::textSecondary());
        spinner->setObjectName("waitingSpinner");
        row->addWidget(spinner);
        // The status wraps where the row is short (the wallet, Turkish) and the buttons keep their titles.
        QLabel* waiting =
            zanthPlainLabel(layout.waitingText, 11, QFont::Normal, ZanthGlassTokens::textSecondary(), true);
        waiting->setObjectName("waitingText");
        row->addWidget(waiting, 1);
        if (layout.openBrowserURL) {
            QPushButton* open = zanthGlassButton(zanthText("Open Browser ↗", "Tarayıcıda Aç ↗", language));
            open->setObjectName("openBrowser");
            // Copied by value, because `layout` is a local of refresh() and is gone when the
            // button is clicked. opener_ is read at the click instead, so an opener set after this
            // button was built is still used.
            const std::string url = *layout.openBrowserURL;
            connect(open, &QPushButton::clicked, this, [this, url] { zanthOpenOutside(opener_, url); });
            row->addWidget(open);
        }
        QPushButton* cancel = zanthGlassButton(zanthText("Cancel", "İptal", language));
        cancel->setObjectName("cancelSignIn");
        connect(cancel, &QPushButton::clicked, this, [this] { store_->cancelPendingSignIn(); });
        row->addWidget(cancel);
        column->addLayout(row);
    }

    if (layout.showsDeviceRow) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* code = new ZanthTintLabel(layout.userCode, zanthFont(14, QFont::Bold, ZanthFontDesign::monospaced),
                                        accent_, ZanthGlassTokens::surface2(), QColor(), 10, 5, 8);
        code->setObjectName("userCode");
        row->addWidget(code);
        QPushButton* copy = zanthGlassButton(ui_.copiedCode ? zanthText("Copied", "Kopyalandı", language)
                                                            : zanthText("Copy", "Kopyala", language));
        copy->setObjectName("copyCode");
        // The handler keeps the code that this row shows, so a click copies what the user sees
        // even though `layout` no longer exists.
        const std::string userCode = layout.userCode;
        connect(copy, &QPushButton::clicked, this, [this, userCode] {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) {
                clipboard->clear();
                clipboard->setText(zanthQ(userCode));
            }
            // Set before refresh(), which rebuilds the button with the title "Copied".
            ui_.copiedCode = true;
            refresh();
        });
        row->addWidget(copy);
        if (layout.deviceOpenURL) {
            QPushButton* open = zanthGlassButton(zanthText("Open ↗", "Aç ↗", language));
            open->setObjectName("openVerification");
            const std::string url = *layout.deviceOpenURL;
            connect(open, &QPushButton::clicked, this, [this, url] { zanthOpenOutside(opener_, url); });
            row->addWidget(open);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    ZanthRowButton* other =
        chevronRow(ui_.showOtherOptions,
                   zanthText("Other sign-in options (Device Code, Connection Code)",
                             "Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)", language),
                   11, QFont::Medium, ZanthGlassTokens::textMuted(), ZanthGlassTokens::textSecondary());
    other->setObjectName("otherOptions");
    connect(other, &QAbstractButton::clicked, this, [this] {
        ui_.showOtherOptions = !ui_.showOtherOptions;
        refresh();
    });
    column->addWidget(other);
    // While folded, the two buttons below aren't created at all, and the row above is the last
    // item.
    if (!layout.showsOtherOptions) return;
    auto* flowHost = new QWidget;
    auto* flow = new ZanthFlowLayout(7, 7, flowHost);
    QPushButton* device = zanthGlassButton(zanthText("Device Code", "Cihaz Koduyla Bağlan", language));
    zanthSetButtonSymbol(device, "qrcode", ZanthGlassTokens::textPrimary());
    device->setObjectName("deviceCode");
    device->setEnabled(layout.deviceCodeEnabled);
    connect(device, &QPushButton::clicked, this, [this] { store_->startDeviceSignIn(); });
    flow->addWidget(device);
    QPushButton* manual =
        zanthGlassButton(zanthText("Connection Code", "Bağlantı Kodu Gir", language), ui_.showManualToken);
    zanthSetButtonSymbol(manual, "key.fill", ZanthGlassTokens::textPrimary());
    manual->setObjectName("connectionCode");
    connect(manual, &QPushButton::clicked, this, [this] {
        // Flips only the wish to see the field. refresh() then shows or hides manualRow_, which
        // lies outside this column.
        ui_.showManualToken = !ui_.showManualToken;
        refresh();
    });
    flow->addWidget(manual);
    column->addWidget(flowHost);
}

// Does nothing when ui_ has no code to save. Otherwise the store gets the code, and the field
// changes only when the answer arrives, once manualTokenSaved() has decided what text remains.
void ZanthCreditsAuthBlock::saveCode() {
    std::optional<std::string> code = ui_.manualTokenToSave();
    if (!code) return;
    QPointer<ZanthCreditsAuthBlock> guard(this);
    store_->saveManualToken(*code, [guard](bool signedIn) {
        if (!guard) return;
        guard->ui_.manualTokenSaved(signedIn);
        // The block's own action: it shows even in the field being typed in.
        guard->codeField_->setText(zanthQ(guard->ui_.manualTokenInput));
        guard->refresh();
    });
    // The block keeps no copy of the code beyond its field's text.
    code->assign(code->size(), '\0');
}

}  // namespace zanth
