#include "core/http/ChunkedHTTPStream.h"

#include "core/http/HTTPAuthHeaderHelper.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

namespace {

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only, no sign, no overflow.
std::optional<std::int64_t> parseDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return zanth::number::parseInt64(text);
}

bool isWeakEntityTag(std::string_view tag) {
    return tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/';
}

}  // namespace

std::string RequestedRange::headerValue() const {
    std::string value = "bytes=" + zanth::number::formatInteger(firstByte) + "-";
    if (lastByte) value += zanth::number::formatInteger(*lastByte);
    return value;
}

std::optional<std::string> ChunkedHTTPStream::ifRangeValue(const std::optional<std::string>& eTag,
                                                           const std::optional<std::string>& lastModified) {
    if (eTag) {
        std::string_view tag = trimSpaces(*eTag);
        if (!tag.empty() && !isWeakEntityTag(tag)) return std::string(tag);
    }
    if (lastModified) {
        std::string_view date = trimSpaces(*lastModified);
        if (!date.empty()) return std::string(date);
    }
    return std::nullopt;
}

HTTPRequest ChunkedHTTPStream::makeRequest(const Request& request) {
    HTTPRequest http;
    http.url = request.url;
    http.method = "GET";
    http.requestTimeout = request.requestTimeout;
    http.headTimeout = request.headTimeout;
    http.proxyURLString = request.proxyURLString;
    http.drainOnStop = request.drainOnStop;
    http.headers.set("User-Agent", request.userAgent);
    if (request.range) {
        http.headers.set("Range", request.range->headerValue());
        if (auto validator = ifRangeValue(request.eTag, request.lastModified)) http.headers.set("If-Range", *validator);
    }
    for (const auto& [name, value] : SmartFolderRouter::enrichedRequestHeaders(request.customHeaders)) {
        if (name.empty() || !HTTPAuthHeaderHelper::isSafeHeaderField(name, value)) continue;
        // The bytes land where the transfer's own range says; another range would misplace them.
        if (equalsIgnoringASCIICase(name, "Range") || equalsIgnoringASCIICase(name, "If-Range")) continue;
        http.headers.set(name, value);
    }
    return http;
}

std::optional<ContentRange> ChunkedHTTPStream::parseContentRange(std::string_view value) {
    value = trimSpaces(value);
    if (value.size() < 6 || !equalsIgnoringASCIICase(value.substr(0, 5), "bytes")) return std::nullopt;
    if (value[5] != ' ' && value[5] != '\t') return std::nullopt;
    value = trimSpaces(value.substr(6));
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto first = parseDigits(trimSpaces(value.substr(0, dash)));
    auto last = parseDigits(trimSpaces(value.substr(dash + 1, slash - dash - 1)));
    std::string_view completeText = trimSpaces(value.substr(slash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (completeText != "*") {
        auto complete = parseDigits(completeText);
        if (!complete || *last >= *complete) return std::nullopt;
        range.completeLength = complete;
    }
    return range;
}

bool ChunkedHTTPStream::partialContentMatches(const HTTPResponseHead& head, const RequestedRange& range,
                                              std::optional<std::int64_t> expectedTotalLength) {
    auto text = head.header("Content-Range");
    if (!text) return false;
    auto received = parseContentRange(*text);
    if (!received || received->firstByte != range.firstByte) return false;
    if (range.lastByte && received->lastByte > *range.lastByte) return false;
    if (expectedTotalLength && *expectedTotalLength > 0 && received->completeLength &&
        *received->completeLength != *expectedTotalLength) {
        return false;
    }
    return true;
}

HTTPTransferResult ChunkedHTTPStream::open(const Request& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                                           const HTTPChunkSink& onChunk, CurlTransferHandle* handle) {
    const HTTPRequest http = makeRequest(request);
    // A 206 nobody asked for is held to a range from byte 0.
    const RequestedRange asked = request.range.value_or(RequestedRange{0, std::nullopt});
    HTTPHeadHandler checked = [&](const HTTPResponseHead& head) {
        if (head.statusCode == 206 && !partialContentMatches(head, asked, request.expectedTotalLength)) {
            throw DownloadError::invalidResponse();
        }
        return onHead(head);
    };
    if (handle != nullptr) return handle->perform(http, stop, checked, onChunk);
    CurlTransferHandle local;
    return local.perform(http, stop, checked, onChunk);
}

}  // namespace fetchwell
