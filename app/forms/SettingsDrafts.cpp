/*
 * Translates between stored settings and what the settings controls show, and builds changed
 * settings out of drafts. The shown... functions return none when a stored value matches no choice
 * on offer, so a control need not claim a value that is not set. The drafts check their input
 * first and clear what they used only after success, so a refused draft keeps what was typed.
 * Edits work on a copy of the settings and return it; nothing here saves it.
 */
#include "app/forms/SettingsDrafts.h"

#include <algorithm>
#include <limits>

#include "app/forms/SettingsListEdits.h"
#include "core/model/DownloadSchedulerEvaluator.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// The distance from an ASCII capital to its small letter is 32: 'S' is 83 and 's' is 115. Other
// bytes stay as they are.
std::string loweredDraft(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Looks at the whole text, and an empty text counts as blank because all_of holds for an empty
// range. The span from tab to carriage return also covers newline, vertical tab and form feed.
bool isBlankChar(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// Counts in units of 1'048'576 bytes and rounds down: 20'000'000 bytes give 19, which is shown
// only if 19 is among the options. Anything below one unit, zero and negative values included,
// shows as 1.
std::optional<int> shownMinimumSplitSizeMB(std::int64_t minimumSplitSizeBytes) {
    constexpr std::int64_t mebibyte = 1'048'576;
    if (minimumSplitSizeBytes < mebibyte) return 1;
    const std::int64_t megabytes = minimumSplitSizeBytes / mebibyte;
    const auto& options = FetchwellSettings::minimumSplitSizeMBOptions;
    const auto found = std::find(options.begin(), options.end(), megabytes);
    if (found == options.end()) return std::nullopt;
    return *found;
}

std::string shownPlayerKey(const std::optional<std::string>& stored, const std::vector<MediaPlayerCandidate>& players) {
    if (!stored) return {};
    const std::string wanted = loweredDraft(*stored);
    for (const MediaPlayerCandidate& player : players) {
        // Letter case is ignored, but the candidate's own spelling is returned, so the key equals
        // the one in the player list.
        if (loweredDraft(player.bundleIdentifier) == wanted) return player.bundleIdentifier;
    }
    return {};
}

// The empty key stands for no chosen player, as in shownPlayerKey, and is stored as no value.
std::optional<std::string> storedPlayerID(const std::string& key) {
    if (key.empty()) return std::nullopt;
    return key;
}

// A custom proxy that yields no effective address also shows as direct here; showsProxyWarning is
// what tells that case from a proxy that was not asked for.
ProxyBadge proxyBadge(const NetworkProxyConfig& proxy, zanth::ZanthLanguage language) {
    if (const auto address = proxy.effectiveProxyURLString()) {
        return {NetworkProxyConfig::maskedProxyURLString(*address), false};
    }
    return {zanth::zanthText("Direct", "Doğrudan", language), true};
}

bool showsProxyWarning(const NetworkProxyConfig& proxy) {
    return proxy.mode == NetworkProxyMode::custom && !isBlankChar(proxy.customURLString) &&
           !proxy.effectiveProxyURLString();
}

std::string orphanSummaryText(const std::vector<OrphanPartItem>& items, zanth::ZanthLanguage language) {
    if (items.empty()) return {};
    std::int64_t total = 0;
    for (const OrphanPartItem& item : items) {
        // The room left is compared before adding, since signed overflow is undefined. If the
        // maximum were 100 and the total 90, a size of 20 would exceed the 10 left and the total
        // would stop at 100.
        total = item.sizeBytes > std::numeric_limits<std::int64_t>::max() - total
                    ? std::numeric_limits<std::int64_t>::max()
                    : total + item.sizeBytes;
    }
    const std::string count = std::to_string(items.size());
    const std::string size = zanth::ZanthByteFormatter::format(total);
    std::string summary = zanth::zanthText(count + " orphaned temp file(s) occupying " + size,
                                           count + " yetim geçici dosya (" + size + ") temizlenebilir", language);
    // Clean All deletes a lost download's saved bytes too: said before the click.
    std::size_t unlisted = 0;
    std::int64_t unlistedTotal = 0;
    for (const OrphanPartItem& item : items) {
        if (!item.unlistedDownload) continue;
        ++unlisted;
        unlistedTotal = item.sizeBytes > std::numeric_limits<std::int64_t>::max() - unlistedTotal
                            ? std::numeric_limits<std::int64_t>::max()
                            : unlistedTotal + item.sizeBytes;
    }
    // The unlisted files are part of the first count and size, not an addition to them: 5 files
    // with 2 unlisted read as 5, then "2 of them".
    if (unlisted > 0) {
        const std::string unlistedSize = zanth::ZanthByteFormatter::format(unlistedTotal);
        summary += zanth::zanthText("; " + std::to_string(unlisted) + " of them (" + unlistedSize +
                                        ") hold saved bytes of downloads missing from the list",
                                    "; " + std::to_string(unlisted) + " tanesi (" + unlistedSize +
                                        ") listede olmayan indirmelerin kayıtlı baytlarını tutuyor",
                                    language);
    }
    return summary;
}

bool QueueDraftState::canCreate() const { return !zanth::text::trimWhitespaceAndNewlines(name).empty(); }

std::optional<QueueDraftState::NewQueue> QueueDraftState::create() {
    if (!canCreate()) return std::nullopt;
    // The name goes out as typed, since trimming serves only the test in canCreate. Clearing it
    // afterwards matters because a moved-from string has no promised content; the limits and
    // colour stay for the next queue.
    NewQueue created{std::move(name), maxConcurrent, speedLimitMBps, color};
    name.clear();
    return created;
}

// Units here are 1'000'000 bytes, unlike the split size above. A cap of 5'500'000 counts as 5, and
// none means either no cap or one that is not on offer.
std::optional<int> shownDaytimeCapMBps(const std::optional<std::int64_t>& bytesPerSecond) {
    if (!bytesPerSecond || *bytesPerSecond < 0) return std::nullopt;
    const std::int64_t megabytes = *bytesPerSecond / 1'000'000;
    const auto found = std::find(daytimeCapOptionsMBps.begin(), daytimeCapOptionsMBps.end(), megabytes);
    if (found == daytimeCapOptionsMBps.end()) return std::nullopt;
    return *found;
}

// Pads to two digits, 7 to "07:00" and 14 to "14:00". The range is not checked here; shownHour
// does that for stored hours.
std::string hourLabel(int hour) {
    const std::string digits = std::to_string(hour);
    return (digits.size() < 2 ? "0" + digits : digits) + ":00";
}

std::optional<int> shownHour(std::int64_t hour) {
    if (hour < 0 || hour > 23) return std::nullopt;
    return static_cast<int>(hour);
}

SchedulerStatus schedulerStatus(const DownloadScheduleConfig& schedule, std::chrono::system_clock::time_point now,
                                zanth::ZanthLanguage language, const WallClockCalendar& calendar) {
    SchedulerStatus status{DownloadSchedulerEvaluator::statusLabel(schedule, now, language, calendar),
                           SchedulerStatusTone::muted};
    // A disabled schedule keeps the muted tone. Label and tone use the same time and calendar, so
    // they describe the same moment.
    if (schedule.isEnabled) {
        status.tone = DownloadSchedulerEvaluator::isWithinWindow(schedule, now, calendar)
                          ? SchedulerStatusTone::inside
                          : SchedulerStatusTone::outside;
    }
    return status;
}

// A blank field is valid and means the site has no proxy of its own.
bool SiteProfileDraftState::proxyIsInvalid() const {
    return !isBlankChar(proxyURLInput) && !NetworkProxyConfig::validatedProxyURLString(proxyURLInput);
}

bool SiteProfileDraftState::canAdd() const {
    return !SiteConnectionProfile::normalizeDomain(domainInput).empty() && !proxyIsInvalid();
}

std::optional<FetchwellSettings> SiteProfileDraftState::addProfile(const FetchwellSettings& current,
                                                                   zanth::ZanthUUID id) {
    if (!canAdd()) return std::nullopt;
    const std::string domain = SiteConnectionProfile::normalizeDomain(domainInput);
    std::optional<std::int64_t> cap;
    // A limit below 1 leaves the cap unset. The cast comes before the multiplication so that it
    // runs in 64 bits: 3 becomes 3'000'000.
    if (speedLimitMBps >= 1) cap = static_cast<std::int64_t>(speedLimitMBps) * 1'000'000;
    SiteConnectionProfile profile = SiteConnectionProfile::make(
        std::move(id), domain, maxSegments, cap, NetworkProxyConfig::validatedProxyURLString(proxyURLInput));
    FetchwellSettings settings = current;
    // A new list with the profile first (an insert at the front sets off a false
    // -Wnull-dereference of GCC 12 at -O3), without the one it replaces.
    std::vector<SiteConnectionProfile> profiles{std::move(profile)};
    // Domains are compared in normalized form, so adding a site again replaces its profile and the
    // other profiles keep their order.
    std::copy_if(current.siteProfiles.begin(), current.siteProfiles.end(), std::back_inserter(profiles),
                 [&](const SiteConnectionProfile& p) { return p.domainPattern != domain; });
    settings.siteProfiles = std::move(profiles);
    *this = {};
    return settings;
}

std::optional<FetchwellSettings> SiteProfileDraftState::toggleProfile(FetchwellSettings current,
                                                                      const zanth::ZanthUUID& id, bool isEnabled) {
    return withEntrySwitched(std::move(current), &FetchwellSettings::siteProfiles, id, isEnabled);
}

FetchwellSettings SiteProfileDraftState::deleteProfile(FetchwellSettings current, const zanth::ZanthUUID& id) {
    return withEntriesRemoved(std::move(current), &FetchwellSettings::siteProfiles, id);
}

std::string siteProfileSpeedText(const SiteConnectionProfile& profile) {
    if (!profile.speedLimitBytesPerSec || *profile.speedLimitBytesPerSec < 1) return {};
    return "≤ " + zanth::ZanthByteFormatter::formatRate(static_cast<double>(*profile.speedLimitBytesPerSec));
}

std::string siteProfileProxyText(const SiteConnectionProfile& profile) {
    if (!profile.proxyURLString || profile.proxyURLString->empty()) return {};
    return NetworkProxyConfig::maskedProxyURLString(*profile.proxyURLString);
}

std::optional<FetchwellSettings> withMaxSimultaneousDownloads(const FetchwellSettings& settings, int count) {
    FetchwellSettings copy = settings;
    // A count of 9 becomes 6 and 0 becomes 1. The main queue carries the same limit and has to
    // follow, or the two would disagree.
    copy.maxConcurrentDownloads = std::clamp(count, 1, 6);
    for (DownloadQueueProfile& queue : copy.queues) {
        if (queue.isMainQueue()) queue.maxConcurrentDownloads = copy.maxConcurrentDownloads;
    }
    // The whole settings are compared, so a main queue that was out of step counts as a change
    // even when the general limit already matched.
    if (copy == settings) return std::nullopt;
    return copy;
}

}  // namespace fetchwell
