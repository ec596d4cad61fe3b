#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The global proxy choice.
enum class NetworkProxyMode { none, custom, zanthTor, zanthProxy };

// "Direct (No Proxy)", "Custom HTTP / SOCKS5", "Tor / ZanthTor (SOCKS5)", "ZanthProxy (Local HTTP)".
std::string label(NetworkProxyMode mode, zanth::ZanthLanguage language);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::NetworkProxyMode> {
    static constexpr std::array<std::pair<fetchwell::NetworkProxyMode, std::string_view>, 4> values{{
        {fetchwell::NetworkProxyMode::none, "none"},
        {fetchwell::NetworkProxyMode::custom, "custom"},
        {fetchwell::NetworkProxyMode::zanthTor, "zanthTor"},
        {fetchwell::NetworkProxyMode::zanthProxy, "zanthProxy"},
    }};
};

namespace fetchwell {

// The proxy a transfer goes through, as the transfer code hands it to libcurl
// (CURLOPT_PROXY / PROXYTYPE / PROXYPORT / PROXYUSERNAME / PROXYPASSWORD).
struct ConnectionProxy {
    std::string scheme;                   // lower case: "http", "https", "socks5", "socks5h" or "socks4"
    std::string host;                     // as libcurl parsed it (an IPv6 address keeps its brackets)
    int port = 0;                         // the URL's port, else 1080 (SOCKS), 443 (https) or 8080 (http)
    std::optional<std::string> user;      // percent-decoded
    std::optional<std::string> password;  // percent-decoded; never shown: see description()

    bool isSOCKS() const { return scheme.rfind("socks", 0) == 0; }
    // "scheme://host:port" with no credentials, the form libcurl takes as CURLOPT_PROXY.
    std::string proxyURLWithoutCredentials() const;
    // For logs and screens: "scheme://user:••••••••@host:port" (password masked).
    std::string description() const;

    friend bool operator==(const ConnectionProxy&, const ConnectionProxy&) = default;
};

// The proxy setting of the settings record.
struct NetworkProxyConfig {
    NetworkProxyMode mode = NetworkProxyMode::none;
    std::string customURLString;  // kept whatever the mode; only `custom` uses it

    static constexpr std::string_view zanthTorProxyURLString = "socks5h://127.0.0.1:9050";
    static constexpr std::string_view zanthProxyURLString = "http://127.0.0.1:8080";

    // none: none; custom: the validated custom text; zanthTor / zanthProxy: their fixed local address.
    std::optional<std::string> effectiveProxyURLString() const;

    // The one test of a proxy text: trimmed, parsable, scheme http/https/socks5/socks5h/socks4
    // (any case), a non-empty host. Returns the trimmed text unchanged, or none (connect directly).
    static std::optional<std::string> validatedProxyURLString(const std::optional<std::string>& text);

    // The one way a transfer gets its proxy: none when the text does not validate.
    static std::optional<ConnectionProxy> connectionProxyDictionary(const std::optional<std::string>& proxyURLString);

    // A proxy text for display or logs: the password of its user part ("user:secret@") replaced
    // by "••••••••", also when the rest of the text is not a valid URL.
    static std::string maskedProxyURLString(std::string_view text);

    // Both keys always written; missing keys take the defaults; an unknown mode fails.
    nlohmann::json toJson() const;
    static NetworkProxyConfig fromJson(const nlohmann::json& json);

    friend bool operator==(const NetworkProxyConfig&, const NetworkProxyConfig&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::NetworkProxyConfig> {
    static fetchwell::NetworkProxyConfig read(const Json& v, std::string_view) {
        return fetchwell::NetworkProxyConfig::fromJson(v);
    }
    static Json write(const fetchwell::NetworkProxyConfig& value) { return value.toJson(); }
};
