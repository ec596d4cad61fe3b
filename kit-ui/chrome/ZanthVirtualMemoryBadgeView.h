#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "kit/localization/ZanthLanguage.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthVirtualMemorySummary.h"

class QBoxLayout;
class QPushButton;

namespace zanth {

// What the header pill shows for a summary.
struct ZanthVirtualMemoryPillLook {
    QColor tint;
    std::string symbol;
    std::string title;
    std::string tooltip;
};
ZanthVirtualMemoryPillLook zanthVirtualMemoryPillLook(const ZanthVirtualMemorySummary& summary, ZanthLanguage language);

struct ZanthGaugeLook {
    std::string title;
    std::string valueText;
    double fraction = 0;  // 0...1, finite
    QColor tint;
};

struct ZanthStatTileLook {
    std::string label;
    std::string value;
    std::optional<std::string> detail;
    QColor tint;
};

// What the gauge card shows for a summary. Byte sums are the summary's saturating totals.
struct ZanthVirtualMemoryCardLook {
    bool vmActive = false;
    QColor statusColor;
    std::string title;
    std::string statusText;
    bool showLiveBadge = false;
    std::optional<std::string> capacityBadge;
    std::string smartOffloadTitle;
    std::optional<std::string> thawTitle;
    std::string diskLabTitle;
    ZanthGaugeLook physical;
    ZanthGaugeLook virtualArea;
    std::array<ZanthStatTileLook, 4> tiles;
};
ZanthVirtualMemoryCardLook zanthVirtualMemoryCardLook(const ZanthVirtualMemorySummary& summary, ZanthLanguage language,
                                                      const QColor& accentColor);

// A capsule for a header: status dot, symbol and "VM: Pool 12.00 GB + Swap 1.20 GB". A click runs
// onTap, or brings ZanthRAM forward without one.
class ZanthVirtualMemoryHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    ZanthVirtualMemoryHeaderPill(ZanthVirtualMemorySummary summary, ZanthLanguage language,
                                 std::function<void()> onTap = nullptr, QWidget* parent = nullptr);
    void setSummary(ZanthVirtualMemorySummary summary, ZanthLanguage language);
    const ZanthVirtualMemoryPillLook& look() const { return look_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZanthVirtualMemorySummary summary_;
    ZanthLanguage language_;
    std::function<void()> onTap_;
    ZanthVirtualMemoryPillLook look_;
};

// A titled bar: the fill is at least 4 px when the fraction is above 0.
class ZanthGaugeBar : public QWidget {
    Q_OBJECT
public:
    explicit ZanthGaugeBar(ZanthGaugeLook look, QWidget* parent = nullptr);
    const ZanthGaugeLook& look() const { return look_; }
    // The fill's width on a bar `width` wide.
    static double fillWidth(double fraction, double width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZanthGaugeLook look_;
};

// One line that first shrinks, down to `minimumScale` of its font's size, and only then is cut
// at its end with "…". A figure keeps all its digits as long as it can.
class ZanthShrinkingLabel : public QWidget {
    Q_OBJECT
public:
    ZanthShrinkingLabel(QFont font, QColor color, double minimumScale, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // The size the text is drawn at, as a share of the font's (minimumScale...1), and the text as
    // drawn at the present width.
    double shownScale() const;
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    double minimumScale_;
};

// The memory card: title and badges, commands to ZanthRAM, the two gauges and four tiles.
// ZanthRAM's tool and installation are looked up when the summary is set, never while painting.
class ZanthVirtualMemoryGaugeCard : public QWidget {
    Q_OBJECT
public:
    using Feedback = std::function<void(const std::string&)>;
    ZanthVirtualMemoryGaugeCard(ZanthVirtualMemorySummary summary, ZanthLanguage language, QColor accentColor,
                                ZanthSuiteApp sourceApp, Feedback onFeedback = nullptr, QWidget* parent = nullptr);
    void setSummary(ZanthVirtualMemorySummary summary, ZanthLanguage language);

    const ZanthVirtualMemoryCardLook& look() const { return look_; }
    QPushButton* smartOffloadButton() const { return smartOffload_; }
    QPushButton* thawButton() const { return thaw_; }
    QPushButton* diskLabButton() const { return diskLab_; }
    bool actionsShown() const { return actionsShown_; }

    void runSmartOffload();
    void runThaw();
    void openDiskLab();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void runTool(int which);
    void arrangeHeader();

    ZanthVirtualMemorySummary summary_;
    ZanthLanguage language_;
    QColor accentColor_;
    ZanthSuiteApp sourceApp_;
    Feedback onFeedback_;
    ZanthVirtualMemoryCardLook look_;
    bool actionsShown_ = false;
    bool diskLabShown_ = false;
    QWidget* content_ = nullptr;
    QWidget* header_ = nullptr;
    QBoxLayout* headerLayout_ = nullptr;
    QWidget* badges_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* smartOffload_ = nullptr;
    QPushButton* thaw_ = nullptr;
    QPushButton* diskLab_ = nullptr;
};

}  // namespace zanth
