#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fetchwell {

// Refuses a download whose known size plus a margin does not fit on the destination volume.
namespace DiskSpaceGuard {

inline constexpr std::int64_t defaultSafetyMarginBytes = 104'857'600;

// Nothing to check when requiredBytes <= 0 or the free space cannot be read. Throws
// DownloadError::insufficientDiskSpace(required + margin, available, destinationDirectory, margin)
// when available < required + max(margin, 0): the error names the figure compared, and its
// message the bytes needed and the margin apart. The folder need
// not exist yet.
void check(const std::filesystem::path& destinationDirectory, std::int64_t requiredBytes, std::int64_t safetyMargin);

// Free bytes for an unprivileged writer on the volume of `path`, measured on its nearest existing
// ancestor; nothing when the volume cannot be queried.
std::optional<std::int64_t> availableBytes(const std::filesystem::path& path);

// The test of check() on given numbers.
void validateSpace(std::int64_t availableBytes, std::int64_t requiredBytes, std::int64_t safetyMargin,
                   const std::string& volumePath);

}  // namespace DiskSpaceGuard

}  // namespace fetchwell
