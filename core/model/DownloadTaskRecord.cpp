/*
 * Carries the rules of a single download record: its JSON form, whether its partial bytes can
 * still be used, and the figures views show. Most methods derive their answer from the stored
 * fields on each call and cache nothing, so they follow the fields as soon as those change. The
 * progress figures build on each other: whether a run starts over decides the kept bytes, and
 * those give the kept fraction. The completion time likewise feeds the average speed. Reading and
 * writing share one table, and writing then drops marks that are not set.
 */
#include "core/model/DownloadTaskRecord.h"

#include <cmath>

#include "core/model/DownloadQueueProfile.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

namespace zj = zanth::json;

// Rounded to the microsecond, so a written date reads back equal.
struct MicrosecondDate {
    static DownloadTaskRecord::Date read(const zj::Json& v, std::string_view key) {
        // Rounds to the nearest microsecond instead of cutting off: a value that comes back a
        // fraction of a microsecond too low still lands on the one that was written, where
        // flooring would give the one before.
        const auto date = zj::FieldCodec<zj::SystemTime>::read(v, key);
        return DownloadTaskRecord::Date(std::chrono::round<std::chrono::microseconds>(date.time_since_epoch()));
    }
    static zj::Json write(DownloadTaskRecord::Date date) { return zj::FieldCodec<zj::SystemTime>::write(date); }
};

const auto& downloadTaskRecordTable() {
    using R = DownloadTaskRecord;
    // The key texts are the saved format. Renaming a required key makes existing records fail to
    // read, and renaming a lenient one silently gives them the default. The segment count is
    // clamped to 1...32 here as well, since reading does not pass through make.
    static const auto table = zj::recordTable<R>(
        "task", zj::lenient("id", &R::id), zj::required("urlString", &R::urlString),
        zj::optional("finalURLString", &R::finalURLString), zj::required("fileName", &R::fileName),
        zj::required("baseDestinationDirectory", &R::baseDestinationDirectory),
        zj::optional("resolvedSubfolder", &R::resolvedSubfolder), zj::optional("finalFilePath", &R::finalFilePath),
        zj::tolerant("finalFileStamp", &R::finalFileStamp), zj::optional("stagingPartPath", &R::stagingPartPath),
        zj::optional("givenFilePath", &R::givenFilePath), zj::optional("givenForFileName", &R::givenForFileName),
        zj::optional("lostPartPath", &R::lostPartPath),
        zj::lenient("startedOverForNewVersion", &R::startedOverForNewVersion),
        zj::lenient("fileNamePlanned", &R::fileNamePlanned), zj::lenient("sourceKind", &R::sourceKind),
        zj::lenient("status", &R::status), zj::lenient("totalBytes", &R::totalBytes),
        zj::lenient("downloadedBytes", &R::downloadedBytes),
        zj::lenient("supportsRangeRequests", &R::supportsRangeRequests),
        zj::lenient<zj::ClampedInteger<std::int64_t, 1, 32>>("segmentCount", &R::segmentCount),
        zj::lenient("segments", &R::segments),
        zj::tolerant<zj::ClampedInteger<std::int64_t, 1, 32>>("lanesInUse", &R::lanesInUse),
        zj::optional("eTag", &R::eTag), zj::optional("lastModified", &R::lastModified),
        zj::optional("mimeType", &R::mimeType), zj::lenient("checksum", &R::checksum),
        zj::optional("mediaOptions", &R::mediaOptions), zj::optional("mediaTitle", &R::mediaTitle),
        zj::optional("thumbnailURLString", &R::thumbnailURLString), zj::optional("playlistTitle", &R::playlistTitle),
        zj::optional("playlistIndex", &R::playlistIndex),
        zj::optional("customOutputSubfolder", &R::customOutputSubfolder),
        zj::lenient("customHeaders", &R::customHeaders), zj::optional("sourcePageURLString", &R::sourcePageURLString),
        zj::optional("proxyURLString", &R::proxyURLString),
        zj::lenient("proxyFromSiteProfile", &R::proxyFromSiteProfile),
        zj::lenient("isLiveRecording", &R::isLiveRecording), zj::lenient("queueID", &R::queueID),
        zj::lenient("pausedByQueue", &R::pausedByQueue), zj::lenient("pausedBySchedule", &R::pausedBySchedule),
        zj::lenient("keptExistingFile", &R::keptExistingFile), zj::optional("securityReport", &R::securityReport),
        zj::optional("bilingualSubtitlePath", &R::bilingualSubtitlePath),
        zj::optional("speedLimitBytesPerSec", &R::speedLimitBytesPerSec),
        zj::lenient<zj::FiniteOrZero>("currentSpeedBytesPerSec", &R::currentSpeedBytesPerSec),
        zj::optional<zj::FiniteOrLeftOut>("etaSeconds", &R::etaSeconds), zj::optional("errorMessage", &R::errorMessage),
        zj::lenient("localizedErrorMessages", &R::localizedErrorMessages),
        zj::lenient<MicrosecondDate>("createdAt", &R::createdAt),
        zj::optional<MicrosecondDate>("startedAt", &R::startedAt),
        zj::optional<MicrosecondDate>("completedAt", &R::completedAt),
        zj::optional<zj::FiniteOrLeftOut>("elapsedDurationSeconds", &R::elapsedDurationSeconds));
    return table;
}

}  // namespace

const zanth::ZanthUUID& DownloadTaskRecord::defaultQueueID() { return DownloadQueueProfile::mainQueueID(); }

std::int64_t DownloadTaskRecord::clampSegmentCount(std::int64_t count) {
    if (count < 2) return 1;
    if (count > 32) return 32;
    return count;
}

DownloadTaskRecord DownloadTaskRecord::make(Fields fields) {
    // Only this field is adjusted; the record is the function's own copy, so the caller's is
    // untouched.
    fields.segmentCount = clampSegmentCount(fields.segmentCount);
    return fields;
}

std::optional<std::string> DownloadTaskRecord::inferredThumbnailURLString() const {
    if (thumbnailURLString) {
        // An address of nothing but whitespace counts as missing and falls through to the still
        // derived from the link.
        std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*thumbnailURLString);
        if (!trimmed.empty()) return trimmed;
    }
    if (auto videoID = MediaPlatformCatalog::extractYouTubeVideoID(urlString)) {
        return "https://i.ytimg.com/vi/" + *videoID + "/mqdefault.jpg";
    }
    return std::nullopt;
}

void DownloadTaskRecord::settleStoppedTransfer() {
    currentSpeedBytesPerSec = 0;
    etaSeconds.reset();
    for (SegmentState& segment : segments) {
        // Segments in any other state keep it, and so does the task's own status, which the caller
        // has to set separately.
        if (segment.status == SegmentStatus::active) segment.status = SegmentStatus::paused;
    }
}

bool DownloadTaskRecord::linksAnotherFile(std::string_view link) const {
    // For media and stream tasks the name in a link says nothing here, so they never count as
    // another file, and keepsPartWith therefore answers true for them.
    if (sourceKind != DownloadSourceKind::directHTTP) return false;
    // Both names come from the links through the same function. The record's fileName is left out
    // because a naming template or the server may have changed it.
    return SmartFolderRouter::suggestedFileName(link, std::nullopt) !=
           SmartFolderRouter::suggestedFileName(urlString, std::nullopt);
}

bool DownloadTaskRecord::keepsPartWith(std::string_view link, const std::vector<SmartFolderRule>& rules,
                                       bool smartFoldersEnabled) const {
    if (!linksAnotherFile(link)) return true;
    // Without a recorded part there is nothing for the other file to go on with.
    if (!stagingPartPath || stagingPartPath->empty()) return false;
    const RoutedDestination routed =
        SmartFolderRouter::resolveFolder(SmartFolderRouter::suggestedFileName(link, std::nullopt), link,
                                         std::filesystem::path(baseDestinationDirectory), rules, smartFoldersEnabled);
    // Compares the paths as text after folding "." and "..", so "/d/x/../y" equals "/d/y". The
    // disk is not consulted and symbolic links are not followed.
    return std::filesystem::path(*stagingPartPath).parent_path().lexically_normal() ==
           routed.directoryURL.lexically_normal();
}

namespace {

double fractionOf(DownloadStatus status, std::int64_t bytes, std::int64_t totalBytes) {
    // Tested before the size, so a finished download of unknown size still shows as full.
    if (status == DownloadStatus::completed) return 1.0;
    if (totalBytes < 1) return 0.0;
    // Division is by at least 1 here. The result can leave 0...1 when the counts disagree: 150
    // bytes of a stated 100 give 1.5, which is cut to 1.
    double fraction = static_cast<double>(bytes) / static_cast<double>(totalBytes);
    if (fraction < 0) return 0.0;
    if (fraction > 1) return 1.0;
    return fraction;
}

}  // namespace

double DownloadTaskRecord::fractionCompleted() const { return fractionOf(status, downloadedBytes, totalBytes); }

std::int64_t DownloadTaskRecord::keptBytes() const {
    // A fetched file that failed its digest arrived whole; its next run fetches it afresh all the same.
    if (status == DownloadStatus::failed && failedOnRecordedMismatch() && !keptExistingFile && totalBytes > 0) {
        // Returned ahead of the start-over test below, which would otherwise show 0 for a file
        // from a server without ranges: a 1,000-byte file that failed its digest shows 1,000.
        return totalBytes;
    }
    const bool running = status == DownloadStatus::downloading || status == DownloadStatus::verifying;
    // While downloading or verifying, the count is that of the current run and must show even if
    // the next run would start over. A queued, probing, paused, failed or cancelled task of that
    // kind shows 0; the field itself is not changed.
    if (!running && status != DownloadStatus::completed && startsOverEachRun()) return 0;
    return downloadedBytes;
}

bool DownloadTaskRecord::failedOnRecordedMismatch() const {
    // The recorded digests outlive the run that made them, so a mismatch is necessary but not
    // enough; the message has to agree with it.
    if (checksum.status != VerificationStatus::mismatch) return false;
    const std::string message = zanth::text::lowercased(errorMessage.value_or(std::string{}));
    // A blank message names no other cause, so the recorded mismatch stands as the reason.
    if (zanth::text::trimWhitespaceAndNewlines(message).empty()) return true;
    // The message shows the start of the digest it compared: the expected algorithm's, or the
    // SHA-256 where that is the one compared.
    for (const auto& digest : {checksum.actualDigestForExpected, checksum.actualSHA256}) {
        // Both sides are lowercased, so the case of the hex digits does not matter. A digest
        // shorter than 12 characters is searched for whole. An empty one must be skipped, because
        // an empty text is found in every message.
        if (digest && !digest->empty() &&
            message.find(zanth::text::lowercased(digest->substr(0, 12))) != std::string::npos)
            return true;
    }
    return false;
}

double DownloadTaskRecord::keptFraction() const { return fractionOf(status, keptBytes(), totalBytes); }

std::string DownloadTaskRecord::hostName() const {
    zanth::CurlURL url;
    // A link that cannot be parsed gives an empty host, the same answer as a link without one, so
    // callers cannot tell the two apart.
    if (!url.parse(urlString)) return {};
    std::string out = url.part(CURLUPART_HOST).value_or("");
    // An IPv6 literal is the address alone, without its brackets.
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
    return out;
}

std::int64_t DownloadTaskRecord::laneCount() const {
    // The last run's report holds even once its ranges are gone (a failure that keeps no byte):
    // a start from zero clears it, and the next run's report tells its own.
    if (lanesInUse) return *lanesInUse;
    if (!supportsRangeRequests && segments.size() < 2) return 1;  // a server without ranges is read in one stream
    // No ranges are planned yet, so the count asked for is the best answer.
    if (segments.empty()) return segmentCount;
    // With 16 asked for, 5 planned ranges give 5 lanes, while 20 ranges, some split off during the
    // run, still give 16.
    return std::min<std::int64_t>(segmentCount, static_cast<std::int64_t>(segments.size()));
}

// All conditions must hold. Two or more saved segments are enough to say no, even when the range
// flag is off or the size is unknown; keptBytes relies on this to decide whether to show 0.
bool DownloadTaskRecord::startsOverEachRun() const {
    // No resume map holds a file of unknown size: its next run has nothing to check bytes against.
    return sourceKind == DownloadSourceKind::directHTTP && (!supportsRangeRequests || totalBytes < 1) &&
           !isLiveRecording && segments.size() < 2;
}

std::optional<double> DownloadTaskRecord::completionDurationSeconds() const {
    if (status != DownloadStatus::completed) return std::nullopt;
    // The measured active time is preferred because it leaves out pauses. Zero or less is treated
    // as not measured.
    if (elapsedDurationSeconds && *elapsedDurationSeconds > 0) return *elapsedDurationSeconds;
    if (completedAt) {
        // The fallback is the span between two dates, so it includes any pauses, and also the wait
        // in the queue when no start was recorded.
        Date start = startedAt.value_or(createdAt);
        double seconds = std::chrono::duration<double>(*completedAt - start).count();
        // The system clock can be set back during a download, which would make the span negative.
        return seconds < 0 ? 0.0 : seconds;
    }
    return std::nullopt;
}

std::optional<double> DownloadTaskRecord::averageSpeedBytesPerSec() const {
    // A kept file was never fetched: its size over a moment is no speed.
    if (status != DownloadStatus::completed || totalBytes <= 0 || keptExistingFile) return std::nullopt;
    auto duration = completionDurationSeconds();
    // Rules out division by zero, as after a span cut to 0 above, and figures that mean little: 10
    // MB in 0.01 s would show as 1 GB per second.
    if (!duration || *duration < 0.05) return std::nullopt;
    // The file's size over the time shown beside it, so the two figures never disagree.
    return static_cast<double>(totalBytes) / *duration;
}

std::optional<std::string> DownloadTaskRecord::errorMessageIn(zanth::ZanthLanguage language) const {
    // The plain message decides whether there is an error at all; translations left without it are
    // ignored.
    if (!errorMessage) return std::nullopt;
    auto found = localizedErrorMessages.find(std::string(language.identifier()));
    // A language without texts of its own shows English, as the rest of the window does.
    if (found == localizedErrorMessages.end() && language != zanth::ZanthLanguage::tr)
        found = localizedErrorMessages.find(std::string(zanth::ZanthLanguage(zanth::ZanthLanguage::en).identifier()));
    // Turkish skips the English fallback, so a Turkish lookup that finds nothing shows the message
    // as it was first stored.
    if (found != localizedErrorMessages.end()) return found->second;
    return errorMessage;
}

std::string DownloadTaskRecord::statusLabel(zanth::ZanthLanguage language) const {
    // The algorithm only affects the verifying label; the other labels ignore it.
    return label(status, language, checksum.verificationAlgorithm());
}

nlohmann::json DownloadTaskRecord::toJson() const {
    // The table writes its fields first and the unset marks are then taken out, so a new mark of
    // this kind needs its own erase line below.
    nlohmann::json json = downloadTaskRecordTable().write(*this);
    // Only a set mark is written, so a record without one keeps the form older versions read.
    if (!pausedByQueue) json.erase("pausedByQueue");
    // An absent mark reads back as false and an absent map as empty, which are the values dropped
    // here, so the round trip loses nothing.
    if (!pausedBySchedule) json.erase("pausedBySchedule");
    if (!keptExistingFile) json.erase("keptExistingFile");
    if (!startedOverForNewVersion) json.erase("startedOverForNewVersion");
    if (!fileNamePlanned) json.erase("fileNamePlanned");
    if (!proxyFromSiteProfile) json.erase("proxyFromSiteProfile");
    if (localizedErrorMessages.empty()) json.erase("localizedErrorMessages");
    return json;
}

DownloadTaskRecord DownloadTaskRecord::fromJson(const nlohmann::json& json) {
    // Fallbacks are the defaults above (fresh id, createdAt = now, main queue).
    // A stored speed cap stays as stored: every reader takes one below 1 as no cap.
    return downloadTaskRecordTable().read(json);
}

}  // namespace fetchwell
