#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QWidget>

#include "kit/localization/ZanthLanguage.h"
#include "kit/suite/ZanthSuiteStatus.h"

class QAbstractButton;
class QPainter;
class QRectF;

namespace zanth {

// What the banner shows for one offload record.
struct ZanthOffloadBannerLook {
    struct Step {
        bool done = false;
        bool current = false;
        friend bool operator==(const Step&, const Step&) = default;
    };
    enum class Button { none, cancel, dismiss };
    QColor accent;
    bool running = false;
    std::string stepBadge;
    std::string phaseTitle;
    std::optional<std::string> byteLine;
    std::string percentText;
    double fraction = 0;  // not clamped; NaN gives 0
    std::optional<std::string> detail;
    std::array<std::string, 4> stepTitles;
    std::array<Step, 4> steps{};
    Button button = Button::none;
    std::string cancelTitle;
};
ZanthOffloadBannerLook zanthOffloadBannerLook(const ZanthRAMOffloadLiveProgress& progress, ZanthLanguage language,
                                              bool hasCancel, bool hasDismiss);

// Follows one memory-offload run of ZanthRAM: step, phase, bytes, percentage, a bar and the four
// steps. Redrawn from the record the host sets; cancel and dismiss only call the host.
class ZanthOffloadProgressBanner : public QWidget {
    Q_OBJECT
public:
    ZanthOffloadProgressBanner(ZanthRAMOffloadLiveProgress progress, ZanthLanguage language, bool compact,
                               std::function<void()> onCancel = nullptr, std::function<void()> onDismiss = nullptr,
                               QWidget* parent = nullptr);
    void setProgress(ZanthRAMOffloadLiveProgress progress, ZanthLanguage language);
    const ZanthOffloadBannerLook& look() const { return look_; }
    QAbstractButton* actionButton() const { return action_; }
    // The fill's width on a track `width` wide: at least 6 above 0, none at or below 0.
    static double fillWidth(double fraction, double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void paintBar(QPainter& painter, const QRectF& track) const;

    ZanthRAMOffloadLiveProgress progress_;
    ZanthLanguage language_;
    bool compact_;
    std::function<void()> onCancel_;
    std::function<void()> onDismiss_;
    ZanthOffloadBannerLook look_;
    QAbstractButton* action_ = nullptr;
    QWidget* track_ = nullptr;
};

}  // namespace zanth
