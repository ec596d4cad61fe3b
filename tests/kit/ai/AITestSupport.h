/*
 * Builds JSON records of an AI model catalog for tests, from one provider or one model up to a
 * whole document. documentJson wraps the models it is given together with a default provider, and
 * modelJson takes its flags from capabilitiesJson. Each call returns a fresh value, so a test can
 * edit one record without touching another.
 */
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// Small valid catalog records to build cases from.
namespace zanth::aitest {

// The default id equals the default providerId of modelJson, which ties a default model to the
// provider that documentJson adds.
inline nlohmann::json providerJson(const std::string& id = "openai") {
    return {{"id", id},
            {"name", "Open AI"},
            {"shortName", "OAI"},
            {"deployment", "cloud"},
            {"apiFormat", "openai-compatible"},
            {"defaultBaseUrl", "https://api.example"},
            {"chatPath", "/v1/chat/completions"},
            {"modelsPath", "/v1/models"},
            {"authType", "bearer"},
            {"authHeader", "Authorization"},
            {"requiresApiKey", true},
            {"apiKeyPrefix", "sk-"},
            {"website", "https://example"},
            {"apiKeyUrl", "https://example/keys"},
            {"docsUrl", "https://example/docs"},
            {"status", "active"},
            {"accentColor", "#10A37F"},
            {"sortOrder", 1},
            {"description", {{"tr", "Açıklama"}, {"en", "Description"}}}};
}

// Sets all fifteen flags to false before applying the two parameters, so a key is present even
// when its capability is off.
inline nlohmann::json capabilitiesJson(bool toolCalling = false, bool vision = false) {
    nlohmann::json c = nlohmann::json::object();
    for (const char* key : {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs", "jsonMode",
                            "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse", "codeExecution",
                            "pdfInput", "audioInput", "audioOutput"}) {
        c[key] = false;
    }
    c["toolCalling"] = toolCalling;
    c["vision"] = vision;
    return c;
}

// The other names derive from the id yet differ from it: pref gives apiModelId pref-api and
// displayName Model pref, so a test can tell which one it got.
inline nlohmann::json modelJson(const std::string& id, const std::string& providerId = "openai",
                                const std::string& deployment = "cloud") {
    return {{"id", id},
            {"providerId", providerId},
            {"apiModelId", id + "-api"},
            {"aliases", nlohmann::json::array()},
            {"displayName", "Model " + id},
            {"family", "f"},
            {"vendor", "v"},
            {"tier", "small"},
            {"deployment", deployment},
            {"status", "active"},
            {"contextWindow", 8192},
            {"maxOutputTokens", 4096},
            {"defaultMaxOutputTokens", 1024},
            {"defaultTemperature", 0.7},
            {"supportsTemperature", true},
            {"usesMaxCompletionTokens", false},
            {"modalities", {{"input", {"text"}}, {"output", {"text"}}}},
            {"capabilities", capabilitiesJson()},
            {"reasoningEffortLevels", nlohmann::json::array()},
            {"recommendedFor", {"chat"}},
            {"tags", nlohmann::json::array()},
            {"sortOrder", 1},
            {"summary", {{"tr", "Özet"}, {"en", "Summary"}}},
            {"strengths", {{"tr", {"a"}}, {"en", {"b"}}}},
            {"limitations", {{"tr", nlohmann::json::array()}, {"en", nlohmann::json::array()}}}};
}

// Pass models as a JSON array. The provider is the default one, so a model built with another
// providerId names a provider the document does not list.
inline nlohmann::json documentJson(nlohmann::json models, const std::string& version = "v1",
                                   long long ttlSeconds = 3600) {
    return {{"schemaVersion", 1},       {"catalogVersion", version},
            {"updatedAt", "2026-01-01T00:00:00Z"}, {"ttlSeconds", ttlSeconds},
            {"source", "https://example/models.json"}, {"providers", {providerJson()}},
            {"models", std::move(models)}};
}

}  // namespace zanth::aitest
