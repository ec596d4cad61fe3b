#pragma once

#include <optional>
#include <string>

#include "core/model/NetworkProxyConfig.h"
#include "kit/net/CurlProxyOptions.h"

namespace fetchwell {

using zanth::CurlProxySettings;

// The proxy of a connection, as libcurl is told it (see zanth::curlProxySettings).
CurlProxySettings curlProxySettings(const ConnectionProxy& proxy);

// None when the text does not pass NetworkProxyConfig::validatedProxyURLString: connect directly.
std::optional<CurlProxySettings> curlProxySettings(const std::optional<std::string>& proxyURLString);

}  // namespace fetchwell
