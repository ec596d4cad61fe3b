/*
 * Copies a connection's proxy field by field into the kit's settings. The text overload has
 * NetworkProxyConfig parse the text first and then calls the other one, so both give the same
 * settings for the same proxy.
 */
#include "core/http/CurlProxyOptions.h"

namespace fetchwell {

CurlProxySettings curlProxySettings(const ConnectionProxy& proxy) {
    return zanth::curlProxySettings({.scheme = proxy.scheme,
                                     .host = proxy.host,
                                     .port = proxy.port,
                                     .user = proxy.user,
                                     .password = proxy.password});
}

std::optional<CurlProxySettings> curlProxySettings(const std::optional<std::string>& proxyURLString) {
    auto proxy = NetworkProxyConfig::connectionProxyDictionary(proxyURLString);
    if (!proxy) return std::nullopt;
    return curlProxySettings(*proxy);
}

}  // namespace fetchwell
