/*
 * Learns a link's final address, size, range support and validators from response heads. `probe()`
 * sends a HEAD and stops there if it shows both a length and range support; otherwise a one-byte
 * GET follows, to the address where a successful HEAD ended. `parse()` turns either head into a
 * result, and the two are merged, mostly with the GET's values first. A failed HEAD is no error by
 * itself, and a failed GET is one only when no successful HEAD came before it.
 */
#include "core/http/DownloadMetadataProber.h"

#include <algorithm>
#include <exception>

#include "core/model/DownloadError.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::int64_t> DownloadMetadataProber::parseTotalLength(const std::optional<std::string>& contentRange) {
    if (!contentRange) return std::nullopt;
    // "bytes 0-0/5000" gives "5000" here; a value without a slash has no total to offer.
    auto slash = contentRange->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string total = zanth::text::trimWhitespaceAndNewlines(std::string_view(*contentRange).substr(slash + 1));
    if (total == "*") return std::nullopt;
    return zanth::number::parseInt64(total);
}

DownloadProbeResult DownloadMetadataProber::parse(const HTTPResponseHead& head, std::string_view fallbackURL) {
    DownloadProbeResult result;
    result.finalURL = head.url.empty() ? std::string(fallbackURL) : head.url;
    result.suggestedFileName =
        SmartFolderRouter::suggestedFileName(result.finalURL, head.header("Content-Disposition"));
    const auto rangeTotal = parseTotalLength(head.header("Content-Range"));
    std::optional<std::int64_t> declared;
    if (auto text = head.header("Content-Length")) declared = zanth::number::parseInt64(*text);
    // A 206 counts only the part sent in its Content-Length: the answer to "bytes=0-0" may say 1
    // there and "bytes 0-0/5000" in Content-Range, and 5000 is the size wanted. With other
    // statuses a positive Content-Length wins. A declared 0 is passed over, so without a range
    // total the size stays unknown.
    result.contentLength = rangeTotal;
    if (head.statusCode != 206 && declared && *declared > 0) result.contentLength = declared;
    // A 206 with a total proves range support even when Accept-Ranges is absent. Otherwise that
    // header must contain "bytes", in any letter case; "none" does not.
    if (head.statusCode == 206 && rangeTotal) {
        result.acceptsRanges = true;
    } else {
        result.acceptsRanges =
            zanth::text::lowercased(head.header("Accept-Ranges").value_or("")).find("bytes") != std::string::npos;
    }
    result.eTag = head.header("ETag");
    result.lastModified = head.header("Last-Modified");
    result.mimeType = head.mimeType();
    return result;
}

DownloadProbeResult DownloadMetadataProber::probe(const std::string& url,
                                                  const std::map<std::string, std::string>& customHeaders,
                                                  const std::optional<std::string>& proxyURLString,
                                                  std::stop_token stop, std::optional<std::string>* retryAfter) const {
    const auto proxy = NetworkProxyConfig::validatedProxyURLString(proxyURLString);
    auto makeRequest = [&](const std::string& target, const char* method, bool firstByteOnly) {
        HTTPRequest request;
        request.url = target;
        request.method = method;
        request.requestTimeout = requestTimeout;
        request.headTimeout = headTimeout;
        request.proxyURLString = proxy;
        if (firstByteOnly) request.headers.set("Range", "bytes=0-0");
        request.headers.set("User-Agent", std::string(kProbeUserAgent));
        for (const auto& [name, value] : SmartFolderRouter::enrichedRequestHeaders(customHeaders)) {
            if (!name.empty()) request.headers.set(name, value);
        }
        return request;
    };
    // One handle for both requests, so the GET reuses the HEAD's connection.
    CurlTransferHandle handle;
    auto ignoreBody = [](std::string_view) { return ChunkDisposition::stop; };

    std::optional<DownloadProbeResult> headResult;
    if (!askGetOnly) {
        try {
            HTTPResponseHead head;
            handle.perform(
                makeRequest(url, "HEAD", false), stop,
                [&](const HTTPResponseHead& received) {
                    head = received;
                    return true;
                },
                ignoreBody);
            // Any other status leaves `headResult` empty, so the GET starts from the original link
            // and its outcome is final.
            if (isSuccess(head.statusCode)) {
                auto parsed = parse(head, url);
                if (parsed.contentLength && parsed.acceptsRanges) return parsed;
                headResult = std::move(parsed);
            }
        } catch (const std::exception&) {
            // The GET decides.
        }
    }

    // Starting where the HEAD ended saves following the same redirects again.
    const std::string target = headResult ? headResult->finalURL : url;
    HTTPResponseHead head;
    try {
        // Only the head is wanted: the body is dropped unread as soon as it arrives.
        handle.perform(
            makeRequest(target, "GET", true), stop,
            [&](const HTTPResponseHead& received) {
                head = received;
                return false;
            },
            ignoreBody);
    } catch (const std::exception&) {
        // What the HEAD told is still usable, if incomplete, so it outlives a GET that failed.
        if (headResult) return *headResult;
        throw;
    }
    if (!headResult) {
        if (!isSuccess(head.statusCode)) {
            // Written just before the throw and nowhere else: on every other way out the caller's
            // value is untouched.
            if (retryAfter) *retryAfter = head.header("Retry-After");
            throw DownloadError::httpError(head.statusCode, url);
        }
        return parse(head, url);
    }
    // A server may answer HEAD but refuse the small range, for example with 416; the HEAD's result
    // then stands unmerged.
    if (!isSuccess(head.statusCode)) return *headResult;
    DownloadProbeResult get = parse(head, headResult->finalURL);
    DownloadProbeResult merged;
    merged.finalURL = get.finalURL;
    merged.suggestedFileName = headResult->suggestedFileName;
    // A HEAD without a length and a GET with "bytes 0-0/5000" merge to 5000; if the GET gives
    // none, the HEAD's length is kept.
    merged.contentLength = get.contentLength ? get.contentLength : headResult->contentLength;
    // One answer showing support is enough: a plain 200 to the GET does not cancel the HEAD's
    // "bytes".
    merged.acceptsRanges = get.acceptsRanges || headResult->acceptsRanges;
    merged.eTag = get.eTag ? get.eTag : headResult->eTag;
    merged.lastModified = get.lastModified ? get.lastModified : headResult->lastModified;
    merged.mimeType = get.mimeType ? get.mimeType : headResult->mimeType;
    return merged;
}

}  // namespace fetchwell
