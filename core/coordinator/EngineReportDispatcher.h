#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/http/DownloadProgressSnapshot.h"
#include "core/media/MediaProgressUpdate.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// The receiver of engine reports: the coordinator. Called on the dispatcher's one thread, in the
// order the reports were made (a transfer snapshot may be replaced by a newer one of the same
// run before delivery). `generation` is the run's number: the receiver drops reports of a run
// that is no longer the task's current one, and of tasks being paused or cancelled.
class EngineReportSink {
public:
    virtual ~EngineReportSink() = default;
    virtual void deliverLog(const zanth::ZanthUUID& taskID, std::uint64_t generation, const std::string& line) = 0;
    virtual void deliverProgress(const zanth::ZanthUUID& taskID, std::uint64_t generation,
                                 const DownloadProgressSnapshot& snapshot) = 0;
    virtual void deliverMediaProgress(const zanth::ZanthUUID& taskID, std::uint64_t generation,
                                      const MediaProgressUpdate& update) = 0;
};

// The three callbacks one engine run gets. Each copies its argument into the dispatcher's queue
// and returns at once; it never waits for the coordinator. Safe to call from any thread, also
// after the dispatcher is gone (the report is then dropped).
struct EngineCallbacks {
    std::function<void(const std::string&)> onLog;
    std::function<void(const DownloadProgressSnapshot&)> onProgress;  // segmented and HLS runs
    std::function<void(const MediaProgressUpdate&)> onMediaProgress;  // media-tool runs
};

// Carries engine reports from engine threads into the coordinator on one thread of its own, so
// engines never block on the coordinator's lock and the coordinator never calls out while
// holding it. A pending transfer snapshot of the same run is replaced by a newer one (progress
// is a state; only the newest matters), and so is a pending media update that carries only
// numbers; log lines, titles and thumbnails are all delivered.
class EngineReportDispatcher {
public:
    // `sink` must outlive the dispatcher (or its stop()).
    explicit EngineReportDispatcher(EngineReportSink& sink);
    ~EngineReportDispatcher();  // stop()
    EngineReportDispatcher(const EngineReportDispatcher&) = delete;
    EngineReportDispatcher& operator=(const EngineReportDispatcher&) = delete;

    EngineCallbacks callbacksFor(const zanth::ZanthUUID& taskID, std::uint64_t generation) const;

    // Returns when every report queued before the call has been delivered.
    void waitUntilIdle();
    // Delivers nothing more: drops what is queued and joins the thread. Idempotent.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fetchwell
