#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace zanth {

// The kind of AI back end an application talks to; the raw values are the case names.
enum class ZanthAIProvider { ollamaLocal, openAI, morrowvaneCredits };

template <>
struct EnumCases<ZanthAIProvider> {
    static constexpr std::array<std::pair<ZanthAIProvider, std::string_view>, 3> values{{
        {ZanthAIProvider::ollamaLocal, "ollamaLocal"},
        {ZanthAIProvider::openAI, "openAI"},
        {ZanthAIProvider::morrowvaneCredits, "morrowvaneCredits"},
    }};
};

namespace ai {

// The built-in addresses (a packager's configuration, set at build time).
std::string openAIChatCompletionsURL();
std::string defaultCatalogURL();
// Host name of the account portal, without scheme or path ("morrowvane.com").
std::string portalHost();

}  // namespace ai

// Exact, case-sensitive: "OpenAI" is no provider.
std::optional<ZanthAIProvider> providerFromRawValue(std::string_view raw);
std::string_view rawValue(ZanthAIProvider provider);
// In the current interface language, on every call.
std::string displayName(ZanthAIProvider provider);
// Read on every call: the credits gateway's address follows the environment and the defaults.
std::string defaultEndpoint(ZanthAIProvider provider);
std::string defaultModel(ZanthAIProvider provider);

// One application's choice of AI back end; the host application persists it.
struct ZanthAIConfig {
    ZanthAIProvider provider = ZanthAIProvider::ollamaLocal;
    std::string endpointURL;  // the complete chat endpoint, not a base
    std::string model;

    // An absent endpoint or model takes the provider's default now; an empty text stays empty.
    static ZanthAIConfig make(ZanthAIProvider provider, std::optional<std::string> endpointURL,
                              std::optional<std::string> model);

    // All three keys required; throws json::JsonReadError.
    static ZanthAIConfig fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const ZanthAIConfig&, const ZanthAIConfig&) = default;
};

// What the AI client raises itself; transport errors (zanth::TransferError) pass through as they
// are. what() is the English text.
class ZanthAIClientError : public std::exception {
public:
    enum class Kind {
        appBudgetExceeded,
        insufficientCredits,
        httpError,
        invalidEndpoint,
        missingAPIKey,
        emptyResponse,
        // A key or token would go over plain http to another machine.
        credentialInClear,
    };

    static ZanthAIClientError appBudgetExceeded(std::optional<std::string> app, std::optional<std::string> detail);
    static ZanthAIClientError insufficientCredits(std::optional<std::string> detail);
    static ZanthAIClientError httpError(int statusCode, std::string message);
    static ZanthAIClientError of(Kind kind);

    Kind kind() const { return kind_; }
    const std::optional<std::string>& app() const { return app_; }
    const std::optional<std::string>& detail() const { return detail_; }
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }

    std::string localizedDescription(ZanthLanguage language) const;
    // In the current interface language.
    std::string errorDescription() const { return localizedDescription(ZanthLanguage::current()); }
    const char* what() const noexcept override { return english_.c_str(); }

    friend bool operator==(const ZanthAIClientError& a, const ZanthAIClientError& b) {
        return a.kind_ == b.kind_ && a.app_ == b.app_ && a.detail_ == b.detail_ && a.statusCode_ == b.statusCode_ &&
               a.message_ == b.message_;
    }

private:
    explicit ZanthAIClientError(Kind kind) : kind_(kind) {}
    void finish();

    Kind kind_;
    std::optional<std::string> app_;
    std::optional<std::string> detail_;
    int statusCode_ = 0;
    std::string message_;
    std::string english_;
};

}  // namespace zanth
