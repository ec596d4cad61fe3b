/*
 * Turns the bytes of one bridge connection into a request or a ready answer, and builds the
 * response text. feed() collects bytes up to the blank line; parseHeader() then judges the whole
 * header once and either settles the outcome or leaves a body length to wait for, which later
 * feed() calls fill. step_ keeps the outcome between calls and no longer changes once it is not
 * needMore, so request() and reply() are read only after the step that names them. Refusals and
 * preflight answers are left in reply_ for formatReply() to write out.
 */
#include "core/bridge/BridgeHttp.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// Returns a view into s, which must outlive it; a value of blanks alone gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Expects a head whose last line is still open: each addition starts with its own CRLF, and the
// final pair closes that line and adds the blank one. A head that already ended in CRLF would be
// cut short before the origin line.
void appendHeadTail(std::string& head, const std::optional<std::string>& origin) {
    if (origin) {
        head += "\r\nAccess-Control-Allow-Origin: ";
        head += *origin;
    }
    head += "\r\n\r\n";
}

// parseHeader splits lines at CRLF pairs, so a lone CR or LF stays inside a value; this finds it.
bool holdsLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string formatJSONResponse(std::string_view status, const std::optional<std::string>& origin,
                               const zanth::json::Json& body) {
    std::string text;
    try {
        text = zanth::json::dump(body);
    } catch (const std::exception&) {
        // A body that cannot be serialised still gives a well-formed response with the given
        // status, only with an empty object.
        text = "{}";
    }
    std::string head = "HTTP/1.1 ";
    head += status;
    head += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
    // Counted in bytes and after the fallback above, so "{}" announces 2.
    head += zanth::number::formatInteger(static_cast<std::int64_t>(text.size()));
    head += "\r\nCache-Control: no-store\r\nConnection: close";
    appendHeadTail(head, origin);
    return head + text;
}

std::string formatBinaryResponse(std::string_view status, std::string_view contentType, std::string_view data,
                                 const std::optional<std::string>& origin) {
    std::string head = "HTTP/1.1 ";
    head += status;
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\nContent-Length: ";
    head += zanth::number::formatInteger(static_cast<std::int64_t>(data.size()));
    // Unlike the JSON replies, which say no-store, this response may be kept for 86400 seconds,
    // one day.
    head += "\r\nCache-Control: public, max-age=86400\r\nConnection: close";
    appendHeadTail(head, origin);
    head += data;
    return head;
}

std::string formatPreflightResponse(const std::optional<std::string>& origin) {
    // A 204 has no body, so no Content-Length is sent. The browser may reuse the answer for 600
    // seconds.
    std::string head =
        "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\nConnection: close";
    appendHeadTail(head, origin);
    return head;
}

std::string formatReply(const BridgeReply& reply) {
    // Only the origin of a preflight reply is used; its status line is fixed in the formatter and
    // its body is ignored.
    if (reply.kind == BridgeReply::Kind::preflight) {
        return formatPreflightResponse(reply.origin);
    }
    return formatJSONResponse(reply.status, reply.origin, reply.body);
}

bool isAllowedBridgeOrigin(const std::optional<std::string>& origin) {
    if (!origin || origin->empty()) {
        return true;
    }
    const std::string lower = zanth::text::lowercased(*origin);
    for (std::string_view prefix : {"chrome-extension://", "moz-extension://", "extension://"}) {
        if (lower.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool isChromeExtensionOrigin(const std::optional<std::string>& origin) {
    return origin && zanth::text::lowercased(*origin).starts_with("chrome-extension://");
}

bool isAllowedBridgeHost(std::string_view host, std::uint16_t port) {
    const std::string lower = zanth::text::lowercased(host);
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string suffix = ":";
    suffix += zanth::number::formatInteger(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        // The size test leaves no room between name and port. For port 49271, "localhost:49271" is
        // 9 + 6 = 15 characters and passes; "localhost.example:49271" has the right start and end
        // but 23 characters, and fails. A host without a port fails too.
        if (lower.size() == name.size() + suffix.size() && lower.starts_with(name) && lower.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::string bridgeRequestPath(std::string_view target) {
    // The target is normally only a path, so a fixed scheme and host are put before it to make a
    // URL curl can parse; "/api/v1/probe?x=1" comes back as "/api/v1/probe".
    zanth::CurlURL url;
    // Dot segments stay as sent: the routes compare paths exactly.
    if (!url.parse("http://127.0.0.1" + std::string(target), CURLU_PATH_AS_IS)) {
        return std::string(target);
    }
    // Escapes that decode to control characters: keep them escaped rather than guess.
    if (auto decoded = url.part(CURLUPART_PATH, CURLU_URLDECODE)) {
        return *decoded;
    }
    return url.part(CURLUPART_PATH).value_or(std::string(target));
}

std::optional<std::size_t> parseBridgeContentLength(std::string_view value) {
    // Digits only, no sign: a length another reader takes otherwise would end the body elsewhere.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros go first so that the number of digits tells the size: "0000000012" is 12, not
    // a ten-digit length. Zeros alone mean an empty body.
    const auto nonZero = value.find_first_not_of('0');
    if (nonZero == std::string_view::npos) {
        return 0;
    }
    value.remove_prefix(nonZero);
    // A longer body is read only up to the limit; the rest is dropped with the connection.
    constexpr std::size_t limit = BridgeRequestParser::maxBodyBytes;
    // Eight digits or more, with no leading zero, are at least 10,000,000 and so above the limit;
    // returning here keeps the sum below from overflowing. Up to seven digits are added up and
    // then clamped: 300000 becomes 262144.
    if (value.size() > 7) {
        return limit;
    }
    std::size_t n = 0;
    for (char c : value) {
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return std::min(n, limit);
}

std::size_t BridgeRequestParser::missingBodyBytes() const {
    if (step_ != Step::needMore || !headerComplete_) {
        return 0;
    }
    // Cannot wrap below zero: parseHeader and feed both cut what they add to the body to the
    // length expected.
    return expectedBody_ - request_.body.size();
}

// Only fills reply_; the caller must store the returned step in step_. The calls in this parser
// pass no origin, so their refusals carry no Access-Control-Allow-Origin and a browser keeps them
// from the page's script.
BridgeRequestParser::Step BridgeRequestParser::refuse(std::string status, std::string error,
                                                      std::optional<std::string> origin) {
    reply_ = BridgeReply{};
    reply_.status = std::move(status);
    reply_.body = zanth::json::Json{{"error", std::move(error)}};
    reply_.origin = std::move(origin);
    return Step::reply;
}

BridgeRequestParser::Step BridgeRequestParser::feed(std::string_view bytes) {
    if (step_ != Step::needMore) {
        return step_;
    }
    if (headerComplete_) {
        // Body phase: bytes beyond the announced length are never read as anything.
        const std::size_t take = std::min(bytes.size(), missingBodyBytes());
        request_.body.append(bytes.substr(0, take));
        if (request_.body.size() == expectedBody_) {
            step_ = Step::request;
        }
        return step_;
    }
    // The blank line may be split between two chunks, at worst with three of its four bytes
    // already here. Starting three bytes back finds it without scanning the whole buffer again.
    const std::size_t searchFrom = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(bytes);
    const auto blank = buffer_.find(kBlankLine, searchFrom);
    if (blank == std::string::npos) {
        // Exactly 65,536 bytes without a blank line may still wait for more; one byte beyond that
        // is refused.
        if (buffer_.size() > maxHeaderBytes) {
            step_ = refuse("431 Request Header Fields Too Large", "Headers too large");
        }
        return step_;
    }
    headerComplete_ = true;
    // The local string owns the bytes behind both views passed to parseHeader, and buffer_ is left
    // empty. What follows the blank line is the start of the body.
    const std::string all = std::exchange(buffer_, {});
    step_ =
        parseHeader(std::string_view(all).substr(0, blank), std::string_view(all).substr(blank + kBlankLine.size()));
    return step_;
}

BridgeRequestParser::Step BridgeRequestParser::finish() {
    if (step_ != Step::needMore) {
        return step_;
    }
    step_ = headerComplete_ ? Step::request : Step::drop;
    return step_;
}

// Called once, when the blank line has arrived. All fields are read before any is judged, so the
// order of the checks below, not the order of the header lines, decides which refusal is sent.
BridgeRequestParser::Step BridgeRequestParser::parseHeader(std::string_view headerBlock, std::string_view initialBody) {
    // The lines, pieces and values below are views into this copy, so it must live to the end of
    // the method. The body is not decoded and keeps its raw bytes.
    const std::string text = zanth::text::decodeUtf8Lossy(headerBlock);
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (true) {
        const auto end = rest.find(kCRLF);
        // Without another CRLF this takes all that is left, so there is at least one line, perhaps
        // empty, and lines.front() is valid.
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + kCRLF.size());
    }

    std::vector<std::string_view> pieces;
    std::string_view requestLine = lines.front();
    while (!requestLine.empty()) {
        const auto space = requestLine.find(' ');
        // A space at the front means a run of spaces, which adds no empty piece: "GET  /x
        // HTTP/1.1" still gives the method and target first.
        if (space != 0) {
            pieces.push_back(requestLine.substr(0, space));
        }
        if (space == std::string_view::npos) {
            break;
        }
        requestLine.remove_prefix(space + 1);
    }
    if (pieces.size() < 2) {
        return Step::drop;
    }
    request_.method = zanth::text::uppercased(pieces[0]);
    request_.path = bridgeRequestPath(pieces[1]);

    std::optional<std::string> contentLength;
    std::optional<std::string> host;
    bool hostRepeated = false;
    bool contentLengthsDiffer = false;
    bool lineBreakInValue = false;
    bool spaceBeforeColon = false;
    bool transferEncoding = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view rawName = lines[i].substr(0, colon);
        // "Content-Length : 10" is a length to one reader and an unknown field to another.
        spaceBeforeColon = spaceBeforeColon || rawName.ends_with(' ') || rawName.ends_with('\t');
        const std::string name = zanth::text::lowercased(trimSpacesAndTabs(rawName));
        transferEncoding = transferEncoding || name == "transfer-encoding";
        const std::string_view value = trimSpacesAndTabs(lines[i].substr(colon + 1));
        if (name == "origin") {
            request_.origin = std::string(value);
        } else if (name == "content-length") {
            // Two lengths leave the body's end to whoever reads them: refused, as proxies do.
            contentLengthsDiffer = contentLengthsDiffer || (contentLength && *contentLength != value);
            // The lengths are compared as text: "5" sent twice passes, "5" and "05" differ.
            contentLength = std::string(value);
        } else if (name == "host") {
            hostRepeated = hostRepeated || host.has_value();
            host = std::string(value);
        }
        // These values travel on into downloads and headers of our own; a stray CR or LF in one
        // is an attempt to smuggle a header.
        if ((name == "origin" || name == "referer" || name == "user-agent") && holdsLineBreak(value)) {
            lineBreakInValue = true;
        }
    }
    if (lineBreakInValue) {
        return refuse("400 Bad Request", "Header values may not contain line breaks");
    }
    if (spaceBeforeColon) {
        return refuse("400 Bad Request", "Whitespace before a header colon");
    }
    // We take no chunked bodies; guessing where one ends would let its rest be read as a request.
    if (transferEncoding && contentLength) {
        return refuse("400 Bad Request", "Transfer-Encoding with Content-Length");
    }
    if (transferEncoding) {
        return refuse("501 Not Implemented", "Transfer-Encoding is not supported");
    }
    if (hostRepeated) {
        return refuse("400 Bad Request", "Host header repeated");
    }
    if (contentLengthsDiffer) {
        return refuse("400 Bad Request", "Content-Length headers differ");
    }
    // Refuses values such as "12a" or an empty one, and makes it sound to dereference the second
    // parse further down.
    if (contentLength && !parseBridgeContentLength(*contentLength)) {
        return refuse("400 Bad Request", "Content-Length is not a number");
    }
    // A missing Host is refused like a foreign one. This stands before the preflight branch, so
    // OPTIONS requests must name the right host as well.
    if (!host || !isAllowedBridgeHost(*host, port_)) {
        return refuse("403 Forbidden", "Host not permitted");
    }
    if (!isAllowedBridgeOrigin(request_.origin)) {
        return refuse("403 Forbidden", "Origin not permitted");
    }
    // Answered here without reaching a route or waiting for a body. The origin has passed its
    // check by now and is echoed, which the browser needs before it sends the real request.
    if (request_.method == "OPTIONS") {
        reply_ = BridgeReply{};
        reply_.kind = BridgeReply::Kind::preflight;
        reply_.status = "204 No Content";
        reply_.origin = request_.origin;
        return Step::reply;
    }
    expectedBody_ = contentLength ? *parseBridgeContentLength(*contentLength) : 0;
    request_.body.assign(initialBody.substr(0, std::min(initialBody.size(), expectedBody_)));
    // Without a Content-Length nothing is expected and the request is complete at once. With a
    // length of 10 and 4 bytes already here, feed() goes on to collect the other 6.
    return request_.body.size() == expectedBody_ ? Step::request : Step::needMore;
}

}  // namespace fetchwell
