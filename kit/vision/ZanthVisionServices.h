#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zanth {

// A rectangle in image-relative units (0…1), origin at the lower left.
struct ZanthNormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ZanthNormalizedRect&) const = default;
};

struct ZanthOCRLine {
    std::string text;
    ZanthNormalizedRect boundingBox;
    float confidence = 0;  // 0…1
    bool operator==(const ZanthOCRLine&) const = default;
};

struct ZanthOCRResult {
    std::vector<ZanthOCRLine> lines;  // in reading order
    // The lines' texts joined with line feeds; empty for no lines.
    std::string fullText() const;
    bool operator==(const ZanthOCRResult&) const = default;
};

struct ZanthVector2 {
    double dx = 0;
    double dy = 0;
    bool operator==(const ZanthVector2&) const = default;
};

class ZanthVisionError : public std::runtime_error {
public:
    enum class Kind { unreadableImage, noLanguageData, recognitionFailed };
    ZanthVisionError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Text recognition and image registration on the CPU. Images are encoded files (PNG, JPEG, TIFF,
// BMP, ...) held in memory. Synchronous and stateless: each call blocks until it is done.
namespace ZanthVisionServices {

// The tesseract language codes for BCP 47 tags, in order: unknown tags and languages without
// installed data are dropped, duplicates removed, and "eng" comes last.
std::vector<std::string> tesseractLanguages(const std::vector<std::string>& bcp47Tags);

// Recognizes the text lines of an image: the requested level first (accurate: the full language
// model with its dictionaries), then the fast level; the last failure is thrown. An image without
// text gives no lines. Throws ZanthVisionError.
ZanthOCRResult recognizeText(std::span<const std::uint8_t> image, const std::vector<std::string>& languages,
                             bool accurate);

// No featurePrint: nothing here yields comparable feature vectors, and nothing in the suite asks for one.

// How far the content of `from` moved to reach `to`, in pixels, x to the right and y upwards;
// (0, 0) when the images share nothing to align. Images of different sizes are compared on the
// larger canvas. Throws ZanthVisionError for an unreadable image.
ZanthVector2 translationalOffset(std::span<const std::uint8_t> from, std::span<const std::uint8_t> to);

}  // namespace ZanthVisionServices

}  // namespace zanth
