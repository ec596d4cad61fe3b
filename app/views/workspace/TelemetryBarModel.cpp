/*
 * Turns counts, speeds, settings and a language into the texts, symbol names, visibility answers
 * and chart points of the telemetry bar. The functions keep no state between calls and draw
 * nothing, so the view can call them again on every refresh with current values. An empty optional
 * from the proxy or schedule function means that its chip has nothing to show. Speeds that become
 * text go through rateText first, while sparklinePoints deals with non-finite samples itself.
 */
#include "app/views/workspace/TelemetryBarModel.h"

#include <algorithm>
#include <cmath>

#include "core/model/DownloadSchedulerEvaluator.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell::telemetry {

using zanth::zanthText;
using zanth::number::formatInteger;

namespace {

// formatRate already shows NaN as 0; an infinite speed would read "inf GB/s".
std::string rateText(double bytesPerSecond) {
    return zanth::ZanthByteFormatter::formatRate(std::isfinite(bytesPerSecond) ? bytesPerSecond : 0);
}

// Lower bound of the chart's scale. With a largest sample of 500 bytes/s the ratio is 500 / 1000 =
// 0.5, so a trickle draws at half height instead of filling the chart.
constexpr double kSparklineFloor = 1000;  // bytes per second
constexpr double kSparklineInset = 2;

}  // namespace

bool isIdle(int activeTasksCount) { return activeTasksCount < 1; }

std::string statusSummary(int activeTasksCount, int completedTasksCount, double totalSpeedBytesPerSec,
                          zanth::ZanthLanguage language) {
    // A negative count also takes this branch. The speed is left out of the idle text even when it
    // is above zero.
    if (isIdle(activeTasksCount)) {
        const std::string count = formatInteger(completedTasksCount);
        return zanthText("Idle • " + count + " completed", "Hazır • " + count + " tamamlandı", language);
    }
    const std::string tail = formatInteger(activeTasksCount) + " • " + rateText(totalSpeedBytesPerSec);
    return zanthText("Active: " + tail, "Aktif: " + tail, language);
}

bool showsSpeedChart(double peakSpeedBytesPerSec, int activeTasksCount) {
    return peakSpeedBytesPerSec > 0 || activeTasksCount >= 1;
}

std::string chartTooltip(double peakSpeedBytesPerSec, zanth::ZanthLanguage language) {
    const std::string rate = rateText(peakSpeedBytesPerSec);
    return zanthText("Live Throughput • Peak " + rate, "Canlı Hız • Tepe " + rate, language);
}

std::string queueActionShortLabel(QueueCompletionAction action, zanth::ZanthLanguage language) {
    switch (action) {
        case QueueCompletionAction::none: return zanthText("On Finish", "Bitince", language);
        case QueueCompletionAction::autoExtractArchives: return zanthText("Auto-Extract", "Otomatik Aç", language);
        case QueueCompletionAction::openInZanthPlay: return "ZanthPlay";
        case QueueCompletionAction::sleepMac: return zanthText("Sleep Computer", "Bilgisayarı Uyut", language);
        case QueueCompletionAction::quitApp: return zanthText("Quit App", "Kapat", language);
    }
    // Reached only by a value that matches no enumerator. Leaving out a default case lets
    // compilers warn here when an action is added without a label.
    return {};
}

// The view points at string literals, which live as long as the program, so callers may keep it.
// An unmatched value gives an empty view.
std::string_view queueActionSymbol(QueueCompletionAction action) {
    switch (action) {
        case QueueCompletionAction::none: return "flag.checkered";
        case QueueCompletionAction::autoExtractArchives: return "archivebox.fill";
        case QueueCompletionAction::openInZanthPlay: return "play.circle.fill";
        case QueueCompletionAction::sleepMac: return "moon.zzz.fill";
        case QueueCompletionAction::quitApp: return "power";
    }
    return {};
}

std::string queueActionTooltip(zanth::ZanthLanguage language) {
    return zanthText("Action when downloads/queue complete", "İndirme/kuyruk bitince yapılacak işlem", language);
}

std::optional<std::string> proxyChipLabel(const NetworkProxyConfig& proxy) {
    switch (proxy.mode) {
        case NetworkProxyMode::none: return std::nullopt;
        case NetworkProxyMode::zanthTor: return "Tor";
        case NetworkProxyMode::zanthProxy: return "Proxy";
        case NetworkProxyMode::custom:
            // A custom proxy gets its chip only if the address passes validation; the chip then
            // reads the same as for zanthProxy.
            if (!NetworkProxyConfig::validatedProxyURLString(proxy.customURLString)) return std::nullopt;
            return "Proxy";
    }
    return std::nullopt;
}

std::optional<ScheduleChip> scheduleChip(const DownloadScheduleConfig& schedule,
                                         std::chrono::system_clock::time_point now, const WallClockCalendar& calendar) {
    if (!schedule.isEnabled) return std::nullopt;
    // The chip exists whenever the schedule is enabled, inside the window or not. The flag holds
    // for the given `now` only, so the caller must ask again as time passes.
    return ScheduleChip{schedule.formattedWindow(),
                        DownloadSchedulerEvaluator::isWithinWindow(schedule, now, calendar)};
}

std::string bridgeChipLabel(bool running, std::uint16_t port, zanth::ZanthLanguage language) {
    return running ? zanthText("Chrome Bridge :", "Chrome Bridge :", language) + formatInteger(port)
                   : zanthText("Chrome Bridge Off", "Chrome Bridge Off", language);
}

std::string segmentChipLabel(int segmentCount) { return "HTTP " + formatInteger(segmentCount) + "×"; }

std::string toolButtonLabel(MediaTool tool, bool available, zanth::ZanthLanguage language) {
    const bool ytDlp = tool == MediaTool::ytDlp;
    if (available) return ytDlp ? "yt-dlp OK" : "ffmpeg OK";
    return ytDlp ? zanthText("Install yt-dlp", "yt-dlp Kur", language)
                 : zanthText("Install ffmpeg", "ffmpeg Kur", language);
}

void sparklinePoints(std::span<const double> samples, double width, double height, std::vector<QPointF>& points) {
    // Cleared before the early return, so a call that yields nothing leaves no points of the
    // previous one behind. Clearing a vector keeps its capacity.
    points.clear();
    const std::size_t n = samples.size();
    // Written as !(x > 0) so that a NaN size is refused too; x <= 0 would be false for NaN. Two
    // samples are the minimum because the step below divides by n - 1.
    if (n < 2 || !(width > 0) || !(height > 0)) return;
    // Starting from the floor keeps the divisor above zero even when all samples are zero,
    // negative or non-finite.
    double ceiling = kSparklineFloor;
    for (double sample : samples) {
        if (std::isfinite(sample)) ceiling = std::max(ceiling, sample);
    }
    const double step = width / static_cast<double>(n - 1);
    // For a height of 18 the span is 14: ratio 1 gives y = 18 - 14 - 2 = 2 and ratio 0 gives y =
    // 16. Y grows downwards, hence the subtraction.
    const double span = height - 2 * kSparklineInset;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double ratio = samples[i] / ceiling;  // +inf clamps to the top, NaN falls to 0
        ratio = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, 1.0);
        // X is computed from the index rather than summed up, so rounding errors do not pile up.
        // Five samples over a width of 96 have a step of 24 and land at 0, 24, 48, 72 and 96.
        points.emplace_back(step * static_cast<double>(i), height - span * ratio - kSparklineInset);
    }
}

std::vector<QPointF> sparklinePoints(std::span<const double> samples, double width, double height) {
    std::vector<QPointF> points;
    sparklinePoints(samples, width, height, points);
    return points;
}

}  // namespace fetchwell::telemetry
