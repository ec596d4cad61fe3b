/*
 * Turns the text typed into a follow form into a FeedSubscription and formats the interval, queue
 * and error texts. canFollow and subscriptionFromDraft trim the URL the same way, so the first is
 * true exactly when the second returns a value. subscriptionFromDraft leaves the draft as it is;
 * clearAfterFollow empties its name and URL, so it has to run after the subscription is built.
 */
#include "app/forms/SubscriptionsModel.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    // Blank text must leave here, since substr throws when its start is npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

}  // namespace

bool canFollow(const SubscriptionDraft& draft) { return !trimmed(draft.urlString).empty(); }

std::optional<std::string> hostAsWritten(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    for (char c : url.substr(0, schemeEnd)) {
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '-' || c == '.';
        if (!schemeChar) return std::nullopt;
    }
    std::string_view authority = url.substr(schemeEnd + 3);
    // Cut before the search for '@', so that one in the path is not taken for the end of the user
    // part: "me@host:8080/x@y" becomes "me@host:8080", then "host:8080", then "host".
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 host has colons of its own, so it ends at ']' and not at the first ':':
    // "[::1]:80" gives "[::1]".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty() || host.find_first_of(kWhitespace) != std::string_view::npos) return std::nullopt;
    return std::string(host);
}

std::optional<FeedSubscription> subscriptionFromDraft(const SubscriptionDraft& draft, zanth::ZanthUUID id) {
    const std::string_view url = trimmed(draft.urlString);
    if (url.empty()) return std::nullopt;
    std::string name(trimmed(draft.name));
    // Text without "://", such as "host/feed", yields no host and becomes the name whole.
    if (name.empty()) name = hostAsWritten(url).value_or(std::string(url));
    return FeedSubscription::make(std::move(id), name, url, draft.kind, draft.intervalMinutes, true,
                                  draft.onlyDuringNightWindow, draft.mediaQuality, draft.selectedQueueID, std::nullopt,
                                  {}, std::nullopt, 0);
}

void clearAfterFollow(SubscriptionDraft& draft) {
    draft.name.clear();
    draft.urlString.clear();
}

std::string intervalLabel(std::int64_t minutes, zanth::ZanthLanguage language) {
    if (minutes < 60) {
        const std::string n = std::to_string(minutes);
        return zanth::zanthText("Every " + n + "m", n + " dk'da bir", language);
    }
    const std::string h = std::to_string(minutes / 60);
    return zanth::zanthText("Every " + h + "h", h + " saatte bir", language);
}

std::string queuedCountText(std::int64_t count, zanth::ZanthLanguage language) {
    if (count < 1) return {};
    const std::string n = std::to_string(count);
    return zanth::zanthText(n + " queued", n + " indirildi", language);
}

std::string subscriptionErrorText(const FeedSubscription& subscription) {
    if (!subscription.lastError) return {};
    return *subscription.lastError;
}

}  // namespace fetchwell
