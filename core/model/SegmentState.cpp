/*
 * Computes size, resume position and progress of one inclusive byte range, and maps it to and from
 * JSON. The range sums are done in 128 bits and brought back into 64 bits or a fraction at the
 * end, because the fields are used as they stand, with no check that they fit together.
 */
#include "core/model/SegmentState.h"

#include <limits>

#include "kit/platform/JsonRecord.h"

namespace fetchwell {
namespace {

// Wide enough for any sum or difference of two 64-bit values.
__extension__ typedef __int128 Wide;

// endByte - startByte + 1 without overflow: ranges built from hostile JSON may hold any values.
Wide rangeLength(const SegmentState& s) { return static_cast<Wide>(s.endByte) - static_cast<Wide>(s.startByte) + 1; }

}  // namespace

std::int64_t SegmentState::totalBytes() const {
    Wide length = rangeLength(*this);
    // Bytes 100 to 99 give length 0 and pass through; 100 to 50 give -49 and become 0.
    if (length < 0) return 0;
    // Bytes 0 to the largest 64-bit value make a length one too big for the return type.
    if (length > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(length);
}

std::int64_t SegmentState::nextOffset() const {
    // Widening startByte first makes the whole addition 128-bit; the limits below hold the result
    // in range before the cast.
    Wide next = static_cast<Wide>(startByte) + downloadedBytes;
    if (next > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (next < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(next);
}

bool SegmentState::isComplete() const {
    Wide length = rangeLength(*this);
    // An empty or reversed range is never complete here, whatever its status, though
    // fractionCompleted() can give 1 for it.
    return length >= 1 && downloadedBytes >= length;
}

double SegmentState::fractionCompleted() const {
    Wide length = rangeLength(*this);
    // Also keeps the division below from a zero length.
    if (length < 1) return status == SegmentStatus::completed ? 1.0 : 0.0;
    double fraction = static_cast<double>(downloadedBytes) / static_cast<double>(length);
    // A negative downloadedBytes reads 0; 150 bytes counted in a range of 100 reads 1.
    if (fraction < 0) return 0.0;
    if (fraction > 1) return 1.0;
    return fraction;
}

namespace {

namespace zj = zanth::json;

const auto& segmentStateTable() {
    using R = SegmentState;
    static const auto table =
        zj::recordTable<R>("segment", zj::required("index", &R::index), zj::required("startByte", &R::startByte),
                           zj::required("endByte", &R::endByte), zj::required("downloadedBytes", &R::downloadedBytes),
                           zj::required("status", &R::status));
    return table;
}

}  // namespace

nlohmann::json SegmentState::toJson() const { return segmentStateTable().write(*this); }

SegmentState SegmentState::fromJson(const nlohmann::json& json) { return segmentStateTable().read(json); }

}  // namespace fetchwell
