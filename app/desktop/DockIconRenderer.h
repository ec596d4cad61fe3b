#pragma once

#include <QImage>

#include <vector>

#include "app/desktop/DockBadgeLayout.h"
#include "core/model/DownloadTaskRecord.h"

// The dock pictures, drawn with QPainter on a 256 x 256 image. Shapes need no display; the
// badge's text is drawn only where a QGuiApplication exists (fonts need one).
namespace fetchwell::dock_badge {

constexpr int imageSize = 256;

// The base icon with up to three bars (the first `tasks`, top row first) and the badge for
// `totalActiveCount`. A null base draws on a transparent image.
QImage renderDockIcon(const QImage& baseIcon, const std::vector<const DownloadTaskRecord*>& tasks, int totalActiveCount,
                      double pulsePhase);
// The base icon with a full bar in the category's colours and the check-mark badge.
QImage renderCompletionFlash(const QImage& baseIcon, DockFileColorCategory category);

}  // namespace fetchwell::dock_badge
