/*
 * Builds the exception's whole text in the constructor, so what() only hands out a stored string
 * and can stay noexcept; both factories prepare a detail and go through that constructor.
 */
#include "kit/net/TransferError.h"

#include <curl/curl.h>

#include <cstdint>
#include <utility>

#include "kit/platform/NumberFormat.h"

namespace zanth {

namespace {

const char* summary(TransferError::Kind kind) {
    switch (kind) {
        case TransferError::Kind::cancelled: return "transfer cancelled";
        case TransferError::Kind::invalidURL: return "invalid URL";
        case TransferError::Kind::unsupportedScheme: return "unsupported URL scheme";
        case TransferError::Kind::invalidResponse: return "no valid HTTP response";
        case TransferError::Kind::tooManyRedirects: return "too many redirects";
        case TransferError::Kind::transport: return "transfer failed";
        case TransferError::Kind::replyTooLarge: return "reply too large";
        case TransferError::Kind::refusedPeer: return "refused: the link leads to a port of this application";
        case TransferError::Kind::headTooLarge: return "response head too large";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about an unhandled kind.
    return "transfer failed";
}

}  // namespace

TransferError::TransferError(Kind kind, std::string detail, int curlCode)
    : kind_(kind), detail_(std::move(detail)), curlCode_(curlCode), message_(summary(kind)) {
    // Reads detail_, since the parameter was moved from above; an empty detail leaves the bare
    // summary without parentheses.
    if (!detail_.empty()) message_ += " (" + detail_ + ")";
}

TransferError TransferError::transport(int curlCode, std::string detail) {
    // A caller's own text wins; transport(28, "") falls back to libcurl's "Timeout was reached".
    if (detail.empty()) detail = curl_easy_strerror(static_cast<CURLcode>(curlCode));
    return TransferError(Kind::transport, std::move(detail), curlCode);
}

TransferError TransferError::replyTooLarge(std::size_t cap) {
    // Tells the cap, not the reply's actual size; curlCode stays 0.
    return TransferError(Kind::replyTooLarge,
                         "more than " + number::formatInteger(static_cast<std::int64_t>(cap)) + " bytes");
}

}  // namespace zanth
