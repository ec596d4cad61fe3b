#include "core/media/MediaAdapterService.h"

#include <string>

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Phrases of the media tool and of the sites it relays that mean "sign in or pass cookies".
constexpr std::string_view kSignInPhrases[] = {
    "nsfw tweet requires authentication",
    "use --cookies-from-browser",
    "use --cookies",
    "login required",
    "requires login",
    "sign in to confirm",
    "sign in to view",
    "please sign in",
    "private video",
    "account is private",
    "registered users",
    "confirm your age",
    "authentication required",
    "logged-in",
    "must be logged in",
    "log in to view",
    "fresh cookies",
    "cookies are needed",
    "empty media response",
    "only available to patrons",
    "subscriber-only",
    "members-only",
    "join this channel",
    "premium members",
    "password protected",
    "you are not enrolled",
    "subscription required",
    "requires a subscription",
};

}  // namespace

bool MediaAdapterService::isAuthenticationRequiredError(std::string_view text) {
    const auto lower = zanth::text::lowercased(text);
    for (auto phrase : kSignInPhrases) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace fetchwell
