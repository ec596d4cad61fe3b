/*
 * Converts the AI catalog records to and from JSON and hashes them, using one field table per
 * record type. A table pairs each JSON key with a struct member and marks it required or optional;
 * reading, writing and hashing a record all go through that same table. Nested records are reached
 * through the FieldCodec in the header, which calls their own fromJson and toJson, so reading one
 * model runs through several tables. The remaining methods answer questions about a loaded record:
 * which language to show, whether it is local or free, and how it fits the memory.
 */
#include "kit/ai/ZanthAICatalogRecords.h"

#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

using json::optional;
using json::required;

// Serves both single texts and lists. It returns a reference to one of its two arguments, never a
// copy. With an empty `tr` and "Fast" in `en`, Turkish yields "Fast"; if both are empty the result
// is empty.
template <typename Value>
const Value& resolvedValue(const Value& tr, const Value& en, ZanthLanguage language) {
    // For lists the fallback is all or nothing: one Turkish item beside three English ones still
    // gives just that one item.
    if (language == ZanthLanguage::tr) return tr.empty() ? en : tr;
    return en.empty() ? tr : en;
}

// "Local" and "LOCAL" match; an empty string or any other word counts as remote.
bool isLocalDeployment(const std::string& deployment) { return text::lowercased(deployment) == "local"; }

// Like the tables below, it is built on the first call and shared afterwards; C++ makes that first
// initialisation thread-safe. A struct member left out of its table would still count in ==, yet
// would be neither read, written nor hashed.
const auto& localizedTextTable() {
    static const auto table = json::recordTable<ZanthAILocalizedText>(
        "localized text", required("tr", &ZanthAILocalizedText::tr), required("en", &ZanthAILocalizedText::en));
    return table;
}

const auto& localizedListTable() {
    static const auto table = json::recordTable<ZanthAILocalizedList>(
        "localized list", required("tr", &ZanthAILocalizedList::tr), required("en", &ZanthAILocalizedList::en));
    return table;
}

// `description` is itself a record, so its object must carry both languages or the whole provider
// fails. Text keys that do not apply to a provider still have to be present.
const auto& providerTable() {
    using P = ZanthAIProviderSpec;
    // Hashing follows the order of these entries, so moving one changes the hash values, though
    // not which records are equal.
    static const auto table = json::recordTable<P>(
        "AI provider", required("id", &P::id), required("name", &P::name), required("shortName", &P::shortName),
        required("deployment", &P::deployment), required("apiFormat", &P::apiFormat),
        required("defaultBaseUrl", &P::defaultBaseUrl), required("chatPath", &P::chatPath),
        required("modelsPath", &P::modelsPath), required("authType", &P::authType),
        required("authHeader", &P::authHeader), required("requiresApiKey", &P::requiresApiKey),
        required("apiKeyPrefix", &P::apiKeyPrefix), required("website", &P::website),
        required("apiKeyUrl", &P::apiKeyUrl), required("docsUrl", &P::docsUrl), required("status", &P::status),
        required("accentColor", &P::accentColor), required("sortOrder", &P::sortOrder),
        required("description", &P::description));
    return table;
}

const auto& modalitiesTable() {
    static const auto table =
        json::recordTable<ZanthAIModelModalities>("model modalities", required("input", &ZanthAIModelModalities::input),
                                                  required("output", &ZanthAIModelModalities::output));
    return table;
}

// All 15 flags are required, so a document cannot leave one out to mean false; the defaults in the
// struct serve only records built in code. Adding a required flag here makes existing documents
// unreadable until they carry it.
const auto& capabilitiesTable() {
    using C = ZanthAIModelCapabilities;
    static const auto table =
        json::recordTable<C>("model capabilities", required("toolCalling", &C::toolCalling),
                             required("parallelToolCalling", &C::parallelToolCalling), required("vision", &C::vision),
                             required("reasoning", &C::reasoning), required("structuredOutputs", &C::structuredOutputs),
                             required("jsonMode", &C::jsonMode), required("streaming", &C::streaming),
                             required("systemPrompt", &C::systemPrompt), required("promptCaching", &C::promptCaching),
                             required("webSearch", &C::webSearch), required("computerUse", &C::computerUse),
                             required("codeExecution", &C::codeExecution), required("pdfInput", &C::pdfInput),
                             required("audioInput", &C::audioInput), required("audioOutput", &C::audioOutput));
    return table;
}

// Only the currency and the free tier flag must be present. An absent price stays distinct from a
// price of zero in the record, although isFree() treats the two alike.
const auto& pricingTable() {
    using P = ZanthAIModelPricing;
    static const auto table = json::recordTable<P>(
        "model pricing", required("currency", &P::currency), optional("inputPer1M", &P::inputPer1M),
        optional("outputPer1M", &P::outputPer1M), optional("cachedInputPer1M", &P::cachedInputPer1M),
        optional("cacheWritePer1M", &P::cacheWritePer1M), optional("batchInputPer1M", &P::batchInputPer1M),
        optional("batchOutputPer1M", &P::batchOutputPer1M), required("freeTierAvailable", &P::freeTierAvailable));
    return table;
}

// Only `speedTier` is required; an estimate or score that is not known is left out and stays empty
// rather than becoming 0.
const auto& performanceTable() {
    using P = ZanthAIModelPerformance;
    static const auto table =
        json::recordTable<P>("model performance", required("speedTier", &P::speedTier),
                             optional("tokensPerSecEstimate", &P::tokensPerSecEstimate),
                             optional("ttftMsEstimate", &P::ttftMsEstimate), optional("qualityScore", &P::qualityScore),
                             optional("codingScore", &P::codingScore), optional("agenticScore", &P::agenticScore),
                             optional("visionScore", &P::visionScore), optional("reasoningScore", &P::reasoningScore));
    return table;
}

// With every key optional, an empty object is a valid record. That is not the same as a model
// without `localSpecs`: ramFit() then works with its default figures instead of answering `cloud`.
const auto& localSpecsTable() {
    using L = ZanthAILocalModelSpecs;
    static const auto table = json::recordTable<L>(
        "local model specs", optional("parameterSizeB", &L::parameterSizeB),
        optional("activeParametersB", &L::activeParametersB), optional("architecture", &L::architecture),
        optional("quantizationDefault", &L::quantizationDefault), optional("quantizations", &L::quantizations),
        optional("minRamGb", &L::minRamGb), optional("recommendedRamGb", &L::recommendedRamGb),
        optional("diskSizeGb", &L::diskSizeGb), optional("kvCacheMbPer4k", &L::kvCacheMbPer4k),
        optional("appleSiliconOptimized", &L::appleSiliconOptimized), optional("ollamaTag", &L::ollamaTag),
        optional("lmStudioId", &L::lmStudioId), optional("mlxRepo", &L::mlxRepo),
        optional("huggingFaceRepo", &L::huggingFaceRepo));
    return table;
}

// The pricing, performance and local blocks may be left out, but a block that is present must
// satisfy its own table: pricing without a currency fails the whole model. The nested types need
// their FieldCodec from the header to be usable as members here.
const auto& modelTable() {
    using M = ZanthAIModelSpec;
    static const auto table = json::recordTable<M>(
        "AI model", required("id", &M::id), required("providerId", &M::providerId),
        required("apiModelId", &M::apiModelId), required("aliases", &M::aliases),
        required("displayName", &M::displayName), required("family", &M::family), required("vendor", &M::vendor),
        required("tier", &M::tier), required("deployment", &M::deployment), required("status", &M::status),
        optional("releaseDate", &M::releaseDate), optional("knowledgeCutoff", &M::knowledgeCutoff),
        optional("license", &M::license), required("contextWindow", &M::contextWindow),
        required("maxOutputTokens", &M::maxOutputTokens),
        required("defaultMaxOutputTokens", &M::defaultMaxOutputTokens),
        required("defaultTemperature", &M::defaultTemperature),
        required("supportsTemperature", &M::supportsTemperature),
        required("usesMaxCompletionTokens", &M::usesMaxCompletionTokens), required("modalities", &M::modalities),
        required("capabilities", &M::capabilities), required("reasoningEffortLevels", &M::reasoningEffortLevels),
        optional("pricing", &M::pricing), optional("performance", &M::performance),
        optional("localSpecs", &M::localSpecs), required("recommendedFor", &M::recommendedFor),
        required("tags", &M::tags), required("sortOrder", &M::sortOrder), required("summary", &M::summary),
        required("strengths", &M::strengths), required("limitations", &M::limitations));
    return table;
}

}  // namespace

// The reference points into this record, so it must not outlive it or be kept across a change to
// its texts.
const std::string& ZanthAILocalizedText::resolved(ZanthLanguage language) const {
    return resolvedValue(tr, en, language);
}
ZanthAILocalizedText ZanthAILocalizedText::fromJson(const nlohmann::json& object) {
    return localizedTextTable().read(object);
}
nlohmann::json ZanthAILocalizedText::toJson() const { return localizedTextTable().write(*this); }

// The std::hash specialisation in the header forwards here, so this value decides how records
// behave as keys in unordered containers. It has to stay consistent with ==.
std::size_t ZanthAILocalizedText::hashValue() const { return localizedTextTable().hash(*this); }

// The same language choice as for a single text, made on whole lists; the lifetime of the returned
// reference is again that of the record.
const std::vector<std::string>& ZanthAILocalizedList::resolved(ZanthLanguage language) const {
    return resolvedValue(tr, en, language);
}
ZanthAILocalizedList ZanthAILocalizedList::fromJson(const nlohmann::json& object) {
    return localizedListTable().read(object);
}
nlohmann::json ZanthAILocalizedList::toJson() const { return localizedListTable().write(*this); }

std::size_t ZanthAILocalizedList::hashValue() const { return localizedListTable().hash(*this); }

bool ZanthAIProviderSpec::isLocal() const { return isLocalDeployment(deployment); }
ZanthAIProviderSpec ZanthAIProviderSpec::fromJson(const nlohmann::json& object) { return providerTable().read(object); }
nlohmann::json ZanthAIProviderSpec::toJson() const { return providerTable().write(*this); }

std::size_t ZanthAIProviderSpec::hashValue() const { return providerTable().hash(*this); }

// Used directly and, through FieldCodec, whenever a model is read, so the block has one format
// whether it stands alone or inside a model.
ZanthAIModelModalities ZanthAIModelModalities::fromJson(const nlohmann::json& object) {
    return modalitiesTable().read(object);
}
nlohmann::json ZanthAIModelModalities::toJson() const { return modalitiesTable().write(*this); }

std::size_t ZanthAIModelModalities::hashValue() const { return modalitiesTable().hash(*this); }

ZanthAIModelCapabilities ZanthAIModelCapabilities::fromJson(const nlohmann::json& object) {
    return capabilitiesTable().read(object);
}
nlohmann::json ZanthAIModelCapabilities::toJson() const { return capabilitiesTable().write(*this); }

std::size_t ZanthAIModelCapabilities::hashValue() const { return capabilitiesTable().hash(*this); }

// Input 0 with output 15 is not free; input 0 with no output price is. A record that gives neither
// price counts as free, whatever its cached or batch prices say, and `freeTierAvailable` is not
// consulted.
bool ZanthAIModelPricing::isFree() const {
    // -0.0 == 0.0 holds, so a negative zero is free too.
    return (!inputPer1M || *inputPer1M == 0.0) && (!outputPer1M || *outputPer1M == 0.0);
}
ZanthAIModelPricing ZanthAIModelPricing::fromJson(const nlohmann::json& object) { return pricingTable().read(object); }
// An absent price produces no key, so reading the result back gives an absent price again and not
// 0.
nlohmann::json ZanthAIModelPricing::toJson() const { return pricingTable().write(*this); }

std::size_t ZanthAIModelPricing::hashValue() const { return pricingTable().hash(*this); }

ZanthAIModelPerformance ZanthAIModelPerformance::fromJson(const nlohmann::json& object) {
    return performanceTable().read(object);
}
nlohmann::json ZanthAIModelPerformance::toJson() const { return performanceTable().write(*this); }

std::size_t ZanthAIModelPerformance::hashValue() const { return performanceTable().hash(*this); }

ZanthAILocalModelSpecs ZanthAILocalModelSpecs::fromJson(const nlohmann::json& object) {
    return localSpecsTable().read(object);
}
nlohmann::json ZanthAILocalModelSpecs::toJson() const { return localSpecsTable().write(*this); }

std::size_t ZanthAILocalModelSpecs::hashValue() const { return localSpecsTable().hash(*this); }

// Looks at the model's own `deployment`; the provider named by `providerId` is not consulted.
bool ZanthAIModelSpec::isLocal() const { return isLocalDeployment(deployment); }

// With a minimum of 16 and no recommended figure, the latter becomes 24: a host with 32 GB is
// comfortable, 20 is tight and 12 exceeds. Both limits are inclusive, so exactly 24 is comfortable
// and exactly 16 is tight.
ZanthAIRamFit ZanthAIModelSpec::ramFit(double hostRamGB) const {
    // Testing `localSpecs` here is also what allows the dereferences below.
    if (!isLocal() || !localSpecs) return ZanthAIRamFit::cloud;
    const double minimum = localSpecs->minRamGb.value_or(8.0);
    // Builds on the minimum just resolved, so a block that gives neither figure works with 8 and
    // 12.
    const double recommended = localSpecs->recommendedRamGb.value_or(minimum * 1.5);
    if (recommended <= hostRamGB) return ZanthAIRamFit::comfortable;
    if (minimum > hostRamGB) return ZanthAIRamFit::exceeds;
    return ZanthAIRamFit::tight;
}

// Nothing here catches a read error, so a fault in a nested block reaches the caller as an
// exception and no partly filled model is returned.
ZanthAIModelSpec ZanthAIModelSpec::fromJson(const nlohmann::json& object) { return modelTable().read(object); }
nlohmann::json ZanthAIModelSpec::toJson() const { return modelTable().write(*this); }

std::size_t ZanthAIModelSpec::hashValue() const { return modelTable().hash(*this); }

}  // namespace zanth
