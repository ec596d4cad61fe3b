/*
 * Runs a media tool as a child process while passing on its output, and can end a live recording
 * after a set time. The run call blocks until the process result is there; one form gives the
 * output to a callback, the other feeds it to an output handler and then flushes that handler. The
 * duration watcher waits on its own thread and, when time is up, asks for a graceful stop through
 * a signal handle, the same kind a run attaches to its child.
 */
#include "core/media/MediaToolProcess.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kit/platform/NumberFormat.h"

namespace fetchwell {

ProcessRunOutcome MediaToolProcess::runInterruptibleProcess(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment,
    std::shared_ptr<zanth::ZanthProcessCancellation> cancellation,
    std::shared_ptr<LiveProcessSignalHandle> liveStopHandle, const OutputCallback& onOutput) {
    zanth::ZanthProcessRunner::ByteCallback onBytes;
    if (onOutput) {
        // Capturing by reference is enough here and below, because the run returns its result
        // before this function's parameters go away.
        onBytes = [&onOutput](zanth::ZanthOutputStream stream, std::string_view bytes) {
            onOutput(stream == zanth::ZanthOutputStream::standardOutput ? MediaToolStream::standardOutput
                                                                        : MediaToolStream::standardError,
                     bytes);
        };
    }
    // The live handle may send the child SIGINT from when it runs until just before it is reaped.
    zanth::ZanthProcessRunner::ChildCallback attachLive;
    std::function<void()> detachLive;
    if (liveStopHandle) {
        attachLive = [&liveStopHandle](const zanth::ZanthProcessCancellation::AttachedProcess& child) {
            liveStopHandle->attach(child);
        };
        detachLive = [&liveStopHandle] { liveStopHandle->detach(); };
    }
    const zanth::ZanthProcessResult result =
        zanth::ZanthProcessRunner::runStreaming(executable, arguments, std::nullopt, environment, false,
                                                std::move(cancellation), onBytes, attachLive, detachLive);
    // Lossy decoding: the kept tail may start inside a character, which must not empty the message.
    return ProcessRunOutcome{result.exitCode, result.stderrString()};
}

ProcessRunOutcome MediaToolProcess::runInterruptibleProcess(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment,
    std::shared_ptr<zanth::ZanthProcessCancellation> cancellation,
    std::shared_ptr<LiveProcessSignalHandle> liveStopHandle, MediaToolOutputHandler& handler) {
    auto outcome = runInterruptibleProcess(
        executable, arguments, environment, std::move(cancellation), std::move(liveStopHandle),
        [&handler](MediaToolStream stream, std::string_view bytes) { handler.consume(stream, bytes); });
    // Only now is the output complete. Flushing both streams delivers a last line printed without
    // a newline, which could be the final file's path. If the run throws, neither flush happens.
    handler.finish(MediaToolStream::standardOutput);
    handler.finish(MediaToolStream::standardError);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Maximum duration

std::string LiveMaxDurationWatcher::logLine(std::int64_t seconds) {
    return "[LIVE] Max duration (" + zanth::number::formatInteger(seconds) +
           "s) reached — finalizing recording cleanly…";
}

LiveMaxDurationWatcher::LiveMaxDurationWatcher(std::int64_t seconds, std::shared_ptr<LiveProcessSignalHandle> handle,
                                               std::function<void(const std::string&)> onLogLine) {
    // Started in the constructor body, when the mutex and condition variable that the thread uses
    // already exist.
    thread_ = std::jthread(
        [this, seconds, handle = std::move(handle), onLogLine = std::move(onLogLine)](std::stop_token stop) {
            {
                std::unique_lock lock(lock_);
                // Waits on the monotonic clock; wakes early only when stopped.
                // A limit from a damaged record must not overflow the clock: a century is forever here.
                auto wait = std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, 3'153'600'000));
                // The predicate is constantly false, so a spurious wake-up goes back to waiting;
                // only the timeout or a stop request ends it. A negative limit is clamped to 0 and
                // fires at once.
                wake_.wait_for(lock, stop, wait, [] { return false; });
                if (stop.stop_requested()) return;
                // Set before the stop is requested, so code that sees the recording end because of
                // it already reads true from hasFired(). The lock is released before the callback
                // runs.
                fired_ = true;
            }
            if (onLogLine) onLogLine(logLine(seconds));
            if (handle) handle->requestGracefulStop();
        });
}

LiveMaxDurationWatcher::~LiveMaxDurationWatcher() { cancel(); }

// Can be called again, since the thread is no longer joinable after the first join. It waits for a
// log callback or stop request in progress, so it must not be called from that callback, which
// runs on the thread being joined.
void LiveMaxDurationWatcher::cancel() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

// A later cancel() does not reset this, so it still tells afterwards whether the limit was
// reached.
bool LiveMaxDurationWatcher::hasFired() const {
    std::lock_guard guard(lock_);
    return fired_;
}

}  // namespace fetchwell
