#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// What tells a finished file from another one put at its name later: its size and when its
// last byte was written, to the nanosecond. A move into place keeps both (a copy across
// volumes is given the source's time), while another download or a file written over it gets
// another time. Inode numbers are not used: some volumes give a file another one at each mount.
struct PlacedFileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    // The stamp of a regular file; none for anything else.
    static std::optional<PlacedFileStamp> of(const struct stat& info);
    // The stamp of the regular file at `path`, not following a link; none when there is none.
    static std::optional<PlacedFileStamp> ofPath(const std::filesystem::path& path);

    // How a file found later compares with this stamp, its times taken at `resolutionNanoseconds`
    // (the step the found file's file system keeps times in: 1 on most Linux disks, 2 seconds on
    // FAT). A move onto a coarser disk cuts the time down to that step.
    enum class Match {
        same,         // same size and time, on a disk whose times tell one write from the next
        sameTick,     // same size, same time to a coarse disk's step: a file of that size written
                      // within the same step looks the same
        timeChanged,  // same size, another time (touched, or another file of that size)
        other,        // another size
    };
    Match compare(const PlacedFileStamp& found, std::int64_t resolutionNanoseconds) const;
    // A step at least this long cannot tell two writes a moment apart.
    static constexpr std::int64_t kCoarseResolutionNanoseconds = 1'000'000;

    nlohmann::json toJson() const;
    // Throws zanth::json::JsonReadError for anything but an object of two integers.
    static PlacedFileStamp fromJson(const nlohmann::json& json);

    friend bool operator==(const PlacedFileStamp&, const PlacedFileStamp&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::PlacedFileStamp> {
    static fetchwell::PlacedFileStamp read(const Json& v, std::string_view) {
        return fetchwell::PlacedFileStamp::fromJson(v);
    }
    static Json write(const fetchwell::PlacedFileStamp& value) { return value.toJson(); }
};
