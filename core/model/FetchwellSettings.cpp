#include "core/model/FetchwellSettings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/model/SpeedCap.h"
#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

namespace {

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text, as xdg-user-dir reads it:
// XDG_DOWNLOAD_DIR="$HOME/sub/dir" or XDG_DOWNLOAD_DIR="/absolute/dir", backslash escapes
// allowed inside the quotes. Anything else (and "$HOME" alone, which marks the folder as
// disabled) gives no folder.
std::optional<std::string> downloadDirFromUserDirs(std::istream& in, const std::string& home) {
    std::optional<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] == '#') continue;
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
        if (line.compare(pos, kKey.size(), kKey) != 0) continue;
        pos = line.find_first_not_of(" \t", pos + kKey.size());
        if (pos == std::string::npos || line[pos] != '=') continue;
        pos = line.find_first_not_of(" \t", pos + 1);
        if (pos == std::string::npos || line[pos] != '"') continue;
        std::string value;
        bool closed = false;
        for (std::size_t i = pos + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                value.push_back(line[++i]);
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value.push_back(c);
            }
        }
        if (!closed) continue;
        std::string path;
        constexpr std::string_view kHome = "$HOME";
        if (value.compare(0, kHome.size(), kHome) == 0) {
            std::string rest = value.substr(kHome.size());
            if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEx" is not a home path
            while (!rest.empty() && rest.back() == '/') rest.pop_back();
            if (rest.empty()) continue;  // the home folder itself: disabled
            path = home + rest;
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;
        }
        result = path;  // the last assignment wins, as when the shell sources the file
    }
    return result;
}

FetchwellSettings applyInitialiserRules(FetchwellSettings record) {
    record.defaultSegmentCount = std::clamp(record.defaultSegmentCount, 1, FetchwellSettings::maxParallelSegments);
    record.minimumSplitSizeBytes = std::max<std::int64_t>(record.minimumSplitSizeBytes, 0);
    record.maxConcurrentDownloads = std::clamp(record.maxConcurrentDownloads, 1, 6);
    bool hasMain = std::any_of(record.queues.begin(), record.queues.end(),
                               [](const DownloadQueueProfile& q) { return q.isMainQueue(); });
    if (!hasMain) {
        record.queues.insert(record.queues.begin(),
                             DownloadQueueProfile::defaultMainQueue(record.maxConcurrentDownloads));
    }
    return record;
}

// Reads an integer field as 64 bits and clamps it into an int range, so a large but valid number
// clamps instead of failing.
void readClampedInt(const nlohmann::json& json, std::string_view key, int& out, int low, int high) {
    std::optional<std::int64_t> value;
    zanth::json::readOptional(json, key, value);
    if (value) out = static_cast<int>(std::clamp<std::int64_t>(*value, low, high));
}

}  // namespace

std::string FetchwellSettings::defaultDownloadDirectoryPath() {
    const std::string home = zanth::xdg::homeDirectory().string();
    std::ifstream file(zanth::xdg::configHome() / "user-dirs.dirs");
    if (file) {
        if (auto dir = downloadDirFromUserDirs(file, home)) return *dir;
    }
    return home + "/Downloads";
}

FetchwellSettings FetchwellSettings::make(FetchwellSettings fields) { return applyInitialiserRules(std::move(fields)); }

DownloadQueueProfile FetchwellSettings::queueProfile(const zanth::ZanthUUID& queueID) const {
    for (const auto& queue : queues) {
        if (queue.id == queueID) return queue;
    }
    for (const auto& queue : queues) {
        if (queue.isMainQueue()) return queue;
    }
    return DownloadQueueProfile::defaultMainQueue(maxConcurrentDownloads);
}

nlohmann::json FetchwellSettings::toJson() const {
    using namespace zanth::json;
    nlohmann::json json = {
        {"defaultDownloadDirectory", defaultDownloadDirectory},
        {"defaultSegmentCount", defaultSegmentCount},
        {"minimumSplitSizeBytes", minimumSplitSizeBytes},
        {"maxConcurrentDownloads", maxConcurrentDownloads},
        {"enableSmartFolders", enableSmartFolders},
        {"autoComputeSHA256", autoComputeSHA256},
        {"watchClipboardForURLs", watchClipboardForURLs},
        {"smartRules", encode(smartRules)},
        {"schedule", schedule.toJson()},
        {"defaultCookieBrowser", std::string(zanth::enumName(defaultCookieBrowser))},
        {"defaultSponsorBlockMode", std::string(zanth::enumName(defaultSponsorBlockMode))},
        {"preventSleepWhileDownloading", preventSleepWhileDownloading},
        {"notifyOnCompletion", notifyOnCompletion},
        {"proxy", proxy.toJson()},
        {"siteProfiles", encode(siteProfiles)},
        {"queueCompletionAction", std::string(zanth::enumName(queueCompletionAction))},
        {"enableDiskSpaceGuard", enableDiskSpaceGuard},
        {"enableDockProgressBadge", enableDockProgressBadge},
        {"enableZanthNotchLiveTile", enableZanthNotchLiveTile},
        {"queues", encode(queues)},
        {"subscriptions", encode(subscriptions)},
        {"fileConflictPolicy", std::string(zanth::enumName(fileConflictPolicy))},
        {"fileNamingTemplate", fileNamingTemplate},
        {"enableInstallerSecurityCheck", enableInstallerSecurityCheck},
    };
    writeOptional(json, "globalSpeedLimitBytesPerSec", globalSpeedLimitBytesPerSec);
    writeOptional(json, "preferredVideoPlayerBundleID", preferredVideoPlayerBundleID);
    return json;
}

FetchwellSettings FetchwellSettings::fromJson(const nlohmann::json& json) {
    using namespace zanth::json;
    requireObject(json, "settings");
    FetchwellSettings s;  // every default, the Downloads folder computed afresh
    s.queues.clear();  // an absent "queues" is an empty list before the main-queue rule
    readLenient(json, "defaultDownloadDirectory", s.defaultDownloadDirectory);
    readClampedInt(json, "defaultSegmentCount", s.defaultSegmentCount, 1, maxParallelSegments);
    readLenient(json, "minimumSplitSizeBytes", s.minimumSplitSizeBytes);
    readClampedInt(json, "maxConcurrentDownloads", s.maxConcurrentDownloads, 1, 6);
    readOptional(json, "globalSpeedLimitBytesPerSec", s.globalSpeedLimitBytesPerSec);
    s.globalSpeedLimitBytesPerSec = positiveCap(s.globalSpeedLimitBytesPerSec);
    readLenient(json, "enableSmartFolders", s.enableSmartFolders);
    readLenient(json, "autoComputeSHA256", s.autoComputeSHA256);
    readLenient(json, "watchClipboardForURLs", s.watchClipboardForURLs);
    readLenient(json, "smartRules", s.smartRules);
    readLenient(json, "schedule", s.schedule);
    readOptional(json, "preferredVideoPlayerBundleID", s.preferredVideoPlayerBundleID);
    readLenient(json, "defaultCookieBrowser", s.defaultCookieBrowser);
    readLenient(json, "defaultSponsorBlockMode", s.defaultSponsorBlockMode);
    readLenient(json, "preventSleepWhileDownloading", s.preventSleepWhileDownloading);
    readLenient(json, "notifyOnCompletion", s.notifyOnCompletion);
    readLenient(json, "proxy", s.proxy);
    readLenient(json, "siteProfiles", s.siteProfiles);
    readLenient(json, "queueCompletionAction", s.queueCompletionAction);
    readLenient(json, "enableDiskSpaceGuard", s.enableDiskSpaceGuard);
    readLenient(json, "enableDockProgressBadge", s.enableDockProgressBadge);
    readLenient(json, "enableZanthNotchLiveTile", s.enableZanthNotchLiveTile);
    readLenient(json, "queues", s.queues);
    readLenient(json, "subscriptions", s.subscriptions);
    readLenient(json, "fileConflictPolicy", s.fileConflictPolicy);
    readLenient(json, "fileNamingTemplate", s.fileNamingTemplate);
    readLenient(json, "enableInstallerSecurityCheck", s.enableInstallerSecurityCheck);
    return applyInitialiserRules(std::move(s));
}

}  // namespace fetchwell
