#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "core/http/CurlTransfer.h"

namespace fetchwell {

struct CappedHTTPGetResult {
    HTTPResponseHead head;
    std::string body;  // at most the cap; empty unless the status is 2xx
};

// GETs a small document (a feed, a manifest) and keeps at most `maxBodyBytes` of its body:
// the transfer ends at the cap, counted in the bytes the sink gets (decoded, where the request
// asks for decoding). A body that is not 2xx is not read; the caller decides what the
// status means. Throws what CurlTransferHandle::perform throws.
CappedHTTPGetResult cappedHTTPGet(const HTTPRequest& request, std::size_t maxBodyBytes, std::stop_token stop);

}  // namespace fetchwell
