#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the application's own preview window shows for a file, decided without any widget.
namespace fetchwell::preview {

enum class PreviewKind {
    image,       // `image` holds the picture
    text,        // `text` holds the start of the file
    mediaStill,  // `image` holds a still of the audio or video file
    fileInfo,    // icon, name and size only (`note` may say why)
    notFound,    // the file is gone; `note` says so
};

struct PreviewContent {
    PreviewKind kind = PreviewKind::fileInfo;
    // The file's name for a label: invalid UTF-8 and control characters (line breaks too) as U+FFFD.
    QString displayName;
    std::optional<std::int64_t> byteCount;
    QString sizeText;  // empty when the size is unknown
    // Freedesktop icon names for the file's type, the specific one first.
    QString iconName;
    QString genericIconName;
    QImage image;
    QString text;
    bool textTruncated = false;
    QString note;
};

struct PreviewLimits {
    // Pictures whose full decoded size is above this are not decoded at all.
    std::int64_t maxDecodedImageBytes = std::int64_t{256} * 1024 * 1024;
    // Larger pictures are scaled down to fit (while decoding where the format allows).
    QSize maxImageSize{2048, 2048};
    std::size_t maxTextBytes = 256 * 1024;
};

// JPEG bytes of a still for an audio or video file, or nothing.
using MediaStillSource = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The still the thumbnail service extracts from the file itself (cover art, else a frame).
std::optional<std::string> thumbnailServiceStill(const std::filesystem::path& file);

// Decides and loads what to show. Reads the file and, for media, may run the still source: call
// it off the main thread. Thread-safe; never throws.
PreviewContent makePreviewContent(const std::filesystem::path& file, const PreviewLimits& limits = {},
                                  const MediaStillSource& mediaStill = thumbnailServiceStill);

// The name of the file as a label shows it (see PreviewContent::displayName).
QString previewDisplayName(const std::filesystem::path& file);

}  // namespace fetchwell::preview
