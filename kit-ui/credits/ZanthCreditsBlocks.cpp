#include "kit-ui/credits/ZanthCreditsBlocks.h"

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
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

namespace {

QLineEdit* glassField(const std::string& text, const std::string& placeholder) {
    auto* field = new QLineEdit;
    field->setText(zanthQ(text));
    field->setPlaceholderText(zanthQ(placeholder));
    field->setFont(zanthFont(12.5));
    field->setFrame(false);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgba(255,255,255,26); border: 1px solid rgba(255,255,255,36);"
                       " border-radius: 8px; padding: 5px 8px; color: rgba(255,255,255,245); }"));
    return field;
}

// "▸ Title" rows: the chevrons have no entry in the symbol table, so they are text.
ZanthRowButton* chevronRow(bool open, const std::string& title, double pixelSize, QFont::Weight weight,
                           const QColor& chevronColor, const QColor& titleColor, const std::string& trailing = {}) {
    auto* row = new ZanthRowButton;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    QLabel* chevron = zanthPlainLabel(open ? "\u25BE" : "\u25B8", pixelSize, QFont::DemiBold, chevronColor);
    QLabel* label = zanthPlainLabel(title, pixelSize, weight, titleColor);
    ZanthRowButton::passClicks(chevron);
    ZanthRowButton::passClicks(label);
    line->addWidget(chevron);
    line->addWidget(label);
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
      column_(new QVBoxLayout(this)) {
    setObjectName("budgetEditor");
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    connect(observer_, &ZanthCreditsStoreObserver::changed, this, [this] { rebuild(); });
    rebuild();
}

void ZanthAppBudgetEditorBlock::rebuild() {
    const ZanthFocusKeeper focus(this);
    const ZanthKeptFields::Pass pass(fields_);
    zanthClearLayout(column_, fields_.widgets());
    const ZanthLanguage language = language_();
    const auto& state = store_->state();
    ZanthRowButton* header =
        chevronRow(ui_.isExpanded, zanthText("App Spending Caps", "Uygulama Harcama Limitleri", language), 11.5,
                   QFont::DemiBold, ZanthGlassTokens::textSecondary(), ZanthGlassTokens::textPrimary(),
                   ui_.isExpanded ? zanthText("Hide", "Gizle", language) : zanthText("Edit", "Düzenle", language));
    header->setObjectName("capsHeader");
    connect(header, &QAbstractButton::clicked, this, [this] { toggle(); });
    column_->addWidget(header);
    if (!ui_.isExpanded) return;

    auto* panel = new ZanthFramedPanel(10, ZanthGlassTokens::surface1(), ZanthGlassTokens::borderSubtle());
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(8);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    const std::string placeholder = zanthText("Unlimited", "Limitsiz", language);
    auto addField = [&](const std::string& caption, std::string& text, const char* name) {
        auto* box = new QVBoxLayout;
        box->setSpacing(3);
        box->addWidget(zanthPlainLabel(caption, 10.5, QFont::Medium, ZanthGlassTokens::textSecondary()));
        QLineEdit* field = fields_.field(QString::fromLatin1(name), text, [&] {
            QLineEdit* made = glassField({}, {});
            connect(made, &QLineEdit::textEdited, this, [&text](const QString& typed) { text = typed.toStdString(); });
            return made;
        });
        field->setPlaceholderText(zanthQ(placeholder));
        box->addWidget(field);
        fields->addLayout(box);
    };
    addField(zanthText("Daily Cap (cr)", "Günlük Limit (kr)", language), ui_.dailyLimitText, "dailyCap");
    addField(zanthText("Monthly Cap (cr)", "Aylık Limit (kr)", language), ui_.monthlyLimitText, "monthlyCap");
    inner->addLayout(fields);
    if (auto message = ui_.message()) {
        QLabel* line =
            zanthPlainLabel(message->first, 11, QFont::Normal, zanthToneColor(message->second, QColor()), true);
        line->setObjectName("capsMessage");
        inner->addWidget(line);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton* save = zanthPrimaryButton((state.isSavingBudget ? "\u25CC " : "") +
                                           zanthText("Save Caps", "Limitleri Kaydet", language));
    save->setObjectName("saveCaps");
    save->setEnabled(!state.isSavingBudget);
    connect(save, &QPushButton::clicked, this, [this] { saveCaps(); });
    buttons->addWidget(save);
    if (ZanthBudgetEditorUIState::showsClear(store_->currentAppBudget())) {
        QPushButton* clear = zanthGlassButton(zanthText("Clear", "Kaldır", language));
        clear->setObjectName("clearCaps");
        clear->setEnabled(!state.isSavingBudget);
        connect(clear, &QPushButton::clicked, this, [this] { clearCaps(); });
        buttons->addWidget(clear);
    }
    buttons->addStretch(1);
    inner->addLayout(buttons);
    column_->addWidget(panel);
}

void ZanthAppBudgetEditorBlock::toggle() {
    ui_.toggleExpanded(store_->currentAppBudget());
    fields_.assign(QStringLiteral("dailyCap"), ui_.dailyLimitText);
    fields_.assign(QStringLiteral("monthlyCap"), ui_.monthlyLimitText);
    rebuild();
}

void ZanthAppBudgetEditorBlock::saveCaps() {
    const std::optional<ZanthBudgetEditorUIState::Caps> caps = ui_.beginSave(language_());
    rebuild();
    if (!caps) return;
    QPointer<ZanthAppBudgetEditorBlock> guard(this);
    store_->saveAppBudget(std::nullopt, caps->daily, caps->monthly, std::nullopt, [guard](bool ok) {
        if (!guard) return;
        guard->ui_.saveFinished(ok, guard->language_());
        guard->rebuild();
    });
}

void ZanthAppBudgetEditorBlock::clearCaps() {
    QPointer<ZanthAppBudgetEditorBlock> guard(this);
    store_->deleteAppBudget(std::nullopt, [guard](bool ok) {
        if (!guard) return;
        guard->ui_.clearFinished(ok, guard->language_());
        guard->fields_.assign(QStringLiteral("dailyCap"), guard->ui_.dailyLimitText);
        guard->fields_.assign(QStringLiteral("monthlyCap"), guard->ui_.monthlyLimitText);
        guard->rebuild();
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
      column_(new QVBoxLayout(this)) {
    setObjectName("authBlock");
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    connect(observer_, &ZanthCreditsStoreObserver::changed, this, [this] { rebuild(); });
    rebuild();
}

void ZanthCreditsAuthBlock::rebuild() {
    const ZanthFocusKeeper focus(this);
    const ZanthKeptFields::Pass pass(fields_);
    zanthClearLayout(column_, fields_.widgets());
    const ZanthLanguage language = language_();
    const ZanthCreditsAuthLayout layout = zanthCreditsAuthLayout(store_->state(), ui_, language);
    if (layout.showsSwitchRow) {
        ZanthRowButton* row =
            chevronRow(ui_.showReconnectOptions, zanthText("Switch Account", "Hesap Değiştir", language), 11,
                       QFont::Medium, ZanthGlassTokens::textSecondary(), ZanthGlassTokens::textSecondary());
        row->setObjectName("switchAccount");
        connect(row, &QAbstractButton::clicked, this, [this] {
            ui_.showReconnectOptions = !ui_.showReconnectOptions;
            rebuild();
        });
        column_->addWidget(row);
    }
    if (layout.showsControls) buildControls(column_, layout, language);
}

void ZanthCreditsAuthBlock::buildControls(QVBoxLayout* column, const ZanthCreditsAuthLayout& layout,
                                          ZanthLanguage language) {
    QPushButton* browser =
        zanthPrimaryButton((layout.browserSpinner ? "\u25CC " : "") +
                           zanthText("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗", language));
    browser->setObjectName("browserSignIn");
    browser->setEnabled(layout.browserEnabled);
    connect(browser, &QPushButton::clicked, this, [this] { store_->startOneClickSignIn(); });
    column->addWidget(browser, 0, Qt::AlignLeft);

    if (layout.showsWaitingRow) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* waiting = zanthPlainLabel(layout.waitingText, 11, QFont::Normal, ZanthGlassTokens::textSecondary());
        waiting->setObjectName("waitingText");
        row->addWidget(waiting);
        row->addStretch(1);
        if (layout.openBrowserURL) {
            QPushButton* open = zanthGlassButton(zanthText("Open Browser ↗", "Tarayıcıda Aç ↗", language));
            open->setObjectName("openBrowser");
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
        auto* code = new ZanthTintLabel(layout.userCode, zanthFigureFont(14, QFont::Bold), accent_,
                                        ZanthGlassTokens::surface2(), QColor(), 10, 5, 8);
        code->setObjectName("userCode");
        row->addWidget(code);
        QPushButton* copy = zanthGlassButton(ui_.copiedCode ? zanthText("Copied", "Kopyalandı", language)
                                                            : zanthText("Copy", "Kopyala", language));
        copy->setObjectName("copyCode");
        const std::string userCode = layout.userCode;
        connect(copy, &QPushButton::clicked, this, [this, userCode] {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) {
                clipboard->clear();
                clipboard->setText(zanthQ(userCode));
            }
            ui_.copiedCode = true;
            rebuild();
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
        rebuild();
    });
    column->addWidget(other);
    if (!layout.showsOtherOptions) return;

    auto* flowHost = new QWidget;
    auto* flow = new ZanthFlowLayout(7, 7, flowHost);
    QPushButton* device = zanthGlassButton(zanthText("Device Code", "Cihaz Koduyla Bağlan", language));
    device->setObjectName("deviceCode");
    device->setEnabled(layout.deviceCodeEnabled);
    connect(device, &QPushButton::clicked, this, [this] { store_->startDeviceSignIn(); });
    flow->addWidget(device);
    QPushButton* manual =
        zanthGlassButton(zanthText("Connection Code", "Bağlantı Kodu Gir", language), ui_.showManualToken);
    manual->setObjectName("connectionCode");
    connect(manual, &QPushButton::clicked, this, [this] {
        ui_.showManualToken = !ui_.showManualToken;
        rebuild();
    });
    flow->addWidget(manual);
    column->addWidget(flowHost);

    if (!layout.showsManualRow) return;
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    QLineEdit* field = fields_.field(QStringLiteral("connectionCodeField"), ui_.manualTokenInput, [this] {
        QLineEdit* made = glassField({}, {});
        made->setEchoMode(QLineEdit::Password);  // masked; Qt also refuses to copy it out
        made->setContextMenuPolicy(Qt::NoContextMenu);
        connect(made, &QLineEdit::textEdited, this, [this](const QString& typed) {
            ui_.manualTokenInput = typed.toStdString();
            if (saveCode_) saveCode_->setEnabled(ui_.canSaveManualToken());
        });
        return made;
    });
    field->setPlaceholderText(zanthQ(zanthConnectionCodePlaceholder(language)));
    QPushButton* save = zanthPrimaryButton(zanthText("Save", "Kaydet", language));
    save->setObjectName("saveConnectionCode");
    save->setEnabled(layout.saveEnabled);
    saveCode_ = save;
    connect(save, &QPushButton::clicked, this, [this] { saveCode(); });
    row->addWidget(field, 1);
    row->addWidget(save);
    column->addLayout(row);
}

void ZanthCreditsAuthBlock::saveCode() {
    std::optional<std::string> code = ui_.manualTokenToSave();
    if (!code) return;
    QPointer<ZanthCreditsAuthBlock> guard(this);
    store_->saveManualToken(*code, [guard](bool signedIn) {
        if (!guard) return;
        guard->ui_.manualTokenSaved(signedIn);
        guard->fields_.assign(QStringLiteral("connectionCodeField"), guard->ui_.manualTokenInput);
        guard->rebuild();
    });
    // The block keeps no copy of the code beyond its field's text.
    code->assign(code->size(), '\0');
}

}  // namespace zanth
