#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
    enum class Kind { unreadableImage, noLanguageData, recognitionFailed, noFeaturePrint };
    ZanthVisionError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }
    // Callers match a missing feature print by domain and code (1); the other kinds carry code 0.
    static constexpr std::string_view domain() { return "ZanthVisionServices"; }
    int code() const { return kind_ == Kind::noFeaturePrint ? 1 : 0; }

private:
    Kind kind_;
};

class ZanthFeaturePrint;
namespace ZanthVisionServices {
ZanthFeaturePrint featurePrint(std::span<const std::uint8_t> image);
}

// What an image looks like as a fixed-length vector, made on the CPU: the coarse structure of its
// brightness (the lowest frequencies of its 32 x 32 area-averaged thumbnail, scaled to unit
// length, so that contrast does not count) and its colours on a 4 x 4 grid. Rescaling and lossy
// re-encoding barely move it; another picture lands far away.
class ZanthFeaturePrint {
public:
    const std::vector<float>& data() const { return elements_; }
    std::size_t elementCount() const { return elements_.size(); }
    // The Euclidean distance of the two vectors: 0 for the same pixels, a few hundredths for the
    // same picture rescaled or re-encoded, most often above 0.5 for different pictures; never
    // above 3.2.
    float computeDistance(const ZanthFeaturePrint& other) const;
    bool operator==(const ZanthFeaturePrint&) const = default;

private:
    explicit ZanthFeaturePrint(std::vector<float> elements) : elements_(std::move(elements)) {}
    friend ZanthFeaturePrint ZanthVisionServices::featurePrint(std::span<const std::uint8_t> image);
    std::vector<float> elements_;
};

// Text recognition, feature prints and image registration on the CPU. Images are encoded files
// (PNG, JPEG, TIFF, BMP, ...) held in memory. Synchronous and stateless: each call blocks until it is done.
namespace ZanthVisionServices {

// The tesseract language codes for BCP 47 tags, in order: unknown tags and languages without
// installed data are dropped, duplicates removed, and "eng" comes last.
std::vector<std::string> tesseractLanguages(const std::vector<std::string>& bcp47Tags);

// Recognizes the text lines of an image: the requested level first (accurate: the full language
// model with its dictionaries), then the fast level; the last failure is thrown. An image without
// text gives no lines. Throws ZanthVisionError.
ZanthOCRResult recognizeText(std::span<const std::uint8_t> image, const std::vector<std::string>& languages,
                             bool accurate);

// The image's feature print. An image that cannot be read (empty, unknown or damaged data, a
// canvas beyond 100 megapixels) throws ZanthVisionError of kind noFeaturePrint: domain
// "ZanthVisionServices", code 1, "Could not compute image feature print.".
ZanthFeaturePrint featurePrint(std::span<const std::uint8_t> image);

// How far the content of `from` moved to reach `to`, in pixels, x to the right and y upwards;
// (0, 0) when the images share nothing to align. Images of different sizes are compared on the
// larger canvas. Throws ZanthVisionError for an unreadable image.
ZanthVector2 translationalOffset(std::span<const std::uint8_t> from, std::span<const std::uint8_t> to);

}  // namespace ZanthVisionServices

}  // namespace zanth
