/*
 * Draws push buttons, check boxes, radio buttons and tool buttons as one rounded shape with an
 * icon and a label, following a Recipe of font, paddings, colours and press effect. Qt calls
 * polish() to set the font, sizeFromContents() for the size and the draw methods to paint; these
 * lead to measure() and paintButton(). Both sides must count the same paddings, icon gap and label
 * width, or a button at its own size hint would elide its text. The concrete styles only supply
 * recipes and share their instances between buttons, so press animations are kept per widget.
 */
#include "kit-ui/design/ZanthButtonStyles.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QVariantAnimation>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace zanth {
namespace {

// Counted only when a button has both an icon and text; measure(), paintButton() and shownLabel()
// must agree on that.
constexpr int kIconSpacing = 6;
// A disabled button keeps its shape but fades, so it cannot pass for one that acts.
constexpr double kDisabledOpacity = 0.4;
// The font the style itself gave a button, to tell it from one the caller set.
constexpr const char* kStyleFontProperty = "zanthButtonStyleFont";

int whole(double v) { return static_cast<int>(std::lround(v)); }

// A label as drawn: "&&" shows one ampersand, a single "&" only marks the mnemonic.
QString visibleText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Traced on "Save && &Quit": the pair yields one ampersand and skips its second half, the
        // single one is dropped, and the result is "Save & Quit".
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// The width measure() reserves for a label and paint checks it against: the text as drawn, rounded up.
// Qt's elidedText() counts a lone "&" before a space or at the end, which drawText() then drops.
double labelWidth(const QFontMetricsF& fm, const QString& text) {
    return text.isEmpty() ? 0 : std::ceil(fm.horizontalAdvance(visibleText(text)));
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(
        static_cast<float>(mix(a.redF(), b.redF(), t)), static_cast<float>(mix(a.greenF(), b.greenF(), t)),
        static_cast<float>(mix(a.blueF(), b.blueF(), t)), static_cast<float>(mix(a.alphaF(), b.alphaF(), t)));
}

// The values are matched to Recipe's fields by position, so reordering those fields would reassign
// them. The invalid QColor means no border, as paintButton() strokes only a valid one.
ZanthButtonStyle::Recipe primaryRecipe() {
    return {zanthFont(13, QFont::DemiBold),
            14,
            7,
            9,
            QColor::fromRgbF(0, 0, 0, 0.9f),
            zanthWhite(0.96),
            zanthWhite(0.82),
            QColor(),
            0.98,
            1.0,
            120};
}

// The resting and pressed fills are the same, so a press shows through the 0.78 factor instead of
// a colour change. The final 0 turns the animation off: pressProgress() then jumps straight to its
// target.
ZanthButtonStyle::Recipe glassRecipe(bool isActive) {
    const QColor fill = isActive ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface2();
    return {zanthFont(12.5, QFont::Medium),
            11,
            6,
            8,
            ZanthGlassTokens::textPrimary(),
            fill,
            fill,
            isActive ? ZanthGlassTokens::borderStrong() : ZanthGlassTokens::borderSubtle(),
            1.0,
            0.78,
            0};
}

// Shared styles live as children of the application object, so they go before Qt tears down.
template <typename Style, typename... Args>
Style* sharedStyle(QPointer<Style>& slot, Args... args) {
    // The slot is a QPointer, so it reads null once the application object has deleted the style,
    // and the next call builds a new one instead of handing out a dangling pointer.
    if (!slot) {
        slot = new Style(args...);
        slot->setParent(QCoreApplication::instance());
    }
    return slot;
}

}  // namespace

ZanthButtonStyle::ZanthButtonStyle(Recipe recipe) : recipe_(std::move(recipe)) {}

QRect ZanthButtonStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    // Check boxes and radio buttons are painted as whole buttons here, so the full rectangle has
    // to take clicks, not just the area of a native indicator and label.
    if (element == SE_CheckBoxClickRect || element == SE_RadioButtonClickRect) return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

void ZanthButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (!qobject_cast<QAbstractButton*>(widget)) return;
    const QVariant given = widget->property(kStyleFontProperty);
    // WA_SetFont is also set by this style's own setFont() below, so the attribute alone cannot
    // tell whose font it is. A font equal to the recorded one came from a style and may be
    // replaced, as when a button moves from the glass style to the primary one; a different font
    // is the caller's and stays.
    const bool callersFont =
        widget->testAttribute(Qt::WA_SetFont) && !(given.isValid() && given.value<QFont>() == widget->font());
    if (callersFont) return;
    widget->setFont(recipe_.font);
    widget->setProperty(kStyleFontProperty, QVariant::fromValue(recipe_.font));
}

// After polish() the widget's font is either the recipe's or the caller's, so it is used as it
// stands; before that, or without a widget, the recipe's font applies.
QFont ZanthButtonStyle::fontFor(const QWidget* widget) const {
    return widget && widget->testAttribute(Qt::WA_SetFont) ? widget->font() : recipe_.font;
}

// With a label 40 wide, a 16 x 16 icon, a font height of 16 and paddings of 14 and 7, the width is
// 40 + 16 + 6 + 28 = 90 and the height 16 + 14 = 30.
QSize ZanthButtonStyle::measure(const QString& text, const QIcon& icon, const QSize& iconSize,
                                const QFont& font) const {
    const QFontMetricsF fm(font);
    double w = labelWidth(fm, text);
    double h = std::ceil(fm.height());
    if (!icon.isNull()) {
        w += iconSize.width() + (text.isEmpty() ? 0 : kIconSpacing);
        h = std::max(h, static_cast<double>(iconSize.height()));
    }
    return {static_cast<int>(w) + 2 * whole(recipe_.horizontalPadding),
            static_cast<int>(h) + 2 * whole(recipe_.verticalPadding)};
}

void ZanthButtonStyle::paintButton(QPainter* painter, const QRect& rect, const QString& text, const QIcon& icon,
                                   const QSize& iconSize, State state, Qt::LayoutDirection direction, const QFont& font,
                                   const QPalette& palette, const QWidget* widget) const {
    // 0 is at rest and 1 fully pressed; scale, opacity and fill below all follow this one value.
    const double t = pressProgress(widget, (state & State_Sunken) != 0);
    const bool enabled = (state & State_Enabled) != 0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = rect;
    const double scale = mix(1.0, recipe_.pressedScale, t);
    if (scale != 1.0) {
        const QPointF c = box.center();
        // Moves the origin to the centre and back, so the button shrinks in place instead of
        // sliding towards the painter's origin.
        painter->translate(c);
        painter->scale(scale, scale);
        painter->translate(-c);
    }
    // Multiplies into the painter's opacity rather than replacing it, so a fade set by the caller
    // survives. A disabled button held at a pressed opacity of 0.78 gets 0.78 * 0.4 = 0.312.
    painter->setOpacity(painter->opacity() * mix(1.0, recipe_.pressedOpacity, t) * (enabled ? 1.0 : kDisabledOpacity));

    zanthFillShape(*painter, box, recipe_.cornerRadius, mix(recipe_.fill, recipe_.pressedFill, t));
    if (recipe_.border.isValid()) zanthStrokeInside(*painter, box, recipe_.cornerRadius, recipe_.border);
    // Tab focus must stay visible: a ring inside the shape while the keyboard moves focus.
    if ((state & State_HasFocus) && (state & State_KeyboardFocusChange)) {
        zanthPaintFocusRing(*painter, box, recipe_.cornerRadius, palette);
    }

    // The label: icon then text on one line, centred, elided when the button is too narrow.
    const QRectF inner = box.adjusted(recipe_.horizontalPadding, recipe_.verticalPadding, -recipe_.horizontalPadding,
                                      -recipe_.verticalPadding);
    const QFontMetricsF fm(font);
    const bool hasIcon = !icon.isNull();
    const int iconPart = hasIcon ? iconSize.width() + (text.isEmpty() ? 0 : kIconSpacing) : 0;
    // shownLabel() measures with fontFor(widget), so `font` has to be that same font, as both draw
    // methods pass it.
    const QString shown = shownLabel(rect.width(), text, icon, iconSize, widget);
    const double textWidth = shown.isEmpty() ? 0 : fm.horizontalAdvance(visibleText(shown));
    const double total = iconPart + textWidth;
    double x = inner.center().x() - total / 2.0;
    const bool rtl = direction == Qt::RightToLeft;
    QRectF iconRect, textRect;
    if (hasIcon) {
        // Left to right, the icon sits at x and the text moves past it; right to left, the icon
        // takes the far end and the text stays at x. With x = 14, a total of 62 and a 16 pixel
        // icon, the icon starts at 14 and the text at 36, or the icon at 60 and the text at 14.
        iconRect = QRectF(rtl ? x + total - iconSize.width() : x, inner.center().y() - iconSize.height() / 2.0,
                          iconSize.width(), iconSize.height());
        x = rtl ? x : x + iconPart;
    }
    textRect = QRectF(x, inner.top(), textWidth, inner.height());
    if (hasIcon) {
        icon.paint(painter, iconRect.toAlignedRect(), Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    }
    if (!shown.isEmpty()) {
        painter->setFont(font);
        painter->setPen(recipe_.foreground);
        // textWidth is not rounded up, so a pixel of slack on each side keeps rounding from
        // clipping the outer glyphs.
        painter->drawText(textRect.adjusted(-1, 0, 1, 0), Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine,
                          shown);
    }
    painter->restore();
}

QString ZanthButtonStyle::shownLabel(int width, const QString& text, const QIcon& icon, const QSize& iconSize,
                                     const QWidget* widget) const {
    const QFontMetricsF fm(fontFor(widget));
    const int iconPart = icon.isNull() ? 0 : iconSize.width() + (text.isEmpty() ? 0 : kIconSpacing);
    // Kept at zero or above for a button narrower than its paddings and icon.
    const double room = std::max(0, width - 2 * whole(recipe_.horizontalPadding) - iconPart);
    // Compares the same rounded-up width that measure() reserved, so a button at its measured size
    // keeps its whole label: 90 - 28 - 22 leaves 40 for a label of 40.
    if (labelWidth(fm, text) <= room) return text;
    return fm.elidedText(text, Qt::ElideRight, room, Qt::TextShowMnemonic);
}

double ZanthButtonStyle::pressProgress(const QWidget* widget, bool pressed) const {
    const double target = pressed ? 1.0 : 0.0;
    // A hidden widget (one rendered to an image) shows its state at once.
    if (recipe_.pressAnimationMs <= 0 || widget == nullptr || !widget->isVisible()) return target;
    // The first visible paint creates the entry with both ends at the target, so a button appears
    // in its current state without animating into it.
    auto it = animations_.find(widget);
    if (it == animations_.end()) {
        auto* animation = new QVariantAnimation(const_cast<ZanthButtonStyle*>(this));
        animation->setDuration(recipe_.pressAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(target);
        animation->setEndValue(target);
        auto* shownWidget = const_cast<QWidget*>(widget);
        // Each animation step only schedules a repaint; the paint then comes back here to read the
        // value.
        connect(animation, &QVariantAnimation::valueChanged, shownWidget, [shownWidget] { shownWidget->update(); });
        // The map is keyed by raw pointer, so the entry must go with its widget: a later widget at
        // the same address would otherwise inherit its animation and pressed state.
        connect(widget, &QObject::destroyed, this, [this, widget] {
            if (auto gone = animations_.find(widget); gone != animations_.end()) {
                gone->animation->deleteLater();
                animations_.erase(gone);
            }
        });
        animations_.insert(widget, {animation, pressed});
        return target;
    }
    // Only a change of state restarts the animation; the repaints it causes itself find the state
    // unchanged and just read the value.
    if (it->pressed != pressed) {
        it->pressed = pressed;
        // Starts from where the last animation stands, so a quick release does not jump: let go at
        // 0.6, the button eases from 0.6 back to 0. It is read before the new ends are set, since
        // those can change the current value.
        const double from = it->animation->currentValue().toDouble();
        it->animation->stop();
        it->animation->setStartValue(from);
        it->animation->setEndValue(target);
        it->animation->start();
    }
    return it->animation->state() == QAbstractAnimation::Running ? it->animation->currentValue().toDouble() : target;
}

void ZanthButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (element == CE_PushButton || element == CE_CheckBox || element == CE_RadioButton) {
        // An option of another type fails the cast and is left to the base style.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            paintButton(painter, button->rect, button->text, button->icon, button->iconSize, button->state,
                        button->direction, fontFor(widget), button->palette, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ZanthButtonStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                          const QWidget* widget) const {
    if (control == CC_ToolButton) {
        if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            const bool showIcon = tool->toolButtonStyle != Qt::ToolButtonTextOnly;
            // An icon-only button without an icon shows its text, or it would be blank.
            // sizeFromContents() makes the same two choices and has to change together with these.
            const bool showText = tool->toolButtonStyle != Qt::ToolButtonIconOnly || tool->icon.isNull();
            paintButton(painter, tool->rect, showText ? tool->text : QString(), showIcon ? tool->icon : QIcon(),
                        tool->iconSize, tool->state, tool->direction, fontFor(widget), tool->palette, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QSize ZanthButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                         const QWidget* widget) const {
    // Qt may ask for the size before polish has given the widget the recipe's font.
    const QFont font = fontFor(widget);
    if (type == CT_PushButton || type == CT_CheckBox || type == CT_RadioButton) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // Qt's contentsSize is ignored for these controls, since it was worked out for the
            // native layout and not for the recipe's paddings and icon gap.
            return measure(button->text, button->icon, button->iconSize, font);
        }
    }
    if (type == CT_ToolButton) {
        if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            const bool showIcon = tool->toolButtonStyle != Qt::ToolButtonTextOnly;
            const bool showText = tool->toolButtonStyle != Qt::ToolButtonIconOnly || tool->icon.isNull();
            return measure(showText ? tool->text : QString(), showIcon ? tool->icon : QIcon(), tool->iconSize, font);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

ZanthPrimaryButtonStyle::ZanthPrimaryButtonStyle() : ZanthButtonStyle(primaryRecipe()) {}

// QWidget::setStyle() does not take ownership, so one instance can serve many buttons while the
// application object owns it.
void ZanthPrimaryButtonStyle::apply(QAbstractButton* button) {
    static QPointer<ZanthPrimaryButtonStyle> shared;
    if (button) button->setStyle(sharedStyle(shared));
}

ZanthGlassButtonStyle::ZanthGlassButtonStyle(bool isActive)
    : ZanthButtonStyle(glassRecipe(isActive)), isActive_(isActive) {}

// A recipe is fixed at construction, so the two looks need an instance each. Calling this again
// with the other flag swaps the button's style.
void ZanthGlassButtonStyle::apply(QAbstractButton* button, bool isActive) {
    static QPointer<ZanthGlassButtonStyle> active;
    static QPointer<ZanthGlassButtonStyle> inactive;
    if (button) button->setStyle(isActive ? sharedStyle(active, true) : sharedStyle(inactive, false));
}

}  // namespace zanth
