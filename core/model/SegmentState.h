#pragma once

#include <cstdint>
#include <string_view>

#include "core/model/SegmentStatus.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// One inclusive byte range of a segmented download: {index, startByte, endByte,
// downloadedBytes, status}.
struct SegmentState {
    std::int64_t index = 0;  // position in the task's range list; also its identity
    std::int64_t startByte = 0;
    std::int64_t endByte = 0;          // inclusive; moved down when the tail is handed to another lane
    std::int64_t downloadedBytes = 0;  // counted from startByte
    SegmentStatus status = SegmentStatus::pending;

    std::int64_t id() const { return index; }
    // endByte - startByte + 1, or 0 when that is negative.
    std::int64_t totalBytes() const;
    // Where the next byte of this range goes.
    std::int64_t nextOffset() const;
    bool isComplete() const;
    // 0...1; an empty range reads 1 only when completed.
    double fractionCompleted() const;

    // All five keys are required.
    nlohmann::json toJson() const;
    static SegmentState fromJson(const nlohmann::json& json);

    friend bool operator==(const SegmentState&, const SegmentState&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::SegmentState> {
    static fetchwell::SegmentState read(const Json& v, std::string_view) {
        return fetchwell::SegmentState::fromJson(v);
    }
    static Json write(const fetchwell::SegmentState& value) { return value.toJson(); }
};
