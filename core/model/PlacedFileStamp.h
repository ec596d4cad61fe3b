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
    // The file as it was when its bytes were last found its own (read and matched), in what no
    // tool sets: its inode and when its inode last changed (any write, touch, rename or copy over
    // it moves that time, on disks whose file times are too coarse to tell writes apart too).
    // While both are as they were, the file was not changed since and is not read again.
    // None: not looked at so (a stamp taken at placement, or written by an earlier version).
    struct Look {
        std::int64_t changedNanoseconds = 0;
        std::int64_t inode = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };
    std::optional<Look> look{};

    // The stamp of a regular file, without a look; none for anything else.
    static std::optional<PlacedFileStamp> of(const struct stat& info);
    // The look `info` gives.
    static Look lookOf(const struct stat& info);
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
    // Throws zanth::json::JsonReadError for anything but an object of two integers (and the
    // look's two, when there).
    static PlacedFileStamp fromJson(const nlohmann::json& json);

    // The same file version: size and time. The look says only when it was last found so.
    friend bool operator==(const PlacedFileStamp& a, const PlacedFileStamp& b) {
        return a.size == b.size && a.modifiedNanoseconds == b.modifiedNanoseconds;
    }
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::PlacedFileStamp> {
    static fetchwell::PlacedFileStamp read(const Json& v, std::string_view) {
        return fetchwell::PlacedFileStamp::fromJson(v);
    }
    static Json write(const fetchwell::PlacedFileStamp& value) { return value.toJson(); }
};
