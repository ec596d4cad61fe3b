#pragma once

// The subscriptions screen's Follow form and texts, without widgets.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/DownloadQueueProfile.h"
#include "core/model/FeedSubscription.h"
#include "core/model/MediaQualityPreset.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

struct SubscriptionDraftState {
    std::string name;
    std::string urlString;
    SubscriptionSourceKind kind = SubscriptionSourceKind::youtubeChannelOrPlaylist;
    std::int64_t intervalMinutes = 60;
    MediaQualityPreset mediaQuality = MediaQualityPreset::p1080;
    zanth::ZanthUUID selectedQueueID = DownloadQueueProfile::mainQueueID();
    bool onlyDuringNightWindow = false;

    // The user typed into the URL field: the kind follows the text as typed. Only the user's own
    // edits come here, so emptying the field after Follow keeps the kind.
    void editURL(std::string text);
    // A URL not blank after trimming white space and line breaks.
    bool canFollow() const;
    // The subscription Follow hands to the view model (which inserts, saves and announces it):
    // trimmed name, else the URL's host as written, else the URL text; kind, interval, quality,
    // queue and night flag as the form holds them. Name and URL are then emptied, the rest kept
    // for the next entry. None (the form untouched) for a blank URL.
    std::optional<FeedSubscription> addSubscription(zanth::ZanthUUID id = zanth::ZanthUUID::random());

    friend bool operator==(const SubscriptionDraftState&, const SubscriptionDraftState&) = default;
};

// The host of "scheme://[user@]host[:port]/…" exactly as written; none without one.
std::optional<std::string> hostAsWritten(std::string_view url);

// "Every 15m", "Every 1h" (whole hours, the rest dropped).
std::string intervalLabel(std::int64_t minutes, zanth::ZanthLanguage language);
// "3 queued"; empty below 1.
std::string queuedCountText(std::int64_t count, zanth::ZanthLanguage language);
// The error line; empty when there is none or it is blank.
std::string subscriptionErrorText(const FeedSubscription& subscription);

}  // namespace fetchwell
