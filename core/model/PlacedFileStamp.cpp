#include "core/model/PlacedFileStamp.h"

#include <algorithm>

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& placedFileStampTable() {
    using R = PlacedFileStamp;
    static const auto table = zj::recordTable<R>("finalFileStamp", zj::required("size", &R::size),
                                                 zj::required("modifiedNanoseconds", &R::modifiedNanoseconds));
    return table;
}

}  // namespace

std::optional<PlacedFileStamp> PlacedFileStamp::of(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return PlacedFileStamp{static_cast<std::int64_t>(info.st_size),
                           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<PlacedFileStamp> PlacedFileStamp::ofPath(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return of(info);
}

namespace {

std::int64_t floorToTimeStep(std::int64_t value, std::int64_t step) {
    const std::int64_t down = value / step * step;
    return down > value ? down - step : down;
}

}  // namespace

PlacedFileStamp::Match PlacedFileStamp::compare(const PlacedFileStamp& found,
                                                std::int64_t resolutionNanoseconds) const {
    if (found.size != size) return Match::other;
    const std::int64_t step = std::max<std::int64_t>(1, resolutionNanoseconds);
    if (floorToTimeStep(found.modifiedNanoseconds, step) != floorToTimeStep(modifiedNanoseconds, step))
        return Match::timeChanged;
    return step >= kCoarseResolutionNanoseconds ? Match::sameTick : Match::same;
}

nlohmann::json PlacedFileStamp::toJson() const { return placedFileStampTable().write(*this); }

PlacedFileStamp PlacedFileStamp::fromJson(const nlohmann::json& json) { return placedFileStampTable().read(json); }

}  // namespace fetchwell
