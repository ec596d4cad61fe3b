#pragma once

// Small pieces the toolbar, the quick capture bar and the telemetry bar are built from.

#include <functional>
#include <string>
#include <string_view>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

class QPainter;

namespace fetchwell::bars {

QString qt(std::string_view text);
// For button and menu titles, where a lone "&" would mark a shortcut letter and vanish.
QString qtTitle(std::string_view text);
// A tooltip that shows `text` as it stands: Qt draws a tip that looks like markup as rich text,
// so outside text (links, file names, server errors) goes through here.
QString plainToolTip(const QString& text);
// The same for a long text, wrapped to a paragraph's width, a link or path breaking after its
// slashes: one line would run off the screen.
QString wrappedToolTip(const QString& text);
// `font`, up to `steps` pixels smaller, as large as `fits` accepts; at the least size the caller
// elides. A title a translation made longer keeps its words for a pixel of size.
QFont fittedFont(const QFont& font, const std::function<bool(const QFont&)>& fits, int steps = 2);
// The same for `text` that must fit `room` pixels whole.
QFont fittedFont(const QFont& font, const QString& text, int room, int steps = 2);
// A design symbol at 1x and 2x in `tint`.
QIcon symbolIcon(std::string_view symbol, int pixelSize, const QColor& tint);

// The glass strip behind a bar: `fill` in a continuous rounded rectangle with a 1 px inner border.
void paintGlassShape(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border);

// A symbol and a line of text in one tint, with no bezel: the telemetry bar's chips, its tool
// buttons and its end-of-queue menu.
class GlyphTextButton : public QAbstractButton {
    Q_OBJECT
public:
    GlyphTextButton(QFont font, QWidget* parent = nullptr);
    void setContent(std::string_view symbol, const QString& text, const QColor& tint);
    const QColor& tint() const { return tint_; }
    const std::string& symbol() const { return symbol_; }
    // A chip answers no clicks and takes no focus.
    void makeChip();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QColor tint_;
    QPixmap glyph_;
};

}  // namespace fetchwell::bars
