#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// A transport failure of an HTTP transfer (no answer, or the answer broke off). HTTP statuses
// are not transport failures: callers judge those from the response head.
class NetworkTransferError : public std::exception {
public:
    enum class Kind {
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        secureConnectionFailed,
        proxyFailed,
        tooManyRedirects,
        other,
    };

    explicit NetworkTransferError(Kind kind, std::string detail = {}, int curlCode = 0);

    // Sorts a libcurl result code (a CURLcode) into a kind; `detail` is libcurl's error buffer.
    static NetworkTransferError fromCurlCode(int curlCode, std::string_view detail);
    // The body ended before the bytes the request was owed.
    static NetworkTransferError connectionLost() { return NetworkTransferError(Kind::networkConnectionLost); }

    Kind kind() const { return kind_; }
    // libcurl's result code, 0 when the error was not reported by libcurl.
    int curlCode() const { return curlCode_; }
    const std::string& detail() const { return detail_; }

    std::string errorDescription(zanth::ZanthLanguage language) const;
    std::string errorDescription() const;  // in ZanthLanguage::current()
    const char* what() const noexcept override { return english_.c_str(); }

private:
    Kind kind_;
    std::string detail_;
    int curlCode_ = 0;
    std::string english_;
};

// The user-visible text of a failed download step: the bilingual description of our own errors,
// what() of any other exception, "Unknown error" for anything else (or no error at all).
std::string describeDownloadError(const std::exception_ptr& error);
std::string describeDownloadError(const std::exception_ptr& error, zanth::ZanthLanguage language);
// The engines' and the media tool's ways of saying that the run was stopped, not that it failed.
bool isCancellationError(const std::exception_ptr& error);

}  // namespace fetchwell
