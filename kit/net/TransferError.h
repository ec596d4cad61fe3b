#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace zanth {

// Why an HTTP transfer of zanth::HTTPClient did not end with an answer. HTTP statuses are not
// transfer errors: callers judge those from the response head.
class TransferError : public std::exception {
public:
    enum class Kind {
        cancelled,          // the stop token was triggered
        invalidURL,         // detail: the URL text (the request's or a redirect's)
        unsupportedScheme,  // detail: the scheme, neither http nor https
        invalidResponse,    // the server sent no usable HTTP head
        tooManyRedirects,
        transport,      // connecting, sending or receiving failed: curlCode() and libcurl's text in detail
        replyTooLarge,  // the reply body is longer than the caller allowed
        refusedPeer,    // detail: the URL of a hop that would reach a refused local port
        headTooLarge,   // the server's response head is larger than libcurl takes
    };

    explicit TransferError(Kind kind, std::string detail = {}, int curlCode = 0);

    static TransferError transport(int curlCode, std::string detail);
    static TransferError replyTooLarge(std::size_t cap);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // libcurl's result code (a CURLcode) of a transport failure; 0 otherwise.
    int curlCode() const { return curlCode_; }

    // English, for logs: "transfer failed (Could not resolve host: x)".
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string detail_;
    int curlCode_ = 0;
    std::string message_;
};

}  // namespace zanth
