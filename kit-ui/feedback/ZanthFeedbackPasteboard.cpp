/*
 * Turns clipboard contents into a PNG screenshot. Each source is tried only while no PNG has been
 * found, so a TIFF that fails to decode still falls through to whatever image Qt can offer.
 */
#include "kit-ui/feedback/ZanthFeedbackPasteboard.h"

#include <chrono>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace zanth {

namespace {

std::optional<std::string> pngOf(const QImage& image) {
    // A failed decode arrives here as a null image, so callers need no check of their own.
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes.toStdString();
}

}  // namespace

std::optional<ZanthFeedbackScreenshot> screenshotFromMimeData(const QMimeData* data) {
    if (data == nullptr) return std::nullopt;
    std::optional<std::string> png;
    // PNG bytes are taken without being decoded; only an empty array counts as missing.
    if (const QByteArray bytes = data->data("image/png"); !bytes.isEmpty()) png = bytes.toStdString();
    if (!png && data->hasFormat("image/tiff")) png = pngOf(QImage::fromData(data->data("image/tiff"), "TIFF"));
    if (!png && data->hasImage()) png = pngOf(qvariant_cast<QImage>(data->imageData()));
    if (!png) return std::nullopt;
    // Whole seconds, so two pastes within one second get the same filename.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ZanthFeedbackScreenshot shot;
    shot.filename = "clipboard-" + std::to_string(seconds) + ".png";
    shot.mimeType = "image/png";
    shot.data = std::move(*png);
    return shot;
}

std::optional<ZanthFeedbackScreenshot> readScreenshotFromPasteboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? screenshotFromMimeData(clipboard->mimeData()) : std::nullopt;
}

}  // namespace zanth
