/*
 * Holds the decisions behind the AI settings screen, apart from any drawing. Catalogue rows go in;
 * quick-pick tiles, chips, titles and filtered lists come out, and a chosen row or provider
 * becomes a new config that is returned for the caller to apply. Matching a config to a row
 * ignores case throughout. Tiles and filtered lists hold pointers into the caller's row vector, so
 * that vector must outlive them and stay unchanged. Only the UI state's own methods change
 * anything, namely the key field, its feedback and the selected category.
 */
#include "kit-ui/ai/ZanthAISettingsLogic.h"

#include <cmath>

#include "kit-ui/credits/ZanthCreditsUIFormatter.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

std::string lower(std::string_view s) { return text::lowercased(s); }

// Strips every slash at both ends and leaves inner ones: "/v1/chat/" becomes "v1/chat", and "/"
// alone becomes empty.
std::string stripSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::string gatewayChatEndpoint() { return defaultEndpoint(ZanthAIProvider::morrowvaneCredits); }

// Trimmed and lower-cased here because namesRow lower-cases only the row's side of the comparison.
std::string configuredModelKey(const ZanthAIConfig& config) {
    return lower(text::trimWhitespaceAndNewlines(config.model));
}

// Expects a key from configuredModelKey. A config may hold any of the three names, depending on
// which branch of zanthApplyModelSelection wrote it, so all three are tried; the tag is read only
// when present.
bool namesRow(const ZanthUnifiedModelRowItem& row, const std::string& key) {
    return key == lower(row.apiModelId) || key == lower(row.id) || (row.ollamaTag && key == lower(*row.ollamaTag));
}

}  // namespace

// The order of candidates outranks the order of rows: with rows B, A and candidates A, B the
// result is A. Returns a pointer into rows, or null when no candidate is there.
const ZanthUnifiedModelRowItem* zanthPickRow(const std::vector<ZanthUnifiedModelRowItem>& rows,
                                             const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        const std::string key = lower(candidate);
        for (const ZanthUnifiedModelRowItem& row : rows) {
            if (lower(row.id) == key || lower(row.apiModelId) == key) return &row;
        }
    }
    return nullptr;
}

// Gives at most four tiles in a fixed order, leaving out a tile whose row is not found. One row
// may fill two tiles: "openai/gpt-5-mini" is the last choice for the automatic tile and the first
// for the economical one.
std::vector<ZanthQuickPickTile> zanthQuickPickTiles(const std::vector<ZanthUnifiedModelRowItem>& rows,
                                                    ZanthLanguage language) {
    std::vector<ZanthQuickPickTile> tiles;
    auto add = [&](ZanthQuickPickKind kind, const ZanthUnifiedModelRowItem* row, std::string title, std::string badge,
                   ZanthUITone tone, std::string description) {
        // The null check lets callers pass a lookup's result straight in.
        if (row) tiles.push_back({kind, row, std::move(title), std::move(badge), tone, std::move(description)});
    };
    add(ZanthQuickPickKind::automatic,
        zanthPickRow(rows, {"morrowvane/morrowvane-auto", "morrowvane-auto", "openai/gpt-5-mini"}),
        zanthText("Auto", "Otomatik", language), zanthText("Recommended", "Önerilen", language), ZanthUITone::success,
        zanthText("Picks fast models for simple tasks and strong models for complex ones.",
                  "Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer.", language));
    add(ZanthQuickPickKind::fastEconomical, zanthPickRow(rows, {"openai/gpt-5-mini", "google/gemini-2.5-flash"}),
        zanthText("Fast & Economical", "Hızlı & Ekonomik", language), zanthText("Everyday", "Günlük", language),
        ZanthUITone::cyan,
        zanthText("Great for summaries, quick answers, and everyday tasks.",
                  "Özetleme, hızlı yanıtlar ve günlük kullanım için ideal.", language));
    add(ZanthQuickPickKind::mostCapable,
        zanthPickRow(rows, {"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"}),
        zanthText("Most Capable", "En Güçlü", language), zanthText("Detailed", "Detaylı", language),
        ZanthUITone::accent,
        zanthText("Best for deep analysis, coding, and complex multi-step work.",
                  "Detaylı analiz, kodlama ve karmaşık görevler için.", language));
    // A model already installed beats the suggested ones, and the first such row in catalogue
    // order wins.
    const ZanthUnifiedModelRowItem* local = nullptr;
    for (const ZanthUnifiedModelRowItem& row : rows) {
        if (row.isLocal && row.isInstalledLocally) {
            local = &row;
            break;
        }
    }
    if (!local) local = zanthPickRow(rows, {"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"});
    // Asked of the chosen row itself, after the fallback. The null test comes first because the
    // fallback may find nothing; add then drops the tile.
    const bool installed = local && local->isInstalledLocally;
    add(ZanthQuickPickKind::freeLocal, local, zanthText("Free (Local)", "Ücretsiz (Yerel)", language),
        installed ? zanthText("Ready on this computer", "Bu bilgisayarda hazır", language)
                  : zanthText("Offline", "Çevrimdışı", language),
        ZanthUITone::success,
        installed ? zanthText("Runs right on your computer with zero credits.",
                              "Kredi harcamadan doğrudan bilgisayarınızda çalışır.", language)
                  : zanthText("Runs free on your computer when Ollama is open.",
                              "Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır.", language));
    return tiles;
}

// Falls back in three steps: the display name of the first matching row, then the configured text
// as it stands (a model the catalogue does not list), then a fixed name when nothing is
// configured.
std::string zanthCurrentModelName(const std::vector<ZanthUnifiedModelRowItem>& rows, const ZanthAIConfig& config) {
    const std::string key = configuredModelKey(config);
    for (const ZanthUnifiedModelRowItem& row : rows) {
        if (namesRow(row, key)) return row.displayName;
    }
    if (!config.model.empty()) return config.model;
    return "Morrowvane Auto";
}

std::string zanthActiveChipText(const std::vector<ZanthUnifiedModelRowItem>& rows, const ZanthAIConfig& config,
                                ZanthLanguage language) {
    return zanthText("Active", "Aktif", language) + ": " + zanthCurrentModelName(rows, config);
}

// Compares the model name only, not provider or endpoint, so rows sharing an API id all count as
// selected.
bool zanthIsRowSelected(const ZanthUnifiedModelRowItem& row, const ZanthAIConfig& config) {
    return namesRow(row, configuredModelKey(config));
}

// The order of the branches matters: managed rows first, then Ollama, then other local servers,
// and only then cloud rows, where the current provider decides the route. The result replaces
// provider, endpoint and model together, so no part of the old config is left beside the new
// model.
ZanthAIConfig zanthApplyModelSelection(const ZanthUnifiedModelRowItem& row, const ZanthAIConfig& current,
                                       const ZanthAIModelCatalogDocument& document) {
    if (row.isMorrowvaneManaged) return {ZanthAIProvider::morrowvaneCredits, gatewayChatEndpoint(), row.apiModelId};
    if (row.isLocal && text::equalsIgnoringCase(row.providerId, "ollama")) {
        // The installed tag is preferred as the model name; the API id stands in when the row has
        // no tag.
        return {ZanthAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat",
                row.ollamaTag.value_or(row.apiModelId)};
    }
    // May be null, so both uses below test it and otherwise keep their default endpoint.
    const ZanthAIProviderSpec* spec = document.provider(row.providerId);
    if (row.isLocal) {
        std::string endpoint = "http://127.0.0.1:1234/v1/chat/completions";
        if (spec) {
            // No separator is added, so chatPath has to bring its own leading slash: a base ending
            // in "/v1/" and the path "/chat/completions" join as "/v1/chat/completions". The
            // joined address replaces the default only if the URL check accepts it.
            const std::string joined = stripSlashes(spec->defaultBaseUrl) + spec->chatPath;
            if (ZanthCreditsAccountManager::isAllowedWebURL(joined)) endpoint = joined;
        }
        return {ZanthAIProvider::openAI, endpoint, row.apiModelId};
    }
    // Someone on credits stays on the gateway when picking a cloud row. This route sends the row's
    // catalogue id, whereas the direct route below sends the API id.
    if (current.provider == ZanthAIProvider::morrowvaneCredits) {
        return {ZanthAIProvider::morrowvaneCredits, gatewayChatEndpoint(), row.id};
    }
    std::string endpoint = ai::openAIChatCompletionsURL();
    // Only a provider marked with this format may replace the default chat completions address.
    if (spec && spec->apiFormat == "openai-compatible") {
        const std::string joined = stripSlashes(spec->defaultBaseUrl) + spec->chatPath;
        if (ZanthCreditsAccountManager::isAllowedWebURL(joined)) endpoint = joined;
    }
    return {ZanthAIProvider::openAI, endpoint, row.apiModelId};
}

// The first test that fits wins, so a local row reads as free whatever its pricing says. After the
// zero test only the input price picks the tier, with inclusive upper bounds: 0.35 is "Very
// Economical", 1.25 "Economical", 4 "Standard" and 4.5 "Premium".
ZanthChip zanthPriceChip(const ZanthUnifiedModelRowItem& row, ZanthLanguage language) {
    const ZanthUITone tone = row.isLocal ? ZanthUITone::success : ZanthUITone::secondary;
    auto chip = [&](std::string_view en, std::string_view tr) { return ZanthChip{zanthText(en, tr, language), tone}; };
    if (row.isLocal) return chip("Free · Local", "Ücretsiz · Yerel");
    if (row.isManagedAutoRouter) return chip("Smart · Economical", "Akıllı · Ekonomik");
    if (!row.pricing) return chip("Credits / API", "Kredi / Anahtar");
    // A missing figure counts as 0.
    const double in = row.pricing->inputPer1M.value_or(0);
    const double out = row.pricing->outputPer1M.value_or(0);
    // Needs both prices at zero: input 0 with output 5 goes on to the next line and becomes "Very
    // Economical".
    if (in == 0 && out == 0) return chip("Free", "Ücretsiz");
    if (in <= 0.35) return chip("Very Economical", "Çok Ekonomik");
    if (in <= 1.25) return chip("Economical", "Ekonomik");
    if (in <= 4) return chip("Standard", "Standart");
    return chip("Premium", "Üst Düzey");
}

// Prefers the memory requirement and falls back to the download size. A requirement that is
// absent, not finite, zero or negative goes to the fallback, and a row with neither figure gets no
// chip.
std::optional<ZanthChip> zanthMemoryChip(const ZanthUnifiedModelRowItem& row) {
    if (row.minRamGb && std::isfinite(*row.minRamGb) && *row.minRamGb > 0) {
        // Checked rounding: a figure past the 64-bit range keeps its whole-number floating text.
        const std::optional<std::int64_t> whole = number::roundToInt64(*row.minRamGb);
        const std::string figure = whole ? number::formatInteger(*whole) : number::formatFixed(*row.minRamGb, 0);
        // Stays in force for cloud rows, whose case below changes nothing; 16 with a tight fit
        // gives "16+ GB RAM" in the warning tone.
        ZanthUITone tone = ZanthUITone::secondary;
        switch (row.ramFit) {
            case ZanthAIRamFit::comfortable: tone = ZanthUITone::success; break;
            case ZanthAIRamFit::tight: tone = ZanthUITone::warning; break;
            case ZanthAIRamFit::exceeds: tone = ZanthUITone::danger; break;
            case ZanthAIRamFit::cloud: break;
        }
        return ZanthChip{figure + "+ GB RAM", tone};
    }
    if (row.localSizeBytes && *row.localSizeBytes >= 1) {
        return ZanthChip{ZanthCreditsUIFormatter::formatBytes(*row.localSizeBytes), ZanthUITone::success};
    }
    return std::nullopt;
}

std::optional<ZanthChip> zanthCapabilityChip(const ZanthUnifiedModelRowItem& row, ZanthLanguage language) {
    // Tested before the single capabilities, since either of those tests would also accept a row
    // that has both.
    if (row.supportsVision && row.supportsReasoning) {
        return ZanthChip{zanthText("Vision & Deep Thinking", "Görsel & Derin Düşünme", language), ZanthUITone::accent};
    }
    if (row.supportsVision) return ZanthChip{zanthText("Vision", "Görsel", language), ZanthUITone::secondary};
    if (row.supportsReasoning)
        return ZanthChip{zanthText("Deep Thinking", "Derin Düşünme", language), ZanthUITone::accent};
    return std::nullopt;
}

std::string zanthBrowserTitle(std::size_t rowCount, ZanthLanguage language) {
    const std::string n = number::formatInteger(static_cast<std::int64_t>(rowCount));
    return zanthText("Browse & search all models (" + n + " models)", "Tüm modelleri gör ve ara (" + n + " model)",
                     language);
}

// Keeps the catalogue order and copies no rows; the pointers are valid only as long as the
// caller's vector is unchanged.
std::vector<const ZanthUnifiedModelRowItem*> zanthFilteredRows(const std::vector<ZanthUnifiedModelRowItem>& rows,
                                                               ZanthAIModelFilterCategory category,
                                                               const std::string& query) {
    std::vector<const ZanthUnifiedModelRowItem*> filtered;
    for (const ZanthUnifiedModelRowItem& row : rows) {
        if (matches(row, category, query)) filtered.push_back(&row);
    }
    return filtered;
}

// Version "v2" with 120 rows and 3 local ones reads "v2 · 120 models · 3 local installed" in
// English.
std::string zanthCatalogStatusText(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                                   ZanthLanguage language) {
    return catalogVersion + " \u00B7 " + number::formatInteger(static_cast<std::int64_t>(rowCount)) + " " +
           zanthText("models", "model", language) + " \u00B7 " +
           number::formatInteger(static_cast<std::int64_t>(localCount)) + " " +
           zanthText("local installed", "yerel yüklü", language);
}

// Trims just as takeKeyToSave does, so whenever this is true that call returns a key.
bool ZanthAIUnifiedSettingsUIState::canSaveKey() const { return !text::trimWhitespaceAndNewlines(apiKeyInput).empty(); }

// Hands the trimmed key over and empties the field, so a second call returns nothing until new
// text is entered. Storing is the caller's part: the feedback already says "saved", so the
// returned key must not be dropped.
std::optional<std::string> ZanthAIUnifiedSettingsUIState::takeKeyToSave(ZanthLanguage language) {
    std::string key = text::trimWhitespaceAndNewlines(apiKeyInput);
    // A blank entry leaves both the field and the earlier feedback as they were.
    if (key.empty()) return std::nullopt;
    apiKeyInput.clear();
    apiKeyFeedback = zanthText("API key saved.", "API anahtarı kaydedildi.", language);
    return key;
}

// Updates only the screen state; removing the stored key is up to the caller.
void ZanthAIUnifiedSettingsUIState::keyCleared(ZanthLanguage language) {
    apiKeyInput.clear();
    apiKeyFeedback = zanthText("API key removed.", "API anahtarı silindi.", language);
}

// Starts the provider afresh with its default endpoint and model, carrying nothing over from an
// earlier config. Feedback about a key is dropped, while text typed in the key field stays. The
// flag matters only for Ollama, where it opens the installed list if there are models to show and
// the general local list otherwise.
ZanthAIConfig ZanthAIUnifiedSettingsUIState::selectProvider(ZanthAIProvider provider, bool hasDiscoveredLocalModels) {
    apiKeyFeedback.reset();
    switch (provider) {
        case ZanthAIProvider::openAI: selectedCategory = ZanthAIModelFilterCategory::cloud; break;
        case ZanthAIProvider::morrowvaneCredits: selectedCategory = ZanthAIModelFilterCategory::morrowvane; break;
        case ZanthAIProvider::ollamaLocal:
            selectedCategory =
                hasDiscoveredLocalModels ? ZanthAIModelFilterCategory::installed : ZanthAIModelFilterCategory::local;
            break;
    }
    return {provider, defaultEndpoint(provider), defaultModel(provider)};
}

}  // namespace zanth
