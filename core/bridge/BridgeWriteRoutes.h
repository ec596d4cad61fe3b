#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/bridge/BridgeRouter.h"
#include "core/model/DownloadTaskRecord.h"

// The bridge routes that change something: enqueue, playlist batch, bulk grab, pause and resume.
namespace fetchwell {

class DownloadCoordinator;

// Called once, from any thread, when the grabbed links are dealt with: with the links that are
// neither in the state file nor held on disk for a sheet (none: all kept).
// `inSheet`: the links wait in a sheet for the user, so nothing runs from them yet.
// Or, instead, keptForNextStart: quitting stopped their queuing, and what was not queued is kept
// on disk and queued when Fetchwell starts again. Dropped uncalled, the request fails.
class BridgeBulkGrabSettled {
public:
    using Told = std::function<void(std::vector<std::string> unsaved, bool inSheet)>;
    BridgeBulkGrabSettled() = default;
    BridgeBulkGrabSettled(std::nullptr_t) {}
    BridgeBulkGrabSettled(Told told, std::function<void()> keptForNextStart)
        : told_(std::move(told)), keptForNextStart_(std::move(keptForNextStart)) {}
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, BridgeBulkGrabSettled> &&
             std::is_invocable_v<F&, std::vector<std::string>, bool>) BridgeBulkGrabSettled(F told)
        : told_(std::move(told)) {}

    void operator()(std::vector<std::string> unsaved, bool inSheet) const { told_(std::move(unsaved), inSheet); }
    void keptForNextStart() const {
        if (keptForNextStart_) keptForNextStart_();
    }
    explicit operator bool() const { return static_cast<bool>(told_); }

private:
    Told told_;
    std::function<void()> keptForNextStart_;
};

// How the routes tell the application about what they did. Both run on the request's worker
// thread; the receiver moves to its own thread itself.
struct BridgeWriteRouteHooks {
    // A task added by POST /api/v1/enqueue, or the first task of a playlist batch, whether the
    // state file holds the addition and whether a Chrome extension sent it; before the reply is
    // written.
    std::function<void(const DownloadTaskRecord&, bool saved, bool fromChrome)> onExternalEnqueue{};
    // The checked, distinct links of POST /api/v1/bulk-grab, in order. The request is answered
    // once `settled` is called; a `settled` dropped uncalled answers it with an error.
    std::function<void(const std::vector<std::string>&, BridgeBulkGrabSettled settled)> onBulkGrab{};
};

// Adds POST "/api/v1/enqueue", "/api/v1/enqueue-receipt" (the answer of an enqueue that carried
// the given "requestToken", for a sender whose answer was lost), "/api/v1/enqueue-batch",
// "/api/v1/bulk-grab", "/api/v1/pause" and "/api/v1/resume". `coordinator` must outlive the router.
void registerWriteRoutes(BridgeRouter& router, DownloadCoordinator& coordinator, BridgeWriteRouteHooks hooks = {});

// A destination folder that arrived from outside: accepted only when it is absolute, lies (".."
// followed) inside the home folder or the download folder, and has no hidden component below that
// folder, neither as spelled nor where the user's own links lead it. It is kept as spelled.
struct BridgeDestinationCheck {
    std::optional<std::string> folder;  // the resolved folder, when accepted
    std::string error;                  // why not, otherwise
};
BridgeDestinationCheck checkBridgeDestination(std::string_view requested, const std::filesystem::path& homeFolder,
                                              const std::filesystem::path& downloadFolder);

// The most links one bulk grab hands over.
inline constexpr std::size_t bridgeBulkGrabLimit = 500;

}  // namespace fetchwell
