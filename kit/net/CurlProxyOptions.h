#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace zanth {

// A proxy as its parts, already checked by whoever read it from the user.
struct ProxyEndpoint {
    std::string scheme;  // lower case: "http", "https", "socks5", "socks5h" or "socks4"
    std::string host;    // an IPv6 address keeps its brackets
    int port = 0;
    std::optional<std::string> user;  // decoded, as sent to the proxy
    std::optional<std::string> password;
};

// What libcurl is told about a proxy. The credentials go into CURLOPT_PROXYUSERNAME and
// CURLOPT_PROXYPASSWORD rather than the proxy URL, so no escaping of the URL is needed.
struct CurlProxySettings {
    std::string proxy;                // CURLOPT_PROXY: "scheme://host:port" without credentials
    long proxyType = CURLPROXY_HTTP;  // CURLOPT_PROXYTYPE
    std::optional<std::string> user;
    std::optional<std::string> password;

    // socks5h lets the proxy resolve host names; nothing is looked up here.
    bool resolvesNamesThroughProxy() const {
        return proxyType == CURLPROXY_SOCKS5_HOSTNAME || proxyType == CURLPROXY_SOCKS4A;
    }

    friend bool operator==(const CurlProxySettings&, const CurlProxySettings&) = default;
};

// http -> HTTP, https -> HTTPS (TLS to the proxy), socks5 -> SOCKS5 (names resolved locally),
// socks5h -> SOCKS5_HOSTNAME (names resolved by the proxy), socks4 -> SOCKS4; anything else HTTP.
CurlProxySettings curlProxySettings(const ProxyEndpoint& proxy);

// Sets the proxy options on an easy handle. With none, the handle's proxy is left to libcurl's
// defaults (the environment's proxy variables).
void applyCurlProxy(CURL* easy, const std::optional<CurlProxySettings>& settings);

}  // namespace zanth
