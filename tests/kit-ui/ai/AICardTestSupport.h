/*
 * Gives the AI settings card tests a catalog store that does real loads against local HTTP
 * servers, so results arrive through the same queue the tests pump. The constructor installs the
 * handlers before it creates the store, whose options point at those servers and at the base
 * harness's queue. Tests then wait for the catalog version or the discovered local models before
 * they look at the card.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/ai/ZanthAIModelCatalogStore.h"
#include "kit/ai/ZanthAIModelRegistry.h"
#include "tests/kit-ui/credits/CreditsTestSupport.h"
#include "tests/kit/ai/AITestSupport.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

// The credits harness plus the real catalog store over a stand-in catalog server and a stand-in
// Ollama, all on one pumped main queue.
namespace zanth::test {

struct CardHarness : CreditsHarness {
    fetchwell::test::TestHttpServer catalogServer;
    fetchwell::test::TestHttpServer ollama;
    fetchwell::test::HeldLoopbackPort refusing;
    std::shared_ptr<ZanthAIModelCatalogStore> catalog;

    CardHarness() {
        using fetchwell::test::HttpRequest;
        using fetchwell::test::HttpResponse;
        nlohmann::json cheap = aitest::modelJson("openai/gpt-5-mini");
        cheap["displayName"] = "GPT-5 mini";
        cheap["pricing"] = {
            {"currency", "USD"}, {"inputPer1M", 0.25}, {"outputPer1M", 2.0}, {"freeTierAvailable", false}};
        nlohmann::json strong = aitest::modelJson("anthropic/claude-sonnet-4-5");
        strong["displayName"] = "Claude Sonnet";
        // Serialized once and captured by value, because the handler outlives the constructor's
        // locals.
        const std::string body = aitest::documentJson({cheap, strong}, "7.2").dump();
        catalogServer.setHandler(
            "/models.json", [body](const HttpRequest&) { return HttpResponse::text(200, body, "application/json"); });
        ollama.setHandler("/api/tags", [](const HttpRequest&) {
            return HttpResponse::text(200, R"({"models":[{"name":"qwen3:8b","size":5000000000}]})");
        });
        ZanthAIModelRegistry::Options o;
        o.cacheDirectory = fetchwell::test::makeTempDir("ai-card-cache");
        o.remoteURLOverride = catalogServer.url("/models.json");
        auto registry = std::make_shared<ZanthAIModelRegistry>(o);
        ZanthAIModelCatalogStore::Options so;
        so.mainQueue = &queue;
        so.ollamaBaseURL = ollama.url("/");
        so.lmStudioBaseURL = refusing.url("/v1");
        catalog = ZanthAIModelCatalogStore::create(registry, so);
    }
    // Drops the harness's reference while the servers and the base's queue still exist. A card
    // holding the store must be destroyed before the harness, as happens when it is declared after
    // it.
    ~CardHarness() { catalog.reset(); }

    // The catalog server offers `count` cloud models, "m0000" onwards (displayed "Model m0000").
    void serveModels(int count) {
        using fetchwell::test::HttpRequest;
        using fetchwell::test::HttpResponse;
        nlohmann::json models = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            std::string id = std::to_string(i);
            // Pads to four digits: "7" gets three zeros and becomes "0007". The min keeps the
            // unsigned subtraction from wrapping for five digits or more.
            id.insert(0, 4 - std::min<std::size_t>(4, id.size()), '0');
            models.push_back(aitest::modelJson("m" + id));
        }
        // Version 7.3 differs from the constructor's 7.2, which tells the two catalogs apart.
        const std::string body = aitest::documentJson(models, "7.3").dump();
        catalogServer.setHandler(
            "/models.json", [body](const HttpRequest&) { return HttpResponse::text(200, body, "application/json"); });
    }
};

}  // namespace zanth::test
