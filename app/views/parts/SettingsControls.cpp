/*
 * Builds settings controls from stock Qt widgets and adds the sizing, painting and signal rules
 * those screens rely on. The stateful parts keep changes made by code apart from the user's: the
 * segmented picker emits only from a click, the text committer only for text that differs from the
 * last stored value, and the two menu-filling helpers block the menu's signals while they work. In
 * the text committer a timer, the field's own signals and, once a mask is set, its focus events
 * lead to commit(). The pill, row, capsule and dot classes paint their own ground instead of using
 * a style sheet.
 */
#include "app/views/parts/SettingsControls.h"

#include <algorithm>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "app/desktop/DockFileColorCategory.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

// Writes a colour for a style sheet: the three channels as whole numbers from 0 to 255, the alpha
// as a fraction with three decimals, so an opacity of 0.55 becomes 0.550.
QString rgbaControl(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

// A drop-down whose choice is longer than its fixed width ends the text with an ellipsis, as a
// cut letter would read as another word.
class ElidingSettingsMenu final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Draws the frame and arrow first, then the label from a style option whose text has been
    // shortened. Only the option changes, so currentText() and the entries keep the full wording.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        int room = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
        // The icon is drawn inside the edit field's rectangle, so its width and a gap of 4 pixels
        // come off the room for text.
        if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
        // A very narrow menu can leave less than nothing after the icon, hence the floor of 0.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, room));
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

// One segment: the style sheet draws its fill and label, and the keyboard's place shows with the
// ring every other control draws, not the style's own dotted frame.
class SettingsSegment final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Used both for the style sheet's border radius in setOptions() and for the focus ring, so the
    // ring follows the segment's corners.
    static constexpr double cornerRadius = 6;

protected:
    // The button paints itself first; the ring would otherwise be covered by the fill.
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        zanth::zanthPaintFocusRing(painter, QRectF(rect()), cornerRadius, palette());
    }
};

}  // namespace

SettingsSegmentedPicker::SettingsSegmentedPicker(QColor accent, QWidget* parent)
    : QWidget(parent), accent_(std::move(accent)), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(2);
}

// Replaces all segments and keeps the selection by value, not by position. With 2 selected, new
// options 1 and 3 leave nothing checked, while 3, 2 and 1 check the middle one. No `picked` is
// emitted.
void SettingsSegmentedPicker::setOptions(const std::vector<std::pair<int, QString>>& options) {
    // Must be read before the buttons go, because the checked button is the only record of the
    // selection.
    const std::optional<int> current = selected();
    for (auto& [value, button] : segments_) {
        // Deleting a button also removes it from the row's layout and ends its click connection.
        delete button;
    }
    segments_.clear();
    // The call with four strings fills %1 to %4 together; the last one then fills %5, the lowest
    // marker left, with the radius.
    const QString style =
        QStringLiteral(
            "QPushButton { color: %1; background: %2; border: none; border-radius: %5px; padding: 4px 6px; "
            "outline: none; }"
            "QPushButton:checked { color: %3; background: %4; }")
            .arg(rgbaControl(ZanthGlassTokens::textSecondary()), rgbaControl(ZanthGlassTokens::surface2()),
                 rgbaControl(ZanthGlassTokens::textPrimary()), rgbaControl(zanth::zanthWithOpacity(accent_, 0.55)))
            .arg(SettingsSegment::cornerRadius);
    for (const auto& [value, label] : options) {
        auto* button = new SettingsSegment(label, this);
        button->setCheckable(true);
        button->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold));
        button->setStyleSheet(style);
        button->setCursor(Qt::PointingHandCursor);
        // No button group: one would keep Tab on a single segment and leave the others out of
        // reach of the keyboard, and a value that is not offered must leave every segment off.
        connect(button, &QPushButton::clicked, this, [this, value = value] {
            // A checkable button has already flipped when `clicked` arrives, so a click on the
            // checked segment has just turned it off. Setting the value again turns it back on and
            // unchecks the rest. `picked` follows even if the value is the same as before.
            setSelected(value);
            emit picked(value);
        });
        row_->addWidget(button, 1);
        segments_.emplace_back(value, button);
    }
    setSelected(current);
}

// setChecked() does not emit `clicked`, so a selection made by code never reaches `picked`. An
// empty value unchecks every segment.
void SettingsSegmentedPicker::setSelected(std::optional<int> value) {
    for (auto& [option, button] : segments_) button->setChecked(value && *value == option);
}

std::optional<int> SettingsSegmentedPicker::selected() const {
    for (const auto& [option, button] : segments_) {
        if (button->isChecked()) return option;
    }
    return std::nullopt;
}

QAbstractButton* SettingsSegmentedPicker::segment(int value) const {
    for (const auto& [option, button] : segments_) {
        if (option == value) return button;
    }
    return nullptr;
}

// The field is the parent, so the committer lives as long as the field does. `textEdited` fires
// for the user's edits but not for setText(), so showing a stored value never starts the pause.
// Each edit restarts it: typing 5 and then 0 within 600 ms commits 50 once.
SettingsTextCommitter::SettingsTextCommitter(QLineEdit* field) : QObject(field), field_(field) {
    pause_.setSingleShot(true);
    pause_.setInterval(pauseMs);
    connect(&pause_, &QTimer::timeout, this, &SettingsTextCommitter::commit);
    connect(field_, &QLineEdit::textEdited, this, [this] { pause_.start(); });
    connect(field_, &QLineEdit::editingFinished, this, &SettingsTextCommitter::commit);
}

// The value is recorded even during an edit; only its display waits. The next commit() then
// compares the typed text with this newer value.
void SettingsTextCommitter::showStored(const QString& text) {
    lastStored_ = text;
    showMaskedIfIdle();
}

// The event filter is installed only here, since an unmasked field has nothing to swap when focus
// changes.
void SettingsTextCommitter::maskWith(std::function<QString(const QString&)> mask) {
    mask_ = std::move(mask);
    field_->installEventFilter(this);
    showMaskedIfIdle();
}

QString SettingsTextCommitter::value() const { return masked_ ? lastStored_ : field_->text(); }

// Shows the stored value, masked if there is a mask, unless an edit is under way, which means the
// pause is running or the field has the focus.
void SettingsTextCommitter::showMaskedIfIdle() {
    if (pause_.isActive() || field_->hasFocus()) return;
    const QString shown = mask_ ? mask_(lastStored_) : lastStored_;
    // A mask that returns its input unchanged, as it may for an empty value, does not count as
    // masked, so the field's text is then read and committed as usual.
    masked_ = shown != lastStored_;
    // setText() moves the cursor and clears the undo history, so equal text is left alone.
    if (field_->text() != shown) field_->setText(shown);
}

// Swaps the mask for the value when focus arrives and back again when it leaves. Both events still
// go on to the field, which needs them for its cursor and for `editingFinished`.
bool SettingsTextCommitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusIn && masked_) {
        // Cleared together with the text change, so that value() and commit() go by the field from
        // here on.
        masked_ = false;
        field_->setText(lastStored_);
    } else if (watched == field_ && event->type() == QEvent::FocusOut &&
               !(static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason &&
                 QApplication::activePopupWidget() != nullptr)) {
        // Not for the field's own popup (its edit menu): the edit goes on, nothing half-typed is saved.
        commit();
        // Has to follow commit(), which reads the typed text before the mask replaces it and stops
        // the pause that would make this call return early. The `editingFinished` the field may
        // send next finds it masked or unchanged and commits nothing.
        showMaskedIfIdle();
    }
    return QObject::eventFilter(watched, event);
}

// The one place `committed` is emitted, reached from the pause, from `editingFinished` and from
// focus loss. Stopping the pause and comparing with the last stored text keep one edit from being
// reported twice.
void SettingsTextCommitter::commit() {
    // The field holds the mask here, and committing it would overwrite the real value.
    if (masked_) return;
    pause_.stop();
    const QString text = field_->text();
    if (text == lastStored_) return;
    // Set before the signal, so a receiver that calls showStored() or triggers another commit
    // finds nothing new.
    lastStored_ = text;
    emit committed(text);
}

std::string drawableSymbol(std::string_view wanted, std::string_view standIn) {
    const QImage image = workspaceSymbol(wanted, 16, Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) return std::string(wanted);
        }
    }
    return std::string(standIn);
}

QCheckBox* settingsToggle(const QColor& accent, QWidget* parent) {
    auto* toggle = new QCheckBox(parent);
    toggle->setFont(zanth::zanthFont(zanth::ZanthTextStyle::callout));
    QPalette palette = toggle->palette();
    palette.setColor(QPalette::WindowText, ZanthGlassTokens::textPrimary());
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::Base, ZanthGlassTokens::surface2());
    toggle->setPalette(palette);
    toggle->setCursor(Qt::PointingHandCursor);
    return toggle;
}

QComboBox* settingsMenu(QWidget* parent) {
    auto* menu = new ElidingSettingsMenu(parent);
    menu->setFont(zanth::zanthFont(zanth::ZanthTextStyle::callout));
    // The size hint follows the minimum length of 8 characters, not the longest entry, so a long
    // entry cannot widen the column; the paint code above shortens it instead.
    menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    menu->setMinimumContentsLength(8);
    return menu;
}

// Measures the entries present at the time of the call, so fill the menu first and call again
// after its texts or font change. With a least width of 120 and an edit field of 96, 24 pixels go
// to the surroundings: a widest text of 110 gives 110 + 24 + 2 = 136, while one of 60 stays at
// 120.
void fitMenuToChoices(QComboBox* menu, int leastWidth) {
    QStyleOptionComboBox option;
    option.initFrom(menu);
    // initFrom() fills in only what all widgets share. The frame flag is the combo box's own, and
    // the rectangle must be the width being tested, not the menu's present one.
    option.frame = menu->hasFrame();
    option.rect = QRect(0, 0, leastWidth, menu->sizeHint().height());
    // What the frame and the arrow take of a menu `leastWidth` wide.
    const int around =
        leastWidth -
        menu->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, menu).width();
    int widest = 0;
    for (int i = 0; i < menu->count(); ++i)
        widest = std::max(widest, menu->fontMetrics().horizontalAdvance(menu->itemText(i)));
    menu->setFixedWidth(std::max(leastWidth, widest + around + 2));
}

QWidget* settingsCard(QWidget* content, double padding, QWidget* parent) {
    return new zanth::ZanthGlassCard(padding, 10, content, parent);
}

QLabel* settingsLabel(QWidget* parent, const QFont& font, const QColor& color, bool wraps) {
    QLabel* label = zanth::zanthPlainLabel(QString(), font, color, parent);
    label->setWordWrap(wraps);
    return label;
}

// The title's font must be set beforehand, as the symbol's size is taken from it once. Adding the
// title to the row makes the header its parent.
QWidget* settingsHeader(QLabel* title, std::string_view symbol, const QColor& tint, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The ascent is the font's height above the baseline, which keeps the symbol in proportion to
    // the letters.
    const int size = QFontMetrics(title->font()).ascent();
    row->addWidget(new WorkspaceSymbolView(std::string(symbol), size, tint, header), 0, Qt::AlignVCenter);
    row->addWidget(title, 1);
    return header;
}

// Starts with the warning cross, in step with `available_` being false until setAvailable() is
// called.
SettingsBinaryPill::SettingsBinaryPill(const QString& name, QWidget* parent)
    : QWidget(parent),
      mark_(new WorkspaceSymbolView(drawableSymbol("xmark.circle", "xmark.circle.fill"), 13,
                                    ZanthGlassTokens::warning(), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(zanth::zanthPlainLabel(name, zanth::zanthFont(10, QFont::Bold, zanth::ZanthFontDesign::monospaced),
                                          ZanthGlassTokens::textPrimary(), this),
                   0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsBinaryPill::setAvailable(bool available, const QString& detail) {
    available_ = available;
    mark_->setSymbol(available ? "checkmark.circle.fill" : drawableSymbol("xmark.circle", "xmark.circle.fill"),
                     available ? ZanthGlassTokens::success() : ZanthGlassTokens::warning());
    setToolTip(bars::plainToolTip(detail));
}

void SettingsBinaryPill::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ZanthGlassTokens::surface2());
    // Half a pixel comes off each side, and a radius of half the height makes the ends round: a
    // pill 24 high gets a box of 23 and a radius of 11.5. The mark and name are child widgets and
    // paint over it.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

void SettingsListRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // An alpha of 26 out of 255 is about 10 %.
    painter.setBrush(QColor(255, 255, 255, 26));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

SettingsCapsuleLabel::SettingsCapsuleLabel(const QString& text, const QFont& font, const QColor& color,
                                           double fillOpacity, QWidget* parent)
    : SettingsCapsuleLabel(text, font, color, zanth::zanthWithOpacity(color, fillOpacity), parent) {}

SettingsCapsuleLabel::SettingsCapsuleLabel(const QString& text, const QFont& font, const QColor& color,
                                           const QColor& fill, QWidget* parent)
    : QLabel(parent), fill_(fill) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    zanth::zanthSetLabelColor(this, color);
    setContentsMargins(6, 2, 6, 2);
    setText(text);
}

// The fill goes under the text, so it is painted before the base class. The inner block ends this
// painter first, because QLabel opens its own and a widget takes only one active painter at a
// time.
void SettingsCapsuleLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    QLabel::paintEvent(event);
}

SettingsDot::SettingsDot(const QColor& color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
    // A fixed square, so the ellipse drawn in it is a circle.
    setFixedSize(diameter, diameter);
}

void SettingsDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

// Goes through the file category and takes the start of its gradient, so a change to that gradient
// reaches the legend too. A kind that matches no case gets the colour of `other`.
QColor dockLegendColor(DockLegendKind kind) {
    DockFileColorCategory category = DockFileColorCategory::other;
    switch (kind) {
        case DockLegendKind::video: category = DockFileColorCategory::video; break;
        case DockLegendKind::audio: category = DockFileColorCategory::audio; break;
        case DockLegendKind::archive: category = DockFileColorCategory::archive; break;
        case DockLegendKind::installer: category = DockFileColorCategory::installer; break;
        case DockLegendKind::document: category = DockFileColorCategory::document; break;
        case DockLegendKind::live: category = DockFileColorCategory::live; break;
    }
    const DockColor color = gradientColors(category).start;
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue));
}

// With an unchanged number of entries the texts and data are replaced in place, and the current
// row stays selected: row 2 of 3 is still row 2 after a change of wording. Any other count
// rebuilds the list and loses the selection. As the row is kept and not its data, follow with
// selectSettingsMenuData() when the order may differ.
void setSettingsMenuEntries(QComboBox* menu, const std::vector<std::pair<QString, QVariant>>& entries) {
    const QSignalBlocker blocker(menu);
    if (menu->count() == static_cast<int>(entries.size())) {
        for (int i = 0; i < menu->count(); ++i) {
            menu->setItemText(i, entries[i].first);
            menu->setItemData(i, entries[i].second);
        }
        return;
    }
    menu->clear();
    for (const auto& [label, data] : entries) menu->addItem(label, data);
}

void selectSettingsMenuData(QComboBox* menu, const QVariant& data) {
    const QSignalBlocker blocker(menu);
    // findData() gives -1 for data no entry holds, and index -1 clears the selection.
    menu->setCurrentIndex(menu->findData(data));
}

QIcon settingsSymbolIcon(std::string_view symbol, const QColor& tint) {
    // The ratio of 2.0 asks for twice the pixels, 28 for 14 points, so the icon stays sharp on a
    // dense screen.
    return QIcon(QPixmap::fromImage(workspaceSymbol(symbol, 14, tint, 2.0)));
}

}  // namespace fetchwell
