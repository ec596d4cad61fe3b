#include "core/model/DownloadTaskRecord.h"

#include <cmath>

#include "core/model/DownloadQueueProfile.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/SpeedCap.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

using Json = nlohmann::json;

// Rounded to the microsecond, so a written date reads back equal.
DownloadTaskRecord::Date toMicroseconds(DownloadTaskRecord::Date date) {
    return DownloadTaskRecord::Date(std::chrono::round<std::chrono::microseconds>(date.time_since_epoch()));
}

// A number that JSON can hold; nlohmann would write NaN and infinities as null.
void writeFinite(Json& j, std::string_view key, const std::optional<double>& value) {
    if (value && std::isfinite(*value)) j[std::string(key)] = *value;
}

}  // namespace

const zanth::ZanthUUID& DownloadTaskRecord::defaultQueueID() { return DownloadQueueProfile::mainQueueID(); }

std::int64_t DownloadTaskRecord::clampSegmentCount(std::int64_t count) {
    if (count < 2) return 1;
    if (count > 32) return 32;
    return count;
}

DownloadTaskRecord DownloadTaskRecord::make(Fields f) {
    DownloadTaskRecord r;
    r.id = f.id;
    r.urlString = std::move(f.urlString);
    r.fileName = std::move(f.fileName);
    r.baseDestinationDirectory = std::move(f.baseDestinationDirectory);
    r.resolvedSubfolder = std::move(f.resolvedSubfolder);
    r.sourceKind = f.sourceKind;
    r.status = f.status;
    r.totalBytes = f.totalBytes;
    r.downloadedBytes = f.downloadedBytes;
    r.supportsRangeRequests = f.supportsRangeRequests;
    r.segmentCount = clampSegmentCount(f.segmentCount);
    r.segments = std::move(f.segments);
    r.eTag = std::move(f.eTag);
    r.lastModified = std::move(f.lastModified);
    r.mimeType = std::move(f.mimeType);
    r.checksum = std::move(f.checksum);
    r.mediaOptions = std::move(f.mediaOptions);
    r.mediaTitle = std::move(f.mediaTitle);
    r.thumbnailURLString = std::move(f.thumbnailURLString);
    r.playlistTitle = std::move(f.playlistTitle);
    r.playlistIndex = f.playlistIndex;
    r.customOutputSubfolder = std::move(f.customOutputSubfolder);
    r.customHeaders = std::move(f.customHeaders);
    r.sourcePageURLString = std::move(f.sourcePageURLString);
    r.proxyURLString = std::move(f.proxyURLString);
    r.isLiveRecording = f.isLiveRecording;
    r.queueID = f.queueID;
    r.securityReport = std::move(f.securityReport);
    r.bilingualSubtitlePath = std::move(f.bilingualSubtitlePath);
    r.speedLimitBytesPerSec = f.speedLimitBytesPerSec;
    r.currentSpeedBytesPerSec = f.currentSpeedBytesPerSec;
    r.etaSeconds = f.etaSeconds;
    r.errorMessage = std::move(f.errorMessage);
    r.createdAt = f.createdAt;
    r.startedAt = f.startedAt;
    r.completedAt = f.completedAt;
    r.elapsedDurationSeconds = f.elapsedDurationSeconds;
    return r;
}

std::optional<std::string> DownloadTaskRecord::inferredThumbnailURLString() const {
    if (thumbnailURLString) {
        std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*thumbnailURLString);
        if (!trimmed.empty()) return trimmed;
    }
    if (auto videoID = MediaPlatformCatalog::extractYouTubeVideoID(urlString)) {
        return "https://i.ytimg.com/vi/" + *videoID + "/mqdefault.jpg";
    }
    return std::nullopt;
}

double DownloadTaskRecord::fractionCompleted() const {
    if (status == DownloadStatus::completed) return 1.0;
    if (totalBytes < 1) return 0.0;
    double fraction = static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes);
    if (fraction < 0) return 0.0;
    if (fraction > 1) return 1.0;
    return fraction;
}

std::string DownloadTaskRecord::hostName() const {
    zanth::CurlURL url;
    if (!url.parse(urlString)) return {};
    std::string out = url.part(CURLUPART_HOST).value_or("");
    // An IPv6 literal is the address alone, without its brackets.
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
    return out;
}

std::optional<double> DownloadTaskRecord::completionDurationSeconds() const {
    if (status != DownloadStatus::completed) return std::nullopt;
    if (elapsedDurationSeconds && *elapsedDurationSeconds > 0) return *elapsedDurationSeconds;
    if (completedAt) {
        Date start = startedAt.value_or(createdAt);
        double seconds = std::chrono::duration<double>(*completedAt - start).count();
        return seconds < 0 ? 0.0 : seconds;
    }
    return std::nullopt;
}

std::optional<double> DownloadTaskRecord::averageSpeedBytesPerSec() const {
    if (status != DownloadStatus::completed || totalBytes <= 0) return std::nullopt;
    auto duration = completionDurationSeconds();
    if (!duration || *duration < 0.05) return std::nullopt;
    return static_cast<double>(totalBytes) / *duration;
}

std::string DownloadTaskRecord::statusLabel(zanth::ZanthLanguage language) const {
    return label(status, language, checksum.verificationAlgorithm());
}

nlohmann::json DownloadTaskRecord::toJson() const {
    using namespace zanth::json;
    Json j = Json::object();
    j["id"] = encode(id);
    j["urlString"] = urlString;
    writeOptional(j, "finalURLString", finalURLString);
    j["fileName"] = fileName;
    j["baseDestinationDirectory"] = baseDestinationDirectory;
    writeOptional(j, "resolvedSubfolder", resolvedSubfolder);
    writeOptional(j, "finalFilePath", finalFilePath);
    writeOptional(j, "stagingPartPath", stagingPartPath);
    j["sourceKind"] = FieldCodec<DownloadSourceKind>::write(sourceKind);
    j["status"] = FieldCodec<DownloadStatus>::write(status);
    j["totalBytes"] = totalBytes;
    j["downloadedBytes"] = downloadedBytes;
    j["supportsRangeRequests"] = supportsRangeRequests;
    j["segmentCount"] = segmentCount;
    j["segments"] = encode(segments);
    writeOptional(j, "eTag", eTag);
    writeOptional(j, "lastModified", lastModified);
    writeOptional(j, "mimeType", mimeType);
    j["checksum"] = checksum.toJson();
    writeOptional(j, "mediaOptions", mediaOptions);
    writeOptional(j, "mediaTitle", mediaTitle);
    writeOptional(j, "thumbnailURLString", thumbnailURLString);
    writeOptional(j, "playlistTitle", playlistTitle);
    writeOptional(j, "playlistIndex", playlistIndex);
    writeOptional(j, "customOutputSubfolder", customOutputSubfolder);
    j["customHeaders"] = encode(customHeaders);
    writeOptional(j, "sourcePageURLString", sourcePageURLString);
    writeOptional(j, "proxyURLString", proxyURLString);
    j["isLiveRecording"] = isLiveRecording;
    j["queueID"] = encode(queueID);
    writeOptional(j, "securityReport", securityReport);
    writeOptional(j, "bilingualSubtitlePath", bilingualSubtitlePath);
    writeOptional(j, "speedLimitBytesPerSec", speedLimitBytesPerSec);
    j["currentSpeedBytesPerSec"] = std::isfinite(currentSpeedBytesPerSec) ? currentSpeedBytesPerSec : 0.0;
    writeFinite(j, "etaSeconds", etaSeconds);
    writeOptional(j, "errorMessage", errorMessage);
    j["createdAt"] = encode(createdAt);
    writeOptional(j, "startedAt", startedAt);
    writeOptional(j, "completedAt", completedAt);
    writeFinite(j, "elapsedDurationSeconds", elapsedDurationSeconds);
    return j;
}

DownloadTaskRecord DownloadTaskRecord::fromJson(const nlohmann::json& json) {
    using namespace zanth::json;
    requireObject(json, "task");
    DownloadTaskRecord r;
    // Fallbacks in field order: the defaults above (fresh id, createdAt = now, main queue).
    readLenient(json, "id", r.id);
    r.urlString = readRequired<std::string>(json, "urlString");
    readOptional(json, "finalURLString", r.finalURLString);
    r.fileName = readRequired<std::string>(json, "fileName");
    r.baseDestinationDirectory = readRequired<std::string>(json, "baseDestinationDirectory");
    readOptional(json, "resolvedSubfolder", r.resolvedSubfolder);
    readOptional(json, "finalFilePath", r.finalFilePath);
    readOptional(json, "stagingPartPath", r.stagingPartPath);
    readLenient(json, "sourceKind", r.sourceKind);
    readLenient(json, "status", r.status);
    readLenient(json, "totalBytes", r.totalBytes);
    readLenient(json, "downloadedBytes", r.downloadedBytes);
    readLenient(json, "supportsRangeRequests", r.supportsRangeRequests);
    readLenient(json, "segmentCount", r.segmentCount);
    r.segmentCount = clampSegmentCount(r.segmentCount);
    readLenient(json, "segments", r.segments);
    readOptional(json, "eTag", r.eTag);
    readOptional(json, "lastModified", r.lastModified);
    readOptional(json, "mimeType", r.mimeType);
    readLenient(json, "checksum", r.checksum);
    readOptional(json, "mediaOptions", r.mediaOptions);
    readOptional(json, "mediaTitle", r.mediaTitle);
    readOptional(json, "thumbnailURLString", r.thumbnailURLString);
    readOptional(json, "playlistTitle", r.playlistTitle);
    readOptional(json, "playlistIndex", r.playlistIndex);
    readOptional(json, "customOutputSubfolder", r.customOutputSubfolder);
    readLenient(json, "customHeaders", r.customHeaders);
    readOptional(json, "sourcePageURLString", r.sourcePageURLString);
    readOptional(json, "proxyURLString", r.proxyURLString);
    readLenient(json, "isLiveRecording", r.isLiveRecording);
    readLenient(json, "queueID", r.queueID);
    readOptional(json, "securityReport", r.securityReport);
    readOptional(json, "bilingualSubtitlePath", r.bilingualSubtitlePath);
    readOptional(json, "speedLimitBytesPerSec", r.speedLimitBytesPerSec);
    r.speedLimitBytesPerSec = positiveCap(r.speedLimitBytesPerSec);
    readLenient(json, "currentSpeedBytesPerSec", r.currentSpeedBytesPerSec);
    readOptional(json, "etaSeconds", r.etaSeconds);
    readOptional(json, "errorMessage", r.errorMessage);
    readLenient(json, "createdAt", r.createdAt);
    r.createdAt = toMicroseconds(r.createdAt);
    readOptional(json, "startedAt", r.startedAt);
    if (r.startedAt) r.startedAt = toMicroseconds(*r.startedAt);
    readOptional(json, "completedAt", r.completedAt);
    if (r.completedAt) r.completedAt = toMicroseconds(*r.completedAt);
    readOptional(json, "elapsedDurationSeconds", r.elapsedDurationSeconds);
    return r;
}

}  // namespace fetchwell
