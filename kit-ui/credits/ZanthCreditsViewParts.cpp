/*
 * Builds the small Qt parts that the credits views share: labels, buttons, dots, bars, panels, a
 * banner and the budget summary. The build functions return widgets without a parent, which the
 * caller's layout takes over. Painted widgets draw from their own stored colours and ask for a
 * repaint when a setter changes them. ZanthRedrawnPart replaces its content as a whole: it clears
 * its column, runs a builder and gives the keyboard back to the widget of the same object name.
 * ZanthAppBudgetSummaryBlock takes texts and tones from zanthBudgetSummary and only arranges them.
 */
#include "kit-ui/credits/ZanthCreditsViewParts.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <string_view>
#include <QVBoxLayout>

#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/process/DesktopOpen.h"

namespace zanth {

QColor zanthToneColor(ZanthUITone tone, const QColor& accent) {
    // Callers whose tones never include accent can pass an invalid QColor, as the budget summary
    // does. A new tone needs its own case here, or it takes the primary text colour.
    switch (tone) {
        case ZanthUITone::muted: return ZanthGlassTokens::textMuted();
        case ZanthUITone::secondary: return ZanthGlassTokens::textSecondary();
        case ZanthUITone::primary: return ZanthGlassTokens::textPrimary();
        case ZanthUITone::success: return ZanthGlassTokens::success();
        case ZanthUITone::warning: return ZanthGlassTokens::warning();
        case ZanthUITone::danger: return ZanthGlassTokens::danger();
        case ZanthUITone::accent: return accent;
        case ZanthUITone::cyan: return ZanthGlassTokens::accentCyan();
    }
    return ZanthGlassTokens::textPrimary();
}

QString zanthQ(const std::string& text) { return QString::fromStdString(text); }

QLabel* zanthPlainLabel(const std::string& text, double pixelSize, QFont::Weight weight, const QColor& color,
                        bool wrap) {
    auto* label = new QLabel;
    // Plain text is forced because QLabel would otherwise guess the format, and a message holding
    // tags could be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(zanthQ(text));
    label->setFont(zanthFont(pixelSize, weight));
    // Every text role, and the role fixed: inside a button a label would otherwise draw in the
    // button's text colour.
    QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            palette.setColor(group, role, color);
        }
    }
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

namespace {

bool digitsShareOneWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double zero = metrics.horizontalAdvance(QChar(u'0'));
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        // A single digit of another width rejects the font, since figures would then shift as a
        // value changes.
        if (metrics.horizontalAdvance(QChar(digit)) != zero) return false;
    }
    return true;
}

}  // namespace

QFont zanthFigureFont(double pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // QFont takes whole pixel sizes, so 11.5 becomes 12. Size and weight are set before the
    // measurement, because digit widths depend on both.
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setWeight(weight);
    if (digitsShareOneWidth(font)) return font;
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setWeight(weight);
    return font;
}

QPushButton* zanthPrimaryButton(const std::string& text) {
    auto* button = new QPushButton(zanthQ(text));
    ZanthPrimaryButtonStyle::apply(button);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* zanthGlassButton(const std::string& text, bool active) {
    auto* button = new QPushButton(zanthQ(text));
    ZanthGlassButtonStyle::apply(button, active);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void zanthClearLayout(QLayout* layout) {
    if (layout == nullptr) return;
    // takeAt returns null once the layout is empty, which ends the loop. Each taken item belongs
    // to the caller, so it is deleted below; deleting an item does not delete its widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once but deleted on a later turn of the event loop, since the widget may
            // be the one whose signal led here. Until then it is still a child of its parent.
            widget->hide();
            widget->deleteLater();
        }
        // A nested layout is its own item: it is emptied first, then deleted as item.
        if (QLayout* inner = item->layout()) zanthClearLayout(inner);
        delete item;
    }
}

ZanthRedrawnPart::ZanthRedrawnPart(int spacing, QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
}

namespace {

// Shows at once what a layout was given: Qt would show it only on the next turn of the event
// loop, too late to take over the keyboard.
void showNew(QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            // A widget whose visibility was set explicitly keeps it: zanthSymbolLabel hides a
            // blank symbol, and showing it here would undo that.
            if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
        } else if (QLayout* inner = item->layout()) {
            showNew(inner);
        }
    }
}

}  // namespace

void ZanthRedrawnPart::redraw(const std::string& key, const std::function<void(QVBoxLayout*)>& build) {
    // The key must stand for everything the builder reads, or a change outside it stays unshown.
    if (key_ == key) return;
    redraw(build);
    // Stored after the rebuild, because the inner redraw resets key_; if the builder throws, no
    // key is kept and the next call builds again.
    key_ = key;
}

void ZanthRedrawnPart::redraw(const std::function<void(QVBoxLayout*)>& build) {
    // A redraw without a key drops the old one, so the next keyed call rebuilds even with the same
    // key as before.
    key_.reset();
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus != nullptr && isAncestorOf(focus);
    const QString focusName = hadFocus ? focus->objectName() : QString();
    // Held here while the old widgets go: Qt would pass it to the next field in the chain and
    // select that field's text.
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    zanthClearLayout(column_);
    build(column_);
    // An empty part hides and takes no room in a parent layout. This has to come before the search
    // below, because isVisible also depends on the ancestors.
    setVisible(column_->count() > 0);
    showNew(column_);
    if (!hadFocus || focusName.isEmpty()) return;
    // The old widgets are still children until their deferred deletion and can carry the same
    // name; isVisible skips them, as zanthClearLayout hid them. With no match the focus stays on
    // the part itself.
    for (QWidget* successor : findChildren<QWidget*>(focusName)) {
        if (successor->isVisible()) {
            successor->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void zanthShowFieldText(QLineEdit* field, const std::string& text) {
    const QString shown = zanthQ(text);
    // A field with the focus is never overwritten, so typing is not disturbed. Equal text is
    // skipped too, because setText moves the cursor to the end and clears the undo history.
    if (field->hasFocus() || field->text() == shown) return;
    field->setText(shown);
}

namespace {

// The critical warning's octagon, which the symbol table lacks.
QImage octagonImage(int pixelSize, const QColor& tint, double ratio) {
    // The image is sized in device pixels while the painter works in logical ones: at 11 and a
    // ratio of 2 it is 22 x 22, and the coordinates still run from 0 to 11.
    QImage image(QSize(pixelSize, pixelSize) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = pixelSize;
    // Cutting 0.29 of the side from each corner makes a nearly regular octagon: at 11 the cut is
    // 3.19, the straight edges 4.62 and the slanted ones 4.51.
    const double c = s * 0.29;
    QPolygonF shape;
    shape << QPointF(c, 0) << QPointF(s - c, 0) << QPointF(s, c) << QPointF(s, s - c) << QPointF(s - c, s)
          << QPointF(c, s) << QPointF(0, s - c) << QPointF(0, c);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawPolygon(shape);
    // Clear mode punches the bar and the dot of the exclamation mark out to transparency, so the
    // background shows through them whatever its colour.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::transparent);
    painter.drawRect(QRectF(s * 0.44, s * 0.2, s * 0.12, s * 0.38));
    painter.drawEllipse(QRectF(s * 0.43, s * 0.66, s * 0.14, s * 0.14));
    return image;
}

bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) return false;
        }
    }
    return true;
}

}  // namespace

QLabel* zanthSymbolLabel(const char* symbol, int pixelSize, const QColor& tint) {
    auto* label = new QLabel;
    label->setFixedSize(pixelSize, pixelSize);
    const double ratio = label->devicePixelRatioF();
    const QImage image = std::string_view(symbol) == "exclamationmark.octagon.fill"
                             ? octagonImage(pixelSize, tint, ratio)
                             : ZanthSymbols::image(symbol, pixelSize, tint, ratio);
    label->setPixmap(QPixmap::fromImage(image));
    // A symbol the table cannot draw takes no room.
    if (isBlank(image)) label->setVisible(false);
    return label;
}

void zanthSetButtonSymbol(QPushButton* button, const char* symbol, const QColor& tint) {
    // The progress indicator turns while the button is busy.
    const bool busy = std::string_view(symbol) == "progress.indicator";
    // Called for every symbol, not only the busy one, so that a change to another symbol also
    // reports the button as no longer busy.
    ZanthBusyIndicator::setButtonBusy(button, busy, tint, 12);
    button->setIconSize(QSize(12, 12));
    if (!busy) button->setIcon(QIcon(QPixmap::fromImage(ZanthSymbols::image(symbol, 12, tint, 2.0))));
}

QString zanthPlainTooltip(const std::string& text) {
    // The qt tag makes Qt treat the tooltip as rich text in every case, and the escaping keeps the
    // message literal: a less-than sign shows as typed instead of opening a tag.
    return QStringLiteral("<qt>") + zanthQ(text).toHtmlEscaped() + QStringLiteral("</qt>");
}

bool zanthOpenOutside(const ZanthURLOpener& opener, const std::string& url) {
    // Checked directly before opening, so neither a custom opener nor the desktop receives an
    // address that fails the rule.
    if (!zanthIsOfferableURL(url)) return false;
    return opener ? opener(url) : desktop::openURL(url);
}

// --- ZanthDot ---

ZanthDot::ZanthDot(int diameter, QColor color, QWidget* parent) : QWidget(parent), diameter_(diameter), color_(color) {
    setFixedSize(diameter, diameter);
}

void ZanthDot::setColor(QColor color) {
    color_ = color;
    update();
}

void ZanthDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

// --- ZanthCompactProgressBar ---

ZanthCompactProgressBar::ZanthCompactProgressBar(double ratio, QColor tint, QWidget* parent)
    : QWidget(parent), ratio_(ratio), tint_(tint) {
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double ZanthCompactProgressBar::fillWidth(double ratio, double width) {
    double c = ratio;
    if (!(c > 0)) c = 0;  // NaN too
    if (c > 1) c = 1;
    // Progress above 0 shows at least 4 pixels: at a width of 200, a ratio of 0.01 gives 2 and is
    // raised to 4, 0.5 gives 100, and positive infinity was cut to 1 above and gives 200. Zero
    // stays empty.
    return std::max(c > 0 ? 4.0 : 0.0, c * width);
}

void ZanthCompactProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The height matches the fixed 5 set in the constructor; change them together.
    const QRectF track(0, 0, width(), 5);
    painter.fillPath(zanthCapsule(track), ZanthGlassTokens::surface2());
    const double fill = fillWidth(ratio_, width());
    if (fill > 0) painter.fillPath(zanthCapsule(QRectF(0, 0, fill, 5)), tint_);
}

// --- ZanthTintLabel ---

ZanthTintLabel::ZanthTintLabel(const std::string& text, QFont font, QColor foreground, QColor fill, QColor border,
                               double padX, double padY, double radius, QWidget* parent)
    : QWidget(parent),
      text_(zanthQ(text)),
      font_(std::move(font)),
      foreground_(foreground),
      fill_(fill),
      border_(border),
      padX_(padX),
      padY_(padY),
      radius_(radius) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ZanthTintLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // Rounded up so the text is not clipped: a text 30.2 wide with 6 of padding on each side needs
    // 42.2 and gets 43.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 2 * padX_)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * padY_)));
}

void ZanthTintLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    zanthFillShape(painter, bounds, radius_, fill_);
    if (border_.isValid()) zanthStrokeInside(painter, bounds, radius_, border_);
    painter.setFont(font_);
    painter.setPen(foreground_);
    painter.drawText(bounds.adjusted(padX_, padY_, -padX_, -padY_), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// --- ZanthRowButton ---

ZanthRowButton::ZanthRowButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Mouse events go through the child to the button beneath, so a click on a label in the row still
// counts as a click on the row.
void ZanthRowButton::passClicks(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

QSize ZanthRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(40, 20); }

void ZanthRowButton::setFrame(double radius, QColor fill, QColor border) {
    radius_ = radius;
    fill_ = fill;
    border_ = border;
    update();
}

void ZanthRowButton::paintEvent(QPaintEvent*) {
    // With both colours invalid nothing is painted and only the children show.
    if (!fill_.isValid() && !border_.isValid()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill_.isValid()) zanthFillShape(painter, QRectF(rect()), radius_, fill_);
    if (border_.isValid()) zanthStrokeInside(painter, QRectF(rect()), radius_, border_);
}

// --- ZanthFramedPanel ---

ZanthFramedPanel::ZanthFramedPanel(double radius, QColor fill, QColor border, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), border_(border) {}

void ZanthFramedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill is drawn without a test; only the border may be an invalid QColor, which means
    // none.
    zanthFillShape(painter, QRectF(rect()), radius_, fill_);
    if (border_.isValid()) zanthStrokeInside(painter, QRectF(rect()), radius_, border_);
}

QWidget* zanthErrorBanner(const std::string& message, double fontSize, double padding) {
    auto* banner = new ZanthFramedPanel(8, zanthWithOpacity(ZanthGlassTokens::danger(), 0.16), QColor());
    banner->setObjectName("errorBanner");
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(static_cast<int>(padding), static_cast<int>(padding), static_cast<int>(padding),
                            static_cast<int>(padding));
    row->setSpacing(6);
    QLabel* symbol = zanthSymbolLabel("exclamationmark.triangle.fill", 11, ZanthGlassTokens::warning());
    symbol->setObjectName("errorSymbol");
    // One pixel above the symbol sets it on the text's first line.
    symbol->setContentsMargins(0, 1, 0, 0);
    // Replaces the 11 x 11 set by zanthSymbolLabel: the top margin needs one more row for the
    // symbol to keep its full height.
    symbol->setFixedSize(11, 12);
    row->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* text = zanthPlainLabel(message, fontSize, QFont::Normal, ZanthGlassTokens::textPrimary(), true);
    text->setObjectName("errorText");
    row->addWidget(text, 1);
    return banner;
}

QWidget* zanthDivider() {
    auto* line = new ZanthFramedPanel(0, ZanthGlassTokens::borderSubtle(), QColor());
    line->setFixedHeight(1);
    return line;
}

// --- ZanthAppBudgetSummaryBlock ---

ZanthAppBudgetSummaryBlock::ZanthAppBudgetSummaryBlock(const std::string& appName,
                                                       const std::optional<ZanthAppBudgetStatus>& budget,
                                                       const std::vector<ZanthBudgetWarning>& warnings,
                                                       ZanthLanguage language, QWidget* parent)
    : QWidget(parent), summary_(zanthBudgetSummary(appName, budget, warnings, language)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(zanthSymbolLabel("gauge.with.dots.needle.33percent", 11, ZanthGlassTokens::textSecondary()));
    header->addWidget(zanthPlainLabel(summary_.title, 11.5, QFont::DemiBold, ZanthGlassTokens::textPrimary()));
    header->addStretch(1);
    if (summary_.badge) {
        const QColor tint = zanthToneColor(summary_.badge->tone, QColor());
        auto* badge = new ZanthTintLabel(summary_.badge->text, zanthFont(10, QFont::DemiBold), tint,
                                         zanthWithOpacity(tint, 0.16), QColor(), 6, 2, 1e9);
        badge->setObjectName("budgetBadge");
        header->addWidget(badge);
    }
    // The header's widgets were added while it had no parent; joining it to column makes them
    // children of this block, which then deletes them with itself.
    column->addLayout(header);

    for (const ZanthSpendRow& spend : summary_.rows) {
        auto* rowBox = new QVBoxLayout;
        rowBox->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(zanthPlainLabel(spend.label, 11, QFont::Normal, ZanthGlassTokens::textSecondary()));
        line->addStretch(1);
        QLabel* value =
            zanthPlainLabel(spend.value, 11, spend.capped ? QFont::Medium : QFont::Normal,
                            spend.capped ? ZanthGlassTokens::textPrimary() : ZanthGlassTokens::textSecondary());
        // Overrides the font zanthPlainLabel set, so the digits share one width and the figures do
        // not shift.
        value->setFont(zanthFigureFont(11, spend.capped ? QFont::Medium : QFont::Normal));
        value->setObjectName("spendValue");
        line->addWidget(value);
        rowBox->addLayout(line);
        if (spend.capped)
            rowBox->addWidget(new ZanthCompactProgressBar(spend.ratio, zanthToneColor(spend.barTone, QColor())));
        column->addLayout(rowBox);
    }
    if (summary_.noBudgetText) {
        column->addWidget(
            zanthPlainLabel(*summary_.noBudgetText, 11, QFont::Normal, ZanthGlassTokens::textMuted(), true));
    }
    for (const ZanthBudgetWarningRow& warning : summary_.warnings) {
        const QColor tint = zanthToneColor(warning.tone, QColor());
        auto* frame = new ZanthFramedPanel(8, zanthWithOpacity(tint, 0.14), zanthWithOpacity(tint, 0.32));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(6);
        // Critical warnings differ by shape as well as colour: octagon against triangle.
        row->addWidget(
            zanthSymbolLabel(warning.critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill", 11,
                             tint),
            0, Qt::AlignTop);
        QLabel* text = zanthPlainLabel(warning.message, 11, QFont::Normal, ZanthGlassTokens::textPrimary(), true);
        text->setObjectName("warningText");
        row->addWidget(text, 1);
        column->addWidget(frame);
    }
}

}  // namespace zanth
