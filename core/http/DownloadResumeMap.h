#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/SegmentState.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

class AdaptiveSegmentPool;
class ParallelRandomAccessFile;
struct DownloadProbeResult;
struct DownloadTaskRecord;

// The resume map's record: the part file's path + ".meta.json", compact JSON.
struct PersistedSegmentMetadata {
    std::string urlString;
    std::int64_t totalBytes = 0;
    std::optional<std::string> eTag;
    std::optional<std::string> lastModified;
    std::vector<SegmentState> segments;
    // Set when the task's link was replaced after these bytes were written: they came from
    // another link, so the next run compares a sample of them with the new link before it
    // resumes. Written only when set; maps without it read as not replaced.
    std::optional<bool> linkReplaced;
    // The folder of the state file of the Fetchwell whose task this is (see PartFileOwner).
    // Maps written before owners were kept have none.
    std::optional<std::string> ownerStateFolder{};

    bool awaitsByteCheck() const { return linkReplaced.value_or(false); }

    nlohmann::json toJson() const;
    // Strict: urlString, totalBytes and segments are required. Throws on anything else.
    static PersistedSegmentMetadata fromJson(const nlohmann::json& json);

    friend bool operator==(const PersistedSegmentMetadata&, const PersistedSegmentMetadata&) = default;
};

// Reading, writing and refreshing the resume map. Best effort: no operation throws; an
// unreadable or stale map only means a fresh start.
namespace DownloadResumeMap {

std::optional<PersistedSegmentMetadata> read(const std::filesystem::path& metaPath);
// Atomic replace; false on failure.
bool write(const std::filesystem::path& metaPath, const PersistedSegmentMetadata& metadata);

// The ranges to resume with, or an empty list for a fresh start: the map when the part file
// exists and the map matches the size and validators; else (when `canSegment`) the record's
// ranges when they match. Ranges that do not cover the file exactly once are never used.
std::vector<SegmentState> loadResumableSegments(const std::filesystem::path& metaPath,
                                                const std::filesystem::path& stagingPath,
                                                const DownloadTaskRecord& record, const DownloadProbeResult& probe,
                                                bool canSegment, std::int64_t contentLength);

// Whether a map is stored for the part file whose validators name another version than the
// probe's (see ChunkedHTTPStream::validatorsDiffer): the file changed on the server since the
// map was written.
bool savedForOtherVersion(const std::filesystem::path& metaPath, const DownloadProbeResult& probe);

// The run's save: copies the pool's written ranges, makes the part file's data durable, then
// writes the map. Nothing is written when the sync fails, so the map never names bytes that a
// crash could still lose. Returns whether the map was written. Safe from any thread.
// `runLink` is the link the run was started with: when the stored map was marked for the check
// against another link (the user replaced the link while this run was stopping), the mark, that
// link and the absence of validators stay, so the next run still checks these bytes.
// `owner` is recorded as the map's owner (none: the map names no owner).
bool save(const std::filesystem::path& metaPath, const AdaptiveSegmentPool& pool, ParallelRandomAccessFile& partFile,
          const DownloadProbeResult& probe, std::int64_t totalBytes, std::string_view runLink = {},
          const std::optional<std::string>& owner = std::nullopt);

// Removes the map, under the lock a refresh of the link takes, so a refresh that read the map
// before cannot write it back after: a placed file keeps no map beside it. Silent on failure.
void remove(const std::filesystem::path& metaPath);

// After the user replaced a task's link: keeps ranges and size, takes the new link, drops the
// validators and marks the bytes for a check against the new link. Without a map, a part file
// that `fallbackSegments` (the task's own ranges, of a file of `fallbackTotalBytes`) describe
// gets one, so the run that could resume those ranges checks them too. Silent on every failure.
// SegmentedDownloadEngine::refreshPersistedMetadata is this.
void refreshPersistedMetadata(const std::string& stagingPartPath, const std::string& newURLString,
                              const std::vector<SegmentState>& fallbackSegments = {},
                              std::int64_t fallbackTotalBytes = 0);

}  // namespace DownloadResumeMap

}  // namespace fetchwell
