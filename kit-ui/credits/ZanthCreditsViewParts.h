#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include "kit-ui/credits/ZanthCreditsUILogic.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The small widgets the credits and AI views share. Every text that may come from the gateway or
// the catalog goes into a label as plain text, so markup in it is never rendered.
namespace zanth {

QColor zanthToneColor(ZanthUITone tone, const QColor& accent);
QString zanthQ(const std::string& text);
// A plain-text label in the system font.
QLabel* zanthPlainLabel(const std::string& text, double pixelSize, QFont::Weight weight, const QColor& color,
                        bool wrap = false);
// Figures whose digits line up: the system font when its ten digits share one width (most do),
// else the fixed-pitch system font, since Qt 6.4 has no tabular-digit feature to ask for.
QFont zanthFigureFont(double pixelSize, QFont::Weight weight = QFont::Normal);
QPushButton* zanthPrimaryButton(const std::string& text);
QPushButton* zanthGlassButton(const std::string& text, bool active = false);
// Hides and deletes every item of the layout and the widgets in it, nested layouts too.
void zanthClearLayout(QLayout* layout);
// A part of a view made anew at each redraw, beside the widgets that stay (the text fields and
// the blocks that hold them): a redraw never touches what the user is typing in. A widget inside
// that had the keyboard hands it to its successor of the same name. An empty part hides.
class ZanthRedrawnPart : public QWidget {
public:
    explicit ZanthRedrawnPart(int spacing, QWidget* parent = nullptr);
    void redraw(const std::function<void(QVBoxLayout*)>& build);
    // Redraws only when `key`, which names all the part shows, differs from the last drawn one:
    // for parts costly to make that most changes leave as they are.
    void redraw(const std::string& key, const std::function<void(QVBoxLayout*)>& build);

private:
    QVBoxLayout* column_;
    std::optional<std::string> key_;
};

// Shows `text` in a field the view keeps, unless the user is typing in it (what is typed wins
// over what the model echoes back) or it already shows it (its selection and cursor stay).
void zanthShowFieldText(QLineEdit* field, const std::string& text);

// A symbol image as a label; an unknown symbol gives an empty label of the size.
QLabel* zanthSymbolLabel(const char* symbol, int pixelSize, const QColor& tint);
// A 12 px symbol from the kit's table before a button's title.
void zanthSetButtonSymbol(QPushButton* button, const char* symbol, const QColor& tint);
// A tooltip that Qt shows as the literal text, markup and all.
QString zanthPlainTooltip(const std::string& text);
// Opens an outside page; desktop::openURL unless the host sets its own. Refuses what is neither
// https nor loopback http.
bool zanthOpenOutside(const ZanthURLOpener& opener, const std::string& url);

class ZanthDot : public QWidget {
public:
    ZanthDot(int diameter, QColor color, QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    QColor color_;
};

// The thin capsule of a cap's used fraction: 5 px high, at least a 4 px stub above zero.
class ZanthCompactProgressBar : public QWidget {
public:
    ZanthCompactProgressBar(double ratio, QColor tint, QWidget* parent = nullptr);
    // The fill's width in a bar `width` wide.
    static double fillWidth(double ratio, double width);
    double ratio() const { return ratio_; }
    QColor tint() const { return tint_; }
    QSize sizeHint() const override { return {120, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double ratio_;
    QColor tint_;
};

// A capsule or rounded rectangle behind a plain text: chips, badges and the error banner's frame.
class ZanthTintLabel : public QWidget {
public:
    ZanthTintLabel(const std::string& text, QFont font, QColor foreground, QColor fill, QColor border, double padX,
                   double padY, double radius, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QFont textFont() const { return font_; }
    QColor foreground() const { return foreground_; }
    QColor fill() const { return fill_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor foreground_;
    QColor fill_;
    QColor border_;
    double padX_;
    double padY_;
    double radius_;
};

// A row that is one button: the labels inside it let clicks through to it.
class ZanthRowButton : public QAbstractButton {
public:
    explicit ZanthRowButton(QWidget* parent = nullptr);
    // Lets clicks on `child` reach the row.
    static void passClicks(QWidget* child);
    // Fills the row as a rounded rectangle with a 1 px border inside (none by default).
    void setFrame(double radius, QColor fill, QColor border);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_ = 0;
    QColor fill_;
    QColor border_;
};

// A panel filled and bordered as a rounded rectangle (radius, fill, 1 px border inside).
class ZanthFramedPanel : public QWidget {
public:
    ZanthFramedPanel(double radius, QColor fill, QColor border, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
    QColor border_;
};

// The store's lastError under a triangle, on danger at 16%.
QWidget* zanthErrorBanner(const std::string& message, double fontSize, double padding);
QWidget* zanthDivider();

// Read-only: the current application's spend against its caps, and the gateway's warnings.
class ZanthAppBudgetSummaryBlock : public QWidget {
public:
    ZanthAppBudgetSummaryBlock(const std::string& appName, const std::optional<ZanthAppBudgetStatus>& budget,
                               const std::vector<ZanthBudgetWarning>& warnings, ZanthLanguage language,
                               QWidget* parent = nullptr);
    const ZanthBudgetSummary& summary() const { return summary_; }

private:
    ZanthBudgetSummary summary_;
};

}  // namespace zanth
