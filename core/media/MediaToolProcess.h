#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/media/LiveProcessSignalHandle.h"
#include "core/media/MediaToolOutput.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

// How a media-tool process ended: its status (128 + signal when killed, as shells report it)
// and its standard error, decoded as UTF-8 with invalid bytes replaced.
struct ProcessRunOutcome {
    std::int32_t exitCode = 0;
    std::string stderrString;

    friend bool operator==(const ProcessRunOutcome&, const ProcessRunOutcome&) = default;
};

struct MediaToolProcess {
    using OutputCallback = std::function<void(MediaToolStream, std::string_view bytes)>;

    // Runs the media tool through the kit's runner and blocks until it exits. The child gets its
    // own process group, the null device as input, and `environment` laid over the caller's
    // environment. Both streams' bytes reach `onOutput` as they arrive, tagged by stream, on the
    // calling thread; after exit
    // the rest of standard output is passed on too (the rest of standard error only joins the
    // outcome). While the child runs it is attached to `cancellation` (SIGTERM, then SIGKILL
    // after the kit's grace) and to `liveStopHandle` (SIGINT, when given), and detached from both
    // before it is reaped.
    // Throws ZanthProcessError::cancelled() when the token is (or becomes) cancelled, and
    // std::system_error carrying the launch errno when the program cannot be started.
    static ProcessRunOutcome runInterruptibleProcess(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     const std::map<std::string, std::string>& environment,
                                                     std::shared_ptr<zanth::ZanthProcessCancellation> cancellation,
                                                     std::shared_ptr<LiveProcessSignalHandle> liveStopHandle,
                                                     const OutputCallback& onOutput);

    // The same, feeding an output handler and finishing both of its streams at the end.
    static ProcessRunOutcome runInterruptibleProcess(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     const std::map<std::string, std::string>& environment,
                                                     std::shared_ptr<zanth::ZanthProcessCancellation> cancellation,
                                                     std::shared_ptr<LiveProcessSignalHandle> liveStopHandle,
                                                     MediaToolOutputHandler& handler);
};

// Ends a live recording cleanly once its maximum duration has passed: after `seconds` on the
// monotonic clock it logs the maximum-duration line and asks the handle for a graceful stop.
// Destroying or cancelling the watcher before then does nothing else.
class LiveMaxDurationWatcher {
public:
    LiveMaxDurationWatcher(std::int64_t seconds, std::shared_ptr<LiveProcessSignalHandle> handle,
                           std::function<void(const std::string&)> onLogLine);
    ~LiveMaxDurationWatcher();
    LiveMaxDurationWatcher(const LiveMaxDurationWatcher&) = delete;
    LiveMaxDurationWatcher& operator=(const LiveMaxDurationWatcher&) = delete;

    // Stops the watcher and waits for its thread.
    void cancel();
    bool hasFired() const;

    // "[LIVE] Max duration (Ns) reached — finalizing recording cleanly…"
    static std::string logLine(std::int64_t seconds);

private:
    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    bool fired_ = false;
    std::jthread thread_;
};

}  // namespace fetchwell
