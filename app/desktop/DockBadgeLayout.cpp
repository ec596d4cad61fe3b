/*
 * Computes where the bars, knobs and badges of the dock picture go and what the badges say,
 * without drawing anything. Row metrics depend on the bar count alone; the panel is built from
 * them, the tracks from the panel, and fill and knob from a track. Bar counts are clamped on the
 * way in, so panel and tracks agree as long as they get the same count.
 */
#include "app/desktop/DockBadgeLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kit/platform/NumberFormat.h"

namespace fetchwell::dock_badge {

namespace {

// Serves as the panel's left and bottom margin alike; 14 + 228 + 14 fills the 256 canvas, which
// centres the panel.
constexpr double kPanelX = 14;
constexpr double kPanelWidth = 228;
constexpr double kTrackInset = 14;
constexpr double kTrackBottomInset = 11;
constexpr double kBadgeHeight = 46;
constexpr double kBadgeMargin = 10;

int clampedCount(int barCount) { return std::clamp(barCount, 1, 3); }

}  // namespace

RowMetrics rowMetrics(int barCount) {
    const int n = clampedCount(barCount);
    RowMetrics m;
    m.barHeight = n == 1 ? 26 : n == 2 ? 19 : 15;
    m.gap = n == 1 ? 0 : 7;
    // The 22 is kTrackBottomInset both below and above the bars, so the two must change together.
    // Two bars give 7 + 38 + 22 = 67.
    m.panelHeight = m.gap * (n - 1) + m.barHeight * n + 22;
    m.knobDiameter = (n == 1 ? 5 : 3) + m.barHeight;
    m.knobRingWidth = n == 1 ? 3 : 2;
    return m;
}

Rect panelRect(int barCount) { return {kPanelX, kPanelX, kPanelWidth, rowMetrics(barCount).panelHeight}; }

// The row index is counted from the top while y grows upward, hence n - 1 - index. With three
// bars, row 0 sits at 14 + 11 + 44 = 69 and row 2 at 25. The index is not clamped.
Rect trackRect(int index, int barCount) {
    const int n = clampedCount(barCount);
    const RowMetrics m = rowMetrics(n);
    const Rect panel = panelRect(n);
    return {panel.x + kTrackInset, panel.y + kTrackBottomInset + (m.barHeight + m.gap) * (n - 1 - index),
            panel.width - 2 * kTrackInset, m.barHeight};
}

double fillLevel(const DownloadTaskRecord& task, double pulsePhase) {
    const double fraction = task.fractionCompleted();
    // Written as a negation so that a NaN fraction pulses too. The pulse swings between 0.25 and
    // 0.8, peaking at phase 0.5.
    if (task.isLiveRecording || (task.totalBytes <= 0 && !(fraction > 0.01))) {
        return std::abs(std::sin(pulsePhase * std::numbers::pi)) * 0.55 + 0.25;
    }
    // Needed before the min and max below, which would let a NaN through.
    if (!std::isfinite(fraction)) return 0.06;
    return std::max(std::min(fraction, 1.0), 0.06);
}

// On a single 200-wide track, level 0.06 would give 12, so the bar height of 26 is used.
Rect fillRect(const Rect& track, double level) {
    return {track.x, track.y, std::max(level * track.width, track.height), track.height};
}

// The limits let a tenth of the diameter stick out past the track's end. For one full bar the
// wanted 221.5 is cut to 215.6.
double knobCenterX(const Rect& track, const Rect& fill, double knobDiameter) {
    const double wanted = fill.right() - track.height / 4;
    return std::clamp(wanted, track.x + 0.4 * knobDiameter, track.right() - 0.4 * knobDiameter);
}

std::string percentText(const DownloadTaskRecord& task) {
    double fraction = task.fractionCompleted();
    if (!std::isfinite(fraction) || fraction < 0) fraction = 0;
    // Halves away from zero, and never up to 100 short of the whole.
    const double percent =
        std::min(std::round(std::min(fraction, 1.0) * 100), zanth::number::progressPercentCeiling(fraction, 0));
    return zanth::number::formatInteger(static_cast<std::int64_t>(percent)) + "%";
}

// The total is independent of the list: above one it decides alone, even when no tasks are shown.
std::optional<BadgeSpec> progressBadge(const std::vector<const DownloadTaskRecord*>& shownTasks, int totalActiveCount) {
    if (totalActiveCount > 1) return BadgeSpec{zanth::number::formatInteger(totalActiveCount), countBadgeFill};
    if (shownTasks.empty()) return std::nullopt;
    const DownloadTaskRecord& first = *shownTasks.front();
    DockColor fill = gradientColors(classifyDockFileColor(first)).start;
    fill.alpha = 0.96;
    return BadgeSpec{first.isLiveRecording ? std::string("LIVE") : percentText(first), fill};
}

BadgeSpec completionBadge() { return {"\u2713", completionBadgeFill}; }

// The right edge stays at 246 and longer text grows the badge leftward: width 40 gives a 66-wide
// badge at x 180.
Rect badgeRect(double textWidth) {
    const double width = std::max(textWidth + 26, 56.0);
    return {canvasSize - width - kBadgeMargin, canvasSize - kBadgeHeight - kBadgeMargin, width, kBadgeHeight};
}

Rect completionPanelRect() { return {16, 16, 224, 42}; }

Rect completionBarRect() {
    const Rect panel = completionPanelRect();
    return {panel.x + 10, panel.y + 9, panel.width - 20, panel.height - 18};
}

}  // namespace fetchwell::dock_badge
