/*
 * Builds one ranged GET, checks the answer and passes its body on chunk by chunk. In open(), a
 * wrapper around the head handler holds a 206 to the asked range and fixes its span, a wrapper
 * around the sink counts bytes against that span, and a last check after the transfer catches a
 * body that is too short. These steps share open()'s local variables, so the head has to be judged
 * before the first chunk arrives. The validator functions keep no state and compare entity tags
 * and dates as trimmed text.
 */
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
    // The loop below would let an empty text through, as in "bytes -5/10", where nothing stands
    // before the dash.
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
    // An empty or weak tag does not end the search: it falls through to the date.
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

std::optional<bool> ChunkedHTTPStream::validatorsDiffer(const std::optional<std::string>& eTag,
                                                        const std::optional<std::string>& lastModified,
                                                        const std::optional<std::string>& otherETag,
                                                        const std::optional<std::string>& otherLastModified) {
    // The views point into the caller's strings, so they hold only while those live. An absent
    // validator stays none, and an empty one is filtered out by the checks below.
    auto present = [](const std::optional<std::string>& value) {
        return value ? std::optional<std::string_view>(trimSpaces(*value)) : std::nullopt;
    };
    // Without its "W/" mark a weak tag compares equal to the strong tag of the same text: W/"a"
    // and "a" both leave "a".
    auto opaque = [](std::string_view tag) { return isWeakEntityTag(tag) ? tag.substr(2) : tag; };
    const auto tag = present(eTag), otherTag = present(otherETag);
    const auto date = present(lastModified), otherDate = present(otherLastModified);
    const bool tagged = tag && !tag->empty() && otherTag && !otherTag->empty();
    if (tagged) {
        if (opaque(*tag) != opaque(*otherTag)) return true;
        // Only two strong tags settle sameness here. W/"a" against "a" goes on to the dates.
        if (!isWeakEntityTag(*tag) && !isWeakEntityTag(*otherTag)) return false;
    }
    // Equal weak tags may still name two versions: the dates can tell them apart.
    if (date && !date->empty() && otherDate && !otherDate->empty()) return *date != *otherDate;
    // Matching tags with at least one weak and no pair of dates: not known to differ, which
    // validatorsProveSame still does not take as proof.
    if (tagged) return false;
    return std::nullopt;
}

bool ChunkedHTTPStream::validatorsProveSame(const std::optional<std::string>& eTag,
                                            const std::optional<std::string>& lastModified,
                                            const std::optional<std::string>& otherETag,
                                            const std::optional<std::string>& otherLastModified) {
    // Both "differ" and "nothing to compare" end here, so a missing validator never counts as
    // proof.
    if (validatorsDiffer(eTag, lastModified, otherETag, otherLastModified) != std::optional<bool>(false)) return false;
    // Not different: an equal strong tag or an equal date settled it, unless only weak tags did.
    const auto strongTag = ifRangeValue(eTag, std::nullopt);
    // With no date passed in, ifRangeValue returns a strong tag or nothing, so it serves as a
    // filter here.
    const auto otherStrongTag = ifRangeValue(otherETag, std::nullopt);
    const bool dated = ifRangeValue(std::nullopt, lastModified) && ifRangeValue(std::nullopt, otherLastModified);
    // Two strong tags present must be equal by now, or the check above would have returned.
    // Without such a pair, two dates present must be equal as well. W/"a" against "a" without
    // dates gives false.
    return (strongTag && otherStrongTag) || dated;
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
    // Bytes are written where their offset says: a coded body has other offsets.
    http.headers.set("Accept-Encoding", "identity");
    // "If-Range" is set only next to a "Range". When neither validator is usable, the range goes
    // out unconditionally.
    if (request.range) {
        http.headers.set("Range", request.range->headerValue());
        if (auto validator = ifRangeValue(request.eTag, request.lastModified)) http.headers.set("If-Range", *validator);
    }
    // The custom fields come after the defaults so that a task's own "User-Agent" replaces the one
    // set above.
    for (const auto& [name, value] : SmartFolderRouter::enrichedRequestHeaders(request.customHeaders)) {
        if (name.empty() || !HTTPAuthHeaderHelper::isSafeHeaderField(name, value)) continue;
        // The bytes land where the transfer's own range says; another range would misplace them.
        if (equalsIgnoringASCIICase(name, "Range") || equalsIgnoringASCIICase(name, "If-Range") ||
            equalsIgnoringASCIICase(name, "Accept-Encoding")) {
            continue;
        }
        http.headers.set(name, value);
    }
    return http;
}

std::optional<ContentRange> ChunkedHTTPStream::parseContentRange(std::string_view value) {
    value = trimSpaces(value);
    // The length check also covers the read of value[5] and the substr(6) below.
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
        // The last byte is an inclusive offset, so it must stay below the length: 0-499/500
        // passes, 0-499/499 does not.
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
    // The start must match exactly, since the body is written from the offset that was asked for.
    if (!received || received->firstByte != range.firstByte) return false;
    if (range.lastByte && received->lastByte > *range.lastByte) return false;
    // An expected total of zero or less counts as unknown, and an answer with "*" as its length is
    // not held against the expected one.
    if (expectedTotalLength && *expectedTotalLength > 0 && received->completeLength &&
        *received->completeLength != *expectedTotalLength) {
        return false;
    }
    return true;
}

bool ChunkedHTTPStream::isContentCoded(const HTTPResponseHead& head) {
    const auto coding = head.header("Content-Encoding");
    if (!coding) return false;
    const std::string_view value = trimSpaces(*coding);
    // The whole field is compared, so a list such as "identity, gzip" counts as coded.
    return !value.empty() && !equalsIgnoringASCIICase(value, "identity");
}

std::optional<std::int64_t> ChunkedHTTPStream::partialContentSpan(const HTTPResponseHead& head) {
    if (isContentCoded(head)) return std::nullopt;
    auto text = head.header("Content-Range");
    if (!text) return std::nullopt;
    auto range = parseContentRange(*text);
    if (!range) return std::nullopt;
    // Both ends are inclusive: 0-499 spans 500 bytes.
    const std::int64_t span = range->lastByte - range->firstByte + 1;
    // Without a Content-Length the range alone sets the span. One that is present but yields no
    // number is refused like a wrong one.
    if (head.header("Content-Length")) {
        auto length = head.expectedContentLength();
        if (!length || *length != span) return std::nullopt;
    }
    return span;
}

HTTPTransferResult ChunkedHTTPStream::open(const Request& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                                           const HTTPChunkSink& onChunk, CurlTransferHandle* handle) {
    const HTTPRequest http = makeRequest(request);
    // A 206 nobody asked for is held to a range from byte 0.
    const RequestedRange asked = request.range.value_or(RequestedRange{0, std::nullopt});
    std::optional<std::int64_t> span;  // of a 206: the body must be exactly this long
    std::int64_t received = 0;
    bool sinkStopped = false;
    // A 206 is checked before onHead runs, so a mismatch throws before the caller can prepare to
    // write. Other statuses leave the span unset: a 200 answering a ranged request reaches onHead
    // and the sink uncounted, and the caller has to notice that its body is not the range.
    HTTPHeadHandler checked = [&](const HTTPResponseHead& head) {
        if (head.statusCode == 206) {
            if (!partialContentMatches(head, asked, request.expectedTotalLength))
                throw DownloadError::invalidResponse();
            span = partialContentSpan(head);
            if (!span) throw DownloadError::invalidResponse(DownloadError::ResponseFault::rangeBodyMismatch);
        }
        return onHead(head);
    };
    HTTPChunkSink counted = [&](std::string_view chunk) {
        if (span) {
            // Not one byte past the span reaches the sink: it would land on the next range.
            if (static_cast<std::int64_t>(chunk.size()) > *span - received) {
                // The whole chunk is refused, not cut: with a span of 500 and 400 bytes received,
                // a chunk of 101 throws and none of it is passed on.
                throw DownloadError::invalidResponse(DownloadError::ResponseFault::rangeBodyMismatch);
            }
            received += static_cast<std::int64_t>(chunk.size());
        }
        const ChunkDisposition disposition = onChunk(chunk);
        // Remembered so that a body cut short by the sink itself is not taken for a short answer
        // below.
        if (disposition == ChunkDisposition::stop) sinkStopped = true;
        return disposition;
    };
    // Used when no handle is passed; its connection then ends with this call.
    CurlTransferHandle local;
    HTTPTransferResult result = (handle != nullptr ? *handle : local).perform(http, stop, checked, counted);
    // A body that ended, as framed, before its span is not the range it announced.
    if (span && result.bodyComplete && !sinkStopped && received != *span && !stop.stop_requested()) {
        throw DownloadError::invalidResponse(DownloadError::ResponseFault::rangeBodyMismatch);
    }
    return result;
}

}  // namespace fetchwell
