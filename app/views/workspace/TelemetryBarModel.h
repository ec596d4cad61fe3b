#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QPointF>

#include "core/model/DownloadScheduleConfig.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/QueueCompletionAction.h"
#include "core/model/WallClockCalendar.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell::telemetry {

// The green idle dot below one active task, the accent dot from one on.
bool isIdle(int activeTasksCount);
// "Idle • 3 completed" or "Active: 2 • 1.5 MB/s"; a speed that is not a finite number shows as 0.
std::string statusSummary(int activeTasksCount, int completedTasksCount, double totalSpeedBytesPerSec,
                          zanth::ZanthLanguage language);
// The chart stays once any traffic was seen (the peak never falls) and shows while work runs.
bool showsSpeedChart(double peakSpeedBytesPerSec, int activeTasksCount);
std::string chartTooltip(double peakSpeedBytesPerSec, zanth::ZanthLanguage language);

std::string queueActionShortLabel(QueueCompletionAction action, zanth::ZanthLanguage language);
std::string_view queueActionSymbol(QueueCompletionAction action);
std::string queueActionTooltip(zanth::ZanthLanguage language);

// "Tor" or "Proxy" while a proxy is in force; none for no proxy or an invalid custom address.
std::optional<std::string> proxyChipLabel(const NetworkProxyConfig& proxy);

struct ScheduleChip {
    std::string window;  // "23:00–07:00"
    bool withinWindow;   // success colour inside the window, warning outside
};
std::optional<ScheduleChip> scheduleChip(const DownloadScheduleConfig& schedule,
                                         std::chrono::system_clock::time_point now, const WallClockCalendar& calendar);

// "Chrome Bridge :49271" or "Chrome Bridge Off".
std::string bridgeChipLabel(bool running, std::uint16_t port, zanth::ZanthLanguage language);
// "HTTP 16×".
std::string segmentChipLabel(int segmentCount);

enum class MediaTool { ytDlp, ffmpeg };
// "yt-dlp OK" or "Install yt-dlp".
std::string toolButtonLabel(MediaTool tool, bool available, zanth::ZanthLanguage language);

// The sparkline's vertices in a width x height canvas, oldest sample at x = 0 and the newest at
// the right edge; empty for fewer than two samples or an empty canvas. Speeds are scaled against
// the largest finite sample, but never against less than 1,000 bytes/s; a zero sample lies 2 px
// above the bottom, one at the ceiling 2 px below the top; NaN and negative samples count as 0.
// `points` is reused, so a redraw allocates nothing once it has grown.
void sparklinePoints(std::span<const double> samples, double width, double height, std::vector<QPointF>& points);
std::vector<QPointF> sparklinePoints(std::span<const double> samples, double width, double height);

}  // namespace fetchwell::telemetry
