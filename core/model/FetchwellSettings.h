#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadScheduleConfig.h"
#include "core/model/FeedSubscription.h"
#include "core/model/FileConflictPolicy.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/QueueCompletionAction.h"
#include "core/model/SiteConnectionProfile.h"
#include "core/model/SmartFolderRule.h"
#include "core/model/SponsorBlockMode.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// Every user preference of the application. A plain value: `FetchwellSettings{}` is the default
// settings; fields may be assigned freely (assignment never clamps). make() and fromJson() apply
// the clamps and the main-queue rule.
struct FetchwellSettings {
    std::string defaultDownloadDirectory = defaultDownloadDirectoryPath();
    int defaultSegmentCount = defaultParallelSegments;                  // 1...32
    std::int64_t minimumSplitSizeBytes = defaultMinimumSplitSizeBytes;  // >= 0
    int maxConcurrentDownloads = 3;                                     // 1...6
    std::optional<std::int64_t> globalSpeedLimitBytesPerSec;            // bytes per second; < 1: none
    bool enableSmartFolders = true;
    bool autoComputeSHA256 = true;
    bool watchClipboardForURLs = false;
    std::vector<SmartFolderRule> smartRules = SmartFolderRule::defaultRules();
    DownloadScheduleConfig schedule = DownloadScheduleConfig::defaultSchedule();
    std::optional<std::string> preferredVideoPlayerBundleID;  // a desktop-file id; none: automatic
    CookieBrowserSource defaultCookieBrowser = CookieBrowserSource::chrome;
    SponsorBlockMode defaultSponsorBlockMode = SponsorBlockMode::off;
    bool preventSleepWhileDownloading = true;
    bool notifyOnCompletion = true;
    NetworkProxyConfig proxy;
    std::vector<SiteConnectionProfile> siteProfiles;
    QueueCompletionAction queueCompletionAction = QueueCompletionAction::none;
    bool enableDiskSpaceGuard = true;
    bool enableDockProgressBadge = true;
    bool enableZanthNotchLiveTile = true;
    std::vector<DownloadQueueProfile> queues{DownloadQueueProfile::defaultMainQueue(3)};
    std::vector<FeedSubscription> subscriptions;
    FileConflictPolicy fileConflictPolicy = FileConflictPolicy::renameWithNumber;
    std::string fileNamingTemplate;
    bool enableInstallerSecurityCheck = true;

    static constexpr int maxParallelSegments = 32;
    static constexpr int defaultParallelSegments = 16;
    static constexpr std::int64_t defaultMinimumSplitSizeBytes = 5'242'880;
    static constexpr std::array<int, 6> segmentPresetOptions{4, 8, 12, 16, 24, 32};
    static constexpr std::array<int, 5> minimumSplitSizeMBOptions{1, 2, 5, 10, 25};  // × 1,048,576 bytes

    // The initialiser: segments clamped to 1...32, split size at least 0, concurrency to 1...6,
    // and the main queue (built with that concurrency) put first when `queues` lacks it.
    static FetchwellSettings make(FetchwellSettings fields);

    // The user's Downloads folder (XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs), else
    // $HOME/Downloads. Read afresh on every call.
    static std::string defaultDownloadDirectoryPath();

    // The queue with this id; else the main queue of the list; else a new default main queue
    // with this record's concurrency.
    DownloadQueueProfile queueProfile(const zanth::ZanthUUID& queueID) const;

    // Writes every key except absent optionals. Reading is lenient key by key (absent or null:
    // the default), then clamps and the main-queue rule; a present value of the wrong type, an
    // unknown case name or a nested record that fails its reading fails the whole record.
    nlohmann::json toJson() const;
    static FetchwellSettings fromJson(const nlohmann::json& json);

    friend bool operator==(const FetchwellSettings&, const FetchwellSettings&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::FetchwellSettings> {
    static fetchwell::FetchwellSettings read(const Json& v, std::string_view) {
        return fetchwell::FetchwellSettings::fromJson(v);
    }
    static Json write(const fetchwell::FetchwellSettings& value) { return value.toJson(); }
};
