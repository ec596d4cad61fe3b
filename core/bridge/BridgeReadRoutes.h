#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/BridgeRouter.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/media/MediaAdapterService.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/SharedTaskList.h"
#include "kit/platform/JsonSupport.h"

// GET health, tasks, queues and thumbnail: replies built from copies of the coordinator's state.
namespace fetchwell {

struct BridgeReadRouteContext {
    // The coordinator's list (newest first, its records shared) and a copy of its settings,
    // taken per request.
    std::function<SharedTaskList()> tasks;
    std::function<FetchwellSettings()> settings;
    // Both as of one moment, for a reply that needs both (health): one wait for the coordinator
    // rather than two beside a long list. Empty: `tasks`, then `settings`.
    std::function<std::pair<SharedTaskList, FetchwellSettings>()> tasksAndSettings{};
    MediaAdapterService mediaAdapter;
    // The bridge's bound port, read when a reply is built.
    std::function<std::uint16_t()> activePort;
    // The task's JPEG still; empty: MediaThumbnailService::shared().
    std::function<std::optional<std::string>(const DownloadTaskRecord&)> thumbnailJPEG{};
    // Empty: the application's short version, "1.3.1" when it has none.
    std::string version{};

    // Tasks and settings read from `coordinator`, which must outlive the routes.
    static BridgeReadRouteContext forCoordinator(DownloadCoordinator& coordinator, MediaAdapterService mediaAdapter,
                                                 std::function<std::uint16_t()> activePort);
};

inline constexpr std::size_t bridgeTaskListLimit = 15;

zanth::json::Json bridgeTaskJSON(const DownloadTaskRecord& record, std::uint16_t port);
zanth::json::Json bridgeQueueJSON(const DownloadQueueProfile& profile);

// Registers GET "/api/v1/health", "/api/v1/tasks", "/api/v1/queues" and the "/api/v1/thumbnail/"
// prefix.
void registerReadRoutes(BridgeRouter& router, BridgeReadRouteContext context);

}  // namespace fetchwell
