#pragma once

#include <QColor>

#include "core/model/DownloadQueueProfile.h"

namespace fetchwell {

// The dot colour of a queue's colour tag, in the sidebar and in the queue settings; cyan is the
// window's accent.
QColor queueDotColor(QueueColorToken token, const QColor& accent);

}  // namespace fetchwell
