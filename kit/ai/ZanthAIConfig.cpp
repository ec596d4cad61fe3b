/*
 * Supplies the names, default endpoint and default model of each provider, converts a
 * configuration to and from JSON, and builds the errors the chat client throws. Reading and
 * writing go through one field table, which keeps both directions in step. Errors come from
 * factory functions that set their fields and then call finish(), which stores the English text;
 * localizedDescription can build the text again in a chosen language from the same fields.
 */
#include "kit/ai/ZanthAIConfig.h"

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace ai {

// This address and the one below are macros, fixed when the file is compiled.
std::string openAIChatCompletionsURL() { return ZANTH_AI_OPENAI_CHAT_URL; }
std::string defaultCatalogURL() { return ZANTH_AI_MODELS_URL; }

// Gives the bare host for use in texts, without scheme, port or path. If the portal address does
// not parse or has no host, the whole address is returned, so the texts still name something.
std::string portalHost() {
    const std::string portal = ZanthCreditsAccountManager::defaultPortalURL();
    CurlURL url;
    if (url.parse(portal)) {
        if (auto host = url.part(CURLUPART_HOST)) return *host;
    }
    return portal;
}

}  // namespace ai

// Counterpart of rawValue; the result is optional because the text may match no provider.
std::optional<ZanthAIProvider> providerFromRawValue(std::string_view raw) { return parseEnum<ZanthAIProvider>(raw); }

std::string_view rawValue(ZanthAIProvider provider) { return enumName(provider); }

std::string displayName(ZanthAIProvider provider) {
    // The switch has no default, so a compiler can warn when a new provider is not handled; the
    // empty result after it is for values outside the enum.
    switch (provider) {
        case ZanthAIProvider::ollamaLocal:
            return zanthText("Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)");
        case ZanthAIProvider::openAI:
            return zanthText("OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)");
        case ZanthAIProvider::morrowvaneCredits: {
            const std::string host = ai::portalHost();
            return zanthText("Morrowvane Credits (" + host + ")", "Morrowvane Kredisi (" + host + ")");
        }
    }
    return {};
}

std::string defaultEndpoint(ZanthAIProvider provider) {
    switch (provider) {
        // A loopback address, which buildRequest uses without a credential.
        case ZanthAIProvider::ollamaLocal: return "http://127.0.0.1:11434/api/chat";
        case ZanthAIProvider::openAI: return ai::openAIChatCompletionsURL();
        case ZanthAIProvider::morrowvaneCredits:
            // The path is appended as it stands, so the base must not end in a slash. No override
            // is passed here, whereas buildRequest resolves the gateway with the manager's
            // override; where one is set, the endpoint has to be given explicitly to match its
            // origin.
            return ZanthCreditsAccountManager::resolvedGatewayURL(std::nullopt) + "/v1/ai/chat/completions";
    }
    return {};
}

std::string defaultModel(ZanthAIProvider provider) {
    switch (provider) {
        case ZanthAIProvider::ollamaLocal: return "llama3.2";
        case ZanthAIProvider::openAI: return "gpt-4o-mini";
        case ZanthAIProvider::morrowvaneCredits: return "morrowvane-auto";
    }
    return {};
}

namespace {

// Pairs JSON keys with the members they fill. As a function-local static it is built once, on
// first use, and C++ makes that step thread-safe. Renaming a key here changes both reading and
// writing, so configurations saved earlier would no longer match.
const auto& configTable() {
    static const auto table = json::recordTable<ZanthAIConfig>(
        "AI configuration", json::required("provider", &ZanthAIConfig::provider),
        json::required("endpointURL", &ZanthAIConfig::endpointURL), json::required("model", &ZanthAIConfig::model));
    return table;
}

}  // namespace

// Defaults replace absent values only: an empty string counts as given and is kept, and
// buildRequest later rejects an empty endpoint.
ZanthAIConfig ZanthAIConfig::make(ZanthAIProvider provider, std::optional<std::string> endpointURL,
                                  std::optional<std::string> model) {
    ZanthAIConfig config;
    config.provider = provider;
    config.endpointURL = endpointURL ? std::move(*endpointURL) : defaultEndpoint(provider);
    config.model = model ? std::move(*model) : defaultModel(provider);
    return config;
}

ZanthAIConfig ZanthAIConfig::fromJson(const nlohmann::json& object) { return configTable().read(object); }

nlohmann::json ZanthAIConfig::toJson() const { return configTable().write(*this); }

// --- Errors ------------------------------------------------------------------------------------

ZanthAIClientError ZanthAIClientError::appBudgetExceeded(std::optional<std::string> app,
                                                         std::optional<std::string> detail) {
    ZanthAIClientError e(Kind::appBudgetExceeded);
    e.app_ = std::move(app);
    e.detail_ = std::move(detail);
    // Has to come after the fields are set, because the stored text is built from them.
    e.finish();
    return e;
}

// Without a detail the text ends after the top-up advice; with one, detailSuffix adds it in
// parentheses.
ZanthAIClientError ZanthAIClientError::insufficientCredits(std::optional<std::string> detail) {
    ZanthAIClientError e(Kind::insufficientCredits);
    e.detail_ = std::move(detail);
    e.finish();
    return e;
}

// Takes the message as it is; parseHTTPError has already shortened it to 300 graphemes.
ZanthAIClientError ZanthAIClientError::httpError(int statusCode, std::string message) {
    ZanthAIClientError e(Kind::httpError);
    e.statusCode_ = statusCode;
    e.message_ = std::move(message);
    e.finish();
    return e;
}

// For kinds whose text needs no further data, such as missingAPIKey. An httpError made this way
// would lack its status and message.
ZanthAIClientError ZanthAIClientError::of(Kind kind) {
    ZanthAIClientError e(kind);
    e.finish();
    return e;
}

// Takes a snapshot: a field changed afterwards would show in localizedDescription but not in
// english_.
void ZanthAIClientError::finish() { english_ = localizedDescription(ZanthLanguage::en); }

namespace {

// The leading space lets callers append the result directly: " Balance 0 " becomes " (Balance 0)".
// A missing or blank detail gives an empty string rather than an empty pair of parentheses.
std::string detailSuffix(const std::optional<std::string>& detail) {
    if (!detail) return {};
    std::string trimmed = text::trimWhitespaceAndNewlines(*detail);
    return trimmed.empty() ? std::string() : " (" + trimmed + ")";
}

}  // namespace

// Builds the text anew on each call, so one error can be shown in either language whatever was
// stored at creation.
std::string ZanthAIClientError::localizedDescription(ZanthLanguage language) const {
    switch (kind_) {
        case Kind::invalidEndpoint:
            return zanthText("Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi.", language);
        case Kind::missingAPIKey:
            return zanthText("API key or Morrowvane credit token is required for this provider.",
                             "Bu sağlayıcı için API anahtarı veya Morrowvane kredi jetonu gereklidir.", language);
        case Kind::credentialInClear:
            return zanthText(
                "This endpoint uses plain http, which would send the API key or token unencrypted. "
                "Use an https:// address, or http only on this computer.",
                "Bu uç nokta düz http kullanıyor; API anahtarı veya jeton şifrelenmeden gönderilirdi. "
                "https:// ile başlayan bir adres kullanın ya da http'yi yalnızca bu bilgisayarda kullanın.",
                language);
        case Kind::emptyResponse:
            return zanthText("Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü.", language);
        // Not translated, since the message comes from the server in whatever language it uses:
        // status 404 with "Bad model" reads "HTTP 404: Bad model".
        case Kind::httpError: return "HTTP " + std::to_string(statusCode_) + ": " + message_;
        case Kind::insufficientCredits: {
            const std::string host = ai::portalHost();
            // The two languages lead to different pages on the portal, so a changed path has to be
            // edited in both texts.
            return zanthText("Insufficient Morrowvane Credits. Top up at " + host +
                                 "/en/credits or switch to your own API key / local Ollama.",
                             "Morrowvane Krediniz yetersiz. " + host +
                                 "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel "
                                 "Ollama'ya geçebilirsiniz.",
                             language) +
                   detailSuffix(detail_);
        }
        case Kind::appBudgetExceeded: {
            const std::string host = ai::portalHost();
            // A missing or blank app name falls back to a general subject, so the sentence does
            // not start with a gap.
            const std::string name = app_ ? text::trimWhitespaceAndNewlines(*app_) : std::string();
            const std::string subjectEn = name.empty() ? "This app" : name;
            const std::string subjectTr = name.empty() ? "Bu uygulama" : name;
            return zanthText(subjectEn +
                                 " reached its Morrowvane credit spending limit. Increase or remove the limit from "
                                 "the Credits menu or " +
                                 host + "/en/usage, or switch to your own API key / local Ollama.",
                             subjectTr +
                                 " için belirlediğiniz Morrowvane kredi harcama limitine ulaşıldı. Üst çubuktaki "
                                 "Kredi menüsünden veya " +
                                 host +
                                 "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel "
                                 "Ollama'ya geçebilirsiniz.",
                             language) +
                   detailSuffix(detail_);
        }
    }
    return {};
}

}  // namespace zanth
