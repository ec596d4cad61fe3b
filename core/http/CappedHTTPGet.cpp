/*
 * Runs a GET and keeps at most a given number of body bytes, asking the transfer to stop once that
 * many have arrived.
 */
#include "core/http/CappedHTTPGet.h"

#include <string_view>

namespace fetchwell {

CappedHTTPGetResult cappedHTTPGet(const HTTPRequest& request, std::size_t maxBodyBytes, std::stop_token stop) {
    CappedHTTPGetResult result;
    CurlTransferHandle handle;
    HTTPRequest get = request;
    get.method = "GET";
    const HTTPTransferResult transfer = handle.perform(
        get, stop, [](const HTTPResponseHead& head) { return head.statusCode >= 200 && head.statusCode <= 299; },
        [&](std::string_view chunk) {
            // The chunk that crosses the limit is cut: with 10 bytes allowed and 8 kept, 2 are
            // added.
            result.body.append(chunk.substr(0, maxBodyBytes - result.body.size()));
            return result.body.size() >= maxBodyBytes ? ChunkDisposition::stop : ChunkDisposition::proceed;
        });
    result.head = transfer.head;
    return result;
}

}  // namespace fetchwell
