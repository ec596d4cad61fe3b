/*
 * Makes a finished file's stamp from stat data, compares it with one taken later and converts it
 * to and from JSON. Times are nanosecond counts in 64 bits, seconds and remainder added together.
 * The look is taken separately through lookOf and has no part in compare. In JSON it is flattened
 * into two optional fields beside the size and time.
 */
#include "core/model/PlacedFileStamp.h"

#include <algorithm>

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

// The stamp's fields as stored: the look's two are written together or not at all.
struct StoredPlacedFileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::optional<std::int64_t> lookChangedNanoseconds;
    std::optional<std::int64_t> lookInode;
};

const auto& placedFileStampTable() {
    using R = StoredPlacedFileStamp;
    // Built at the first call and shared by later reads and writes.
    static const auto table = zj::recordTable<R>(
        "finalFileStamp", zj::required("size", &R::size), zj::required("modifiedNanoseconds", &R::modifiedNanoseconds),
        zj::optional("lookChangedNanoseconds", &R::lookChangedNanoseconds), zj::optional("lookInode", &R::lookInode));
    return table;
}

}  // namespace

std::optional<PlacedFileStamp> PlacedFileStamp::of(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return PlacedFileStamp{static_cast<std::int64_t>(info.st_size),
                           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

PlacedFileStamp::Look PlacedFileStamp::lookOf(const struct stat& info) {
    return Look{static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
                static_cast<std::int64_t>(info.st_ino)};
}

std::optional<PlacedFileStamp> PlacedFileStamp::ofPath(const std::filesystem::path& path) {
    struct stat info {};
    // lstat describes a link itself, which then fails the regular-file test in `of`.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return of(info);
}

namespace {

std::int64_t floorToTimeStep(std::int64_t value, std::int64_t step) {
    // Integer division rounds toward zero, which is up for times before 1970. With a step of 2, 5
    // gives 4 at once, but -3 first gives -2 and is moved down to -4.
    const std::int64_t down = value / step * step;
    return down > value ? down - step : down;
}

}  // namespace

PlacedFileStamp::Match PlacedFileStamp::compare(const PlacedFileStamp& found,
                                                std::int64_t resolutionNanoseconds) const {
    if (found.size != size) return Match::other;
    // A step of zero would divide by zero in floorToTimeStep, so anything below 1 counts as 1.
    const std::int64_t step = std::max<std::int64_t>(1, resolutionNanoseconds);
    // Both times are cut down, as either may be the finer one. With a 2-second step, a stamp of
    // 5.3 s and a found time of 4 s both become 4 s and agree.
    if (floorToTimeStep(found.modifiedNanoseconds, step) != floorToTimeStep(modifiedNanoseconds, step))
        return Match::timeChanged;
    return step >= kCoarseResolutionNanoseconds ? Match::sameTick : Match::same;
}

nlohmann::json PlacedFileStamp::toJson() const {
    StoredPlacedFileStamp stored{size, modifiedNanoseconds, std::nullopt, std::nullopt};
    if (look) {
        stored.lookChangedNanoseconds = look->changedNanoseconds;
        stored.lookInode = look->inode;
    }
    return placedFileStampTable().write(stored);
}

PlacedFileStamp PlacedFileStamp::fromJson(const nlohmann::json& json) {
    const StoredPlacedFileStamp stored = placedFileStampTable().read(json);
    PlacedFileStamp stamp{stored.size, stored.modifiedNanoseconds};
    // Half a look is none: the file is read again, as it was before looks were kept.
    if (stored.lookChangedNanoseconds && stored.lookInode)
        stamp.look = Look{*stored.lookChangedNanoseconds, *stored.lookInode};
    return stamp;
}

}  // namespace fetchwell
