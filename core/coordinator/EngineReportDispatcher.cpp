/*
 * Queues reports made on engine threads and hands them to the sink from one worker thread. The
 * callbacks build a Report and pass it to push(), which either merges it into a pending one or
 * numbers and appends it; run() takes reports from the front and calls the sink with the mutex
 * released. The queue, both sequence counters and the stop flag are shared under that mutex.
 * Callbacks share ownership of the state, so they can still be called once the dispatcher is gone.
 */
#include "core/coordinator/EngineReportDispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace fetchwell {

namespace {

enum class ReportKind { log, progress, media };

struct Report {
    // Decides which payload counts: line for log, snapshot for progress, media for media. The
    // other two stay at their defaults.
    ReportKind kind = ReportKind::log;
    zanth::ZanthUUID taskID{};
    std::uint64_t generation = 0;
    // Stays 0 until push() appends the report; the first one queued gets 1, so a deliveredSequence
    // of 0 means nothing has been delivered.
    std::uint64_t sequence = 0;
    std::string line{};
    DownloadProgressSnapshot snapshot{};
    MediaProgressUpdate media{};
};

// A media update that only carries numbers; a newer one says everything it said.
bool carriesOnlyNumbers(const MediaProgressUpdate& update) {
    return !update.resolvedTitle && !update.resolvedThumbnailURL && !update.destinationPath;
}

}  // namespace

struct EngineReportDispatcher::State {
    explicit State(EngineReportSink& s) : sink(&s) {}

    std::mutex mutex;
    std::condition_variable wake;      // the worker: something queued, or stop
    std::condition_variable progress;  // waitUntilIdle: something delivered
    std::deque<Report> queue;
    std::uint64_t lastSequence = 0;
    std::uint64_t deliveredSequence = 0;
    bool stopped = false;
    EngineReportSink* sink;
    std::thread worker;

    void push(Report report) {
        std::lock_guard lock(mutex);
        if (stopped) return;
        if (report.kind != ReportKind::log) {
            // Searches from the newest report back, so a merge goes into the latest pending one of
            // the same kind, task and run. The merged report keeps its old place and number: with
            // progress 4 and log 5 queued, a new snapshot is delivered as 4, before the log. No
            // wake is needed, since the worker was already notified of that entry.
            for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
                if (it->kind != report.kind || it->taskID != report.taskID || it->generation != report.generation)
                    continue;
                if (report.kind == ReportKind::progress) {
                    // A newer snapshot says all the older one said, the save of the map too.
                    const bool mapSaved = it->snapshot.resumeMapSaved;
                    it->snapshot = std::move(report.snapshot);
                    it->snapshot.resumeMapSaved = it->snapshot.resumeMapSaved || mapSaved;
                    return;
                }
                if (carriesOnlyNumbers(report.media) && carriesOnlyNumbers(it->media)) {
                    it->media = std::move(report.media);
                    return;
                }
                break;  // a title or thumbnail in between: keep both, in order
            }
        }
        report.sequence = ++lastSequence;
        queue.push_back(std::move(report));
        wake.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopped || !queue.empty(); });
            // Checked before the queue, so a stop wins over reports still waiting.
            if (stopped) return;
            Report report = std::move(queue.front());
            queue.pop_front();
            // The sink runs unlocked, so engines can keep pushing meanwhile. A snapshot already
            // taken out can no longer be merged into; a newer one is queued separately.
            lock.unlock();
            try {
                switch (report.kind) {
                    case ReportKind::log: sink->deliverLog(report.taskID, report.generation, report.line); break;
                    case ReportKind::progress:
                        sink->deliverProgress(report.taskID, report.generation, report.snapshot);
                        break;
                    case ReportKind::media:
                        sink->deliverMediaProgress(report.taskID, report.generation, report.media);
                        break;
                }
            } catch (...) {
                // A report the receiver could not take is lost alone; the next ones still arrive.
            }
            lock.lock();
            // Reached after a throwing delivery too, otherwise waitUntilIdle() would wait forever
            // for that number.
            deliveredSequence = report.sequence;
            progress.notify_all();
        }
    }
};

EngineReportDispatcher::EngineReportDispatcher(EngineReportSink& sink) : state_(std::make_shared<State>(sink)) {
    // The thread borrows a plain pointer, since stop() joins it before the destructor releases the
    // state.
    state_->worker = std::thread([state = state_.get()] { state->run(); });
}

EngineReportDispatcher::~EngineReportDispatcher() { stop(); }

EngineCallbacks EngineReportDispatcher::callbacksFor(const zanth::ZanthUUID& taskID, std::uint64_t generation) const {
    // The callbacks hold the queue, not the dispatcher: an engine thread that reports late
    // finds it stopped and drops the report.
    std::shared_ptr<State> state = state_;
    EngineCallbacks callbacks;
    // The id is captured by value because the parameter is a reference the callback may outlive.
    callbacks.onLog = [state, taskID, generation](const std::string& line) {
        Report report;
        report.kind = ReportKind::log;
        report.taskID = taskID;
        report.generation = generation;
        report.line = line;
        state->push(std::move(report));
    };
    callbacks.onProgress = [state, taskID, generation](const DownloadProgressSnapshot& snapshot) {
        Report report;
        report.kind = ReportKind::progress;
        report.taskID = taskID;
        report.generation = generation;
        report.snapshot = snapshot;
        state->push(std::move(report));
    };
    callbacks.onMediaProgress = [state, taskID, generation](const MediaProgressUpdate& update) {
        Report report;
        report.kind = ReportKind::media;
        report.taskID = taskID;
        report.generation = generation;
        report.media = update;
        state->push(std::move(report));
    };
    return callbacks;
}

void EngineReportDispatcher::waitUntilIdle() {
    std::unique_lock lock(state_->mutex);
    // Fixed at entry: with 7 as the last number, report 8 queued later does not prolong the wait.
    // Called from inside a sink delivery it would wait for that same delivery to end.
    const std::uint64_t target = state_->lastSequence;
    state_->progress.wait(lock, [&] { return state_->stopped || state_->deliveredSequence >= target; });
}

void EngineReportDispatcher::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->queue.clear();
    }
    state_->wake.notify_all();
    state_->progress.notify_all();
    // A sink may call stop() during a delivery; the worker cannot join itself, so it leaves run()
    // once that delivery returns.
    if (state_->worker.joinable() && state_->worker.get_id() != std::this_thread::get_id()) state_->worker.join();
}

}  // namespace fetchwell
