/*
 * Gathers what a file preview shows. makePreviewContent collects name, icon and size first and
 * then lets one loader, chosen by MIME type, add a picture, a text or a media still. The loaders
 * set kind once they have succeeded, so one that gives up leaves the icon, name and size standing;
 * loadImage and loadText then add a note, loadMediaStill stays silent.
 */
#include "app/desktop/PreviewContent.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <string_view>

#include "core/media/MediaThumbnailService.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::preview {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QString localName(const fs::path& file) { return QFile::decodeName(QByteArray(file.c_str())); }

QString notReadable() { return q(zanth::zanthText("The file could not be read.", "Dosya okunamadı.")); }

// Fills `content` with the picture, or leaves it as icon, name and size with a note.
void loadImage(const fs::path& file, const PreviewLimits& limits, PreviewContent& content) {
    QImageReader reader(localName(file));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        content.note = notReadable();
        return;
    }
    // The header's claim is checked before anything is decoded: a few bytes can promise gigabytes.
    const std::int64_t decodedBytes = std::int64_t{size.width()} * size.height() * 4;
    // The product is 64 bits wide from its first factor on: 40000 x 40000 x 4 is 6.4 billion,
    // beyond a 32-bit int.
    if (decodedBytes > limits.maxDecodedImageBytes) {
        content.note = q(zanth::zanthText("The picture is too large to preview.", "Resim önizleme için çok büyük."));
        return;
    }
    const bool tooLarge = size.width() > limits.maxImageSize.width() || size.height() > limits.maxImageSize.height();
    if (tooLarge && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(size.scaled(limits.maxImageSize, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        content.note = notReadable();
        return;
    }
    // size was measured before the automatic rotation, so a turned picture can still be too large
    // here. With a limit of 800 x 600, one of 4000 x 3000 is read at 800 x 600, becomes 600 x 800
    // when turned and is scaled to 450 x 600.
    if (image.width() > limits.maxImageSize.width() || image.height() > limits.maxImageSize.height()) {
        image = image.scaled(limits.maxImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    content.kind = PreviewKind::image;
    content.image = std::move(image);
}

// Fills `content` with the start of the file as text, unless it holds NUL bytes (then it is no
// text, whatever its name says).
void loadText(const fs::path& file, const PreviewLimits& limits, PreviewContent& content) {
    std::ifstream in(file, std::ios::binary);
    // One byte more than the limit is requested, to tell a file that just fits from a longer one:
    // with a limit of 10, a file of 10 bytes yields 10 and one of 50 yields 11, which sets
    // textTruncated.
    std::string bytes(limits.maxTextBytes + 1, '\0');
    if (in) in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets failbit and eofbit together, which is normal; failbit
    // without eofbit means the open or the read failed.
    if (!in && !in.eof()) {
        content.note = notReadable();
        return;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.find('\0') != std::string::npos) {
        content.note = q(zanth::zanthText("The file holds binary data.", "Dosya ikili veri içeriyor."));
        return;
    }
    content.textTruncated = bytes.size() > limits.maxTextBytes;
    if (content.textTruncated) {
        bytes.resize(limits.maxTextBytes);
        // A character cut in two by the limit is left out, not shown as a replacement mark.
        bytes.resize(bytes.size() - zanth::text::incompleteUtf8Tail(bytes));
    }
    content.kind = PreviewKind::text;
    content.text = q(zanth::text::decodeUtf8Lossy(bytes));
}

// Leaves content as it is when there is no source, no still or no decodable JPEG. Exceptions are
// caught here because makePreviewContent would answer them with a note.
void loadMediaStill(const fs::path& file, const MediaStillSource& mediaStill, PreviewContent& content) {
    if (!mediaStill) return;
    std::optional<std::string> jpeg;
    try {
        jpeg = mediaStill(file);
    } catch (const std::exception&) {
        jpeg.reset();
    }
    if (!jpeg) return;
    // fromRawData does not copy, so jpeg must outlive the decoding, which fromData completes
    // before it returns.
    QImage still =
        QImage::fromData(QByteArray::fromRawData(jpeg->data(), static_cast<qsizetype>(jpeg->size())), "JPEG");
    if (still.isNull()) return;
    content.kind = PreviewKind::mediaStill;
    content.image = std::move(still);
}

bool isText(const QMimeType& type) {
    return type.name().startsWith(QLatin1String("text/")) || type.inherits(QStringLiteral("text/plain"));
}

}  // namespace

std::optional<std::string> thumbnailServiceStill(const fs::path& file) {
    return MediaThumbnailService::extractLocalThumbnail(file);
}

QString previewDisplayName(const fs::path& file) {
    const std::string name = file.filename().string();
    std::string shown;
    shown.reserve(name.size());
    const std::string_view replacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        const auto c = zanth::text::nextCodePoint(name, i);
        // Invalid UTF-8 and control characters (below 0x20, and 0x7F to 0x9F) become the
        // replacement mark, so a line break cannot split the shown name. Other characters are
        // copied byte for byte.
        if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
            shown += replacement;
        } else {
            shown.append(name, start, i - start);
        }
    }
    return q(shown);
}

PreviewContent makePreviewContent(const fs::path& file, const PreviewLimits& limits,
                                  const MediaStillSource& mediaStill) {
    PreviewContent content;
    try {
        content.displayName = previewDisplayName(file);
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            // Both codes mean that the path leads nowhere; other errors, such as a denied
            // permission, leave open whether the file exists.
            if (errno == ENOENT || errno == ENOTDIR) {
                content.kind = PreviewKind::notFound;
                content.note = q(zanth::zanthText("The file no longer exists.", "Dosya artık mevcut değil."));
            } else {
                content.note = notReadable();
            }
            return content;
        }
        const QMimeDatabase database;
        if (S_ISDIR(info.st_mode)) {
            content.iconName = content.genericIconName = QStringLiteral("folder");
            return content;
        }
        content.byteCount = static_cast<std::int64_t>(info.st_size);
        content.sizeText = q(zanth::ZanthByteFormatter::format(*content.byteCount));
        const QMimeType type = database.mimeTypeForFile(localName(file));
        content.iconName = type.iconName();
        content.genericIconName = type.genericIconName();
        // FIFOs, sockets and devices stop here, before a loader opens them, since reading one
        // could block.
        if (!S_ISREG(info.st_mode)) return content;

        const QString name = type.name();
        // An image type for which Qt has no reader goes on to the tests below and may still be
        // shown as text.
        if (name.startsWith(QLatin1String("image/")) && QImageReader::supportedMimeTypes().contains(name.toLatin1())) {
            loadImage(file, limits, content);
        } else if (name.startsWith(QLatin1String("video/")) || name.startsWith(QLatin1String("audio/"))) {
            loadMediaStill(file, mediaStill, content);
        } else if (isText(type)) {
            loadText(file, limits, content);
        }
    } catch (const std::exception&) {
        // A loader may have failed halfway, so picture and text are emptied; name, icon and size
        // found before the exception stay.
        content.kind = PreviewKind::fileInfo;
        content.image = QImage();
        content.text.clear();
        content.note = notReadable();
    }
    return content;
}

}  // namespace fetchwell::preview
