/*
 * Holds the logic of the form for following a feed: typing an address sets the feed kind, and
 * adding turns the fields into a subscription. The address is trimmed the same way for the check
 * and for the add, so the two agree on what is blank. The remaining functions word a stored
 * subscription's interval, count and error for display.
 */
#include "app/forms/SubscriptionDraftState.h"

#include "core/coordinator/FeedSubscriptionService.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// White space of any script: the view model and the stored subscription trim the same way, so a
// field holding only a no-break space is blank here too.
std::string trimmedDraft(std::string_view text) { return zanth::text::trimWhitespaceAndNewlines(text); }

}  // namespace

void SubscriptionDraftState::editURL(std::string text) {
    // The kind is detected before the text is moved away, and again on each edit, replacing the
    // kind held until then.
    kind = FeedSubscriptionService::detectKind(text);
    urlString = std::move(text);
}

bool SubscriptionDraftState::canFollow() const { return !trimmedDraft(urlString).empty(); }

std::optional<std::string> hostAsWritten(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    for (char c : url.substr(0, schemeEnd)) {
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '-' || c == '.';
        if (!schemeChar) return std::nullopt;
    }
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 address contains colons itself, so it ends at the bracket: "[::1]:8080"
    // gives "[::1]". Cutting at the first colon would leave only "[".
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

std::optional<FeedSubscription> SubscriptionDraftState::addSubscription(zanth::ZanthUUID id) {
    const std::string url = trimmedDraft(urlString);
    if (url.empty()) return std::nullopt;
    std::string shownName = trimmedDraft(name);
    // Without a typed name the host serves as one, or the whole address when no host can be read
    // from it.
    if (shownName.empty()) shownName = hostAsWritten(url).value_or(url);
    FeedSubscription subscription =
        FeedSubscription::make(std::move(id), shownName, url, kind, intervalMinutes, true, onlyDuringNightWindow,
                               mediaQuality, selectedQueueID, std::nullopt, {}, std::nullopt, 0);
    // Only these two are emptied; the interval, queue and other choices stay for the next
    // subscription.
    name.clear();
    urlString.clear();
    return subscription;
}

std::string intervalLabel(std::int64_t minutes, zanth::ZanthLanguage language) {
    if (minutes < 60) {
        const std::string n = std::to_string(minutes);
        return zanth::zanthText("Every " + n + "m", n + " dk'da bir", language);
    }
    // Whole hours, rounded down: 60 gives "Every 1h" and 150 gives "Every 2h".
    const std::string h = std::to_string(minutes / 60);
    return zanth::zanthText("Every " + h + "h", h + " saatte bir", language);
}

std::string queuedCountText(std::int64_t count, zanth::ZanthLanguage language) {
    // Zero and negative counts give an empty text.
    if (count < 1) return {};
    const std::string n = std::to_string(count);
    return zanth::zanthText(n + " queued", n + " indirildi", language);
}

std::string subscriptionErrorText(const FeedSubscription& subscription) {
    if (!subscription.lastError) return {};
    return *subscription.lastError;
}

}  // namespace fetchwell
