#include <gtest/gtest.h>

#include <string>

#include "core/http/HTTPAuthHeaderHelper.h"
#include "core/model/NetworkProxyConfig.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using zanth::ZanthLanguage;

const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

TEST(ProxyValidation, AcceptsOnlyUsableProxyTexts) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"  socks5h://127.0.0.1:9050 \n", "socks5h://127.0.0.1:9050"},
        {"SOCKS5://127.0.0.1:1080", "SOCKS5://127.0.0.1:1080"},
        {"http://user:pass@proxy.local:3128/path", "http://user:pass@proxy.local:3128/path"},
        {"https://[::1]:8443", "https://[::1]:8443"},
        {"socks4://10.0.0.1", "socks4://10.0.0.1"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"ftp://127.0.0.1:21", std::nullopt},
        {"127.0.0.1:8080", std::nullopt},
        {"http://", std::nullopt},
        {"socks5://:1080", std::nullopt},
        {"http://bad host:80", std::nullopt},
        {"http://host\r\nX-Injected: 1", std::nullopt},
        {"http://host:99999", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or("(none)"));
        EXPECT_EQ(NetworkProxyConfig::validatedProxyURLString(c.input), c.expected);
    }
}

TEST(ProxyValidation, ConnectionProxyCarriesSchemeHostPortAndCredentials) {
    struct Case {
        const char* input;
        const char* scheme;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"http://127.0.0.1", "http", "127.0.0.1", 8080},
        {"https://127.0.0.1", "https", "127.0.0.1", 443},
        {"socks4://127.0.0.1", "socks4", "127.0.0.1", 1080},
        {"SOCKS5H://Tor.Local:9150", "socks5h", "Tor.Local", 9150},
        {"http://proxy:80", "http", "proxy", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto proxy = NetworkProxyConfig::connectionProxyDictionary(std::string(c.input));
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->scheme, c.scheme);
        EXPECT_EQ(proxy->host, c.host);
        EXPECT_EQ(proxy->port, c.port);
        EXPECT_FALSE(proxy->user);
        EXPECT_FALSE(proxy->password);
    }
    EXPECT_FALSE(NetworkProxyConfig::connectionProxyDictionary(std::string("ftp://x")));
    EXPECT_FALSE(NetworkProxyConfig::connectionProxyDictionary(std::nullopt));

    auto withCredentials =
        NetworkProxyConfig::connectionProxyDictionary(std::string("socks5://al%40ice:s%3Acret@10.1.1.1"));
    ASSERT_TRUE(withCredentials);
    EXPECT_TRUE(withCredentials->isSOCKS());
    EXPECT_EQ(withCredentials->user, "al@ice");
    EXPECT_EQ(withCredentials->password, "s:cret");
    EXPECT_EQ(withCredentials->proxyURLWithoutCredentials(), "socks5://10.1.1.1:1080");
    // The description is what logs and screens show: never the password.
    EXPECT_EQ(withCredentials->description(), "socks5://al@ice:" + kMask + "@10.1.1.1:1080");
    EXPECT_EQ(withCredentials->description().find("cret"), std::string::npos);
}

TEST(ProxyValidation, MaskedProxyTextHidesOnlyThePassword) {
    EXPECT_EQ(NetworkProxyConfig::maskedProxyURLString("http://bob:hunter2@p:3128/x@y"),
              "http://bob:" + kMask + "@p:3128/x@y");
    EXPECT_EQ(NetworkProxyConfig::maskedProxyURLString("bob:hunter2@p:3128"), "bob:" + kMask + "@p:3128");
    EXPECT_EQ(NetworkProxyConfig::maskedProxyURLString("socks5://bob@p"), "socks5://bob@p");
    EXPECT_EQ(NetworkProxyConfig::maskedProxyURLString("http://p:8080/a@b"), "http://p:8080/a@b");
}

TEST(ProxyConfig, EffectiveProxyPerMode) {
    EXPECT_FALSE((NetworkProxyConfig{NetworkProxyMode::none, "http://p:1"}.effectiveProxyURLString()));
    EXPECT_EQ((NetworkProxyConfig{NetworkProxyMode::custom, " http://p:1 "}.effectiveProxyURLString()), "http://p:1");
    EXPECT_FALSE((NetworkProxyConfig{NetworkProxyMode::custom, "not a proxy"}.effectiveProxyURLString()));
    EXPECT_EQ((NetworkProxyConfig{NetworkProxyMode::zanthTor, ""}.effectiveProxyURLString()),
              "socks5h://127.0.0.1:9050");
    EXPECT_EQ((NetworkProxyConfig{NetworkProxyMode::zanthProxy, "x"}.effectiveProxyURLString()),
              "http://127.0.0.1:8080");
}

TEST(ProxyConfig, JsonIsLenientAboutMissingKeysButNotAboutBadOnes) {
    NetworkProxyConfig config{NetworkProxyMode::zanthTor, "socks5://x:1"};
    EXPECT_EQ(config.toJson(), (json{{"mode", "zanthTor"}, {"customURLString", "socks5://x:1"}}));
    EXPECT_EQ(NetworkProxyConfig::fromJson(config.toJson()), config);
    EXPECT_EQ(NetworkProxyConfig::fromJson(json::object()), NetworkProxyConfig{});
    EXPECT_EQ(NetworkProxyConfig::fromJson(json{{"mode", nullptr}, {"customURLString", nullptr}}),
              NetworkProxyConfig{});
    EXPECT_EQ(NetworkProxyConfig{}.toJson().size(), 2u);
    for (const json& bad : {json{{"mode", "tor"}}, json{{"mode", "Custom"}}, json{{"mode", 1}},
                            json{{"customURLString", false}}, json::array()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(NetworkProxyConfig::fromJson(bad), zanth::json::JsonReadError);
    }
}

TEST(ProxyConfig, ModeLabels) {
    EXPECT_EQ(label(NetworkProxyMode::none, ZanthLanguage::en), "Direct (No Proxy)");
    EXPECT_EQ(label(NetworkProxyMode::none, ZanthLanguage::tr), "Doğrudan (Proxy Yok)");
    EXPECT_EQ(label(NetworkProxyMode::zanthTor, ZanthLanguage::tr), "Tor / ZanthTor (SOCKS5)");
    EXPECT_EQ(label(NetworkProxyMode::zanthProxy, ZanthLanguage::tr), "ZanthProxy (Yerel HTTP)");
}

TEST(HeaderHelpers, BasicAuthorization) {
    EXPECT_EQ(HTTPAuthHeaderHelper::basicAuthorizationHeader("  Aladdin\n", "open sesame"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(HTTPAuthHeaderHelper::basicAuthorizationHeader("name", ""), "Basic bmFtZTo=");
    EXPECT_EQ(HTTPAuthHeaderHelper::basicAuthorizationHeader("ü", " p "), "Basic w7w6IHAg");
    EXPECT_FALSE(HTTPAuthHeaderHelper::basicAuthorizationHeader(" \t ", "secret"));
}

TEST(HeaderHelpers, CustomHeaderLines) {
    auto parsed = HTTPAuthHeaderHelper::parseCustomHeaderLines(
        "# comment: yes\nX-Mode: abc\nno colon here\nReferer:\n  X-Mode :  def  \n");
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"X-Mode", "def"}}));

    parsed = HTTPAuthHeaderHelper::parseCustomHeaderLines(
        "Referer: https://a.test:8443/x\r\nx-mode: 1\r\nX-Mode: 2\u2028Cookie: a=b\u0085: empty name\n\n");
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{
                          {"Cookie", "a=b"}, {"Referer", "https://a.test:8443/x"}, {"X-Mode", "2"}}));
    // Names in another letter case are the same header: the later line wins, so a typed
    // "authorization" and a Basic "Authorization" are never both sent.
    parsed = HTTPAuthHeaderHelper::parseCustomHeaderLines("AUTHORIZATION: Bearer a\nauthorization: Basic b\n");
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"authorization", "Basic b"}}));

    // A carriage return or line feed can never end up inside a name or a value.
    parsed = HTTPAuthHeaderHelper::parseCustomHeaderLines("X-A: one\rX-B: two\nEvil: a\r\nSet-Cookie: x");
    for (const auto& [name, value] : parsed) {
        EXPECT_TRUE(HTTPAuthHeaderHelper::isSafeHeaderField(name, value)) << name;
    }
    EXPECT_EQ(parsed.size(), 4u);
    EXPECT_TRUE(HTTPAuthHeaderHelper::parseCustomHeaderLines("").empty());
}

TEST(HeaderHelpers, SafetyAndMasking) {
    EXPECT_TRUE(HTTPAuthHeaderHelper::isSafeHeaderField("X-Ok", "value: with colon"));
    EXPECT_FALSE(HTTPAuthHeaderHelper::isSafeHeaderField("X-Bad", "a\r\nInjected: 1"));
    EXPECT_FALSE(HTTPAuthHeaderHelper::isSafeHeaderField("X-Bad\n", "v"));
    EXPECT_FALSE(HTTPAuthHeaderHelper::isSafeHeaderField("", "v"));

    for (const char* secret :
         {"Authorization", "COOKIE", "proxy-authorization", "X-Api-Key", "X-Auth-Token", "token"}) {
        EXPECT_EQ(HTTPAuthHeaderHelper::maskedHeaderValue(secret, "s3cr3t"), kMask) << secret;
    }
    for (const char* plain : {"X-Request-Id", "Referer", "Set-Cookie2x", "Api_Key"}) {
        EXPECT_EQ(HTTPAuthHeaderHelper::maskedHeaderValue(plain, "v"), "v") << plain;
    }
    auto masked = HTTPAuthHeaderHelper::maskedHeaders({{"Authorization", "Basic abc"}, {"Accept", "*/*"}});
    EXPECT_EQ(masked, (std::map<std::string, std::string>{{"Accept", "*/*"}, {"Authorization", kMask}}));
}

}  // namespace
}  // namespace fetchwell
