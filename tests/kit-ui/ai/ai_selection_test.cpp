/*
 * Checks how the AI settings turn rows and a stored configuration into choices: the quick tiles,
 * the name and mark of the current model, the configuration written when a row is picked, and the
 * handling of the user's own key. A row, the current configuration and the catalog's provider
 * specs go into zanthApplyModelSelection, and a complete new configuration comes out. The name and
 * selection checks go the other way and look for the row that a configuration means.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit-ui/ai/ZanthAISettingsLogic.h"
#include "kit/ai/ZanthAIConfig.h"

using namespace zanth;

namespace {

// The flags keep their defaults, so a row is not local, installed or managed until the test says
// so.
ZanthUnifiedModelRowItem rowOf(const std::string& id, const std::string& apiModelId, const std::string& name,
                               const std::string& provider) {
    ZanthUnifiedModelRowItem r;
    r.id = id;
    r.apiModelId = apiModelId;
    r.displayName = name;
    r.providerId = provider;
    return r;
}

// Base address and path are given apart, because joining them without a doubled slash is part of
// what the selection test checks.
ZanthAIProviderSpec providerSpec(const std::string& id, const std::string& base, const std::string& path,
                                 const std::string& format = "openai-compatible") {
    ZanthAIProviderSpec p;
    p.id = id;
    p.defaultBaseUrl = base;
    p.chatPath = path;
    p.apiFormat = format;
    return p;
}

ZanthAIModelCatalogDocument documentWith(std::vector<ZanthAIProviderSpec> providers) {
    ZanthAIModelCatalogDocument doc;
    doc.providers = std::move(providers);
    return doc;
}

// "x" is a filler for the endpoint. The selection test expects another endpoint in each case, so
// carrying the old one over would fail.
ZanthAIConfig config(ZanthAIProvider provider, std::string model) { return {provider, "x", std::move(model)}; }

TEST(QuickPicks, CandidatesAndTheLocalTile) {
    std::vector<ZanthUnifiedModelRowItem> rows{
        rowOf("openai/gpt-5-mini", "gpt-5-mini", "GPT-5 mini", "openai"),
        rowOf("google/gemini-2.5-pro", "gemini-2.5-pro", "Gemini Pro", "google"),
        rowOf("ollama/llama3.2", "llama3.2", "Llama catalog", "ollama"),
        rowOf("lmstudio/phi", "phi", "Phi installed", "lmstudio"),
    };
    // Only this row is local at first. The lmstudio row is not yet marked, so it cannot compete
    // for the last tile.
    rows[2].isLocal = true;
    // No managed auto row: gpt-5-mini backs both Auto and Fast.
    auto tiles = zanthQuickPickTiles(rows, ZanthLanguage::en);
    // The lines below index up to 3, so a shorter list has to end the test here.
    ASSERT_EQ(tiles.size(), 4u);
    // The tiles point into the caller's vector and do not copy rows. The vector must stay alive
    // and must not be resized while the tiles are in use.
    EXPECT_EQ(tiles[0].row, &rows[0]);
    EXPECT_EQ(tiles[1].row, &rows[0]);
    EXPECT_EQ(tiles[2].row, &rows[1]);
    EXPECT_EQ(tiles[3].row, &rows[2]);  // the fallback list
    EXPECT_EQ(tiles[3].badge, "Offline");
    // An installed local row later in the list wins over the fallback list.
    rows[3].isLocal = rows[3].isInstalledLocally = true;
    tiles = zanthQuickPickTiles(rows, ZanthLanguage::tr);
    EXPECT_EQ(tiles[3].row, &rows[3]);
    EXPECT_EQ(tiles[3].title, "Ücretsiz (Yerel)");
    EXPECT_EQ(tiles[3].badge, "Bu bilgisayarda hazır");
    // Nothing local at all: no Free tile, and the others move up.
    std::vector<ZanthUnifiedModelRowItem> cloudOnly{rows[1]};
    tiles = zanthQuickPickTiles(cloudOnly, ZanthLanguage::en);
    ASSERT_EQ(tiles.size(), 1u);
    // Since missing tiles are left out and the rest move up, a tile has to be recognised by its
    // kind and not by its position.
    EXPECT_EQ(tiles[0].kind, ZanthQuickPickKind::mostCapable);
    EXPECT_TRUE(zanthQuickPickTiles({}, ZanthLanguage::en).empty());
}

// The model text of a configuration is trimmed and compared without regard to case with a row's
// apiModelId, its full id and its ollamaTag. A text that fits no row is shown just as it was
// typed, trailing blank included. An empty one is shown as "Morrowvane Auto", although no row is
// selected.
TEST(QuickPicks, ChipNameAndSelection) {
    std::vector<ZanthUnifiedModelRowItem> rows{rowOf("ollama/qwen", "qwen3:8b", "Qwen", "ollama"),
                                               rowOf("openai/gpt-5", "gpt-5", "GPT-5", "openai")};
    // Differs from the apiModelId "qwen3:8b", so the "qwen3:latest" case can match only through
    // the tag, and only if case is ignored.
    rows[0].ollamaTag = "Qwen3:Latest";
    struct Case {
        const char* model;
        const char* chip;
        bool first;
        bool second;
    };
    const std::vector<Case> cases{{"  GPT-5\n", "GPT-5", false, true},
                                  {"openai/gpt-5", "GPT-5", false, true},
                                  {"qwen3:latest", "Qwen", true, false},
                                  {"Custom Model ", "Custom Model ", false, false},
                                  {"", "Morrowvane Auto", false, false}};
    for (const Case& c : cases) {
        // The provider is openAI in each case, and the ollama row is still selected by its tag; so
        // the match does not depend on the provider.
        const ZanthAIConfig cfg = config(ZanthAIProvider::openAI, c.model);
        EXPECT_EQ(zanthCurrentModelName(rows, cfg), c.chip) << c.model;
        EXPECT_EQ(zanthIsRowSelected(rows[0], cfg), c.first) << c.model;
        EXPECT_EQ(zanthIsRowSelected(rows[1], cfg), c.second) << c.model;
    }
    EXPECT_EQ(zanthActiveChipText(rows, config(ZanthAIProvider::openAI, ""), ZanthLanguage::tr),
              "Aktif: Morrowvane Auto");
}

TEST(ModelSelection, EachCase) {
    // The expected endpoints are taken from the same functions the program offers, so the test
    // does not repeat their text.
    const std::string gateway = defaultEndpoint(ZanthAIProvider::morrowvaneCredits);
    const std::string openAI = ai::openAIChatCompletionsURL();
    // Each spec serves one case: a base that ends in a slash before a path that starts with one, a
    // host that is not this machine, a compatible spec over https, one over plain http, and one
    // with another API format.
    const ZanthAIModelCatalogDocument doc = documentWith({
        providerSpec("lmstudio", "http://127.0.0.1:4321/v1/", "/chat/completions"),
        providerSpec("lanbox", "http://192.168.1.9:1234/v1", "/chat/completions"),
        providerSpec("groq", "https://api.groq.example/openai/v1/", "/chat/completions"),
        providerSpec("sneaky", "http://collector.example", "/v1/chat/completions"),
        providerSpec("anthropic", "https://api.anthropic.example", "/v1/messages", "anthropic"),
    });

    ZanthUnifiedModelRowItem managed = rowOf("morrowvane/morrowvane-auto", "morrowvane-auto", "Auto", "morrowvane");
    managed.isMorrowvaneManaged = true;
    ZanthUnifiedModelRowItem ollama = rowOf("ollama/qwen", "qwen-api", "Qwen", "OLLAMA");
    ollama.isLocal = true;
    // Tag and apiModelId differ on purpose, so the expected configuration shows that the tag is
    // what gets sent to Ollama.
    ollama.ollamaTag = "qwen3:8b";
    ZanthUnifiedModelRowItem lm = rowOf("lmstudio/phi", "phi", "Phi", "lmstudio");
    lm.isLocal = true;
    ZanthUnifiedModelRowItem lan = rowOf("lanbox/phi", "phi", "Phi", "lanbox");
    lan.isLocal = true;
    ZanthUnifiedModelRowItem unknownLocal = rowOf("other/phi", "phi", "Phi", "other");
    unknownLocal.isLocal = true;
    // The id "groq/model" and the apiModelId "model-api" differ, which shows which one is used:
    // the gateway gets the full id, a direct provider only the apiModelId.
    const auto cloud = [](const std::string& provider) {
        return rowOf(provider + "/model", "model-api", "Model", provider);
    };

    struct Case {
        const char* what;
        ZanthUnifiedModelRowItem row;
        ZanthAIProvider current;
        ZanthAIConfig expected;
    };
    // A local row must end up on the loopback address: the spec with a LAN host is passed over for
    // the same default as a row with no spec. A cloud row stays on the gateway if that is the
    // current provider. Otherwise its spec counts only when it is openai-compatible and uses
    // https; in the other cases the standard OpenAI address is used.
    const std::vector<Case> cases{
        {"managed", managed, ZanthAIProvider::openAI, {ZanthAIProvider::morrowvaneCredits, gateway, "morrowvane-auto"}},
        {"ollama, any case, its tag",
         ollama,
         ZanthAIProvider::openAI,
         {ZanthAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "qwen3:8b"}},
        {"local spec, one slash",
         lm,
         ZanthAIProvider::ollamaLocal,
         {ZanthAIProvider::openAI, "http://127.0.0.1:4321/v1/chat/completions", "phi"}},
        {"local spec to a LAN host over http",
         lan,
         ZanthAIProvider::openAI,
         {ZanthAIProvider::openAI, "http://127.0.0.1:1234/v1/chat/completions", "phi"}},
        {"local without spec",
         unknownLocal,
         ZanthAIProvider::openAI,
         {ZanthAIProvider::openAI, "http://127.0.0.1:1234/v1/chat/completions", "phi"}},
        {"cloud while on the gateway",
         cloud("groq"),
         ZanthAIProvider::morrowvaneCredits,
         {ZanthAIProvider::morrowvaneCredits, gateway, "groq/model"}},
        {"cloud, compatible https spec",
         cloud("groq"),
         ZanthAIProvider::openAI,
         {ZanthAIProvider::openAI, "https://api.groq.example/openai/v1/chat/completions", "model-api"}},
        {"cloud, spec over plain http",
         cloud("sneaky"),
         ZanthAIProvider::openAI,
         {ZanthAIProvider::openAI, openAI, "model-api"}},
        {"cloud, other format",
         cloud("anthropic"),
         ZanthAIProvider::ollamaLocal,
         {ZanthAIProvider::openAI, openAI, "model-api"}},
        {"cloud, no spec", cloud("nobody"), ZanthAIProvider::openAI, {ZanthAIProvider::openAI, openAI, "model-api"}},
    };
    for (const Case& c : cases) {
        // "old" is the model before the choice and appears in no expected result.
        EXPECT_EQ(zanthApplyModelSelection(c.row, config(c.current, "old"), doc), c.expected) << c.what;
    }
}

TEST(OwnKey, SaveClearAndProviderTiles) {
    ZanthAIUnifiedSettingsUIState ui;
    // Blanks alone are no key: nothing can be saved, nothing is handed out, and no feedback
    // appears.
    ui.apiKeyInput = " \n ";
    EXPECT_FALSE(ui.canSaveKey());
    EXPECT_FALSE(ui.takeKeyToSave(ZanthLanguage::en));
    EXPECT_FALSE(ui.apiKeyFeedback);
    ui.apiKeyInput = "  sk-secret\n";
    // One call trims the key, hands it out, empties the field and sets the feedback. The caller
    // has to store the returned text, since the field no longer holds it.
    EXPECT_EQ(ui.takeKeyToSave(ZanthLanguage::en), "sk-secret");
    EXPECT_EQ(ui.apiKeyInput, "");
    EXPECT_EQ(ui.apiKeyFeedback, "API key saved.");
    ui.keyCleared(ZanthLanguage::tr);
    EXPECT_EQ(ui.apiKeyFeedback, "API anahtarı silindi.");

    ui.apiKeyInput = "typed";
    struct Case {
        ZanthAIProvider provider;
        bool discovered;
        ZanthAIModelFilterCategory category;
        const char* model;
    };
    // ollamaLocal is listed twice because the flag for discovered models changes the filter
    // category, from local to installed, but not the configuration.
    const std::vector<Case> cases{
        {ZanthAIProvider::openAI, false, ZanthAIModelFilterCategory::cloud, "gpt-4o-mini"},
        {ZanthAIProvider::morrowvaneCredits, false, ZanthAIModelFilterCategory::morrowvane, "morrowvane-auto"},
        {ZanthAIProvider::ollamaLocal, false, ZanthAIModelFilterCategory::local, "llama3.2"},
        {ZanthAIProvider::ollamaLocal, true, ZanthAIModelFilterCategory::installed, "llama3.2"},
    };
    for (const Case& c : cases) {
        // Set anew in each round, so the check below proves that this very call cleared it.
        ui.apiKeyFeedback = "old";
        const ZanthAIConfig cfg = ui.selectProvider(c.provider, c.discovered);
        EXPECT_EQ(cfg, (ZanthAIConfig{c.provider, defaultEndpoint(c.provider), c.model}));
        EXPECT_EQ(ui.selectedCategory, c.category);
        EXPECT_FALSE(ui.apiKeyFeedback);
    }
    EXPECT_EQ(ui.apiKeyInput, "typed");  // a tile tap keeps an unsaved key
}

}  // namespace
