/*
 * Checks two things: how catalog models and models found on the machine merge into one ordered
 * list of rows, and how such a row is filtered, searched and described in short chip texts. The
 * builders make specs, catalogs and discoveries; buildRows takes them with a language and a memory
 * figure, and the tests then compare the order of ids or pick one row by its id. The chip and
 * search tests skip the builder and fill a row by hand, changing it step by step to show which
 * field wins.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit-ui/ai/ZanthAISettingsLogic.h"
#include "kit-ui/ai/ZanthUnifiedModelRows.h"
#include "kit/ai/ZanthAIConfig.h"

using namespace zanth;

namespace {

// The fit of a local model depends on host memory, so the tests pass a fixed 16 and do not use the
// memory of the machine they run on.
constexpr double hostRam = 16;

// The apiModelId is the part of the id after its first slash: "ollama/qwen3:8b" gives "qwen3:8b".
// An id without a slash is kept whole, because find then returns npos and npos + 1 wraps to 0.
// Capabilities, pricing and localSpecs keep their defaults, so a test that needs them sets them on
// the result.
ZanthAIModelSpec model(const std::string& id, const std::string& provider, const std::string& name,
                       std::int64_t sortOrder = 0, const std::string& deployment = "cloud") {
    ZanthAIModelSpec m;
    m.id = id;
    m.providerId = provider;
    m.apiModelId = id.substr(id.find('/') + 1);
    m.displayName = name;
    m.family = "fam";
    m.vendor = "Vendor";
    m.deployment = deployment;
    m.contextWindow = 8192;
    m.sortOrder = sortOrder;
    m.summary = {"Türkçe özet", "English summary"};
    return m;
}

// Both lists are taken by value and moved on, so a caller can pass a list in braces or keep its
// own copy for later checks.
ZanthAIModelCatalogDocument document(std::vector<ZanthAIModelSpec> models,
                                     std::vector<ZanthAIProviderSpec> providers = {}) {
    ZanthAIModelCatalogDocument doc;
    doc.catalogVersion = "7.2";
    doc.setModels(std::move(models));
    doc.providers = std::move(providers);
    return doc;
}

// The result is filled by position, so the values must follow the member order of the struct. Its
// id is provider, slash, name, which is also the id expected for a discovery that gets its own
// row.
ZanthAIDiscoveredLocalModel discovered(const std::string& provider, const std::string& name,
                                       std::optional<ZanthAIModelSpec> match = std::nullopt) {
    return {provider + "/" + name, provider, name, "Found " + name, 4000000000, std::move(match)};
}

// Keeps the order of the rows, so one comparison checks both which rows exist and how they are
// sorted.
std::vector<std::string> ids(const std::vector<ZanthUnifiedModelRowItem>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// Returns a reference into the list, so the list must outlive the result; pass a named vector and
// not a fresh buildRows call if the reference is kept.
const ZanthUnifiedModelRowItem& row(const std::vector<ZanthUnifiedModelRowItem>& rows, const std::string& id) {
    for (const auto& r : rows) {
        if (r.id == id) return r;
    }
    static ZanthUnifiedModelRowItem none;
    // A fatal assertion cannot be used in a function that returns a value. This one records the
    // failure and goes on with a static default row, so the caller still has something valid to
    // read.
    ADD_FAILURE() << "no row " << id;
    return none;
}

TEST(UnifiedCatalog, EmptyCatalogGivesTheThreeManagedRows) {
    auto rows = ZanthUnifiedCatalogBuilder::buildRows(document({}), {}, ZanthLanguage::en, hostRam);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"morrowvane/morrowvane-auto", "morrowvane/morrowvane-agent-pro",
                                                   "morrowvane/morrowvane-doc-fast"}));
    EXPECT_EQ(rows[0].displayName, "Morrowvane Auto (Smart Cost Router)");
    EXPECT_TRUE(rows[0].isManagedAutoRouter);
    EXPECT_EQ(rows[0].contextWindow, 200000);
    EXPECT_EQ(rows[1].contextWindow, 200000);
    EXPECT_EQ(rows[2].contextWindow, 128000);
    EXPECT_FALSE(rows[2].supportsReasoning);
    EXPECT_TRUE(rows[2].supportsTools);
    // Of the two names checked, only the router's is translated; the agent's name is the same in
    // both languages.
    auto tr = ZanthUnifiedCatalogBuilder::buildRows(document({}), {}, ZanthLanguage::tr, hostRam);
    EXPECT_EQ(tr[0].displayName, "Morrowvane Auto (Akıllı Maliyet Yönlendirici)");
    EXPECT_EQ(tr[1].displayName, "Morrowvane Agent Pro");
}

// A catalog model with the id of a managed row is merged into that row. Context window, capability
// flags and price come from the catalog, with one exception: the router row takes no price.
TEST(UnifiedCatalog, ManagedEntriesOfTheCatalogLendTheirFigures) {
    // The provider is spelled "MorrowVane" here and "morrowvane" in the second spec, and both must
    // be recognised.
    ZanthAIModelSpec autoSpec = model("morrowvane/morrowvane-auto", "MorrowVane", "Catalog auto");
    autoSpec.contextWindow = 1000;
    autoSpec.capabilities.vision = false;
    // This price exists only so that the check below can show the router row leaving it out.
    autoSpec.pricing = ZanthAIModelPricing{"USD", 1.0, 2.0, {}, {}, {}, {}, false};
    ZanthAIModelSpec pro = model("morrowvane/morrowvane-agent-pro", "morrowvane", "Catalog pro");
    pro.pricing = ZanthAIModelPricing{"USD", 3.0, 9.0, {}, {}, {}, {}, false};
    auto rows = ZanthUnifiedCatalogBuilder::buildRows(document({autoSpec, pro}), {}, ZanthLanguage::en, hostRam);
    ASSERT_EQ(rows.size(), 3u);  // no rows of their own
    EXPECT_EQ(rows[0].contextWindow, 1000);
    EXPECT_FALSE(rows[0].supportsVision);
    EXPECT_FALSE(rows[0].pricing);  // never the router's
    EXPECT_EQ(rows[1].pricing, pro.pricing);
    EXPECT_FALSE(rows[1].supportsTools);  // the catalog's flags, not the table's
}

// The expected order comes from a base plus a small figure: 10 for a discovery with a row of its
// own, 20 for an installed catalog model, 100 for a cloud model and 200 for a local model that is
// not installed. For discoveries the figure is their position in the found list, for catalog
// models it is sortOrder.
TEST(UnifiedCatalog, DiscoveriesAndCatalogBands) {
    ZanthAIModelSpec localMatched = model("ollama/qwen3:8b", "ollama", "Qwen 3", 5, "local");
    localMatched.localSpecs = ZanthAILocalModelSpecs{};
    localMatched.localSpecs->minRamGb = 8;
    ZanthAIModelSpec tagged = model("meta/llama-3.2", "meta", "Llama by tag", 1, "local");
    tagged.localSpecs = ZanthAILocalModelSpecs{};
    // No discovery points to this spec. It counts as installed because its tag equals the name of
    // a model found under ollama, and that discovery keeps its own row as well.
    tagged.localSpecs->ollamaTag = "llama3.2";
    ZanthAIModelSpec notInstalled = model("ollama/gemma3:12b", "ollama", "Gemma", 0, "local");
    ZanthAIModelSpec cloudA = model("openai/gpt-5-mini", "openai", "alpha", 3);
    ZanthAIModelSpec cloudB = model("openai/gpt-5", "openai", "Beta", 3);
    // Has the id of cloudB, but another case in the provider and a lower sortOrder. If it were
    // kept, it would sort at 100 + 0, ahead of both other cloud rows.
    ZanthAIModelSpec duplicate = model("openai/gpt-5", "OpenAI", "Duplicate of gpt-5", 0);
    // The first entry has a catalog match and so gets no separate row, yet it still takes position
    // 0. That is why llama3.2 sorts at 10 + 1, and phi, after the repeated entry, at 10 + 3.
    std::vector<ZanthAIDiscoveredLocalModel> found{discovered("ollama", "qwen3:8b", localMatched),
                                                   discovered("ollama", "llama3.2"),
                                                   discovered("ollama", "llama3.2"),  // the same model twice: one row
                                                   discovered("lmstudio", "phi")};
    // Without a name of its own, the repeated entry could not be told from the first, and the
    // displayName check would prove nothing.
    found[2].displayName = "second copy";
    auto rows = ZanthUnifiedCatalogBuilder::buildRows(
        document({localMatched, tagged, notInstalled, cloudA, cloudB, duplicate}), found, ZanthLanguage::en, hostRam);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"morrowvane/morrowvane-auto", "morrowvane/morrowvane-agent-pro",
                                                   "morrowvane/morrowvane-doc-fast",
                                                   "ollama/llama3.2",    // 10 + 1
                                                   "lmstudio/phi",       // 10 + 3
                                                   "meta/llama-3.2",     // 20 + 1, installed through its Ollama tag
                                                   "ollama/qwen3:8b",    // 20 + 5, installed through its catalog match
                                                   "openai/gpt-5-mini",  // 100 + 3: "alpha" before "Beta", case ignored
                                                   "openai/gpt-5", "ollama/gemma3:12b"}));  // 200 + 0
    const auto& llama = row(rows, "ollama/llama3.2");
    EXPECT_EQ(llama.displayName, "Found llama3.2");  // the first of the two
    EXPECT_EQ(llama.vendor, "Ollama");
    EXPECT_EQ(llama.ollamaTag, "llama3.2");
    EXPECT_EQ(llama.summaryText, "Installed locally on this computer (ollama). 100% offline.");
    EXPECT_EQ(row(rows, "lmstudio/phi").vendor, "LM Studio");
    EXPECT_FALSE(row(rows, "lmstudio/phi").ollamaTag);
    const auto& qwen = row(rows, "ollama/qwen3:8b");
    EXPECT_TRUE(qwen.isInstalledLocally);
    EXPECT_EQ(qwen.localSizeBytes, 4000000000);
    // The model asks for 8 and the host has 16.
    EXPECT_EQ(qwen.ramFit, ZanthAIRamFit::comfortable);
    EXPECT_TRUE(row(rows, "meta/llama-3.2").isInstalledLocally);
    EXPECT_FALSE(row(rows, "ollama/gemma3:12b").isInstalledLocally);
    EXPECT_EQ(row(rows, "openai/gpt-5").displayName, "Beta");  // the duplicate key kept the first
    // The one tag is the family that model() sets.
    EXPECT_EQ(row(rows, "openai/gpt-5").tags, (std::vector<std::string>{"fam"}));
    auto tr = ZanthUnifiedCatalogBuilder::buildRows(document({cloudA}), {}, ZanthLanguage::tr, hostRam);
    EXPECT_EQ(row(tr, "openai/gpt-5-mini").summaryText, "Türkçe özet");
}

// The model needs 32: a host with 8 is too small, one with exactly 32 is tight but still fits, and
// one with 64, twice the need, is comfortable. The point between 32 and 64 where the fit changes
// is not fixed here.
TEST(UnifiedCatalog, HostMemorySetsTheFit) {
    ZanthAIModelSpec big = model("ollama/big", "ollama", "Big", 0, "local");
    big.localSpecs = ZanthAILocalModelSpecs{};
    big.localSpecs->minRamGb = 32;
    const std::vector<std::pair<double, ZanthAIRamFit>> cases{
        {8, ZanthAIRamFit::exceeds}, {32, ZanthAIRamFit::tight}, {64, ZanthAIRamFit::comfortable}};
    for (const auto& [ram, fit] : cases) {
        auto rows = ZanthUnifiedCatalogBuilder::buildRows(document({big}), {}, ZanthLanguage::en, ram);
        EXPECT_EQ(row(rows, "ollama/big").ramFit, fit) << ram;
    }
    // This reads the real machine, so only the sign of the result can be checked.
    EXPECT_GT(ZanthUnifiedCatalogBuilder::hostMemoryGB(), 0);
}

TEST(UnifiedCatalog, BadCatalogsBuildWithoutFault) {
    std::vector<ZanthAIModelSpec> models;
    // The ids repeat after 4000: i = 4000 to 4999 name p/m0 to p/m999 again. Those 1000 are
    // dropped as duplicates, which leaves 4000 rows plus the three managed ones.
    for (int i = 0; i < 5000; ++i) {
        ZanthAIModelSpec m =
            model("p/m" + std::to_string(i % 4000), "p", i % 2 ? "\u05e9\u05dc\u05d5\u05dd 🤖" : "", i);
        m.localSpecs = ZanthAILocalModelSpecs{};
        // Far past the range of a 64-bit integer, so a plain cast of this value would be
        // undefined.
        m.localSpecs->minRamGb = 1e300;
        // Adding the base of a band to INT64_MAX would overflow, so the sum has to stop at the
        // limit. The other models are negative, which puts this row last, and its later duplicate
        // at i = 4000 must not replace it.
        m.sortOrder = i == 0 ? INT64_MAX : -i;
        models.push_back(std::move(m));
    }
    auto rows = ZanthUnifiedCatalogBuilder::buildRows(document(models), {}, ZanthLanguage::ar, hostRam);
    EXPECT_EQ(rows.size(), 3u + 4000u);
    EXPECT_EQ(rows.back().sortPriority, INT64_MAX);
}

// Each searched field holds a word of its own, so a hit shows which field was looked at. The query
// is trimmed and compared without regard to case, and a query of blanks matches everything. The id
// is not searched: "secret" finds nothing.
TEST(UnifiedCatalog, SearchAndCategories) {
    ZanthUnifiedModelRowItem r;
    r.id = "secret-id";
    r.displayName = "Gemma";
    r.apiModelId = "gemma3:12b";
    r.vendor = "Google";
    r.providerId = "ollama";
    // The lower-case form of the dotted capital can have another length than the capital itself,
    // and the search must still work on such a text.
    r.summaryText = "Fast İstanbul model";
    r.tags = {"Coding"};
    r.isLocal = true;
    r.supportsVision = true;
    struct Case {
        ZanthAIModelFilterCategory category;
        const char* query;
        bool shown;
    };
    // Category and query must both hold. The row is local but not marked as installed, so it
    // passes "local" and fails "installed".
    const std::vector<Case> cases{
        {ZanthAIModelFilterCategory::all, "   ", true},     {ZanthAIModelFilterCategory::all, " GEMMA ", true},
        {ZanthAIModelFilterCategory::all, "12B", true},     {ZanthAIModelFilterCategory::all, "google", true},
        {ZanthAIModelFilterCategory::all, "OLLAMA", true},  {ZanthAIModelFilterCategory::all, "coding", true},
        {ZanthAIModelFilterCategory::all, "fast", true},    {ZanthAIModelFilterCategory::all, "secret", false},
        {ZanthAIModelFilterCategory::local, "", true},      {ZanthAIModelFilterCategory::cloud, "", false},
        {ZanthAIModelFilterCategory::installed, "", false}, {ZanthAIModelFilterCategory::vision, "gemma", true},
        {ZanthAIModelFilterCategory::reasoning, "", false}, {ZanthAIModelFilterCategory::morrowvane, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(r, c.category, c.query), c.shown) << rawValue(c.category) << c.query;
    EXPECT_EQ(title(ZanthAIModelFilterCategory::morrowvane, ZanthLanguage::tr), "Morrowvane");
    EXPECT_EQ(title(ZanthAIModelFilterCategory::reasoning, ZanthLanguage::tr), "Akıl Yürütme");
    EXPECT_EQ(title(ZanthAIModelFilterCategory::all, ZanthLanguage::en), "All");
    EXPECT_EQ(modelFilterCategoryFromRawValue("installed"), ZanthAIModelFilterCategory::installed);
    // Raw values are compared exactly, so a capital letter gives no category.
    EXPECT_FALSE(modelFilterCategoryFromRawValue("Installed"));
}

TEST(ModelBrowser, Chips) {
    // The class follows the input price. With the output price held at 1, 4 is still "Standard"
    // and 4.01 is "Premium". A missing input price counts as low even beside an output price of 2,
    // and only when both are missing is the model "Free".
    auto priced = [](std::optional<double> in, std::optional<double> out) {
        ZanthUnifiedModelRowItem r;
        r.pricing = ZanthAIModelPricing{"USD", in, out, {}, {}, {}, {}, false};
        return zanthPriceChip(r, ZanthLanguage::en).text;
    };
    EXPECT_EQ(priced(0.35, 1), "Very Economical");
    EXPECT_EQ(priced(1.25, 1), "Economical");
    EXPECT_EQ(priced(4, 1), "Standard");
    EXPECT_EQ(priced(4.01, 1), "Premium");
    EXPECT_EQ(priced(std::nullopt, 2), "Very Economical");
    EXPECT_EQ(priced(std::nullopt, std::nullopt), "Free");
    // The same row is changed step by step to show what wins: without a price it asks for credits
    // or a key, the router flag replaces that text, and isLocal beats both the flag and a price of
    // 9.0.
    ZanthUnifiedModelRowItem r;
    EXPECT_EQ(zanthPriceChip(r, ZanthLanguage::tr).text, "Kredi / Anahtar");
    r.isManagedAutoRouter = true;
    EXPECT_EQ(zanthPriceChip(r, ZanthLanguage::en).text, "Smart · Economical");
    r.isLocal = true;
    r.pricing = ZanthAIModelPricing{"USD", 9.0, 9.0, {}, {}, {}, {}, false};
    EXPECT_EQ(zanthPriceChip(r, ZanthLanguage::en), (ZanthChip{"Free · Local", ZanthUITone::success}));

    ZanthUnifiedModelRowItem m;
    EXPECT_FALSE(zanthMemoryChip(m));
    // 7.5 is shown as 8, so the need is not understated by cutting off the fraction.
    m.minRamGb = 7.5;
    m.ramFit = ZanthAIRamFit::tight;
    EXPECT_EQ(zanthMemoryChip(m), (ZanthChip{"8+ GB RAM", ZanthUITone::warning}));
    m.minRamGb = 1e30;  // past the 64-bit range: still a number, never undefined behaviour
    EXPECT_EQ(zanthMemoryChip(m)->text, "1000000000000000019884624838656+ GB RAM");
    // With no memory need given, the chip falls back to the size on disk, in units of 1024³ bytes:
    // 5000000000 / 1073741824 is about 4.66, shown as 4.7. The tone is success although ramFit is
    // still tight from before.
    m.minRamGb = 0;
    m.localSizeBytes = 5000000000;
    EXPECT_EQ(zanthMemoryChip(m), (ZanthChip{"4.7 GB", ZanthUITone::success}));

    ZanthUnifiedModelRowItem c;
    // No capability gives no chip. Vision alone has the secondary tone; as soon as reasoning is
    // set the tone is accent, and both together share one chip.
    EXPECT_FALSE(zanthCapabilityChip(c, ZanthLanguage::en));
    c.supportsVision = true;
    EXPECT_EQ(zanthCapabilityChip(c, ZanthLanguage::en), (ZanthChip{"Vision", ZanthUITone::secondary}));
    c.supportsReasoning = true;
    EXPECT_EQ(zanthCapabilityChip(c, ZanthLanguage::tr), (ZanthChip{"Görsel & Derin Düşünme", ZanthUITone::accent}));
    c.supportsVision = false;
    EXPECT_EQ(zanthCapabilityChip(c, ZanthLanguage::en), (ZanthChip{"Deep Thinking", ZanthUITone::accent}));

    EXPECT_EQ(zanthBrowserTitle(42, ZanthLanguage::en), "Browse & search all models (42 models)");
    EXPECT_EQ(zanthBrowserTitle(42, ZanthLanguage::tr), "Tüm modelleri gör ve ara (42 model)");
    // The count of installed models is printed even when it is 0, as the next check shows.
    EXPECT_EQ(zanthCatalogStatusText("7.2", 42, 3, ZanthLanguage::en), "7.2 · 42 models · 3 local installed");
    EXPECT_EQ(zanthCatalogStatusText("7.2", 42, 0, ZanthLanguage::tr), "7.2 · 42 model · 0 yerel yüklü");
}

}  // namespace
