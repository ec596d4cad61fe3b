/*
 * Draws the smart-folder screen: a master switch, a form for a new rule and a scrolling list that
 * builds few rows at a time. Edits go in a circle: a row emits its rule's id, the list passes it
 * on, the screen computes changed settings and saves them, and the view model's settingsChanged
 * brings the result back through refresh(). The list keeps a map from rule index to built row and
 * a pool of spare rows, both managed by layoutRows(). That step reads the scroll bar, so
 * updateRange() has to run before it whenever the rules or the size change.
 */
#include "app/views/settings/SmartRulesView.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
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
    // A category without a case of its own falls through to the folder symbol below, so it still
    // gets a picture. The default label also keeps compilers from warning about a category added
    // later; give it a case here by hand.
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

// Builds the row without a rule: texts, symbol and id_ come from setRule(), which has to run
// before the row is shown, or a click would report an id that belongs to no rule. The list's
// height probe relies on an empty row measuring the same as a filled one.
SmartRuleRow::SmartRuleRow(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    symbol_ = new WorkspaceSymbolView("folder.badge.gearshape", 16, accent_, this);
    // A fixed width makes the names start at the same place whatever symbol the category has.
    symbol_->setFixedWidth(24);
    row->addWidget(symbol_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    name_ = new ElidedLabel(Qt::ElideRight, this);
    name_->setFont(zanth::zanthFont(13, QFont::DemiBold));
    zanth::zanthSetLabelColor(name_, ZanthGlassTokens::textPrimary());
    texts->addWidget(name_);
    // One line high whatever it shows, so every row has the same height; the host follows the
    // extensions at 6 points, not at the row's far end.
    const QFont mono = zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced);
    auto* detailLine = new QWidget(this);
    // The height comes from the font and not from the labels, because setRule() hides either label
    // when its text is empty, and with both hidden the line would otherwise collapse.
    detailLine->setFixedHeight(QFontMetrics(mono).height());
    auto* details = new QHBoxLayout(detailLine);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(6);
    extensions_ = new ElidedLabel(Qt::ElideRight, detailLine);
    extensions_->setFont(mono);
    // As wide as its text when there is room, elided when not.
    extensions_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    zanth::zanthSetLabelColor(extensions_, ZanthGlassTokens::textSecondary());
    host_ = zanth::zanthPlainLabel(QString(), mono, accent_, detailLine);
    // The host comes from the rule's own text. A QLabel left to guess the format could read it as
    // rich text; this shows the characters as they are. The destination below is treated the same
    // way.
    host_->setTextFormat(Qt::PlainText);
    details->addWidget(extensions_);
    details->addWidget(host_);
    // Takes the width left over, so the host stays beside the extensions.
    details->addStretch(1);
    texts->addWidget(detailLine);
    row->addLayout(texts, 1);
    destination_ = zanth::zanthPlainLabel(QString(), zanth::zanthFont(ZanthTextStyle::caption, QFont::Medium),
                                          ZanthGlassTokens::textPrimary(), this);
    destination_->setTextFormat(Qt::PlainText);
    destination_->setMaximumWidth(200);
    // The destination on its capsule, after the folder symbol.
    auto* capsule = new QWidget(this);
    capsule->setObjectName("ruleDestination");
    // Asks Qt to paint the style sheet's background on this bare widget. The selector names the
    // object, so the symbol and label inside do not pick up the capsule's background.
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
    // clicked comes from the user alone, while setChecked() from code does not send it, so filling
    // a row cannot start a save. Both lambdas read id_ at the moment of the click, which lets a
    // reused row report the rule it shows now.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { emit toggled(id_, on); });
    connect(delete_, &QPushButton::clicked, this, [this] { emit deleteRequested(id_); });
}

// Replaces everything the row shows, including what an earlier rule left behind, since the list
// hands the same row to one rule after another. Anything that depends on the rule has to be set in
// here on both branches, as the two setVisible() calls do.
void SmartRuleRow::setRule(const SmartFolderRule& rule) {
    id_ = rule.id;
    symbol_->setSymbol(categorySymbol(rule.category), accent_);
    name_->setFullText(qRules(rule.name));
    const std::string extensions = smartRuleExtensionsText(rule);
    extensions_->setFullText(qRules(extensions));
    extensions_->setVisible(!extensions.empty());
    const std::string host = smartRuleHostText(rule);
    // The text is cut to 240 pixels in the middle, so both ends of a long host stay readable. The
    // label keeps the shortened text, and detailText() returns it in that form.
    host_->setText(host_->fontMetrics().elidedText(qRules(host), Qt::ElideMiddle, 240));
    host_->setVisible(!host.empty());
    const QString folder = qRules(rule.destinationSubfolder);
    // Cut to the same 200 pixels as the label's maximum width, so the label itself never clips it;
    // the whole folder stays readable in the tooltip.
    destination_->setText(destination_->fontMetrics().elidedText(folder, Qt::ElideMiddle, 200));
    destination_->setToolTip(bars::plainToolTip(folder));
    // Showing the stored state is no user action, so the switch's signals stay blocked until the
    // method returns.
    const QSignalBlocker blocker(toggle_);
    toggle_->setChecked(rule.isEnabled);
}

QString SmartRuleRow::nameText() const { return name_->fullText(); }

// Joins the parts that setRule() left visible. isVisibleTo(this) asks about the label relative to
// the row, so the answer is right even while the row itself is hidden or not yet on screen.
QString SmartRuleRow::detailText() const {
    QStringList parts;
    if (extensions_->isVisibleTo(this)) parts << extensions_->fullText();
    if (host_->isVisibleTo(this)) parts << host_->text();
    return parts.join(' ');
}

// The label sits inside the detail line, so its own geometry() would be relative to that line;
// mapTo() turns its corner into row coordinates.
QRect SmartRuleRow::extensionsGeometry() const {
    return QRect(extensions_->mapTo(this, QPoint(0, 0)), extensions_->size());
}

QRect SmartRuleRow::hostGeometry() const { return QRect(host_->mapTo(this, QPoint(0, 0)), host_->size()); }

void SmartRuleRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    zanth::zanthFillShape(painter, rect(), 10, ZanthGlassTokens::surface1());
}

SmartRuleList::SmartRuleList(QColor accent, QWidget* parent) : QAbstractScrollArea(parent), accent_(std::move(accent)) {
    // Tab goes to the rules' controls, never to the frame around them.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    // The signal covers the whole application, so followFocus() sorts out the changes that concern
    // a row. With the list as context object the connection ends when the list is destroyed.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followFocus(now); });
}

// Measures one throwaway row on first use and keeps the result for the list's life. The floor of 1
// makes pitch() at least 9 with the spacing of 8, so layoutRows() never divides by zero.
int SmartRuleList::rowHeight() {
    if (rowHeight_ == 0) {
        SmartRuleRow probe(accent_);
        rowHeight_ = std::max(probe.sizeHint().height(), 1);
    }
    return rowHeight_;
}

// Rows belong to an index, not to a rule. After deleting index 2 of 5 rules, rows 2 and 3 are
// refilled with the rules that were at 3 and 4, and a built row 4 goes to the spares.
void SmartRuleList::setRules(std::vector<SmartFolderRule> rules) {
    rules_ = std::move(rules);
    for (auto it = built_.begin(); it != built_.end();) {
        if (it->first < rules_.size()) {
            it->second->setRule(rules_[it->first]);
            ++it;
        } else {
            // Hidden, never deleted: the row whose delete button asked for this is still in its click.
            it->second->hide();
            spare_.push_back(it->second);
            it = built_.erase(it);
        }
    }
    // By now no built row points past the end of rules_. That matters because setRange() can move
    // the scroll bar, which runs layoutRows() at once through scrollContentsBy(); the call after
    // it covers the case where the bar stays put.
    updateRange();
    layoutRows();
}

std::vector<SmartRuleRow*> SmartRuleList::builtRows() const {
    std::vector<SmartRuleRow*> rows;
    for (const auto& [index, row] : built_) rows.push_back(row);
    return rows;
}

// Scrolls by the least that brings the row fully into view, and not at all if it is there already.
// With rows 52 high, a pitch of 60 and a 300-pixel viewport at the top, rule 9 spans 540 to 592,
// so the bar goes to 292.
SmartRuleRow* SmartRuleList::showRule(std::size_t index) {
    if (index >= rules_.size()) return nullptr;
    const int top = static_cast<int>(index) * pitch();
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (top + rowHeight() > bar->value() + viewport()->height()) {
        bar->setValue(top + rowHeight() - viewport()->height());
    }
    // When the bar did not move, no scroll event has laid out the rows, so the row may still have
    // to be built.
    layoutRows();
    const auto found = built_.find(index);
    return found == built_.end() ? nullptr : found->second;
}

void SmartRuleList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    layoutRows();
}

// The distances go unused: row positions are computed from the bar's value, so a missed or merged
// scroll step leaves no drift.
void SmartRuleList::scrollContentsBy(int, int) {
    layoutRows();
    viewport()->update();
}

void SmartRuleList::updateRange() {
    const int count = static_cast<int>(rules_.size());
    // The last row has no gap below it: 10 rules at a pitch of 60 take 592 pixels, and a 300-pixel
    // viewport gives a range of 0 to 292. An empty list gets 0 rather than minus one gap.
    const int total = count == 0 ? 0 : count * pitch() - kSpacing;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, total - viewport()->height()));
}

// Finds the built row whose switch or delete button has the keyboard focus; empty when the focus
// is elsewhere.
std::optional<std::size_t> SmartRuleList::focusedIndex() const {
    const QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return std::nullopt;
    for (const auto& [index, row] : built_) {
        if (row->isAncestorOf(focused)) return index;
    }
    return std::nullopt;
}

// Works in three steps: parks the rows outside the wanted range, builds the missing ones from
// spares or new, then places all of them and chains their Tab order. Rows already built keep their
// content here; setRules() is what refills them.
void SmartRuleList::layoutRows() {
    const int step = pitch();
    const int top = verticalScrollBar()->value();
    const int width = std::max(viewport()->width() - kTrailingMargin, 0);
    // The rows in view and one on either side, so Tab always has a next row to move to.
    std::size_t first = 1;
    // first above last stands for an empty range: each index is below 1 or above 0, so the rows
    // are parked and the build loop never starts.
    std::size_t last = 0;
    if (!rules_.empty()) {
        const std::size_t firstInView = static_cast<std::size_t>(top / step);
        // Minus 1 makes this the last visible pixel. At top 150 with a pitch of 60 and a height of
        // 300, rows 150/60 = 2 to 449/60 = 7 are in view, and one more on either side gives 1 to
        // 8. The floor of 1 keeps the sum from going negative before the unsigned cast.
        const std::size_t lastInView = static_cast<std::size_t>((top + std::max(viewport()->height(), 1) - 1) / step);
        first = firstInView == 0 ? 0 : firstInView - 1;
        last = std::min(lastInView + 1, rules_.size() - 1);
    }
    const std::optional<std::size_t> kept = focusedIndex();
    for (auto it = built_.begin(); it != built_.end();) {
        // An empty kept differs from every index, so without focus no row is spared. A focused row
        // stays built however far it is scrolled away, because hiding it would take the focus from
        // it.
        if ((it->first < first || it->first > last) && it->first != kept) {
            it->second->hide();
            spare_.push_back(it->second);
            it = built_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t index = first; index <= last && index < rules_.size(); ++index) {
        if (built_.contains(index)) continue;
        SmartRuleRow* row = nullptr;
        if (!spare_.empty()) {
            row = spare_.back();
            spare_.pop_back();
        } else {
            row = new SmartRuleRow(accent_, viewport());
            // Connected once, when the row is created. A spare keeps these connections, so
            // connecting it again on reuse would report each click twice.
            connect(row, &SmartRuleRow::toggled, this, &SmartRuleList::toggled);
            connect(row, &SmartRuleRow::deleteRequested, this, &SmartRuleList::deleteRequested);
        }
        row->setRule(rules_[index]);
        built_.emplace(index, row);
    }
    // The map runs in index order, so the chain goes from the anchor to switch 0, delete 0, switch
    // 1 and so on. It is set anew each time because reused rows come up in an order unrelated to
    // their place.
    QWidget* previous = tabAnchor_;
    for (const auto& [index, row] : built_) {
        // Index 3 at a pitch of 60 with the bar at 150 lands at 30. A focused row kept outside the
        // range gets a place beyond the viewport and is clipped.
        row->setGeometry(0, static_cast<int>(index) * step - top, width, rowHeight());
        row->show();
        if (previous != nullptr) QWidget::setTabOrder(previous, row->enableToggle());
        QWidget::setTabOrder(row->enableToggle(), row->deleteButton());
        previous = row->deleteButton();
    }
}

void SmartRuleList::followFocus(QWidget* focused) {
    if (focused == nullptr) return;
    for (const auto& [index, row] : built_) {
        if (row->isAncestorOf(focused)) {
            // Scrolling to the row builds its next neighbour, so Tab can walk the whole list.
            // Return straight away: showRule() may add or remove entries in the map this loop is
            // iterating.
            showRule(index);
            return;
        }
    }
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
        // textChanged also fires for clear(), so emptying the form updates the button.
        // refreshAddEnabled() reads all four fields and add_, some of which do not exist yet at
        // this point, so no text may be set before they do.
        connect(*field, &QLineEdit::textChanged, this, &SmartRulesView::refreshAddEnabled);
    }
    add_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(add_);
    form->addWidget(add_);
    column->addLayout(form);

    list_ = new SmartRuleList(accent_, content);
    // Set before the first refresh(), whose layout starts the Tab chain from this button.
    list_->setTabAnchor(add_);
    connect(list_, &SmartRuleList::toggled, this, [this](const zanth::ZanthUUID& id, bool on) {
        // An empty result means there is nothing to save, and the settings are left alone.
        if (auto changed = SmartRulesFormState::toggleRule(viewModel_.settings(), id, on))
            viewModel_.saveSettings(std::move(*changed));
    });
    connect(list_, &SmartRuleList::deleteRequested, this, [this](const zanth::ZanthUUID& id) {
        viewModel_.saveSettings(SmartRulesFormState::deleteRule(viewModel_.settings(), id));
    });
    column->addWidget(list_, 1);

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

// The rows hold no translated text, so a change of language leaves the list untouched.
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

// The values are matched by position alone: name, extensions, domain, subfolder. Keep this order
// in step with the form's members.
SmartRulesFormState SmartRulesView::form() const {
    return {name_->text().toStdString(), extensions_->text().toStdString(), domain_->text().toStdString(),
            subfolder_->text().toStdString()};
}

// Does no check of its own: it runs from the add button, which is enabled only while canAdd()
// holds. The form is a copy, so the fields have to be cleared separately, and each clear() works
// out the button's state again.
void SmartRulesView::addRule() {
    SmartRulesFormState form = this->form();
    viewModel_.saveSettings(form.addCustomRule(viewModel_.settings()));
    for (QLineEdit* field : {name_, extensions_, domain_, subfolder_}) field->clear();
}

// Also runs after this screen's own saves, and that is how a switched, added or deleted rule
// reaches the list. The list keeps its own copy of the rules, which is what the comparison below
// is made against.
void SmartRulesView::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    {
        const QSignalBlocker blocker(master_);
        master_->setChecked(settings.enableSmartFolders);
    }
    // Most saves change something else: the rows stay as they are.
    if (settings.smartRules != list_->rules()) list_->setRules(settings.smartRules);
}

}  // namespace fetchwell
