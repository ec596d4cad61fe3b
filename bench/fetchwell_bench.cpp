// One engine download of a URL, timed, with the process's peak memory; or, with "measure", the
// time and peak memory of another program (the peers the script compares against).
//
//   fetchwell_bench download URL LANES FOLDER [--stop-at-half] [--expect HEX] [--without-sha256]
//   fetchwell_bench interrupt URL LANES FOLDER TASK-ID [STOP-AFTER-SECONDS] [--sha256]
//   fetchwell_bench measure LABEL -- PROGRAM ARGS...
//
// Each prints one line: "<label> seconds=<s> peak_rss_kib=<k> ...". With --stop-at-half the
// run is stopped once half the file is written, then run again to its end (resumed), and both
// runs are printed. A download computes the file's SHA-256 as the program does by default
// (--without-sha256: the setting off), and checks it against HEX when --expect gives one; the line
// then names the digest and the verdict. "interrupt" is one run of the task TASK-ID (a UUID), resuming what earlier
// runs of it left in FOLDER: with STOP-AFTER-SECONDS it is stopped then (exit 3), without it
// runs to its end unless killed from outside (the crash case of bench/run.sh). It computes no
// digest unless --sha256 is given (the program's default setting).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http/BandwidthLimiter.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/DownloadError.h"
#include "core/model/FetchwellSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Linux reports ru_maxrss in KiB. It is the high-water mark of the whole process and never falls,
// so after a stopped and a resumed run it covers both.
long selfPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns 2, so that callers can write "return usage()" and a wrong command line stays distinct
// from a failed run, which gives 1.
int usage() {
    std::fprintf(stderr,
                 "usage: fetchwell_bench download URL LANES FOLDER [--stop-at-half] [--expect HEX] [--without-sha256]\n"
                 "       fetchwell_bench interrupt URL LANES FOLDER TASK-ID [STOP-AFTER-SECONDS] [--sha256]\n"
                 "       fetchwell_bench measure LABEL -- PROGRAM ARGS...\n");
    return 2;
}

// Runs the command as a child process and takes its figures from wait4, which reports the usage of
// that child instead of this process. The vector is taken by value because execvp needs a null
// pointer after the last argument, and it is added here.
int measure(const std::string& label, std::vector<char*> command) {
    command.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        // On success execvp does not return, so the lines after it run only when the program could
        // not be started. _exit then ends the child without running the exit handlers or flushing
        // the stdio buffers it copied from the parent; 127 is the shell's code for a command not
        // found.
        execvp(command[0], command.data());
        std::perror("execvp");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 1;
    }
    const double seconds = secondsSince(start);
    // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // User and system time together, over all the child's threads, so cpu_seconds can be larger
    // than the elapsed seconds.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%s seconds=%.3f peak_rss_kib=%ld cpu_seconds=%.3f exit=%d\n", label.c_str(), seconds, usage.ru_maxrss,
                cpu, code);
    return code;
}

// The defaults are a plain run with the digest computed and nothing to compare it with.
struct DownloadOptions {
    bool stopAtHalf = false;
    std::optional<std::string> expected;
    bool sha256 = true;
};

// Makes one timed run, or two with stopAtHalf: the first is cancelled from its own progress
// callback and the second carries on with the same record. Engine errors other than the expected
// cancellation go up to main.
int download(const std::string& url, int lanes, const std::filesystem::path& folder, const DownloadOptions& options) {
    using namespace fetchwell;
    std::filesystem::create_directories(folder);
    const bool stopAtHalf = options.stopAtHalf;

    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    settings.autoComputeSHA256 = options.sha256;
    settings.minimumSplitSizeBytes = 0;
    settings.fileConflictPolicy = FileConflictPolicy::overwrite;

    // The file name is left empty, so the path printed at the end is taken from the engine's
    // result and not from this record.
    DownloadTaskRecord record = DownloadTaskRecord::make(
        {.urlString = url, .fileName = "", .baseDestinationDirectory = folder.string(), .segmentCount = lanes});
    record.checksum.expectedSHA256 = options.expected;
    auto limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    SegmentedDownloadEngine engine;

    std::optional<std::string> stagingPath;
    std::stop_source stopper;
    // Atomic, so that the callback may store the counts on another thread while this function
    // reads them.
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> total{0};
    SegmentedDownloadEngine::LogCallback onLog = [](const std::string&) {};
    SegmentedDownloadEngine::ProgressCallback onProgress = [&](const DownloadProgressSnapshot& snapshot) {
        written = snapshot.downloadedBytes;
        total = snapshot.totalBytes;
        // Doubling the written count avoids rounding half of an odd total: of 5 bytes, 2 give 4
        // and go on, while 3 give 6 and stop. The check for a total above 0 matters because 0 * 2
        // >= 0 would stop a run whose size is not yet known. Later snapshots may ask again, which
        // has no further effect on a stop_source.
        if (stopAtHalf && snapshot.totalBytes > 0 && snapshot.downloadedBytes * 2 >= snapshot.totalBytes) {
            stopper.request_stop();
        }
    };

    if (stopAtHalf) {
        const auto start = Clock::now();
        try {
            engine.download(record, settings, limiter, nullptr, std::nullopt, false, onLog, onProgress,
                            stopper.get_token());
            // A normal return means the file was finished before the stop took effect. Nothing is
            // left to resume, so the benchmark fails instead of printing a misleading figure.
            std::fprintf(stderr, "the run ended before it could be stopped\n");
            return 1;
        } catch (const DownloadError& e) {
            // Cancellation is the result wanted here; any other kind is a real failure and is
            // passed on.
            if (e.kind() != DownloadError::Kind::cancelled) throw;
        }
        // The count is the one in the last snapshot, which can lie past the halfway mark.
        std::printf("fetchwell-stopped lanes=%d seconds=%.3f written=%lld of=%lld\n", lanes, secondsSince(start),
                    static_cast<long long>(written.load()), static_cast<long long>(total.load()));
        // Tells the second run where the part file is. The name is built from the record's id, so
        // both runs must use this same record; a new one would bring another id and another path.
        record.stagingPartPath = (folder / ("." + record.id.uuidString() + ".fetchwell.part")).string();
    }

    // When the last byte is written; what follows is the part file's flush, the digest's last
    // stretch ("verifying") and the placement.
    std::optional<double> allWritten;
    // Set at the first snapshot with the verifying status and left alone by later ones, so it
    // marks the start of that stage. It stays empty if no such snapshot arrives.
    std::optional<double> verifying;
    // The clock starts afresh, so after a stop the seconds printed below cover the resumed run
    // only.
    const auto start = Clock::now();
    // No stop token is passed this time, so the half-way rule no longer applies and the run goes
    // on to its end.
    CompletedDownloadResult result = engine.download(
        record, settings, limiter, nullptr, std::nullopt, false, onLog, [&](const DownloadProgressSnapshot& snapshot) {
            if (!allWritten && snapshot.totalBytes > 0 && snapshot.downloadedBytes == snapshot.totalBytes) {
                allWritten = secondsSince(start);
            }
            if (!verifying && snapshot.status == DownloadStatus::verifying) verifying = secondsSince(start);
        });
    const double seconds = secondsSince(start);
    std::string digest = "sha256=none";
    // Without a digest the line still carries "sha256=none", which keeps the field present for
    // whoever reads the output.
    if (result.checksum.actualSHA256) {
        digest = "sha256=" + *result.checksum.actualSHA256 +
                 " verdict=" + std::string(zanth::enumName(result.checksum.status));
        if (verifying) {
            char verifyingFor[64];
            std::snprintf(verifyingFor, sizeof verifyingFor, " verifying_for=%.3f", seconds - *verifying);
            digest += verifyingFor;
        }
    }
    // If no snapshot showed every byte written, written_at falls back to the full time. The rate
    // is in units of 1,048,576 bytes: 104,857,600 bytes in 2 s print as 50.0. The tiny divisor
    // stands in for a zero duration, to avoid dividing by it.
    std::printf("fetchwell%s lanes=%d seconds=%.3f peak_rss_kib=%ld written_at=%.3f bytes=%lld MiB/s=%.1f %s file=%s\n",
                stopAtHalf ? "-resumed" : "", lanes, seconds, selfPeakKiB(), allWritten.value_or(seconds),
                static_cast<long long>(result.totalBytes),
                static_cast<double>(result.totalBytes) / 1048576.0 / (seconds > 0 ? seconds : 1e-9), digest.c_str(),
                result.finalFileURL.string().c_str());
    return 0;
}

// Makes one run of a task whose id comes from the caller, so that separate processes can work on
// the same part file one after another. Returns 0 when the file is complete, 3 when the timer
// stopped it, and 2 for an id that does not parse.
int interrupt(const std::string& url, int lanes, const std::filesystem::path& folder, const std::string& taskID,
              std::optional<double> stopAfter, bool sha256) {
    using namespace fetchwell;
    std::filesystem::create_directories(folder);
    auto id = zanth::ZanthUUID::parse(taskID);
    if (!id) return usage();

    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    settings.autoComputeSHA256 = sha256;
    settings.minimumSplitSizeBytes = 0;
    settings.fileConflictPolicy = FileConflictPolicy::overwrite;
    DownloadTaskRecord record = DownloadTaskRecord::make(
        {.urlString = url, .fileName = "", .baseDestinationDirectory = folder.string(), .segmentCount = lanes});
    // Replaces the id the new record came with. It must be set before the next line, which builds
    // the part file's name from it.
    record.id = *id;
    // Set on every run, the first included, without looking whether the file exists.
    record.stagingPartPath = (folder / ("." + record.id.uuidString() + ".fetchwell.part")).string();
    auto limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    SegmentedDownloadEngine engine;

    std::atomic<std::int64_t> written{0};
    SegmentedDownloadEngine::LogCallback onLog = [](const std::string&) {};
    SegmentedDownloadEngine::ProgressCallback onProgress = [&](const DownloadProgressSnapshot& snapshot) {
        written = snapshot.downloadedBytes;
    };
    std::stop_source stopper;
    // Declared after stopper on purpose: locals are destroyed in reverse order, so the timer
    // thread is asked to stop and joined while the stopper it refers to still exists.
    std::jthread timer;
    if (stopAfter) {
        timer = std::jthread([&stopper, seconds = *stopAfter](std::stop_token done) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is always false, so a spurious wake-up does not end the wait; only the
            // timeout or a stop request on the thread's own token does. A download that finishes
            // early therefore does not have to sit out the remaining seconds when the jthread is
            // destroyed.
            wake.wait_for(lock, done, std::chrono::duration<double>(seconds), [] { return false; });
            // Tells the two endings apart: the download is cancelled only when the time ran out,
            // not when the timer itself is being shut down.
            if (!done.stop_requested()) stopper.request_stop();
        });
    }
    const auto start = Clock::now();
    try {
        // The token is passed even without a timer; nothing requests a stop then, and the run ends
        // by finishing, by failing or by being killed.
        CompletedDownloadResult result = engine.download(record, settings, limiter, nullptr, std::nullopt, false, onLog,
                                                         onProgress, stopper.get_token());
        std::printf("fetchwell-interrupted lanes=%d seconds=%.3f completed bytes=%lld\n", lanes, secondsSince(start),
                    static_cast<long long>(result.totalBytes));
        return 0;
    } catch (const DownloadError& e) {
        if (e.kind() != DownloadError::Kind::cancelled) throw;
    }
    std::printf("fetchwell-interrupted lanes=%d seconds=%.3f stopped written=%lld\n", lanes, secondsSince(start),
                static_cast<long long>(written.load()));
    // A code of its own, so a script can tell a planned stop from completion (0), failure (1) and
    // wrong usage (2).
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    // Leaves out the program's name, so args[i] is argv[i + 1]: the folder is args[3] in the
    // checks and argv[4] in the calls.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 4 && args[0] == "download") {
            const int lanes = std::atoi(argv[3]);
            // atoi gives 0 for text that is not a number, so the lower bound rejects that as well.
            if (lanes < 1 || lanes > 32) return usage();
            DownloadOptions options;
            for (std::size_t i = 4; i < args.size(); ++i) {
                if (args[i] == "--stop-at-half") {
                    options.stopAtHalf = true;
                } else if (args[i] == "--without-sha256") {
                    options.sha256 = false;
                } else if (args[i] == "--expect" && i + 1 < args.size()) {
                    // Steps over the value so the loop does not read it as an option. An
                    // "--expect" at the very end has no value and ends in the usage message.
                    options.expected = std::string(args[++i]);
                } else {
                    return usage();
                }
            }
            return download(argv[2], lanes, argv[4], options);
        }
        if (args.size() >= 5 && args.size() <= 7 && args[0] == "interrupt") {
            const int lanes = std::atoi(argv[3]);
            if (lanes < 1 || lanes > 32) return usage();
            // The flag is recognised only as the last argument; anywhere else it would be read as
            // a positional one.
            const bool sha256 = args.back() == "--sha256";
            // Counts the arguments without the flag, which must come to 5, or 6 with a stop time.
            // Seven arguments ending in the flag leave 6 and pass; seven without it are refused.
            const std::size_t positional = args.size() - (sha256 ? 1 : 0);
            if (positional < 5 || positional > 6) return usage();
            std::optional<double> stopAfter;
            // A time of 0 makes the timer's wait run out at once, so the stop is requested as soon
            // as its thread gets going.
            if (positional == 6) stopAfter = std::atof(argv[6]);
            return interrupt(argv[2], lanes, argv[4], argv[5], stopAfter, sha256);
        }
        if (args.size() >= 4 && args[0] == "measure" && args[2] == "--") {
            // The command begins after the "--" in argv[3]. At least four arguments are required
            // above, so there is always a program name for measure to run.
            return measure(argv[2], std::vector<char*>(argv + 4, argv + argc));
        }
    } catch (const fetchwell::DownloadError& e) {
        std::fprintf(stderr, "download failed: %s\n", e.errorDescription().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        return 1;
    }
    // Reached when no form matched, whether the mode is unknown or its arguments are too few or
    // too many.
    return usage();
}
