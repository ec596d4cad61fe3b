#pragma once

// Shared set-up of the engine's end-to-end tests: a loopback server, a download folder, an
// engine whose retry pauses are recorded instead of slept, and the run's logs and reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/http/BandwidthLimiter.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/DownloadError.h"
#include "core/model/FetchwellSettings.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {

// Bytes that differ at every offset, so a byte written at the wrong place shows.
inline std::string patternBytes(std::size_t size, std::uint32_t seed = 1) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

inline ServedFile servedFile(std::string content, std::optional<std::string> etag = "\"v1\"") {
    ServedFile file;
    file.content = std::move(content);
    file.etag = std::move(etag);
    file.lastModified = "Sat, 05 Dec 2026 10:00:00 GMT";
    return file;
}

struct ParsedRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// "bytes=a-b" or "bytes=a-" against a size.
inline std::optional<ParsedRange> parseRangeHeader(const std::optional<std::string>& value, std::uint64_t size) {
    if (!value || value->rfind("bytes=", 0) != 0) return std::nullopt;
    auto spec = value->substr(6);
    auto dash = spec.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    ParsedRange range;
    range.first = std::stoull(spec.substr(0, dash));
    range.last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
    range.last = std::min<std::uint64_t>(range.last, size - 1);
    if (range.first > range.last) return std::nullopt;
    return range;
}

// A ranged file served by a handler, so a test can shape each answer by the range asked for.
inline HttpResponse answerRange(const HttpRequest& request, const std::string& content, const std::string& etag) {
    HttpResponse response;
    response.headers = {{"Accept-Ranges", "bytes"}, {"ETag", etag}, {"Content-Type", "application/octet-stream"}};
    auto range = parseRangeHeader(request.header("Range"), content.size());
    if (!range) {
        response.body = content;
        return response;
    }
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                       std::to_string(range->last) + "/" +
                                                       std::to_string(content.size()));
    response.body = content.substr(range->first, range->last - range->first + 1);
    return response;
}

class EngineTest : public ::testing::Test {
protected:
    TestHttpServer server;
    std::filesystem::path folder = makeTempDir("engine");
    SegmentedDownloadEngine engine;
    FetchwellSettings settings;
    std::shared_ptr<BandwidthLimiter> globalLimiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    std::shared_ptr<BandwidthLimiter> taskLimiter;

    // Called on every log line and report, from any thread.
    std::function<void(const std::string&)> logHook;
    std::function<void(const DownloadProgressSnapshot&)> progressHook;

    EngineTest() {
        engine.pause = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            {
                std::lock_guard lock(mutex_);
                pauses_.push_back(duration);
            }
            if (stop.stop_requested()) throw DownloadError::cancelled();
        };
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        settings.enableDiskSpaceGuard = false;
        settings.minimumSplitSizeBytes = 0;
    }

    DownloadTaskRecord task(const std::string& path, std::int64_t segments = 8) const {
        // Set one by one: GCC 12 takes the skipped optionals of a designated initialiser for
        // uninitialized (-Wmaybe-uninitialized).
        DownloadTaskRecord::Fields fields;
        fields.urlString = server.url(path);
        fields.fileName = "";
        fields.baseDestinationDirectory = folder.string();
        fields.segmentCount = segments;
        return DownloadTaskRecord::make(std::move(fields));
    }

    CompletedDownloadResult run(const DownloadTaskRecord& record, std::stop_token stop = {},
                                bool allowMediaUpgrade = false) {
        SegmentedDownloadEngine::LogCallback onLog = [this](const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                logs_.push_back(line);
            }
            if (logHook) logHook(line);
        };
        SegmentedDownloadEngine::ProgressCallback onProgress = [this](const DownloadProgressSnapshot& snapshot) {
            {
                std::lock_guard lock(mutex_);
                reports_.push_back(snapshot);
            }
            if (progressHook) progressHook(snapshot);
        };
        return engine.download(record, settings, globalLimiter, taskLimiter, std::nullopt, allowMediaUpgrade, onLog,
                               onProgress, stop);
    }

    // The record as the coordinator keeps it after the last report of a run.
    DownloadTaskRecord afterReports(DownloadTaskRecord record) const {
        auto last = reports();
        if (last.empty()) return record;
        const auto& s = last.back();
        record.downloadedBytes = s.downloadedBytes;
        record.totalBytes = s.totalBytes;
        record.segments = s.segments;
        record.lanesInUse = s.lanesInUse;
        record.supportsRangeRequests = s.supportsRangeRequests;
        record.fileName = s.fileName;
        record.resolvedSubfolder = s.resolvedSubfolder;
        record.eTag = s.eTag;
        record.lastModified = s.lastModified;
        record.mimeType = s.mimeType;
        record.stagingPartPath = s.stagingPartPath;
        return record;
    }

    // Starts a run on a trickling server and stops it once about `fraction` of the file is in.
    // Bytes count once a lane's 128 KiB piece is written, and a stopped lane still takes what is
    // on its way, so a file meant to stay unfinished needs lanes well over 128 KiB long.
    // `bytesPerSecond` paces each answer: slower leaves the stop more time to land before the
    // lanes finish, for a test that needs bytes left to fetch.
    // However late the reports come (a loaded machine), the run is stopped before half of what
    // is left after `fraction` has gone through: the task's limiter lets that much pass, then
    // stops the run instead of waiting (its clock stands still), and a stopped lane writes no
    // byte that a capped limiter has not let through.
    DownloadTaskRecord interruptedRun(const std::string& path, const std::string& content, double fraction,
                                      std::uint64_t bytesPerSecond = 400'000) {
        addFaultsAfterProbe(path, {HttpFault{.shape = {.bytesPerSecond = bytesPerSecond}, .times = 0}});
        auto record = task(path, 4);
        std::stop_source stop;
        progressHook = [&](const DownloadProgressSnapshot& s) {
            if (s.downloadedBytes >= static_cast<std::int64_t>(content.size() * fraction)) stop.request_stop();
        };
        // A capped limiter starts with a quarter of its cap and, on a clock that stands still, never
        // refills.
        const auto gateBytes = static_cast<std::int64_t>(content.size() * (fraction + (1 - fraction) / 2));
        const auto stillClock = BandwidthLimiter::Clock::now();
        const std::shared_ptr<BandwidthLimiter> ownLimiter = taskLimiter;
        taskLimiter = std::make_shared<BandwidthLimiter>(
            4 * gateBytes, [stillClock] { return stillClock; },
            [&stop](BandwidthLimiter::Clock::duration, const std::stop_token&) {
                stop.request_stop();
                return false;
            });
        EXPECT_THROW(
            {
                try {
                    run(record, stop.get_token());
                } catch (const DownloadError& e) {
                    EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
                    throw;
                }
            },
            DownloadError);
        taskLimiter = ownLimiter;
        progressHook = nullptr;
        logHook = nullptr;
        server.clearAllFaults();
        EXPECT_TRUE(std::filesystem::exists(partPath(record)));
        EXPECT_TRUE(std::filesystem::exists(mapPath(record)));
        // The stopped lanes left their ranges paused in the map.
        auto map = nlohmann::json::parse(readFile(mapPath(record)));
        for (const auto& segment : map.at("segments")) EXPECT_NE(segment.at("status"), "active");
        return afterReports(record);
    }

    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    std::vector<std::string> logs() const {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::vector<DownloadProgressSnapshot> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::size_t logsContaining(std::string_view text) const {
        auto all = logs();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    void clearRecords() {
        std::lock_guard lock(mutex_);
        pauses_.clear();
        logs_.clear();
        reports_.clear();
    }

    std::filesystem::path partPath(const DownloadTaskRecord& record) const {
        return folder / ("." + record.id.uuidString() + ".fetchwell.part");
    }
    std::filesystem::path mapPath(const DownloadTaskRecord& record) const {
        return folder / ("." + record.id.uuidString() + ".fetchwell.part.meta.json");
    }

    // Scripts faults on `path` once the probe is over, so they hit the transfer only.
    void addFaultsAfterProbe(const std::string& path, std::vector<HttpFault> faults) {
        logHook = [this, path, faults](const std::string& line) {
            if (line.rfind("[HTTP] Ready: ", 0) != 0) return;
            for (const auto& fault : faults) server.addFault(path, fault);
        };
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
    std::vector<std::string> logs_;
    std::vector<DownloadProgressSnapshot> reports_;
};

}  // namespace fetchwell::test
