/*
 * Finds the default download folder, brings settings into their allowed ranges and reads and
 * writes them as JSON. make() and fromJson() both end in applyInitialiserRules(), so either way
 * the result has clamped counts and a main queue. Fields can also be assigned directly, past those
 * rules, which is why queueProfile() has fallbacks of its own.
 */
#include "core/model/FetchwellSettings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kit/platform/JsonRecord.h"
#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

namespace {

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text, as xdg-user-dir reads it:
// XDG_DOWNLOAD_DIR="$HOME/sub/dir" or XDG_DOWNLOAD_DIR="/absolute/dir", backslash escapes
// allowed inside the quotes. Anything else (and "$HOME" alone, which marks the folder as
// disabled) gives no folder.
std::optional<std::string> downloadDirFromUserDirs(std::istream& in, const std::string& home) {
    // Stays empty until a line passes each test below; a line that fails one is skipped and the
    // scan goes on.
    std::optional<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] == '#') continue;
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
        // Compares only the start, so a longer key such as XDG_DOWNLOAD_DIRS gets through here and
        // is dropped by the search for "=" that follows. Blanks around the "=" are allowed.
        if (line.compare(pos, kKey.size(), kKey) != 0) continue;
        pos = line.find_first_not_of(" \t", pos + kKey.size());
        if (pos == std::string::npos || line[pos] != '=') continue;
        pos = line.find_first_not_of(" \t", pos + 1);
        if (pos == std::string::npos || line[pos] != '"') continue;
        std::string value;
        bool closed = false;
        for (std::size_t i = pos + 1; i < line.size(); ++i) {
            char c = line[i];
            // The character after a backslash is taken as it is, so \" does not end the value:
            // "/a\"b" gives /a"b. Text after the closing quote is ignored.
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
            // "$HOME/Media/" leaves "/Media/", cut to "/Media" and put after the home path.
            // "$HOME/" is cut to nothing and so counts as the home folder itself.
            std::string rest = value.substr(kHome.size());
            if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEx" is not a home path
            while (!rest.empty() && rest.back() == '/') rest.pop_back();
            if (rest.empty()) continue;  // the home folder itself: disabled
            path = home + rest;
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            // A relative value such as "Downloads" has no folder to start from and is not used.
            continue;
        }
        result = path;  // the last assignment wins, as when the shell sources the file
    }
    return result;
}

// Works on its own copy and returns it. The concurrency has to be clamped before the queue step,
// which builds the main queue from it: 9 becomes 6, and a main queue added here gets 6. A main
// queue already in the list keeps its place and its own settings.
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

namespace zj = zanth::json;

// One table for writing and reading, built on first use. The split size has no clamp here; its
// floor of 0 comes from applyInitialiserRules() after the read.
const auto& fetchwellSettingsTable() {
    using R = FetchwellSettings;
    // Counts are read as 64 bits and clamped, so a large but valid number clamps instead of failing.
    static const auto table = zj::recordTable<R>(
        "settings", zj::lenient("defaultDownloadDirectory", &R::defaultDownloadDirectory),
        zj::lenient<zj::ClampedInteger<int, 1, R::maxParallelSegments>>("defaultSegmentCount", &R::defaultSegmentCount),
        zj::lenient("minimumSplitSizeBytes", &R::minimumSplitSizeBytes),
        zj::lenient<zj::ClampedInteger<int, 1, 6>>("maxConcurrentDownloads", &R::maxConcurrentDownloads),
        zj::optional("globalSpeedLimitBytesPerSec", &R::globalSpeedLimitBytesPerSec),
        zj::lenient("enableSmartFolders", &R::enableSmartFolders),
        zj::lenient("autoComputeSHA256", &R::autoComputeSHA256),
        zj::lenient("watchClipboardForURLs", &R::watchClipboardForURLs), zj::lenient("smartRules", &R::smartRules),
        zj::lenient("schedule", &R::schedule),
        zj::optional("preferredVideoPlayerBundleID", &R::preferredVideoPlayerBundleID),
        zj::lenient("defaultCookieBrowser", &R::defaultCookieBrowser),
        zj::lenient("defaultSponsorBlockMode", &R::defaultSponsorBlockMode),
        zj::lenient("preventSleepWhileDownloading", &R::preventSleepWhileDownloading),
        zj::lenient("notifyOnCompletion", &R::notifyOnCompletion), zj::lenient("proxy", &R::proxy),
        zj::lenient("siteProfiles", &R::siteProfiles), zj::lenient("queueCompletionAction", &R::queueCompletionAction),
        zj::lenient("enableDiskSpaceGuard", &R::enableDiskSpaceGuard),
        zj::lenient("enableDockProgressBadge", &R::enableDockProgressBadge),
        zj::lenient("enableZanthNotchLiveTile", &R::enableZanthNotchLiveTile), zj::lenient("queues", &R::queues),
        zj::lenient("subscriptions", &R::subscriptions), zj::lenient("fileConflictPolicy", &R::fileConflictPolicy),
        zj::lenient("fileNamingTemplate", &R::fileNamingTemplate),
        zj::lenient("enableInstallerSecurityCheck", &R::enableInstallerSecurityCheck));
    return table;
}

}  // namespace

// This is also the default value of defaultDownloadDirectory, so creating a default record reads
// the file each time. A file that can't be opened and one with no usable line both lead to the
// fallback. The folder is not checked for existence here.
std::string FetchwellSettings::defaultDownloadDirectoryPath() {
    const std::string home = zanth::xdg::homeDirectory().string();
    std::ifstream file(zanth::xdg::configHome() / "user-dirs.dirs");
    if (file) {
        if (auto dir = downloadDirFromUserDirs(file, home)) return *dir;
    }
    return home + "/Downloads";
}

FetchwellSettings FetchwellSettings::make(FetchwellSettings fields) { return applyInitialiserRules(std::move(fields)); }

// Returns a copy, so changing it does not change the settings. The id is looked for in the whole
// list before the main queue is considered; in a single loop, a main queue placed earlier could
// win over the queue asked for.
DownloadQueueProfile FetchwellSettings::queueProfile(const zanth::ZanthUUID& queueID) const {
    for (const auto& queue : queues) {
        if (queue.id == queueID) return queue;
    }
    for (const auto& queue : queues) {
        if (queue.isMainQueue()) return queue;
    }
    // Reached when the list was assigned without a main queue. The new queue is not added to the
    // list.
    return DownloadQueueProfile::defaultMainQueue(maxConcurrentDownloads);
}

nlohmann::json FetchwellSettings::toJson() const { return fetchwellSettingsTable().write(*this); }

FetchwellSettings FetchwellSettings::fromJson(const nlohmann::json& json) {
    FetchwellSettings s;  // every default, the Downloads folder computed afresh
    // The table fills a record that already holds the defaults, among them a main queue for 3
    // downloads. Were it left in, a record with maxConcurrentDownloads 5 and no "queues" would
    // keep that one; cleared, the rules below build the main queue with 5.
    s.queues.clear();     // an absent "queues" is an empty list before the main-queue rule
    fetchwellSettingsTable().read(json, s);
    return applyInitialiserRules(std::move(s));
}

}  // namespace fetchwell
