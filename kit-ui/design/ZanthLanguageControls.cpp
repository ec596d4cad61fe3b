/*
 * Offers two controls for choosing the interface language, a capsule button with a menu and a
 * combo box, plus helpers that turn a language into a layout direction or locale. Both controls
 * keep a ZanthLanguagePickerState, which remembers whether the system language is followed and
 * stores a choice through ZanthLanguage. Each works unbound, with a language the caller sets, or
 * bound, reading a getter and wrapping the setter so that a choice also refreshes the control. The
 * state is read again before a list opens, so a preference changed elsewhere is marked correctly.
 */
#include "kit-ui/design/ZanthLanguageControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>

#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/localization/ZanthLocalizationStore.h"
#include "kit/localization/ZanthText.h"

namespace zanth {
namespace {

// The length is passed because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// QAction reads "&" as a mnemonic marker; a menu entry shows its text as written.
QString actionText(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString languageWord(ZanthLanguage language) { return QString::fromStdString(zanthText("Language", "Dil", language)); }

constexpr int kGlyph = 11;
constexpr int kGap = 4;
constexpr int kPadH = 8;
constexpr int kPadV = 4;

QFont capsuleFont() { return zanthFont(11, QFont::DemiBold, ZanthFontDesign::rounded); }

// The picker's combo box tells its owner before its list opens.
class PickerComboBox : public QComboBox {
public:
    PickerComboBox(QWidget* parent, std::function<void()> beforeShow)
        : QComboBox(parent), beforeShow_(std::move(beforeShow)) {}
    void showPopup() override {
        // Has to run before the base call, so the list opens with its texts and selection already
        // renewed.
        if (beforeShow_) beforeShow_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> beforeShow_;
};

}  // namespace

Qt::LayoutDirection zanthLayoutDirection(ZanthLanguage language) {
    return language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
}

QLocale zanthLocale(ZanthLanguage language) { return QLocale(qs(language.rawValue())); }

Qt::LayoutDirection zanthInterfaceLayoutDirection(ZanthLanguage language) {
    // Without its texts a right-to-left language shows English, which would read mirrored.
    if (!ZanthLocalizationStore::shared().hasInstalledTexts(language)) return Qt::LeftToRight;
    return zanthLayoutDirection(language);
}

void zanthContentLayoutDirection(QWidget* widget, ZanthLanguage language) {
    if (widget) widget->setLayoutDirection(zanthLayoutDirection(language));
}

void zanthLocaleEnvironment(QWidget* widget, ZanthLanguage language) {
    if (widget) widget->setLocale(zanthLocale(language));
}

QString zanthSystemLanguageEntryText(ZanthLanguage language) {
    return QString::fromStdString(zanthSystemLanguageEntryTitle(language));
}

ZanthLanguagePickerState::ZanthLanguagePickerState() : isFollowingSystem_(ZanthLanguage::isFollowingSystem()) {}

bool ZanthLanguagePickerState::resync() {
    const bool now = ZanthLanguage::isFollowingSystem();
    if (now == isFollowingSystem_) return false;
    isFollowingSystem_ = now;
    return true;
}

void ZanthLanguagePickerState::chooseSystem(const std::function<void(ZanthLanguage)>& onSelect) {
    // Set before the callback, because a bound control refreshes inside it and reads this flag to
    // decide which entry is selected.
    isFollowingSystem_ = true;
    // The guard applyFollowSystem raises keeps a caller's setCurrent from replacing "system".
    ZanthLanguage::applyFollowSystem([&] {
        if (onSelect) onSelect(ZanthLanguage::systemResolved());
    });
}

void ZanthLanguagePickerState::choose(ZanthLanguage language, const std::function<void(ZanthLanguage)>& onSelect) {
    ZanthLanguage::setCurrent(language);
    isFollowingSystem_ = false;
    // Comes last for the same reason: with the flag still true, a bound picker refreshing here
    // would select the system entry instead of the chosen language.
    if (onSelect) onSelect(language);
}

// ---- menu button

ZanthLanguageMenuButton::ZanthLanguageMenuButton(ZanthLanguage language, Setter onSelect, QWidget* parent)
    : QToolButton(parent), language_(language), onSelect_(std::move(onSelect)), menu_(new QMenu(this)) {
    setUp();
}

ZanthLanguageMenuButton::ZanthLanguageMenuButton(Getter get, Setter set, QWidget* parent)
    : QToolButton(parent), get_(std::move(get)), menu_(new QMenu(this)) {
    // The setter runs before refresh, so the getter is read only after the choice has been passed
    // on.
    onSelect_ = [this, set = std::move(set)](ZanthLanguage chosen) {
        if (set) set(chosen);
        refresh();
    };
    setUp();
}

void ZanthLanguageMenuButton::setUp() {
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    setFont(capsuleFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // The resync comes first because rebuildMenu places the checkmark by the state's flag.
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        state_.resync();
        rebuildMenu();
    });
    refresh();
}

ZanthLanguage ZanthLanguageMenuButton::language() const {
    // The getter wins over the stored value, so setLanguage does not change what a bound button
    // shows. English covers a button built with an empty getter.
    if (get_) return get_();
    return language_.value_or(ZanthLanguage::en);
}

void ZanthLanguageMenuButton::setLanguage(ZanthLanguage language) {
    language_ = language;
    refresh();
}

void ZanthLanguageMenuButton::refresh() {
    setToolTip(languageWord(language()));
    setText(shortCodeText());
    // Codes differ in width and the horizontal size policy is fixed, so the layout has to ask for
    // the size hint again.
    updateGeometry();
    update();
}

QString ZanthLanguageMenuButton::shortCodeText() const { return qs(language().shortCode()); }

void ZanthLanguageMenuButton::rebuildMenu() {
    // Deletes the actions the menu owns, and their connections with them, so rebuilding does not
    // pile up handlers.
    menu_->clear();
    menu_->setLayoutDirection(layoutDirection());
    menu_->setPalette(palette());
    const ZanthLanguage shown = language();
    const QIcon check(QPixmap::fromImage(
        ZanthSymbols::image("checkmark", 16, palette().color(QPalette::Active, QPalette::Text), devicePixelRatioF())));

    QAction* system = menu_->addAction(actionText(zanthSystemLanguageEntryText(shown)));
    system->setData(QStringLiteral("system"));
    if (state_.isFollowingSystem()) system->setIcon(check);
    connect(system, &QAction::triggered, this, [this] {
        state_.chooseSystem(onSelect_);
        update();
    });
    menu_->addSeparator();
    for (ZanthLanguage l : ZanthLanguage::sortedCases()) {
        QAction* entry = menu_->addAction(actionText(QString::fromStdString(zanthLanguageEntryTitle(l, shown))));
        entry->setData(qs(l.identifier()));
        // The opposite test to the system entry's, so the system entry and a language are not both
        // marked.
        if (!state_.isFollowingSystem() && l == shown) entry->setIcon(check);
        // The language is captured by value, since the loop variable is gone by the time the entry
        // is triggered.
        connect(entry, &QAction::triggered, this, [this, l] {
            state_.choose(l, onSelect_);
            update();
        });
    }
}

QSize ZanthLanguageMenuButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Has to match the spacing in paintEvent, or the code would not fit. A code 14 wide gives 8 +
    // 11 + 4 + 14 + 8 = 45.
    const int w = kPadH + kGlyph + kGap + fm.horizontalAdvance(shortCodeText()) + kPadH;
    const int h = kPadV + std::max(kGlyph, fm.height()) + kPadV;
    return {w, h};
}

QSize ZanthLanguageMenuButton::minimumSizeHint() const { return sizeHint(); }

void ZanthLanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = rect();
    painter.fillPath(zanthCapsule(box), ZanthGlassTokens::surface2());
    // This capsule's border is centred on its outline.
    zanthStrokeCentred(painter, box, box.height() / 2.0, ZanthGlassTokens::borderSubtle());

    const QFontMetrics fm(font());
    const QString code = shortCodeText();
    const int textWidth = fm.horizontalAdvance(code);
    const double content = kGlyph + kGap + textWidth;
    // Glyph, gap and text are centred as one block, and right to left only swaps their order. In a
    // box 45 wide with text 14 wide, the block is 29 and starts at 8. The glyph is then at 8 and
    // the text at 23, or the text at 8 and the glyph at 26.
    const double left = box.center().x() - content / 2.0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double glyphX = rtl ? left + content - kGlyph : left;
    const double textX = rtl ? left : left + kGlyph + kGap;
    const QImage globe =
        ZanthSymbols::image("globe", kGlyph, ZanthGlassTokens::textPrimary(), painter.device()->devicePixelRatioF());
    painter.drawImage(QRectF(glyphX, box.center().y() - kGlyph / 2.0, kGlyph, kGlyph), globe);
    painter.setFont(font());
    painter.setPen(ZanthGlassTokens::textPrimary());
    painter.drawText(QRectF(textX, box.top(), textWidth, box.height()), Qt::AlignCenter | Qt::TextSingleLine, code);
    // The keyboard's place, as the glass buttons show it.
    if (hasFocus()) zanthPaintFocusRing(painter, box, box.height() / 2.0, palette());
}

// ---- picker

ZanthLanguagePicker::ZanthLanguagePicker(std::optional<QString> title, ZanthLanguage language, bool showTitle,
                                         Setter onSelect, QWidget* parent)
    : QWidget(parent), customTitle_(std::move(title)), language_(language), onSelect_(std::move(onSelect)) {
    setUp(showTitle);
}

ZanthLanguagePicker::ZanthLanguagePicker(std::optional<QString> title, Getter get, Setter set, bool showTitle,
                                         QWidget* parent)
    : QWidget(parent), customTitle_(std::move(title)), get_(std::move(get)) {
    onSelect_ = [this, set = std::move(set)](ZanthLanguage chosen) {
        if (set) set(chosen);
        refresh();
    };
    setUp(showTitle);
}

void ZanthLanguagePicker::setUp(bool showTitle) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    // The callback runs each time the list is about to open, not now, so the rows are first filled
    // by the refresh at the end of setUp.
    combo_ = new PickerComboBox(this, [this] { resyncAndFill(); });
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(title_);
    row->addWidget(combo_, 1);
    title_->setVisible(showTitle);
    if (!showTitle) {
        combo_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        combo_->setMinimumWidth(190);
        combo_->setMaximumWidth(260);
        setMinimumWidth(190);
        setMaximumWidth(260);
    }
    // The activated signal comes from the user's choice alone, even of the entry already selected,
    // and not from the setCurrentIndex call in refresh.
    connect(combo_, qOverload<int>(&QComboBox::activated), this, [this](int index) { onActivated(index); });
    refresh();
}

ZanthLanguage ZanthLanguagePicker::language() const {
    if (get_) return get_();
    return language_.value_or(ZanthLanguage::en);
}

void ZanthLanguagePicker::setLanguage(ZanthLanguage language) {
    language_ = language;
    refresh();
}

QString ZanthLanguagePicker::title() const { return customTitle_ ? *customTitle_ : languageWord(language()); }

int ZanthLanguagePicker::indexOf(ZanthLanguage language) const {
    const auto& sorted = ZanthLanguage::sortedCases();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // The system entry and the separator take rows 0 and 1, so the first sorted language is
        // row 2 and the third is row 4.
        if (sorted[i] == language) return static_cast<int>(i) + 2;
    }
    return -1;
}

void ZanthLanguagePicker::refresh() {
    title_->setText(title());
    // Filling and selecting would otherwise emit currentIndexChanged to anyone connected through
    // comboBox(), as if a choice had been made.
    const QSignalBlocker blocker(combo_);
    const ZanthLanguage shown = language();
    // Rows are added once, with empty texts, and later calls only rewrite the texts. Their order
    // has to stay in step with systemIndex and indexOf.
    if (combo_->count() == 0) {
        combo_->addItem(QString(), QStringLiteral("system"));
        combo_->insertSeparator(1);
        for (ZanthLanguage l : ZanthLanguage::sortedCases()) combo_->addItem(QString(), qs(l.identifier()));
    }
    // Packs may have come or gone since the last look, and the marks speak the shown language.
    combo_->setItemText(systemIndex(), zanthSystemLanguageEntryText(shown));
    for (ZanthLanguage l : ZanthLanguage::sortedCases()) {
        combo_->setItemText(indexOf(l), QString::fromStdString(zanthLanguageEntryTitle(l, shown)));
    }
    // A language missing from the sorted list gives -1, which leaves the combo box with nothing
    // selected.
    combo_->setCurrentIndex(state_.isFollowingSystem() ? systemIndex() : indexOf(shown));
}

void ZanthLanguagePicker::resyncAndFill() {
    state_.resync();
    refresh();
}

void ZanthLanguagePicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Picks up a preference that changed while the picker was hidden.
    resyncAndFill();
}

void ZanthLanguagePicker::onActivated(int index) {
    if (index == systemIndex()) {
        state_.chooseSystem(onSelect_);
    } else {
        const auto code = combo_->itemData(index).toString().toStdString();
        // A code that does not parse stores nothing and does not call onSelect.
        if (auto chosen = ZanthLanguage::fromRawValue(code)) state_.choose(*chosen, onSelect_);
    }
    // The combo box has already moved to the chosen row. This sets it back to what the state and
    // language() say, so an unbound picker returns to its old language unless onSelect has called
    // setLanguage.
    refresh();
}

}  // namespace zanth
