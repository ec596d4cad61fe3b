#include "core/http/DiskSpaceGuard.h"

#include <algorithm>
#include <limits>
#include <sys/statvfs.h>

#include "core/model/DownloadError.h"

namespace fetchwell::DiskSpaceGuard {
namespace {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UnsignedWide;

bool pathExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

std::optional<std::int64_t> availableBytes(const std::filesystem::path& path) {
    std::filesystem::path probe = path;
    while (!pathExists(probe)) {
        std::filesystem::path parent = probe.parent_path();
        if (parent.empty() || parent == probe) break;
        probe = std::move(parent);
    }
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) != 0) return std::nullopt;
    if (info.f_blocks == 0) return std::nullopt;  // a pseudo file system without a capacity
    // f_bavail: the blocks an unprivileged writer may use (the root reserve left out). A reading
    // of 0 is a full volume, not an unknown one.
    const UnsignedWide bytes = static_cast<UnsignedWide>(info.f_bavail) * info.f_frsize;
    constexpr auto largest = static_cast<UnsignedWide>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(bytes, largest));
}

void validateSpace(std::int64_t available, std::int64_t requiredBytes, std::int64_t safetyMargin,
                   const std::string& volumePath) {
    if (requiredBytes < 1) return;
    const Wide needed = static_cast<Wide>(requiredBytes) + std::max<std::int64_t>(safetyMargin, 0);
    if (static_cast<Wide>(available) < needed) {
        // The figure compared is the bytes and the margin; the message names the two apart.
        constexpr auto largest = static_cast<Wide>(std::numeric_limits<std::int64_t>::max());
        throw DownloadError::insufficientDiskSpace(static_cast<std::int64_t>(std::min(needed, largest)),
                                                   std::max<std::int64_t>(available, 0), volumePath,
                                                   std::max<std::int64_t>(safetyMargin, 0));
    }
}

void check(const std::filesystem::path& destinationDirectory, std::int64_t requiredBytes, std::int64_t safetyMargin) {
    if (requiredBytes <= 0) return;
    const std::optional<std::int64_t> available = availableBytes(destinationDirectory);
    if (!available) return;
    validateSpace(*available, requiredBytes, safetyMargin, destinationDirectory.string());
}

}  // namespace fetchwell::DiskSpaceGuard
