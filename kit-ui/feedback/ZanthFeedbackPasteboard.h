#pragma once

#include <optional>

#include "kit/cloud/ZanthFeedbackRecords.h"

class QMimeData;

namespace zanth {

// The clipboard's image as a PNG screenshot named "clipboard-<seconds since 1970>.png": PNG
// bytes as they are, else TIFF or any image Qt reads from the clipboard, encoded as PNG.
// Nothing when it holds no image. Main thread only; the size is not checked here.
std::optional<ZanthFeedbackScreenshot> readScreenshotFromPasteboard();
// The same, from given clipboard contents.
std::optional<ZanthFeedbackScreenshot> screenshotFromMimeData(const QMimeData* data);

}  // namespace zanth
