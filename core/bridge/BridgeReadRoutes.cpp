/*
 * Answers the bridge's GET requests for health, tasks, queues and task thumbnails.
 * registerReadRoutes fills in what the context leaves empty, freezes it behind a shared pointer to
 * const and hands that pointer to four handlers. Each handler calls the context's functions while
 * answering, so a reply shows the state at that request, not at registration. The handlers keep no
 * state of their own; the two JSON builders turn one record into one object and read nothing else.
 */
#include "core/bridge/BridgeReadRoutes.h"

#include <memory>
#include <string_view>
#include <utility>

#include "core/media/MediaThumbnailService.h"
#include "core/model/LinkAsGiven.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/ZanthUUID.h"
#include "kit/version/ZanthAppVersion.h"

namespace fetchwell {

namespace json = zanth::json;

namespace {

// Used to register the route, to cut the id out of a request path and to build the link in
// bridgeTaskJSON, so the three stay in step.
constexpr std::string_view thumbnailPrefix = "/api/v1/thumbnail/";

// Waiting and checking count as active too, so a task can be active while adding nothing to the
// total speed.
bool countsAsActive(DownloadStatus status) {
    return status == DownloadStatus::queued || status == DownloadStatus::probing ||
           status == DownloadStatus::downloading || status == DownloadStatus::verifying;
}

void handleHealth(const BridgeReadRouteContext& context, const BridgeResponder& responder) {
    // Without the combined read, the list is taken first and the settings second, so a change
    // between the two calls can show in one and not the other.
    const auto [tasks, settings] =
        context.tasksAndSettings ? context.tasksAndSettings()
                                 : std::pair<SharedTaskList, FetchwellSettings>{context.tasks(), context.settings()};
    // One queued task, one verifying and one downloading at 500 bytes per second give an
    // activeCount of 3 and a total speed of 500.
    std::int64_t activeCount = 0;
    double totalSpeed = 0;
    for (const auto& task : tasks) {
        if (countsAsActive(task.status)) ++activeCount;
        if (task.status == DownloadStatus::downloading) totalSpeed += task.currentSpeedBytesPerSec;
    }
    json::Json body = json::Json::object();
    body["app"] = "Fetchwell";
    body["version"] = context.version;
    body["port"] = context.activePort();
    body["activeCount"] = activeCount;
    body["totalTasks"] = static_cast<std::int64_t>(tasks.size());
    body["totalSpeedBytesPerSec"] = totalSpeed;
    body["defaultSegmentCount"] = settings.defaultSegmentCount;
    body["ytDlpAvailable"] = context.mediaAdapter.isYtDlpAvailable();
    body["ffmpegAvailable"] = context.mediaAdapter.isFFmpegAvailable();
    responder.sendJSON("200 OK", body);
}

void handleTasks(const BridgeReadRouteContext& context, const BridgeResponder& responder) {
    const auto tasks = context.tasks();
    const std::uint16_t port = context.activePort();
    json::Json list = json::Json::array();
    // The list is newest first, so the cap keeps the newest: of 40 tasks, indexes 0 to 14 are
    // sent, while health's totalTasks still says 40.
    for (std::size_t i = 0; i < tasks.size() && i < bridgeTaskListLimit; ++i) {
        list.push_back(bridgeTaskJSON(tasks[i], port));
    }
    json::Json body = json::Json::object();
    body["tasks"] = std::move(list);
    responder.sendJSON("200 OK", body);
}

void handleQueues(const BridgeReadRouteContext& context, const BridgeResponder& responder) {
    json::Json list = json::Json::array();
    // The loop binds to a data member of the returned temporary, which keeps that whole settings
    // copy alive until the loop ends.
    for (const auto& queue : context.settings().queues) list.push_back(bridgeQueueJSON(queue));
    json::Json body = json::Json::object();
    body["queues"] = std::move(list);
    responder.sendJSON("200 OK", body);
}

void handleThumbnail(const BridgeReadRouteContext& context, const BridgeRequest& request,
                     const BridgeResponder& responder) {
    std::string_view rest = request.path;
    // The router matched this prefix before calling, so the path is at least this long; removing
    // more than a view holds is undefined.
    rest.remove_prefix(thumbnailPrefix.size());
    // Slashes and spaces around the id are dropped: for "/ab/", first is 1 and the last kept index
    // is 2, so 2 characters remain. A tail of nothing else becomes an empty view, since npos must
    // not reach substr.
    const auto first = rest.find_first_not_of("/ ");
    rest = first == std::string_view::npos ? std::string_view{}
                                           : rest.substr(first, rest.find_last_not_of("/ ") - first + 1);
    const auto id = zanth::ZanthUUID::parse(rest);
    if (!id) return sendBridgeError(responder, "404 Not Found", "Thumbnail not available");
    const auto tasks = context.tasks();
    // Searches the whole list, not just the entries handleTasks sends, so an older task's link
    // still works.
    for (const auto& task : tasks) {
        if (task.id != *id) continue;
        auto data = context.thumbnailJPEG(task);
        // Ids are taken as unique, so a match without a picture ends the search and gets the same
        // 404 as a malformed or unknown id.
        if (!data) break;
        responder.sendBinary("200 OK", "image/jpeg", std::move(*data));
        return;
    }
    sendBridgeError(responder, "404 Not Found", "Thumbnail not available");
}

}  // namespace

// Leaves thumbnailJPEG and version empty for registerReadRoutes to fill.
BridgeReadRouteContext BridgeReadRouteContext::forCoordinator(DownloadCoordinator& coordinator,
                                                              MediaAdapterService mediaAdapter,
                                                              std::function<std::uint16_t()> activePort) {
    BridgeReadRouteContext context;
    context.tasks = [&coordinator] { return *coordinator.currentTasksSnapshot(); };
    context.settings = [&coordinator] { return coordinator.currentSettings(); };
    context.tasksAndSettings = [&coordinator] {
        DownloadCoordinator::TasksAndSettings read = coordinator.currentTasksAndSettings();
        return std::pair<SharedTaskList, FetchwellSettings>{*read.tasks, std::move(read.settings)};
    };
    context.mediaAdapter = std::move(mediaAdapter);
    context.activePort = std::move(activePort);
    return context;
}

json::Json bridgeTaskJSON(const DownloadTaskRecord& record, std::uint16_t port) {
    const std::string id = record.id.uuidString();
    json::Json task = json::Json::object();
    task["id"] = id;
    task["fileName"] = record.fileName;
    // The link the feed or page gave, as the window shows it; the stored link keeps the media
    // tool's own fragment.
    task["url"] = linkAsGiven(record.urlString);
    task["status"] = std::string(zanth::enumName(record.status));
    task["sourceKind"] = std::string(zanth::enumName(record.sourceKind));
    task["downloadedBytes"] = record.downloadedBytes;
    task["totalBytes"] = record.totalBytes;
    task["fractionCompleted"] = record.fractionCompleted();
    task["speedBytesPerSec"] = record.currentSpeedBytesPerSec;
    // A record with no segments is reported as 1, never 0; one with 8 is reported as 8.
    task["segmentCount"] = static_cast<std::int64_t>(record.segments.size() > 1 ? record.segments.size() : 1);
    task["checksumStatus"] = std::string(zanth::enumName(record.checksum.status));
    // A missing subfolder or duration is sent as "" or 0, so these keys are present in every task
    // object; thumbnailUrl is the one that can be left out.
    task["resolvedSubfolder"] = record.resolvedSubfolder.value_or("");
    task["durationSeconds"] = record.completionDurationSeconds().value_or(0.0);
    // The link is given by kind of task alone, without looking for a picture, so following it may
    // still end in a 404.
    if (MediaThumbnailService::isMediaTask(record)) {
        task["thumbnailUrl"] = "http://127.0.0.1:" + std::to_string(port) + std::string(thumbnailPrefix) + id;
    }
    return task;
}

json::Json bridgeQueueJSON(const DownloadQueueProfile& profile) {
    json::Json queue = json::Json::object();
    queue["id"] = profile.id.uuidString();
    queue["name"] = profile.name;
    queue["isMain"] = profile.id == DownloadQueueProfile::mainQueueID();
    queue["isPaused"] = profile.isPaused;
    queue["maxConcurrentDownloads"] = profile.maxConcurrentDownloads;
    // Tests whether a limit is set, not its size: a stored 0 is sent, while no limit leaves the
    // key out.
    if (profile.speedLimitBytesPerSec) queue["speedLimitBytesPerSec"] = *profile.speedLimitBytesPerSec;
    return queue;
}

// The context's tasks, settings and activePort must be set, because the handlers call them without
// checking.
void registerReadRoutes(BridgeRouter& router, BridgeReadRouteContext context) {
    if (!context.thumbnailJPEG) {
        // Captures its own copy of the settings function, as the context is moved away below.
        // Calling it for each thumbnail lets a changed proxy apply without registering again.
        context.thumbnailJPEG = [settings = context.settings](const DownloadTaskRecord& record) {
            const auto proxy = settings ? settings().proxy.effectiveProxyURLString() : std::nullopt;
            return MediaThumbnailService::shared().thumbnailJPEGData(record, {}, proxy);
        };
    }
    if (context.version.empty()) {
        context.version = zanth::ZanthAppVersion::current(zanth::ZanthBundle::main(), "1.3.1").shortVersion;
    }
    // The handlers share this one context, which lives as long as the router holds any of them.
    auto shared = std::make_shared<const BridgeReadRouteContext>(std::move(context));
    router.add("GET", "/api/v1/health",
               [shared](const BridgeRequest&, BridgeResponder responder) { handleHealth(*shared, responder); });
    router.add("GET", "/api/v1/tasks",
               [shared](const BridgeRequest&, BridgeResponder responder) { handleTasks(*shared, responder); });
    router.add("GET", "/api/v1/queues",
               [shared](const BridgeRequest&, BridgeResponder responder) { handleQueues(*shared, responder); });
    router.addPrefix("GET", std::string(thumbnailPrefix),
                     [shared](const BridgeRequest& request, BridgeResponder responder) {
                         handleThumbnail(*shared, request, responder);
                     });
}

}  // namespace fetchwell
