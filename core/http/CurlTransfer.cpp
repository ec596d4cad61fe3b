#include "core/http/CurlTransfer.h"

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
    out.method = request.method == "HEAD" ? zanth::HTTPMethod::head : zanth::HTTPMethod::get;
    out.headers = request.headers;
    out.requestTimeout = request.requestTimeout;
    out.headTimeout = request.headTimeout;
    out.resourceTimeout = request.resourceTimeout;
    out.proxy = curlProxySettings(request.proxyURLString);
    out.maxRedirects = request.maxRedirects;
    out.receiveBufferSize = request.receiveBufferSize;
    out.drainOnStop = request.drainOnStop;
    out.refusedLocalPorts = RefusedLocalPorts::current();
    return out;
}

[[noreturn]] void throwAsDownloadError(const zanth::TransferError& error) {
    using Kind = zanth::TransferError::Kind;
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
    throw NetworkTransferError(NetworkTransferError::Kind::other, error.detail(), error.curlCode());
}

}  // namespace

HTTPTransferResult CurlTransferHandle::perform(const HTTPRequest& request, std::stop_token stop,
                                               const HTTPHeadHandler& onHead, const HTTPChunkSink& onChunk) {
    try {
        return client_.perform(kitRequest(request), std::move(stop), onHead, onChunk);
    } catch (const zanth::TransferError& error) {
        throwAsDownloadError(error);
    }
}

}  // namespace fetchwell
