/*
 * Runs the engines' requests on the kit's HTTP client and translates its failures. perform()
 * copies the request into the kit's type, lets the client drive the handler and the sink, and
 * turns a zanth::TransferError into a DownloadError or a NetworkTransferError. Other exceptions
 * pass through untouched, which is how an error thrown by a handler or sink reaches the caller.
 */
#include "core/http/CurlTransfer.h"

#include <curl/curl.h>

#include "core/http/CurlProxyOptions.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/RefusedLocalPorts.h"
#include "core/model/DownloadError.h"
#include "kit/net/TransferError.h"

namespace fetchwell {

namespace {

zanth::HTTPRequest kitRequest(const HTTPRequest& request) {
    zanth::HTTPRequest out;
    out.url = request.url;
    // Any method text other than exactly "HEAD" is sent as a GET, "head" in lower case included.
    out.method = request.method == "HEAD" ? zanth::HTTPMethod::head : zanth::HTTPMethod::get;
    out.headers = request.headers;
    out.requestTimeout = request.requestTimeout;
    out.headTimeout = request.headTimeout;
    out.resourceTimeout = request.resourceTimeout;
    out.proxy = curlProxySettings(request.proxyURLString);
    out.maxRedirects = request.maxRedirects;
    out.receiveBufferSize = request.receiveBufferSize;
    out.drainOnStop = request.drainOnStop;
    out.decodeContent = request.decodeContent;
    // Read anew for each request, not once per handle, so a reused handle works with the current
    // ports.
    out.refusedLocalPorts = RefusedLocalPorts::current();
    return out;
}

[[noreturn]] void throwAsDownloadError(const zanth::TransferError& error, bool throughProxy) {
    using Kind = zanth::TransferError::Kind;
    // Through a proxy, the connection that failed is the one to the proxy: naming the server
    // would send the user looking in the wrong place.
    if (throughProxy && error.kind() == Kind::transport &&
        (error.curlCode() == CURLE_COULDNT_CONNECT || error.curlCode() == CURLE_PROXY)) {
        // Only these two codes are blamed on the proxy. Other transport failures go to the switch
        // below, even when a proxy is in use.
        throw NetworkTransferError(NetworkTransferError::Kind::proxyFailed, error.detail(), error.curlCode());
    }
    switch (error.kind()) {
        case Kind::cancelled: throw DownloadError::cancelled();
        case Kind::invalidURL: throw DownloadError::invalidURL(error.detail());
        case Kind::unsupportedScheme: throw DownloadError::unsupportedScheme(error.detail());
        case Kind::invalidResponse: throw DownloadError::invalidResponse();
        case Kind::tooManyRedirects: throw NetworkTransferError(NetworkTransferError::Kind::tooManyRedirects);
        case Kind::transport: throw NetworkTransferError::fromCurlCode(error.curlCode(), error.detail());
        case Kind::refusedPeer:
            throw DownloadError::invalidURL(error.detail() +
                                            " \xE2\x80\x94 it leads to Fetchwell's own browser bridge");
        case Kind::headTooLarge: throw DownloadError::invalidResponse(DownloadError::ResponseFault::headTooLarge);
        case Kind::replyTooLarge: break;  // perform() caps nothing
    }
    // Reached by a kind that breaks out of the switch. The function is [[noreturn]], so every path
    // has to end in a throw.
    throw NetworkTransferError(NetworkTransferError::Kind::other, error.detail(), error.curlCode());
}

}  // namespace

HTTPTransferResult CurlTransferHandle::perform(const HTTPRequest& request, std::stop_token stop,
                                               const HTTPHeadHandler& onHead, const HTTPChunkSink& onChunk) {
    zanth::HTTPRequest kit = kitRequest(request);
    // Taken before the request is moved into the client, because the error handling needs it
    // afterwards.
    const bool throughProxy = kit.proxy.has_value();
    try {
        return client_.perform(std::move(kit), std::move(stop), onHead, onChunk);
    } catch (const zanth::TransferError& error) {
        throwAsDownloadError(error, throughProxy);
    }
}

}  // namespace fetchwell
