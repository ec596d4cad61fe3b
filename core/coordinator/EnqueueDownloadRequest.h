#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/model/DownloadSourceKind.h"
#include "core/model/MediaDownloadOptions.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// Where an add request came from. Only the user's own intake and the browser extension may
// hand a fresh link to a task that waits for one from its source page.
enum class EnqueueOrigin { user, browserExtension, feed, redownload };

// One add-download request, built whole by the caller.
struct EnqueueDownloadRequest {
    std::string urlString{};
    std::optional<std::string> customFileName{};
    // The custom name is one an earlier task's run already planned (the naming template applied):
    // the new task keeps it as it stands.
    bool fileNamePlanned = false;
    std::optional<std::string> baseDestinationDirectory{};
    std::optional<std::int64_t> segmentCount{};
    std::optional<std::string> expectedSHA256{};  // any supported algorithm, prefix optional
    DownloadSourceKind sourceKind = DownloadSourceKind::directHTTP;
    std::optional<MediaDownloadOptions> mediaOptions{};
    std::map<std::string, std::string> customHeaders{};
    std::optional<std::string> thumbnailURLString{};
    std::optional<std::string> sourcePageURLString{};
    std::optional<std::string> proxyURLString{};
    std::optional<std::int64_t> speedLimitBytesPerSec{};
    std::optional<zanth::ZanthUUID> queueID{};
    EnqueueOrigin origin = EnqueueOrigin::user;
};

}  // namespace fetchwell
