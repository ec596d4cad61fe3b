#include "app/views/settings/SmartRulesView.h"

#include <utility>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/SettingsControls.h"
#include "app/forms/SettingsDrafts.h"
#include "app/forms/SmartRulesFormState.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthTextStyle;

namespace {

QString qRules(const std::string& text) { return QString::fromStdString(text); }

// The category symbols the window cannot draw get a drawn one of the same sense.
std::string categorySymbol(SmartFileCategory category) {
    switch (category) {
        case SmartFileCategory::installers: return drawableSymbol(symbolName(category), "arrow.down.doc.fill");
        case SmartFileCategory::video: return drawableSymbol(symbolName(category), "play.rectangle.fill");
        case SmartFileCategory::audio: return drawableSymbol(symbolName(category), "dot.radiowaves.up.forward");
        case SmartFileCategory::images: return drawableSymbol(symbolName(category), "photo.on.rectangle.angled");
        case SmartFileCategory::documents: return drawableSymbol(symbolName(category), "doc.text.magnifyingglass");
        case SmartFileCategory::code: return drawableSymbol(symbolName(category), "slider.horizontal.3");
        default: break;
    }
    return drawableSymbol(symbolName(category), "folder.badge.gearshape");
}

QIcon trashIcon() {
    return QIcon(QPixmap::fromImage(workspaceSymbol("trash", 14, ZanthGlassTokens::textSecondary(), 2.0)));
}

}  // namespace

SmartRuleRow::SmartRuleRow(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    symbol_ = new WorkspaceSymbolView("folder.badge.gearshape", 16, accent_, this);
    symbol_->setFixedWidth(24);
    row->addWidget(symbol_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    name_ = new ElidedLabel(Qt::ElideRight, this);
    name_->setFont(zanth::zanthFont(13, QFont::DemiBold));
    zanth::zanthSetLabelColor(name_, ZanthGlassTokens::textPrimary());
    texts->addWidget(name_);
    auto* details = new QHBoxLayout();
    details->setSpacing(6);
    const QFont mono = zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced);
    extensions_ = new ElidedLabel(Qt::ElideRight, this);
    extensions_->setFont(mono);
    zanth::zanthSetLabelColor(extensions_, ZanthGlassTokens::textSecondary());
    host_ = zanth::zanthPlainLabel(QString(), mono, accent_, this);
    host_->setTextFormat(Qt::PlainText);
    details->addWidget(extensions_, 1);
    details->addWidget(host_);
    texts->addLayout(details);
    row->addLayout(texts, 1);
    destination_ = zanth::zanthPlainLabel(QString(), zanth::zanthFont(ZanthTextStyle::caption, QFont::Medium),
                                          ZanthGlassTokens::textPrimary(), this);
    destination_->setTextFormat(Qt::PlainText);
    destination_->setMaximumWidth(200);
    // The destination on its capsule, after the folder symbol.
    auto* capsule = new QWidget(this);
    capsule->setObjectName("ruleDestination");
    capsule->setAttribute(Qt::WA_StyledBackground);
    capsule->setStyleSheet(
        QStringLiteral("QWidget#ruleDestination { background: rgba(255,255,255,0.10); "
                       "border-radius: 9px; }"));
    auto* capsuleRow = new QHBoxLayout(capsule);
    capsuleRow->setContentsMargins(9, 4, 9, 4);
    capsuleRow->setSpacing(4);
    capsuleRow->addWidget(new WorkspaceSymbolView("folder.fill", 11, ZanthGlassTokens::textPrimary(), capsule));
    capsuleRow->addWidget(destination_);
    row->addWidget(capsule);
    toggle_ = settingsToggle(accent_, this);
    row->addWidget(toggle_);
    delete_ = new QPushButton(this);
    delete_->setIcon(trashIcon());
    zanth::ZanthGlassButtonStyle::apply(delete_, false);
    row->addWidget(delete_);
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { emit toggled(id_, on); });
    connect(delete_, &QPushButton::clicked, this, [this] { emit deleteRequested(id_); });
}

void SmartRuleRow::setRule(const SmartFolderRule& rule) {
    id_ = rule.id;
    symbol_->setSymbol(categorySymbol(rule.category), accent_);
    name_->setFullText(qRules(rule.name));
    const std::string extensions = smartRuleExtensionsText(rule);
    extensions_->setFullText(qRules(extensions));
    extensions_->setVisible(!extensions.empty());
    const std::string host = smartRuleHostText(rule);
    host_->setText(host_->fontMetrics().elidedText(qRules(host), Qt::ElideMiddle, 240));
    host_->setVisible(!host.empty());
    const QString folder = qRules(rule.destinationSubfolder);
    destination_->setText(destination_->fontMetrics().elidedText(folder, Qt::ElideMiddle, 200));
    destination_->setToolTip(bars::plainToolTip(folder));
    const QSignalBlocker blocker(toggle_);
    toggle_->setChecked(rule.isEnabled);
}

QString SmartRuleRow::nameText() const { return name_->fullText(); }

QString SmartRuleRow::detailText() const {
    QStringList parts;
    if (extensions_->isVisibleTo(this)) parts << extensions_->fullText();
    if (host_->isVisibleTo(this)) parts << host_->text();
    return parts.join(' ');
}

void SmartRuleRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    zanth::zanthFillShape(painter, rect(), 10, ZanthGlassTokens::surface1());
}

SmartRulesView::SmartRulesView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    outer->addWidget(new zanth::ZanthGlassCard(16, 14, content, this));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = settingsLabel(content, zanth::zanthFont(16, QFont::Bold, zanth::ZanthFontDesign::rounded),
                           ZanthGlassTokens::textPrimary(), true);
    description_ =
        settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    texts->addWidget(title_);
    texts->addWidget(description_);
    header->addLayout(texts, 1);
    master_ = settingsToggle(accent_, content);
    header->addWidget(master_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* form = new QHBoxLayout();
    form->setSpacing(8);
    // The longer placeholders get the wider fields, so each is read whole.
    for (auto [field, share] : {std::pair{&name_, 2}, {&extensions_, 3}, {&domain_, 3}, {&subfolder_, 2}}) {
        *field = new QLineEdit(content);
        zanth::zanthGlassInputField(*field, 7, 7, 7);
        form->addWidget(*field, share);
        connect(*field, &QLineEdit::textChanged, this, &SmartRulesView::refreshAddEnabled);
    }
    add_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(add_);
    form->addWidget(add_);
    column->addLayout(form);

    auto* scroll = new QScrollArea(content);
    // Tab goes to the rules' controls, never to the frame around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* listHost = new QWidget();
    list_ = new QVBoxLayout(listHost);
    list_->setContentsMargins(0, 0, 4, 0);
    list_->setSpacing(8);
    list_->addStretch(1);
    scroll->setWidget(listHost);
    // setWidget() turns the fill back on: the card's own surface shows behind the entries.
    listHost->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    connect(master_, &QCheckBox::clicked, this, [this](bool on) {
        if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::enableSmartFolders, on)) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    connect(add_, &QPushButton::clicked, this, &SmartRulesView::addRule);
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &SmartRulesView::refresh);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &SmartRulesView::refreshTexts);
    refreshTexts();
    refresh();
    refreshAddEnabled();
}

void SmartRulesView::refreshTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) {
        return qRules(zanth::zanthText(en, tr, language));
    };
    title_->setText(text("Smart Folder Auto-Routing Rules", "Akıllı Klasör Otomatik Yönlendirme Kuralları"));
    description_->setText(text("Automatically organize downloads by file extension or source domain.",
                               "İndirilen dosyaları uzantıya veya kaynak alan adına göre otomatik klasörleyin."));
    master_->setText(text("Enable Smart Folders", "Akıllı Klasörler Aktif"));
    name_->setPlaceholderText(text("Rule name", "Kural adı"));
    extensions_->setPlaceholderText(text("Extensions (e.g. dmg,pkg)", "Uzantılar (örn. dmg,pkg)"));
    domain_->setPlaceholderText(text("Domain (optional)", "Alan adı (opsiyonel)"));
    subfolder_->setPlaceholderText(text("Subfolder", "Alt Klasör"));
    add_->setText(text("Add Rule", "Kural Ekle"));
}

void SmartRulesView::refreshAddEnabled() { add_->setEnabled(form().canAdd()); }

SmartRulesFormState SmartRulesView::form() const {
    return {name_->text().toStdString(), extensions_->text().toStdString(), domain_->text().toStdString(),
            subfolder_->text().toStdString()};
}

void SmartRulesView::addRule() {
    SmartRulesFormState form = this->form();
    if (auto changed = form.addCustomRule(viewModel_.settings())) {
        viewModel_.saveSettings(std::move(*changed));
        for (QLineEdit* field : {name_, extensions_, domain_, subfolder_}) field->clear();
    }
}

void SmartRulesView::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    {
        const QSignalBlocker blocker(master_);
        master_->setChecked(settings.enableSmartFolders);
    }
    // Most saves change something else: the rows stay as they are.
    if (settings.smartRules == shownRules_ && rows_.size() == shownRules_.size()) return;
    shownRules_ = settings.smartRules;
    while (rows_.size() > shownRules_.size()) {
        // Later: the row whose delete button asked for this is still inside its click.
        rows_.back()->hide();
        rows_.back()->deleteLater();
        rows_.pop_back();
    }
    while (rows_.size() < shownRules_.size()) {
        auto* row = new SmartRuleRow(accent_);
        connect(row, &SmartRuleRow::toggled, this, [this](const zanth::ZanthUUID& id, bool on) {
            if (auto changed = SmartRulesFormState::toggleRule(viewModel_.settings(), id, on))
                viewModel_.saveSettings(std::move(*changed));
        });
        connect(row, &SmartRuleRow::deleteRequested, this, [this](const zanth::ZanthUUID& id) {
            viewModel_.saveSettings(SmartRulesFormState::deleteRule(viewModel_.settings(), id));
        });
        list_->insertWidget(static_cast<int>(rows_.size()), row);
        rows_.push_back(row);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setRule(shownRules_[i]);
}

}  // namespace fetchwell
