#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QWidget>

namespace fetchwell {

// The main window's symbols that the kit does not draw (sidebar, hero, banners, drop card), as
// built-in glyphs in the kit's 16 x 16 box; any other name goes to the kit's chrome symbols.
QImage workspaceSymbol(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio = 1.0);

// A symbol as a fixed-size widget, repainted when its name or tint changes.
class WorkspaceSymbolView : public QWidget {
    Q_OBJECT
public:
    WorkspaceSymbolView(std::string symbol, int pixelSize, QColor tint, QWidget* parent = nullptr);
    void setSymbol(std::string symbol, QColor tint);
    const std::string& symbol() const { return symbol_; }
    const QColor& tint() const { return tint_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    int pixelSize_;
    QColor tint_;
};

// `text` wrapped at `width` into at most `maxLines` lines, the last ending in an ellipsis when
// more would follow.
QString clampedToLines(const QString& text, const QFont& font, int width, int maxLines,
                       const std::function<QString(const QString&)>& shownRest = {});

// Plain text wrapped over at most `maxLines` lines: the first ones shown whole, the last cut with
// an ellipsis when more would follow, the whole text in its tooltip then.
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    void setMaxLines(int maxLines);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QString fullText_;
    int maxLines_;
};

// One line of plain text elided to the label's width (never markup: names and links come from
// outside). The width it asks for is the whole text's; it accepts any narrower one.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QString fullText_;
    Qt::TextElideMode mode_;
};

}  // namespace fetchwell
