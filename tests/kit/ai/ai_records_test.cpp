/*
 * Checks how the catalog records, the catalog document and the client configuration read, write,
 * compare and look themselves up. Most tests take a valid JSON value from the helpers, change one
 * thing and compare the outcome with a table. The document tests go further and replace the model
 * list of a live document, to see that lookups follow it. Everything runs in memory, and the only
 * outside input is an environment variable set for the configuration test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "kit/ai/ZanthAICatalogRecords.h"
#include "kit/ai/ZanthAIConfig.h"
#include "kit/ai/ZanthAIModelCatalogDocument.h"
#include "kit/platform/JsonSupport.h"
#include "tests/kit/ai/AITestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using nlohmann::json;
using namespace zanth::aitest;

// A row names a record, builds a valid base and applies one change to it. The base is a function
// so that each row changes its own copy.
struct DecodeCase {
    const char* record;
    std::function<json()> base;
    std::function<void(json&)> change;
    bool decodes;
};

// Turns decoding into a yes or no. Only JsonReadError counts as a refusal, and any other exception
// escapes and fails the test. The name must match one of the branches, because with no match
// nothing is decoded and the result is true.
bool decodes(const char* record, const json& value) {
    const std::string name = record;
    try {
        if (name == "text") ZanthAILocalizedText::fromJson(value);
        if (name == "list") ZanthAILocalizedList::fromJson(value);
        if (name == "provider") ZanthAIProviderSpec::fromJson(value);
        if (name == "model") ZanthAIModelSpec::fromJson(value);
        if (name == "localSpecs") ZanthAILocalModelSpecs::fromJson(value);
        if (name == "document") ZanthAIModelCatalogDocument::fromJson(value);
        if (name == "meta") ZanthAIModelSyncMeta::fromJson(value);
        if (name == "config") ZanthAIConfig::fromJson(value);
        return true;
    } catch (const zanth::json::JsonReadError&) {
        return false;
    }
}

TEST(AIRecords, StrictDecodingTable) {
    auto text = [] { return json{{"tr", "x"}, {"en", "y"}}; };
    auto model = [] { return modelJson("m"); };
    auto document = [] { return documentJson(json::array({modelJson("m")})); };
    auto meta = [] { return json{{"sourceUrl", "https://x"}, {"origin", "remote"}}; };
    auto config = [] { return json{{"provider", "openAI"}, {"endpointURL", "https://x"}, {"model", "m"}}; };
    // Required keys must be present, not null and of the right type, while unknown keys such as
    // "de" are accepted. Optional blocks may be null. The two large contextWindow values are 2^64
    // and 2^63: the first fits no 64-bit integer, the second fits only an unsigned one, and both
    // must be refused, not wrapped. Provider names match by exact case, so "OpenAI" fails.
    const DecodeCase cases[] = {
        {"text", text, [](json&) {}, true},
        {"text", text, [](json& j) { j.erase("en"); }, false},
        {"text", text, [](json& j) { j["en"] = nullptr; }, false},
        {"text", text, [](json& j) { j["de"] = "drittens"; }, true},
        {"text", [] { return json::array(); }, [](json&) {}, false},
        {"list",
         [] {
             // The second element is a number, and one wrong element refuses the whole list.
             return json{{"tr", json::array()}, {"en", {"a", 1}}};
         },
         [](json&) {}, false},
        {"provider", [] { return providerJson(); }, [](json&) {}, true},
        {"provider", [] { return providerJson(); }, [](json& j) { j.erase("apiKeyPrefix"); }, false},
        {"provider", [] { return providerJson(); }, [](json& j) { j["sortOrder"] = "1"; }, false},
        {"provider", [] { return providerJson(); }, [](json& j) { j["sortOrder"] = 1.5; }, false},
        {"provider", [] { return providerJson(); }, [](json& j) { j["description"].erase("tr"); }, false},
        {"model", model, [](json&) {}, true},
        {"model", model, [](json& j) { j.erase("tags"); }, false},
        {"model", model, [](json& j) { j.erase("reasoningEffortLevels"); }, false},
        {"model", model, [](json& j) { j["capabilities"].erase("audioOutput"); }, false},
        {"model", model, [](json& j) { j["capabilities"] = nullptr; }, false},
        {"model", model, [](json& j) { j["pricing"] = nullptr; }, true},
        {"model", model, [](json& j) { j["localSpecs"] = json::object(); }, true},
        {"model", model,
         [](json& j) {
             // Pricing may be null, but once present it must be complete. This one lacks currency
             // and freeTierAvailable, which the accepted pricing objects in these tests carry.
             j["pricing"] = {{"inputPer1M", 1}};
         },
         false},
        {"model", model, [](json& j) { j["contextWindow"] = json::parse("18446744073709551616"); }, false},
        {"model", model, [](json& j) { j["contextWindow"] = json::parse("9223372036854775808"); }, false},
        {"model", model,
         [](json& j) {
             // A null inside a string list is refused, although null is fine for an optional
             // field.
             j["aliases"] = {"a", nullptr};
         },
         false},
        {"localSpecs",
         [] {
             // A number written as a string is not converted.
             return json{{"minRamGb", "8"}};
         },
         [](json&) {}, false},
        {"document", document, [](json&) {}, true},
        {"document", document, [](json& j) { j.erase("ttlSeconds"); }, false},
        {"document", document, [](json& j) { j["models"] = json::array(); }, true},
        {"document", document, [](json& j) { j["models"][0].erase("summary"); }, false},
        {"document", document, [](json& j) { j["models"] = json::object(); }, false},
        {"meta", meta, [](json&) {}, true},
        {"meta", meta, [](json& j) { j["etag"] = nullptr; }, true},
        {"meta", meta, [](json& j) { j.erase("origin"); }, false},
        {"meta", meta, [](json& j) { j["origin"] = "elsewhere"; }, false},
        {"meta", meta, [](json& j) { j.erase("sourceUrl"); }, false},
        {"config", config, [](json&) {}, true},
        {"config", config, [](json& j) { j["provider"] = "OpenAI"; }, false},
        {"config", config, [](json& j) { j.erase("model"); }, false},
    };
    for (const auto& c : cases) {
        json value = c.base();
        c.change(value);
        EXPECT_EQ(decodes(c.record, value), c.decodes) << c.record << ": " << value.dump();
    }
}

TEST(AIRecords, EncodingLeavesOutAbsentOptionalsAndUnknownKeys) {
    json model = modelJson("m");
    model["extra"] = 1;
    const json written = ZanthAIModelSpec::fromJson(model).toJson();
    // The count catches a key that is added or lost by mistake, and has to change along with the
    // set of keys the record writes.
    EXPECT_EQ(written.size(), 25u);
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_FALSE(written.contains("pricing"));
    EXPECT_EQ(ZanthAIProviderSpec::fromJson(providerJson()).toJson(), providerJson());

    ZanthAIModelSyncMeta meta;
    meta.sourceUrl = "https://x";
    // The extra parentheses keep the macro from splitting the braces at their commas. An unset
    // origin is written as "bundled", and the unset etag is left out.
    EXPECT_EQ(meta.toJson(), (json{{"sourceUrl", "https://x"}, {"origin", "bundled"}}));
}

// The same JSON value with something in it changed, of the same type.
json changedValue(const json& value) {
    // Handles one level and recurses into the first key of an object, so only one nested field
    // changes. Null and an empty object come back unchanged, so a base for the field check may
    // contain neither.
    if (value.is_string()) return value.get<std::string>() + "·";
    if (value.is_boolean()) return !value.get<bool>();
    // Must come before the general number test, which is also true for integers. Adding 0.25 to an
    // integer field would make the record unreadable instead of different.
    if (value.is_number_integer()) return value.get<std::int64_t>() + 1;
    if (value.is_number()) return value.get<double>() + 0.25;
    json out = value;
    if (value.is_array()) {
        out.push_back("z");
    } else if (!value.empty()) {
        out[value.begin().key()] = changedValue(*value.begin());
    }
    return out;
}

// Equal records hash alike and count once in a set; each field changed on its own breaks the
// equality and the hash.
template <typename Record>
void expectEveryFieldCounts(const json& base) {
    // Only keys present in the base are tried, so an optional field is covered only if the caller
    // fills it in.
    const std::hash<Record> hash;
    const Record original = Record::fromJson(base);
    const Record again = Record::fromJson(base);
    EXPECT_EQ(original, again);
    EXPECT_EQ(hash(original), hash(again));
    std::unordered_set<Record> set{original, again};
    EXPECT_EQ(set.size(), 1u);
    for (const auto& [key, value] : base.items()) {
        json changed = base;
        changed[key] = changedValue(value);
        const Record other = Record::fromJson(changed);
        EXPECT_NE(other, original) << key;
        EXPECT_NE(hash(other), hash(original)) << key;
        set.insert(other);
    }
    // The changed records must also differ from one another. A base with two keys ends with three
    // entries: the original and one for each key.
    EXPECT_EQ(set.size(), base.size() + 1);
}

TEST(AIRecords, EqualityAndHashingCoverEveryField) {
    expectEveryFieldCounts<ZanthAILocalizedText>({{"tr", "Metin"}, {"en", "Text"}});
    expectEveryFieldCounts<ZanthAILocalizedList>({{"tr", {"bir"}}, {"en", json::array()}});
    expectEveryFieldCounts<ZanthAIProviderSpec>(providerJson());
    json model = modelJson("m");
    // Both fields are optional and missing from the helper's model, so they are filled in here to
    // be covered. Within pricing only currency changes, since it is the first key in sorted order.
    model["releaseDate"] = "2025-01";
    model["pricing"] = {{"currency", "USD"}, {"inputPer1M", 1.5}, {"freeTierAvailable", false}};
    expectEveryFieldCounts<ZanthAIModelSpec>(model);

    // Values that trade places, and an absent optional against an empty one, are told apart.
    const std::hash<ZanthAILocalizedText> textHash;
    // Joined together, both records read "a", so a hash over the joined text could not separate
    // them.
    EXPECT_NE(textHash({"a", ""}), textHash({"", "a"}));
    const std::hash<ZanthAILocalizedList> listHash;
    EXPECT_NE(listHash({{"a"}, {}}), listHash({{}, {"a"}}));
    json dated = modelJson("m");
    // Present but empty, to be compared with a model that has no release date at all.
    dated["releaseDate"] = "";
    const std::hash<ZanthAIModelSpec> modelHash;
    EXPECT_NE(modelHash(ZanthAIModelSpec::fromJson(dated)), modelHash(ZanthAIModelSpec::fromJson(modelJson("m"))));
    // Zero and minus zero are equal, so they hash alike.
    json negativeZero = modelJson("m");
    // The two zeros differ in their bits, so a hash taken straight from the bytes would break the
    // rule that equal records hash alike.
    negativeZero["defaultTemperature"] = -0.0;
    json zero = modelJson("m");
    zero["defaultTemperature"] = 0.0;
    EXPECT_EQ(ZanthAIModelSpec::fromJson(negativeZero), ZanthAIModelSpec::fromJson(zero));
    EXPECT_EQ(modelHash(ZanthAIModelSpec::fromJson(negativeZero)), modelHash(ZanthAIModelSpec::fromJson(zero)));
}

TEST(AIRecords, LanguageChoice) {
    // The values are Turkish first, then English. Turkish readers get the Turkish text and all
    // other tested languages get English, and either falls back to the other when its own is
    // empty. A single space is not empty, so it is returned as it stands.
    const ZanthAILocalizedText both{"TR", "EN"}, noTr{"", "EN"}, noEn{"TR", ""}, blank{" ", "EN"};
    EXPECT_EQ(both.resolved(ZanthLanguage::tr), "TR");
    EXPECT_EQ(both.resolved(ZanthLanguage::de), "EN");
    EXPECT_EQ(noTr.resolved(ZanthLanguage::tr), "EN");
    EXPECT_EQ(noEn.resolved(ZanthLanguage::ja), "TR");
    EXPECT_EQ(blank.resolved(ZanthLanguage::tr), " ");
    EXPECT_EQ((ZanthAILocalizedText{"", ""}.resolved(ZanthLanguage::en)), "");
    // Lists follow the same fallback, decided by whether the list has entries.
    const ZanthAILocalizedList list{{}, {"a", "b"}};
    EXPECT_EQ(list.resolved(ZanthLanguage::tr), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((ZanthAILocalizedList{{"t"}, {}}.resolved(ZanthLanguage::fr)), std::vector<std::string>{"t"});
}

TEST(AIRecords, LocalityRamFitAndFreeTables) {
    // Letter case is ignored but spaces are not trimmed, so " local" counts as not local.
    for (const auto& [deployment, local] : std::vector<std::pair<std::string, bool>>{{"local", true},
                                                                                     {"LOCAL", true},
                                                                                     {"LoCaL", true},
                                                                                     {" local", false},
                                                                                     {"local ", false},
                                                                                     {"", false},
                                                                                     {"cloud", false}}) {
        json p = providerJson();
        p["deployment"] = deployment;
        EXPECT_EQ(ZanthAIProviderSpec::fromJson(p).isLocal(), local) << deployment;
    }

    struct FitCase {
        const char* deployment;
        json localSpecs;  // null: no block
        double host;
        ZanthAIRamFit fit;
    };
    // Being local is not enough: without a specs block the result is still cloud. An empty block
    // behaves as minimum 8 and recommended 12, so 12 is comfortable, 8 is tight and 7.9 exceeds.
    // The recommended figure is tested first. With minimum 16 and recommended 8, a host of 12 is
    // comfortable although it lies below the minimum.
    const FitCase fits[] = {
        {"cloud", json::object(), 64, ZanthAIRamFit::cloud},
        {"Local", nullptr, 64, ZanthAIRamFit::cloud},
        {"local", json::object(), 16, ZanthAIRamFit::comfortable},
        {"local", json::object(), 12, ZanthAIRamFit::comfortable},
        {"local", json::object(), 10, ZanthAIRamFit::tight},
        {"local", json::object(), 8, ZanthAIRamFit::tight},
        {"local", json::object(), 7.9, ZanthAIRamFit::exceeds},
        {"local", {{"minRamGb", 16}}, 24, ZanthAIRamFit::comfortable},
        {"local", {{"minRamGb", 16}}, 16, ZanthAIRamFit::tight},
        {"local", {{"minRamGb", 16}}, 15.9, ZanthAIRamFit::exceeds},
        {"local", {{"recommendedRamGb", 24}}, 16, ZanthAIRamFit::tight},
        {"local", {{"recommendedRamGb", 24}}, 6, ZanthAIRamFit::exceeds},
        {"local", {{"minRamGb", 16}, {"recommendedRamGb", 8}}, 12, ZanthAIRamFit::comfortable},
    };
    for (const auto& c : fits) {
        json m = modelJson("m", "ollama", c.deployment);
        // The key is added only when the row has a block, so a null row tests a missing key.
        if (!c.localSpecs.is_null()) m["localSpecs"] = c.localSpecs;
        EXPECT_EQ(ZanthAIModelSpec::fromJson(m).ramFit(c.host), c.fit)
            << c.deployment << " " << c.localSpecs << " " << c.host;
    }

    // Only the input and output prices decide, and each may be absent or zero, minus zero
    // included. The free tier flag plays no part: a price of 0.5 is not free even with the flag
    // set, and no prices at all is free without it. A batch price is ignored.
    const std::pair<json, bool> prices[] = {
        {{{"currency", "USD"}, {"freeTierAvailable", false}}, true},
        {{{"currency", "USD"}, {"freeTierAvailable", false}, {"inputPer1M", 0}}, true},
        {{{"currency", "USD"}, {"freeTierAvailable", true}, {"inputPer1M", -0.0}, {"outputPer1M", 0}}, true},
        {{{"currency", "USD"}, {"freeTierAvailable", true}, {"inputPer1M", 0}, {"outputPer1M", 0.5}}, false},
        {{{"currency", "USD"}, {"freeTierAvailable", false}, {"batchInputPer1M", 3}}, true},
    };
    for (const auto& [pricing, free] : prices)
        EXPECT_EQ(ZanthAIModelPricing::fromJson(pricing).isFree(), free) << pricing;

    // Enum names must match by exact case, unlike the deployment text above.
    EXPECT_EQ(parseEnum<ZanthAIRamFit>("tight"), ZanthAIRamFit::tight);
    EXPECT_EQ(parseEnum<ZanthAIRamFit>("Tight"), std::nullopt);
    EXPECT_EQ(parseEnum<ZanthAIRamFit>("CLOUD"), std::nullopt);
}

TEST(AIDocument, LookupsAndFilterTable) {
    json first = modelJson("first", "OpenAI");
    // This alias equals the next model's id apart from letter case, which sets up the clash tested
    // below.
    first["aliases"] = {"Shared-Key"};
    first["capabilities"] = capabilitiesJson(true, false);
    json second = modelJson("shared-key", "openai");
    second["recommendedFor"] = {"Chat"};
    second["capabilities"] = capabilitiesJson(true, true);
    json third = modelJson("Ünlü", "ollama", "local");
    const auto doc = ZanthAIModelCatalogDocument::fromJson(documentJson({first, second, third}));
    // Filled through setModels instead of decoding. Both documents must give the same answers, so
    // lookups may not depend on how the models came in.
    ZanthAIModelCatalogDocument assembled;  // by hand
    assembled.setModels(doc.models());
    const ZanthAIModelCatalogDocument& handMade = assembled;

    for (const ZanthAIModelCatalogDocument* d : {&doc, &handMade}) {
        auto id = [&](std::string_view key) {
            const ZanthAIModelSpec* m = d->model(key);
            return m ? m->id : std::string("-");
        };
        EXPECT_EQ(id("  SHARED-key\n"), "first");  // an alias of an earlier model wins
        EXPECT_EQ(id("first-api"), "first");
        // Case folding must go beyond ASCII for this pair to match.
        EXPECT_EQ(id("ünlü"), "Ünlü");
        // A key that is blank after trimming finds nothing.
        EXPECT_EQ(id(" \t\n"), "-");
        EXPECT_EQ(id("nothing"), "-");

        // Joins the ids in the order returned, so the checks also fix that filtering keeps the
        // document's order.
        auto ids = [](const std::vector<const ZanthAIModelSpec*>& list) {
            std::string out;
            for (const auto* m : list) out += m->id + ",";
            return out;
        };
        EXPECT_EQ(ids(d->filteredModels("openai", std::nullopt, std::nullopt, false, false)), "first,shared-key,");
        // An empty provider filters nothing, just like an absent one.
        EXPECT_EQ(ids(d->filteredModels("", std::nullopt, std::nullopt, false, false)), "first,shared-key,Ünlü,");
        EXPECT_EQ(ids(d->filteredModels(std::nullopt, "LOCAL", std::nullopt, false, false)), "Ünlü,");
        // This filter minds letter case: the second model is recommended for "Chat" and is left
        // out, while the other two match through the helper's default list.
        EXPECT_EQ(ids(d->filteredModels(std::nullopt, std::nullopt, "chat", false, false)), "first,Ünlü,");
        EXPECT_EQ(ids(d->filteredModels(std::nullopt, std::nullopt, std::nullopt, true, true)), "shared-key,");
    }
    ASSERT_NE(doc.provider("OPENAI"), nullptr);
    // Provider lookup ignores case but does not trim, whereas model lookup does both.
    EXPECT_EQ(doc.provider(" openai"), nullptr);
}

// A document whose models change answers from the new list only, and a copy made before keeps
// answering from its own.
TEST(AIDocument, LookupsFollowTheModelsAfterAChange) {
    json first = modelJson("first", "openai");
    first["aliases"] = {"alias-of-first"};
    const json second = modelJson("second", "openai");
    const json third = modelJson("third", "ollama", "local");
    auto doc = ZanthAIModelCatalogDocument::fromJson(documentJson({first, second, third}));
    // Copied before the change, so it must go on answering from its own models.
    const ZanthAIModelCatalogDocument before = doc;

    // Tests whether the pointer lies inside the document's own list. A copy whose lookups still
    // pointed into the other document would return the right id from the wrong storage.
    auto owned = [](const ZanthAIModelCatalogDocument& d, const ZanthAIModelSpec* m) {
        return m && m >= d.models().data() && m < d.models().data() + d.models().size();
    };
    auto id = [&](const ZanthAIModelCatalogDocument& d, std::string_view key) {
        const ZanthAIModelSpec* m = d.model(key);
        // Returns before the id is read, because a pointer outside the list may refer to storage
        // that is gone.
        if (m && !owned(d, m)) return std::string("(not in the list)");
        return m ? m->id : std::string("-");
    };
    auto ids = [](const std::vector<const ZanthAIModelSpec*>& list) {
        std::string out;
        for (const auto* m : list) out += m->id + ",";
        return out;
    };

    // Reverses the order and drops the second model. A position kept from the old list would now
    // hit the wrong entry, as "third" moves from index 2 to 0.
    doc.setModels({ZanthAIModelSpec::fromJson(third), ZanthAIModelSpec::fromJson(first)});
    EXPECT_EQ(id(doc, "third"), "third");
    EXPECT_EQ(id(doc, "alias-of-first"), "first");
    EXPECT_EQ(id(doc, "first-api"), "first");
    EXPECT_EQ(id(doc, "second"), "-");
    EXPECT_EQ(ids(doc.filteredModels("openai", std::nullopt, std::nullopt, false, false)), "first,");
    EXPECT_EQ(ids(doc.filteredModels(std::nullopt, "local", std::nullopt, false, false)), "third,");

    EXPECT_EQ(id(before, "second"), "second");
    EXPECT_EQ(id(before, "third"), "third");
    EXPECT_EQ(ids(before.filteredModels("openai", std::nullopt, std::nullopt, false, false)), "first,second,");

    doc.setModels({});
    EXPECT_EQ(id(doc, "first"), "-");
    EXPECT_EQ(ids(doc.filteredModels("openai", std::nullopt, std::nullopt, false, false)), "");
}

TEST(AIConfig, DefaultsRawValuesAndErrorTexts) {
    // Set before the configuration is made, as the default endpoint is derived from it. Slashes on
    // both ends are stripped before the path is appended.
    fetchwell::test::ScopedEnv gateway("MORROWVANE_API_URL", "//https://gw.example/base//");
    auto credits = ZanthAIConfig::make(ZanthAIProvider::morrowvaneCredits, std::nullopt, std::nullopt);
    EXPECT_EQ(credits.endpointURL, "https://gw.example/base/v1/ai/chat/completions");
    EXPECT_EQ(credits.model, "morrowvane-auto");
    // An empty string is kept as given. Only nullopt asks for the default.
    auto open = ZanthAIConfig::make(ZanthAIProvider::openAI, "", "");
    EXPECT_EQ(open.endpointURL, "");
    EXPECT_EQ(open.model, "");
    EXPECT_EQ(ZanthAIConfig::fromJson(open.toJson()), open);
    EXPECT_EQ(providerFromRawValue("OpenAI"), std::nullopt);
    EXPECT_EQ(providerFromRawValue("openAI"), ZanthAIProvider::openAI);
    EXPECT_EQ(defaultEndpoint(ZanthAIProvider::ollamaLocal), "http://127.0.0.1:11434/api/chat");

    using E = ZanthAIClientError;
    const std::string host = ai::portalHost();
    // A detail of nothing but spaces is treated as none, so the sentence ends without brackets.
    EXPECT_EQ(E::insufficientCredits("   ").localizedDescription(ZanthLanguage::en),
              "Insufficient Morrowvane Credits. Top up at " + host +
                  "/en/credits or switch to your own API key / local Ollama.");
    const std::string withDetail = E::insufficientCredits("  low  ").what();
    // The detail is trimmed and put in brackets at the end. The suffix " (low)" is six characters
    // long.
    EXPECT_EQ(withDetail.substr(withDetail.size() - 6), " (low)");
    // A blank app name falls back to a generic subject. Searching backwards from position 0 can
    // match only at the start, so a result of 0 means that the text begins with it.
    EXPECT_EQ(E::appBudgetExceeded("  ", std::nullopt).localizedDescription(ZanthLanguage::en).rfind("This app ", 0),
              0u);
    EXPECT_EQ(E::appBudgetExceeded("  ", std::nullopt).localizedDescription(ZanthLanguage::tr).rfind("Bu uygulama ", 0),
              0u);
    EXPECT_EQ(E::httpError(500, "boom").localizedDescription(ZanthLanguage::tr), "HTTP 500: boom");
    EXPECT_EQ(E::httpError(500, "boom").localizedDescription(ZanthLanguage::de), "HTTP 500: boom");
    EXPECT_EQ(E::of(E::Kind::invalidEndpoint), E::of(E::Kind::invalidEndpoint));
    // Equality covers the details as well as the kind, so a named app differs from an unnamed one.
    EXPECT_FALSE(E::appBudgetExceeded("a", std::nullopt) == E::appBudgetExceeded(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace zanth
