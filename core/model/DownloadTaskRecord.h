#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/ChecksumRecord.h"
#include "core/model/DownloadSourceKind.h"
#include "core/model/DownloadStatus.h"
#include "core/model/InstallerSecurityReport.h"
#include "core/model/MediaDownloadOptions.h"
#include "core/model/PlacedFileStamp.h"
#include "core/model/SegmentState.h"
#include "core/model/SmartFolderRule.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// The persisted description of one download. The coordinator owns the live list; everyone else
// works on copies. A default record has a fresh id, the main queue and createdAt = now.
struct DownloadTaskRecord {
    using Date = std::chrono::system_clock::time_point;

    // The main queue's id, which a record read without "queueID" belongs to.
    static const zanth::ZanthUUID& defaultQueueID();
    // Now, to the microsecond: the precision a date keeps through its JSON form.
    static Date currentTime() {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    }

    zanth::ZanthUUID id = zanth::ZanthUUID::random();
    std::string urlString{};
    std::optional<std::string> finalURLString{};
    std::string fileName{};
    std::string baseDestinationDirectory{};
    std::optional<std::string> resolvedSubfolder{};
    std::optional<std::string> finalFilePath{};
    // The file this task put at finalFilePath, as it was then: a file there now that differs is
    // not this task's (another download or the user replaced it). None: not known (a file the
    // Skip rule kept, or a record written before stamps were kept).
    std::optional<PlacedFileStamp> finalFileStamp{};
    std::optional<std::string> stagingPartPath{};
    // Under "rename with a number": the path the task was told it will be placed at, and the
    // name it asked for, kept until it is placed so that a restart gives it no other number.
    std::optional<std::string> givenFilePath{};
    std::optional<std::string> givenForFileName{};
    // The part file that held the task's kept bytes, not found where it was when a run was to go
    // on with them: the run starts over, and the task says where the part was until a run keeps
    // bytes again or the file is placed.
    std::optional<std::string> lostPartPath{};
    // The running or last run threw its saved bytes away because the server now serves another
    // version of the file. Written only when set.
    bool startedOverForNewVersion = false;
    // A run has fixed the name (the naming template applied, the server's name taken): later runs
    // keep it as it stands. Written only when set.
    bool fileNamePlanned = false;
    DownloadSourceKind sourceKind = DownloadSourceKind::directHTTP;
    DownloadStatus status = DownloadStatus::queued;
    std::int64_t totalBytes = 0;
    std::int64_t downloadedBytes = 0;
    bool supportsRangeRequests = false;
    std::int64_t segmentCount = 16;  // 1...32 when built with make or read from JSON
    std::vector<SegmentState> segments{};
    // The lanes the last run fetched over, as its engine reports them: the lanes that took a range
    // (more than segmentCount when it went on with a saved plan of more ranges), one for a single
    // stream. None before a direct download's first report, after a start from zero, and in
    // records written before runs told it.
    std::optional<std::int64_t> lanesInUse{};
    std::optional<std::string> eTag{};
    std::optional<std::string> lastModified{};
    std::optional<std::string> mimeType{};
    ChecksumRecord checksum{};
    std::optional<MediaDownloadOptions> mediaOptions{};
    std::optional<std::string> mediaTitle{};
    std::optional<std::string> thumbnailURLString{};
    std::optional<std::string> playlistTitle{};
    std::optional<std::int64_t> playlistIndex{};
    std::optional<std::string> customOutputSubfolder{};
    std::map<std::string, std::string> customHeaders{};
    std::optional<std::string> sourcePageURLString{};
    std::optional<std::string> proxyURLString{};
    // The proxy is the one the site profile of the link named, not one the user chose for this
    // task: each run takes what the profiles give then. Written only when set.
    bool proxyFromSiteProfile = false;
    bool isLiveRecording = false;
    zanth::ZanthUUID queueID = defaultQueueID();
    // Paused by its queue's pause, not by the user: resuming the queue brings it back. Kept in the
    // file (only when set) so that this holds across a restart.
    bool pausedByQueue = false;
    // Paused by the daily window's close, not by the user: the window's next opening brings it
    // back. Kept in the file (only when set) so that a restart meanwhile does not lose it.
    bool pausedBySchedule = false;
    // Completed without a transfer: the file was already there and the conflict policy kept it; on a
    // failed task, that kept file did not match the expected hash. Written only when set.
    bool keptExistingFile = false;
    std::optional<InstallerSecurityReport> securityReport{};
    std::optional<std::string> bilingualSubtitlePath{};
    std::optional<std::int64_t> speedLimitBytesPerSec{};
    double currentSpeedBytesPerSec = 0;
    std::optional<double> etaSeconds{};
    std::optional<std::string> errorMessage{};
    // The same error in each language that has its text, by language code, so a later switch of
    // language shows it in the new one. Written only when set.
    std::map<std::string, std::string> localizedErrorMessages{};
    Date createdAt = currentTime();
    std::optional<Date> startedAt{};
    std::optional<Date> completedAt{};
    // The time the task's runs were active; a run writes its time so far with its progress, so a
    // run cut off by a kill loses only the time since its last save.
    std::optional<double> elapsedDurationSeconds{};

    // Below 2 -> 1, above 32 -> 32.
    static std::int64_t clampSegmentCount(std::int64_t count);

    // The initialiser takes the record itself, built with designated initialisers in field order,
    // e.g. make({.urlString = u, .fileName = f, .baseDestinationDirectory = d, .segmentCount = 8});
    // it clamps segmentCount.
    using Fields = DownloadTaskRecord;
    static DownloadTaskRecord make(Fields fields);

    // A run that no longer transfers: no speed, no ETA, and no range still shown as in flight.
    void settleStoppedTransfer();
    // Whether `link` leads to another file than the task's own link (a direct download whose
    // file name in the link differs): such a link is a new download of that file, routed and
    // fetched afresh.
    bool linksAnotherFile(std::string_view link) const;
    // Whether the part file a stopped run left goes on with `link`: a link to the same file, or
    // to another file whose name is routed to the folder the part is in (its bytes go on if the
    // link serves them). Else the task starts afresh where a new link of that name is routed.
    bool keepsPartWith(std::string_view link, const std::vector<SmartFolderRule>& rules,
                       bool smartFoldersEnabled) const;

    // Derived values.
    // The stored thumbnail address trimmed, else the video site's still of the link's video.
    std::optional<std::string> inferredThumbnailURLString() const;
    // 1 when completed; 0 when totalBytes < 1; else downloaded / total clamped to 0...1.
    double fractionCompleted() const;
    // The bytes the next run goes on from, which views show: none of a download that is not
    // running and starts over (see startsOverEachRun), though they stay on disk until that run;
    // the whole file of a fetched download whose failure is its digest's (see
    // failedOnRecordedMismatch), which is what arrived.
    std::int64_t keptBytes() const;
    // Whether the mismatch the checksum records is the failure the task shows now, not one of an
    // earlier run (the record keeps those digests): the failure's message names the digest that
    // did not match, whatever its language, or there is no message.
    bool failedOnRecordedMismatch() const;
    // As fractionCompleted, of keptBytes.
    double keptFraction() const;
    // The link's host; empty when it does not parse or has no host.
    std::string hostName() const;
    // The parallel lanes of a direct download: the ones its last run reported (lanesInUse), whether
    // or not the record still holds that run's ranges. Without a report, the count asked for, or
    // the ranges planned when the file gave room for fewer; ranges work stealing split off start
    // no lane and are not counted.
    // One for a single stream, as from a server that takes no ranges.
    std::int64_t laneCount() const;
    // A direct download over one stream from a server without byte ranges or without a size:
    // every run fetches it from its first byte, so what an earlier run fetched is thrown away.
    bool startsOverEachRun() const;
    std::optional<double> completionDurationSeconds() const;
    std::optional<double> averageSpeedBytesPerSec() const;
    // The error in `language` where it was stored in that language, else as stored; none without an error.
    std::optional<std::string> errorMessageIn(zanth::ZanthLanguage language) const;
    // label(status) naming the algorithm the task's digest is checked with.
    std::string statusLabel(zanth::ZanthLanguage language) const;

    // Lenient: "urlString", "fileName" and "baseDestinationDirectory" are required; other keys
    // absent or null take the defaults above; a wrong type, an unknown case name or a nested
    // record that fails its reading fails the whole record (zanth::json::JsonReadError).
    nlohmann::json toJson() const;
    static DownloadTaskRecord fromJson(const nlohmann::json& json);

    friend bool operator==(const DownloadTaskRecord&, const DownloadTaskRecord&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::DownloadTaskRecord> {
    static fetchwell::DownloadTaskRecord read(const Json& v, std::string_view) {
        return fetchwell::DownloadTaskRecord::fromJson(v);
    }
    static Json write(const fetchwell::DownloadTaskRecord& value) { return value.toJson(); }
};
