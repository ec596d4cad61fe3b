#pragma once

#include <string>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QTimer>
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

// A small indeterminate progress indicator: an arc that turns while it is shown.
class SpinnerView : public QWidget {
    Q_OBJECT
public:
    SpinnerView(int side, QColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }
    // Whether the arc is turning (it turns while shown).
    bool isTurning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    QColor tint_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace fetchwell
