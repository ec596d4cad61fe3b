#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/DownloadStatus.h"
#include "core/model/SegmentState.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// What an engine tells the coordinator about one task while a run lasts. Carries complete values:
// the coordinator copies every field onto the task record (an absent eTag clears the record's).
struct DownloadProgressSnapshot {
    zanth::ZanthUUID taskID{};
    DownloadStatus status = DownloadStatus::queued;
    std::int64_t downloadedBytes = 0;
    std::int64_t totalBytes = 0;  // 0: the server gave no length
    double bytesPerSecond = 0;
    std::optional<double> etaSeconds{};
    std::vector<SegmentState> segments{};
    // The lanes the run fetches `segments` over (one for a single stream); until it has planned
    // them, the count the task's record held.
    std::optional<std::int64_t> lanesInUse{};
    bool supportsRangeRequests = false;
    std::string fileName{};
    // fileName is the one the run fixed for the task (template applied): no later run renames it.
    bool fileNamePlanned = false;
    std::optional<std::string> resolvedSubfolder{};
    std::optional<std::string> eTag{};
    std::optional<std::string> lastModified{};
    std::optional<std::string> mimeType{};
    std::optional<std::string> stagingPartPath{};
    // The run's resume map was saved just before this report: the run's time so far is counted.
    bool resumeMapSaved = false;
    // This run threw the saved bytes away: the server now serves another version of the file.
    bool startedOverForNewVersion = false;
    // This run writes the file from its first byte, with no byte of an earlier run.
    bool writesFromFirstByte = false;

    // Seconds still needed: present only when the speed is above 100 B/s and the size is known;
    // never negative.
    static std::optional<double> estimatedSeconds(std::int64_t totalBytes, std::int64_t downloadedBytes,
                                                  double bytesPerSecond);

    friend bool operator==(const DownloadProgressSnapshot&, const DownloadProgressSnapshot&) = default;
};

}  // namespace fetchwell
