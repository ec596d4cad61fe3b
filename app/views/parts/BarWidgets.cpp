/*
 * Gives the bars common helpers for text conversion, tooltips, font fitting and icons, plus a
 * button that paints a small glyph beside its text. The tooltip helpers make sure text is shown
 * literally even when it looks like markup. The button renders its glyph once in setContent() and
 * reuses it for each paint, while sizeHint() and paintEvent() share the same glyph size and
 * spacing and must stay in step.
 */
#include "app/views/parts/BarWidgets.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>

#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

namespace fetchwell::bars {

namespace {
constexpr int kGlyphSize = 12;
constexpr int kGlyphSpacing = 4;
}  // namespace

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString qtTitle(std::string_view text) { return zanth::zanthLiteralTitle(text); }

QString plainToolTip(const QString& text) {
    // Qt renders a tooltip as markup when it looks like it. Such text is escaped and wrapped, so
    // its tags show as typed; pre-wrap keeps its line breaks and runs of spaces.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString wrappedToolTip(const QString& text) {
    // Escaping comes first and the surrounding tags are added last, so the slash replacement never
    // touches the markup.
    QString escaped = text.toHtmlEscaped();
    // A zero-width space lets a long link or path break after each slash.
    escaped.replace(QChar('/'), QStringLiteral("/\u200B"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + escaped + QStringLiteral("</p>");
}

QFont fittedFont(const QFont& font, const std::function<bool(const QFont&)>& fits, int steps) {
    QFont fitted = font;
    // A font set in points reports a pixel size of -1 and is returned unchanged.
    if (font.pixelSize() <= 0) return fitted;
    // Size 13 with 2 steps tries 13, 12 and 11. If none fits, the smallest one tried is returned,
    // so callers may still need to elide.
    for (int px = font.pixelSize(); px >= std::max(1, font.pixelSize() - steps); --px) {
        fitted.setPixelSize(px);
        if (fits(fitted)) break;
    }
    return fitted;
}

QFont fittedFont(const QFont& font, const QString& text, int room, int steps) {
    return fittedFont(
        font, [&](const QFont& f) { return QFontMetrics(f).horizontalAdvance(text) <= room; }, steps);
}

QIcon symbolIcon(std::string_view symbol, int pixelSize, const QColor& tint) {
    QIcon icon;
    // Holds a normal and a double density pixmap, so QIcon can pick the one that suits the screen.
    for (double ratio : {1.0, 2.0}) {
        icon.addPixmap(QPixmap::fromImage(zanth::ZanthSymbols::image(symbol, pixelSize, tint, ratio)));
    }
    return icon;
}

void paintGlassShape(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    zanth::zanthFillShape(painter, rect, radius, fill);
    zanth::zanthStrokeInside(painter, rect, radius, border);
}

GlyphTextButton::GlyphTextButton(QFont font, QWidget* parent) : QAbstractButton(parent) {
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlyphTextButton::setContent(std::string_view symbol, const QString& text, const QColor& tint) {
    // Unchanged content returns early, which makes repeated refreshes free of glyph rendering,
    // relayout and repainting.
    if (symbol == symbol_ && text == this->text() && tint == tint_) return;
    symbol_ = std::string(symbol);
    tint_ = tint;
    glyph_ = QPixmap::fromImage(zanth::ZanthSymbols::image(symbol, kGlyphSize, tint, devicePixelRatioF()));
    setText(text);
    updateGeometry();
    update();
}

void GlyphTextButton::makeChip() {
    // Turns the button into a plain label: no keyboard focus, and mouse events pass to the widget
    // beneath.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    unsetCursor();
}

QSize GlyphTextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Text 50.3 wide needs 12 + 4 + 51 + 2 = 69; rounding up and the spare 2 keep it from being
    // elided at its own hint.
    return {
        kGlyphSize + kGlyphSpacing + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 2,
        std::max(kGlyphSize, metrics.height()) + 4};
}

void GlyphTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown()) painter.setOpacity(0.7);
    const QRect area = rect();
    const int glyphTop = (area.height() - kGlyphSize) / 2;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int glyphLeft = rtl ? area.width() - kGlyphSize : 0;
    painter.drawPixmap(QRect(glyphLeft, glyphTop, kGlyphSize, kGlyphSize), glyph_);
    painter.setPen(tint_);
    // Right-to-left layouts mirror the row: at width 100 the glyph starts at 88 and the text gets
    // 0 to 84.
    QRect textRect = area.adjusted(rtl ? 0 : kGlyphSize + kGlyphSpacing, 0, rtl ? -(kGlyphSize + kGlyphSpacing) : 0, 0);
    const QFontMetrics metrics(font());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading,
                     metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
    if (hasFocus()) {
        // Undoes the pressed-state fading so the focus ring is drawn at full strength.
        painter.setOpacity(1.0);
        zanth::zanthPaintFocusRing(painter, QRectF(area), 4.0, palette());
    }
}

}  // namespace fetchwell::bars
