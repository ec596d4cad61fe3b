#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform/JsonSupport.h"

// The bridge's own small HTTP/1.1: one request per connection, parsed incrementally from the bytes
// as they arrive, and the exact response heads the extension and zanthdl expect.
namespace fetchwell {

// One request as the routes see it.
struct BridgeRequest {
    std::string method;                 // upper-cased
    std::string path;                   // percent-decoded, without query or fragment
    std::string body;                   // raw bytes
    std::optional<std::string> origin;  // the last "Origin" header, when there was one

    bool operator==(const BridgeRequest&) const = default;
};

// A reply the transport writes itself, without asking a route.
struct BridgeReply {
    enum class Kind { json, preflight };
    Kind kind = Kind::json;
    std::string status;  // the text after "HTTP/1.1 "
    zanth::json::Json body = zanth::json::Json::object();
    std::optional<std::string> origin;  // echoed as Access-Control-Allow-Origin when present
};

std::string formatJSONResponse(std::string_view status, const std::optional<std::string>& origin,
                               const zanth::json::Json& body);
std::string formatBinaryResponse(std::string_view status, std::string_view contentType, std::string_view data,
                                 const std::optional<std::string>& origin);
std::string formatPreflightResponse(const std::optional<std::string>& origin);
std::string formatReply(const BridgeReply& reply);

// Absent or empty origins (zanthdl, curl) and browser-extension origins pass; every web origin,
// 127.0.0.1 pages and "null" included, is refused.
bool isAllowedBridgeOrigin(const std::optional<std::string>& origin);
// Whether the Origin names a Chrome extension: the one sender a toast names. zanthdl and curl send
// no Origin, and another browser's extension is not Chrome.
bool isChromeExtensionOrigin(const std::optional<std::string>& origin);

// True when `host` (a Host header value, surrounding spaces already trimmed) names this machine's
// loopback on `port`: 127.0.0.1, localhost or [::1], in any case, with exactly that port. Any other
// name may be a page's own host name resolving to 127.0.0.1 (DNS rebinding).
bool isAllowedBridgeHost(std::string_view host, std::uint16_t port);

// Feeds the bytes of one connection and says what to do next. Pure: no sockets, no clocks.
class BridgeRequestParser {
public:
    // `port` is the one the client connected to; the request's Host must name it.
    explicit BridgeRequestParser(std::uint16_t port) : port_(port) {}

    static constexpr std::size_t maxHeaderBytes = 65'536;
    static constexpr std::size_t maxBodyBytes = 262'144;

    enum class Step {
        needMore,  // keep reading
        request,   // request() is complete; hand it to the routes
        reply,     // write reply() and close
        drop,      // close without a reply
    };

    // Appends bytes and advances. After a step other than needMore, further calls return that same step.
    Step feed(std::string_view bytes);
    // The peer ended its stream: a header without its blank line is dropped, a short body is handed on.
    Step finish();

    Step step() const { return step_; }
    const BridgeRequest& request() const { return request_; }
    const BridgeReply& reply() const { return reply_; }
    // How many more body bytes are awaited (0 outside the body phase).
    std::size_t missingBodyBytes() const;

private:
    Step parseHeader(std::string_view headerBlock, std::string_view initialBody);
    Step refuse(std::string status, std::string error, std::optional<std::string> origin = std::nullopt);

    std::uint16_t port_;
    std::string buffer_;
    Step step_ = Step::needMore;
    bool headerComplete_ = false;
    std::size_t expectedBody_ = 0;
    BridgeRequest request_;
    BridgeReply reply_;
};

// Helpers of the parser, exposed for their tests.
// The decoded path of a request target: query and fragment dropped, percent escapes decoded; the raw
// target when it does not parse.
std::string bridgeRequestPath(std::string_view target);

// A Content-Length value: digits only, else nullopt (the request is refused); values above the limit,
// however many digits, are clamped to maxBodyBytes.
std::optional<std::size_t> parseBridgeContentLength(std::string_view value);

}  // namespace fetchwell
