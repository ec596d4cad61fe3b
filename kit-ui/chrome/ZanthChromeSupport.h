#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QWidget>

#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteCommand.h"

class QObject;

namespace zanth {

class ZanthSuiteCommandBus;

// A label that never reads markup: sibling summaries, log messages and release notes come from
// outside and are shown exactly as written.
QLabel* zanthPlainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
void zanthSetLabelColor(QLabel* label, const QColor& color);

// A capsule of plain text in `tint` on `fill`, as small as its text and insets.
class ZanthCapsuleLabel : public QLabel {
public:
    ZanthCapsuleLabel(const QString& text, const QFont& font, const QColor& tint, const QColor& fill, QMargins insets,
                      QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

// The chrome's symbols, drawn by the kit at `pixelSize` in `tint`.
QImage zanthChromeSymbol(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio = 1.0);

// A symbol as a fixed-size widget.
class ZanthSymbolView : public QWidget {
    Q_OBJECT
public:
    ZanthSymbolView(std::string symbol, int pixelSize, QColor tint, QWidget* parent = nullptr);
    const std::string& symbol() const { return symbol_; }
    const QColor& tint() const { return tint_; }
    void setSymbol(std::string symbol, QColor tint);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    int pixelSize_;
    QColor tint_;
};

// Runs a blocking suite command (the sibling's tool, 45 s at most) on a worker thread and hands
// the result to `onMain` on the main thread, even after the view that asked has gone.
void zanthRunSuiteCommandInBackground(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to,
                                      std::function<void(const ZanthSuiteCommandResult&)> onMain);

// Hands a command to a sibling that needs its window: the command file, then the command
// notification (running sibling; `bringToFront` also activates it) or the installed application
// started. True only once the notification was posted or the start succeeded; a command whose
// delivery failed is taken back out of the commands folder so it cannot run at the sibling's
// next start.
bool zanthSendDirectSuiteCommand(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to, bool bringToFront);

// value × 100 rounded half away from zero; NaN gives 0, figures beyond 64 bits saturate.
std::int64_t zanthRoundedPercent(double fraction);
// The same for a value that already is a percentage.
std::int64_t zanthRoundedInteger(double value);
// A fraction for drawing: NaN gives 0.
double zanthFiniteOrZero(double value);

// Places its widgets in as many equal columns as fit `minimumColumnWidth` (at least one).
class ZanthAdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    ZanthAdaptiveGrid(int minimumColumnWidth, int columnSpacing, int rowSpacing, QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    int columnsFor(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place(int width);
    std::vector<QWidget*> items_;
    int minimumColumnWidth_;
    int columnSpacing_;
    int rowSpacing_;
};

}  // namespace zanth
