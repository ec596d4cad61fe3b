#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"

// The records of the AI catalog. Decoding is strict: every key not marked optional is required,
// and a missing, null or mistyped value fails the record (and the document holding it) with
// json::JsonReadError; keys not listed are ignored; nothing is trimmed or defaulted. Encoding
// leaves absent optionals out.
namespace zanth {

// One text in Turkish and English.
struct ZanthAILocalizedText {
    std::string tr;
    std::string en;

    // Turkish for Turkish, English for every other language; the other one when that is empty.
    const std::string& resolved(ZanthLanguage language) const;

    static ZanthAILocalizedText fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAILocalizedText&, const ZanthAILocalizedText&) = default;
};

// Short bullet texts in Turkish and English; the two lists need not match in length.
struct ZanthAILocalizedList {
    std::vector<std::string> tr;
    std::vector<std::string> en;

    const std::vector<std::string>& resolved(ZanthLanguage language) const;

    static ZanthAILocalizedList fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAILocalizedList&, const ZanthAILocalizedList&) = default;
};

// One AI provider of the catalog (all 19 keys required).
struct ZanthAIProviderSpec {
    std::string id;
    std::string name;
    std::string shortName;
    std::string deployment;
    std::string apiFormat;
    std::string defaultBaseUrl;
    std::string chatPath;
    std::string modelsPath;
    std::string authType;
    std::string authHeader;
    bool requiresApiKey = false;
    std::string apiKeyPrefix;
    std::string website;
    std::string apiKeyUrl;
    std::string docsUrl;
    std::string status;
    std::string accentColor;
    std::int64_t sortOrder = 0;
    ZanthAILocalizedText description;

    // "local" in any letter case, untrimmed.
    bool isLocal() const;

    static ZanthAIProviderSpec fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAIProviderSpec&, const ZanthAIProviderSpec&) = default;
};

struct ZanthAIModelModalities {
    std::vector<std::string> input;
    std::vector<std::string> output;

    static ZanthAIModelModalities fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAIModelModalities&, const ZanthAIModelModalities&) = default;
};

struct ZanthAIModelCapabilities {
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;

    static ZanthAIModelCapabilities fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAIModelCapabilities&, const ZanthAIModelCapabilities&) = default;
};

// Prices per one million tokens, in `currency`.
struct ZanthAIModelPricing {
    std::string currency;
    std::optional<double> inputPer1M;
    std::optional<double> outputPer1M;
    std::optional<double> cachedInputPer1M;
    std::optional<double> cacheWritePer1M;
    std::optional<double> batchInputPer1M;
    std::optional<double> batchOutputPer1M;
    bool freeTierAvailable = false;

    // Input and output prices each absent or zero; nothing else counts.
    bool isFree() const;

    static ZanthAIModelPricing fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAIModelPricing&, const ZanthAIModelPricing&) = default;
};

struct ZanthAIModelPerformance {
    std::string speedTier;
    std::optional<std::int64_t> tokensPerSecEstimate;
    std::optional<std::int64_t> ttftMsEstimate;
    std::optional<std::int64_t> qualityScore;
    std::optional<std::int64_t> codingScore;
    std::optional<std::int64_t> agenticScore;
    std::optional<std::int64_t> visionScore;
    std::optional<std::int64_t> reasoningScore;

    static ZanthAIModelPerformance fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAIModelPerformance&, const ZanthAIModelPerformance&) = default;
};

// Facts for running a model on the user's computer; every key optional.
struct ZanthAILocalModelSpecs {
    std::optional<double> parameterSizeB;
    std::optional<double> activeParametersB;
    std::optional<std::string> architecture;
    std::optional<std::string> quantizationDefault;
    std::optional<std::vector<std::string>> quantizations;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<double> diskSizeGb;
    std::optional<std::int64_t> kvCacheMbPer4k;
    std::optional<bool> appleSiliconOptimized;
    std::optional<std::string> ollamaTag;
    std::optional<std::string> lmStudioId;
    std::optional<std::string> mlxRepo;
    std::optional<std::string> huggingFaceRepo;

    static ZanthAILocalModelSpecs fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAILocalModelSpecs&, const ZanthAILocalModelSpecs&) = default;
};

// How well a model fits this computer's memory; computed, never stored.
enum class ZanthAIRamFit { comfortable, tight, exceeds, cloud };

template <>
struct EnumCases<ZanthAIRamFit> {
    static constexpr std::array<std::pair<ZanthAIRamFit, std::string_view>, 4> values{{
        {ZanthAIRamFit::comfortable, "comfortable"},
        {ZanthAIRamFit::tight, "tight"},
        {ZanthAIRamFit::exceeds, "exceeds"},
        {ZanthAIRamFit::cloud, "cloud"},
    }};
};

// One model of the catalog (25 required keys, six optional).
struct ZanthAIModelSpec {
    std::string id;
    std::string providerId;
    std::string apiModelId;
    std::vector<std::string> aliases;
    std::string displayName;
    std::string family;
    std::string vendor;
    std::string tier;
    std::string deployment;
    std::string status;
    std::optional<std::string> releaseDate;
    std::optional<std::string> knowledgeCutoff;
    std::optional<std::string> license;
    std::int64_t contextWindow = 0;
    std::int64_t maxOutputTokens = 0;
    std::int64_t defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    ZanthAIModelModalities modalities;
    ZanthAIModelCapabilities capabilities;
    std::vector<std::string> reasoningEffortLevels;
    std::optional<ZanthAIModelPricing> pricing;
    std::optional<ZanthAIModelPerformance> performance;
    std::optional<ZanthAILocalModelSpecs> localSpecs;
    std::vector<std::string> recommendedFor;
    std::vector<std::string> tags;
    std::int64_t sortOrder = 0;
    ZanthAILocalizedText summary;
    ZanthAILocalizedList strengths;
    ZanthAILocalizedList limitations;

    bool isLocal() const;
    // `cloud` for a remote model or one without a local block; else by the minimum (8 GB when
    // absent) and the recommended figure (1.5 x the minimum when absent).
    ZanthAIRamFit ramFit(double hostRamGB) const;

    static ZanthAIModelSpec fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    // Every field in the order listed; equal records hash equally.
    std::size_t hashValue() const;
    friend bool operator==(const ZanthAIModelSpec&, const ZanthAIModelSpec&) = default;
};

namespace json {

template <typename T>
inline constexpr bool isAICatalogRecord = false;
template <>
inline constexpr bool isAICatalogRecord<ZanthAILocalizedText> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAILocalizedList> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAIProviderSpec> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAIModelModalities> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAIModelCapabilities> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAIModelPricing> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAIModelPerformance> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAILocalModelSpecs> = true;
template <>
inline constexpr bool isAICatalogRecord<ZanthAIModelSpec> = true;

// Nested catalog records inside the field tables.
template <typename T>
requires isAICatalogRecord<T>
struct FieldCodec<T> {
    static T read(const Json& v, std::string_view) { return T::fromJson(v); }
    static Json write(const T& value) { return value.toJson(); }
};

}  // namespace json
}  // namespace zanth

// Catalog records in unordered sets and as map keys.
template <typename T>
requires zanth::json::isAICatalogRecord<T>
struct std::hash<T> {
    std::size_t operator()(const T& record) const { return record.hashValue(); }
};
