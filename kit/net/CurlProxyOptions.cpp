/*
 * Turns a proxy's parts into libcurl's terms, then puts them on an easy handle, with the
 * credentials kept out of the proxy URL throughout.
 */
#include "kit/net/CurlProxyOptions.h"

#include "kit/platform/NumberFormat.h"

namespace zanth {

CurlProxySettings curlProxySettings(const ProxyEndpoint& proxy) {
    CurlProxySettings settings;
    // The port follows the last colon, so an IPv6 host without its brackets would blur into it.
    settings.proxy = proxy.scheme + "://" + proxy.host + ":" + number::formatInteger(proxy.port);
    if (proxy.scheme == "https") {
        settings.proxyType = CURLPROXY_HTTPS;
    } else if (proxy.scheme == "socks5h") {
        settings.proxyType = CURLPROXY_SOCKS5_HOSTNAME;
    } else if (proxy.scheme == "socks5") {
        settings.proxyType = CURLPROXY_SOCKS5;
    } else if (proxy.scheme == "socks4") {
        settings.proxyType = CURLPROXY_SOCKS4;
    } else {
        settings.proxyType = CURLPROXY_HTTP;
    }
    settings.user = proxy.user;
    settings.password = proxy.password;
    return settings;
}

void applyCurlProxy(CURL* easy, const std::optional<CurlProxySettings>& settings) {
    if (!settings) {
        // Null returns each option to its default, so a reused handle drops an earlier proxy's
        // address, login and bypass list.
        curl_easy_setopt(easy, CURLOPT_PROXY, nullptr);
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, nullptr);
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, settings->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, settings->proxyType);
    // The chosen proxy carries every request; a no_proxy variable must not route around it.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // Null clears a login left on the handle; libcurl copies strings, so the settings need not
    // outlive the call.
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings->user ? settings->user->c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings->password ? settings->password->c_str() : nullptr);
}

}  // namespace zanth
