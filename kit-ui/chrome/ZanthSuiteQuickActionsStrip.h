#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include "kit/localization/ZanthLanguage.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteCommand.h"
#include "kit/suite/ZanthSuiteStatus.h"
#include "kit/suite/ZanthVirtualMemorySummary.h"

class QHBoxLayout;
class QScrollArea;

namespace zanth {

// One chip of the strip: what it shows and what it sends.
struct ZanthQuickActionChip {
    enum class Route { tool, direct };
    std::string title;
    std::string symbol;
    QColor tint;
    bool emphasized = false;
    std::string helpText;
    Route route = Route::tool;
    ZanthSuiteCommandKind kind = ZanthSuiteCommandKind::ramSmartOffload;
    ZanthSuiteApp target = ZanthSuiteApp::zanthRAM;
    bool bringToFront = false;
    std::string confirmation;
};

// Which of ZanthRAM, ZanthKill and ZanthPulse can be commanded (tool found or installed).
struct ZanthSiblingAvailability {
    bool ram = false;
    bool kill = false;
    bool pulse = false;
    // Looked up on disk.
    static ZanthSiblingAvailability lookUp(ZanthSuiteApp currentApp);
};

// The chips for these inputs, in order; empty when no sibling but the current application is
// available.
std::vector<ZanthQuickActionChip> zanthQuickActionChips(ZanthSuiteApp currentApp,
                                                        const std::optional<ZanthVirtualMemorySummary>& vmSummary,
                                                        const std::optional<ZanthKillLiveStatus>& killStatus,
                                                        ZanthLanguage language, bool compact,
                                                        const ZanthSiblingAvailability& availability);

// One capsule chip in its tint; white content on a stronger fill when emphasised.
class ZanthActionChipButton : public QAbstractButton {
    Q_OBJECT
public:
    ZanthActionChipButton(ZanthQuickActionChip chip, bool compact, QWidget* parent = nullptr);
    const ZanthQuickActionChip& chip() const { return chip_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZanthQuickActionChip chip_;
    bool compact_;
};

// Quick actions that command the suite's sibling utilities. The host sets the values and the
// strip rebuilds (availability is looked up then, never while painting). Outcomes reach
// onFeedback as one text in the strip's language.
class ZanthSuiteQuickActionsStrip : public QWidget {
    Q_OBJECT
public:
    using Feedback = std::function<void(const std::string&)>;

    ZanthSuiteQuickActionsStrip(ZanthSuiteApp currentApp, std::optional<ZanthVirtualMemorySummary> vmSummary,
                                std::optional<ZanthKillLiveStatus> killStatus, ZanthLanguage language, bool compact,
                                Feedback onFeedback = nullptr, QWidget* parent = nullptr);

    void setInputs(std::optional<ZanthVirtualMemorySummary> vmSummary, std::optional<ZanthKillLiveStatus> killStatus,
                   ZanthLanguage language);
    void setCompact(bool compact);
    // Looks up which siblings are available again and rebuilds.
    void refresh();

    const std::vector<ZanthQuickActionChip>& chips() const { return chips_; }
    std::vector<ZanthActionChipButton*> chipButtons() const;
    bool hasContent() const { return !chips_.empty(); }
    QSize sizeHint() const override;

    // What a press does (the button's click calls it).
    void press(const ZanthQuickActionChip& chip);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    ZanthSuiteApp currentApp_;
    std::optional<ZanthVirtualMemorySummary> vmSummary_;
    std::optional<ZanthKillLiveStatus> killStatus_;
    ZanthLanguage language_;
    bool compact_;
    Feedback onFeedback_;
    ZanthSiblingAvailability availability_;
    std::vector<ZanthQuickActionChip> chips_;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
};

}  // namespace zanth
