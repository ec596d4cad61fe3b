#pragma once

// The settings section's drafts and display mappings, kept apart from its widgets so they are
// tested without them. Each action takes the current settings and gives the copy to save, or none
// when there is nothing to save.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/media/MediaPlaybackRouter.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/OrphanPartCleaner.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/WallClockCalendar.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// Offered by the simultaneous-downloads picker (no 5).
inline constexpr std::array<int, 5> simultaneousDownloadOptions{1, 2, 3, 4, 6};

// The split-size entry shown for a stored size: below 1 MiB the 1 MB entry; otherwise the whole
// MiB rounded down when that is an offered entry, else none, so a size set elsewhere (3 MiB, say)
// is never shown as an entry it is not.
std::optional<int> shownMinimumSplitSizeMB(std::int64_t minimumSplitSizeBytes);

// The picker key shown for the stored player: the first installed player whose identifier matches
// ignoring case (in the player's own spelling); "" (automatic) when none is stored or installed.
std::string shownPlayerKey(const std::optional<std::string>& stored, const std::vector<MediaPlayerCandidate>& players);
// What a picked key stores: the automatic entry stores none, not an empty text.
std::optional<std::string> storedPlayerID(const std::string& key);

// The proxy status badge: the effective address with its password masked, or Direct.
struct ProxyBadge {
    std::string text;
    bool isDirect = true;
};
ProxyBadge proxyBadge(const NetworkProxyConfig& proxy, zanth::ZanthLanguage language);
// In custom mode, a non-blank text that does not validate.
bool showsProxyWarning(const NetworkProxyConfig& proxy);

// "3 orphaned temp file(s) occupying 1.5 MB"; empty without items.
std::string orphanSummaryText(const std::vector<OrphanPartItem>& items, zanth::ZanthLanguage language);

// The form of a new queue. Creating goes through the view model, which trims the name, converts
// the speed and announces the queue; the draft decides whether Create is possible and what it hands over.
struct QueueDraftState {
    std::string name;
    int maxConcurrent = 2;
    int speedLimitMBps = 0;  // 0: no cap
    QueueColorToken color = QueueColorToken::purple;

    struct NewQueue {
        std::string name;
        int maxConcurrent;
        std::int64_t speedLimitMBps;
        QueueColorToken color;
        friend bool operator==(const NewQueue&, const NewQueue&) = default;
    };
    // A name not blank once white space and line breaks of any script are trimmed, as the view
    // model trims it: Create is never on for a name the view model would drop.
    bool canCreate() const;
    // What Create hands to the view model, as typed; the name is emptied for the next queue and
    // the other choices are kept. None (the form untouched) when Create is not possible.
    std::optional<NewQueue> create();
};

// Offered by the daytime speed-cap menu, in MB/s.
inline constexpr std::array<int, 6> daytimeCapOptionsMBps{1, 2, 3, 5, 10, 20};
// The cap entry shown: whole MB/s rounded down when offered; none for an absent cap or one not
// offered, so it is never shown as an entry it is not (and stays stored).
std::optional<int> shownDaytimeCapMBps(const std::optional<std::int64_t>& bytesPerSecond);
// "07:00".
std::string hourLabel(int hour);
// The hour entry shown; none for a hand-edited hour outside 0...23.
std::optional<int> shownHour(std::int64_t hour);

enum class SchedulerStatusTone { muted, inside, outside };
struct SchedulerStatus {
    std::string text;
    SchedulerStatusTone tone = SchedulerStatusTone::muted;
};
SchedulerStatus schedulerStatus(const DownloadScheduleConfig& schedule, std::chrono::system_clock::time_point now,
                                zanth::ZanthLanguage language, const WallClockCalendar& calendar);

inline constexpr std::array<int, 7> siteSegmentOptions{1, 2, 4, 8, 16, 24, 32};
inline constexpr std::array<int, 6> siteSpeedOptionsMBps{0, 1, 2, 5, 10, 25};

// The form of a new site profile, and the card's actions on the stored profiles.
struct SiteProfileDraftState {
    std::string domainInput;
    int maxSegments = 4;
    int speedLimitMBps = 0;  // 0: no cap
    std::string proxyURLInput;

    // A proxy typed that does not validate: Add stays off and the warning shows, so the profile is
    // never added without the proxy the user meant to use.
    bool proxyIsInvalid() const;
    bool canAdd() const;
    // The new profile first, replacing any of the same domain, and the form back to its start
    // values; none (the form untouched) when Add is not possible.
    std::optional<FetchwellSettings> addProfile(const FetchwellSettings& current,
                                                zanth::ZanthUUID id = zanth::ZanthUUID::random());
    // The first profile with this id switched; none for an unknown id.
    static std::optional<FetchwellSettings> toggleProfile(FetchwellSettings current, const zanth::ZanthUUID& id,
                                                          bool isEnabled);
    // Every profile with this id removed; saved also when none was.
    static FetchwellSettings deleteProfile(FetchwellSettings current, const zanth::ZanthUUID& id);

    friend bool operator==(const SiteProfileDraftState&, const SiteProfileDraftState&) = default;
};
// "≤ 5.0 MB/s"; empty without a cap.
std::string siteProfileSpeedText(const SiteConnectionProfile& profile);
// The profile's proxy with its password masked; empty without one.
std::string siteProfileProxyText(const SiteConnectionProfile& profile);

// The settings with one field replaced; none when it already holds that value (nothing to save).
template <typename Field>
std::optional<FetchwellSettings> withField(const FetchwellSettings& settings, Field FetchwellSettings::*field,
                                           Field value) {
    if (settings.*field == value) return std::nullopt;
    FetchwellSettings copy = settings;
    copy.*field = std::move(value);
    return copy;
}

// Max Simultaneous Downloads: the main queue was made with the overall limit as its own cap, and
// it follows that limit, so the number chosen is the number that runs there. None when nothing changes.
std::optional<FetchwellSettings> withMaxSimultaneousDownloads(const FetchwellSettings& settings, int count);

}  // namespace fetchwell
