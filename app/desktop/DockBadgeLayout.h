#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/DockFileColorCategory.h"
#include "core/model/DownloadTaskRecord.h"

// The dock picture's geometry and texts, in points of a 256 x 256 canvas whose origin is the
// bottom-left corner (y grows upward). The renderer flips it onto an image.
namespace fetchwell::dock_badge {

constexpr double canvasSize = 256;

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double midY() const { return y + height / 2; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Bar height, gap between bars, panel height, knob diameter and knob ring width for n bars.
struct RowMetrics {
    double barHeight = 0;
    double gap = 0;
    double panelHeight = 0;
    double knobDiameter = 0;
    double knobRingWidth = 0;
};

// n is clamped to 1...3.
RowMetrics rowMetrics(int barCount);
Rect panelRect(int barCount);
// Row i (0 is the top row) of n.
Rect trackRect(int index, int barCount);

// How full a bar is, as a share of its track: a pulse for live recordings and downloads of
// unknown size that have not begun, else the fraction done (at least 0.06, at most 1).
double fillLevel(const DownloadTaskRecord& task, double pulsePhase);
// The filled part of the track: at least as wide as the bar is high.
Rect fillRect(const Rect& track, double level);
// The knob's centre x on a track, kept inside the track.
double knobCenterX(const Rect& track, const Rect& fill, double knobDiameter);

struct BadgeSpec {
    std::string text;
    DockColor fill;
};
// The top-right badge: the number of active downloads when more than one, else the first one's
// percentage (or "LIVE"); none without tasks.
std::optional<BadgeSpec> progressBadge(const std::vector<const DownloadTaskRecord*>& shownTasks, int totalActiveCount);
// The completion picture's badge: a check mark on green.
BadgeSpec completionBadge();
// The rounded percentage of a task ("43%").
std::string percentText(const DownloadTaskRecord& task);

// The badge's rectangle for a text of the given width.
Rect badgeRect(double textWidth);

// The completion picture's panel and full bar.
Rect completionPanelRect();
Rect completionBarRect();

// Colours of the drawing.
constexpr DockColor panelFill{0.04, 0.07, 0.12, 0.88};
constexpr DockColor panelStroke{1, 1, 1, 0.22};
constexpr DockColor trackFill{1, 1, 1, 0.14};
constexpr DockColor countBadgeFill{0.0, 0.72, 0.96, 0.96};
constexpr DockColor completionPanelFill{0.04, 0.14, 0.1, 0.9};
constexpr DockColor completionBadgeFill{0.1, 0.78, 0.45, 0.96};
constexpr DockColor badgeStroke{1, 1, 1, 0.32};

}  // namespace fetchwell::dock_badge
