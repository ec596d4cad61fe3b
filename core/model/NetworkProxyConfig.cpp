#include "core/model/NetworkProxyConfig.h"

#include <array>

#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

bool isAcceptedProxyScheme(const std::string& lowerScheme) {
    static constexpr std::array<std::string_view, 5> kSchemes{"http", "https", "socks5", "socks5h", "socks4"};
    for (auto scheme : kSchemes) {
        if (lowerScheme == scheme) return true;
    }
    return false;
}

}  // namespace

std::string label(NetworkProxyMode mode, zanth::ZanthLanguage language) {
    switch (mode) {
        case NetworkProxyMode::none: return zanth::zanthText("Direct (No Proxy)", "Doğrudan (Proxy Yok)", language);
        case NetworkProxyMode::custom: return zanth::zanthText("Custom HTTP / SOCKS5", "Özel HTTP / SOCKS5", language);
        case NetworkProxyMode::zanthTor:
            return zanth::zanthText("Tor / ZanthTor (SOCKS5)", "Tor / ZanthTor (SOCKS5)", language);
        case NetworkProxyMode::zanthProxy:
            return zanth::zanthText("ZanthProxy (Local HTTP)", "ZanthProxy (Yerel HTTP)", language);
    }
    return {};
}

std::string ConnectionProxy::proxyURLWithoutCredentials() const {
    return scheme + "://" + host + ":" + zanth::number::formatInteger(port);
}

std::string ConnectionProxy::description() const {
    std::string userInfo;
    if (user) {
        userInfo = *user;
        if (password) userInfo += ":" + std::string(kMask);
        userInfo += "@";
    } else if (password) {
        userInfo = ":" + std::string(kMask) + "@";
    }
    return scheme + "://" + userInfo + host + ":" + zanth::number::formatInteger(port);
}

std::optional<std::string> NetworkProxyConfig::effectiveProxyURLString() const {
    switch (mode) {
        case NetworkProxyMode::none: return std::nullopt;
        case NetworkProxyMode::custom: return validatedProxyURLString(customURLString);
        case NetworkProxyMode::zanthTor: return std::string(zanthTorProxyURLString);
        case NetworkProxyMode::zanthProxy: return std::string(zanthProxyURLString);
    }
    return std::nullopt;
}

std::optional<std::string> NetworkProxyConfig::validatedProxyURLString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    zanth::CurlURL url;
    if (!url.parse(trimmed)) return std::nullopt;
    auto scheme = url.part(CURLUPART_SCHEME);
    if (!scheme || !isAcceptedProxyScheme(zanth::text::lowercased(*scheme))) return std::nullopt;
    auto host = url.part(CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    return trimmed;
}

std::optional<ConnectionProxy> NetworkProxyConfig::connectionProxyDictionary(
    const std::optional<std::string>& proxyURLString) {
    auto validated = validatedProxyURLString(proxyURLString);
    if (!validated) return std::nullopt;
    zanth::CurlURL url;
    if (!url.parse(*validated)) return std::nullopt;
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;

    ConnectionProxy proxy;
    proxy.scheme = zanth::text::lowercased(*scheme);
    proxy.host = *host;
    if (auto port = url.part(CURLUPART_PORT)) {
        auto number = zanth::number::parseInt64(*port);
        if (!number || *number < 0 || *number > 65535) return std::nullopt;
        proxy.port = static_cast<int>(*number);
    } else if (proxy.isSOCKS()) {
        proxy.port = 1080;
    } else {
        proxy.port = proxy.scheme == "https" ? 443 : 8080;
    }
    proxy.user = url.part(CURLUPART_USER, CURLU_URLDECODE);
    proxy.password = url.part(CURLUPART_PASSWORD, CURLU_URLDECODE);
    return proxy;
}

std::string NetworkProxyConfig::maskedProxyURLString(std::string_view text) {
    std::size_t start = text.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t at = text.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(text);
    std::string_view userInfo = text.substr(start, at - start);
    std::size_t colon = userInfo.find(':');
    if (colon == std::string_view::npos) return std::string(text);  // a user name alone is no secret
    std::string out(text.substr(0, start + colon + 1));
    out += kMask;
    out += text.substr(at);
    return out;
}

namespace {

namespace zj = zanth::json;

const auto& networkProxyConfigTable() {
    using R = NetworkProxyConfig;
    static const auto table =
        zj::recordTable<R>("proxy", zj::lenient("mode", &R::mode), zj::lenient("customURLString", &R::customURLString));
    return table;
}

}  // namespace

nlohmann::json NetworkProxyConfig::toJson() const { return networkProxyConfigTable().write(*this); }

NetworkProxyConfig NetworkProxyConfig::fromJson(const nlohmann::json& json) {
    return networkProxyConfigTable().read(json);
}

}  // namespace fetchwell
