#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// Per-domain overrides (segments, speed cap, proxy) for a domain and its subdomains.
struct SiteConnectionProfile {
    zanth::ZanthUUID id = zanth::ZanthUUID::random();
    std::string domainPattern;  // normalised by make() and fromJson()
    int maxSegments = 4;        // 1...32
    std::optional<std::int64_t> speedLimitBytesPerSec;
    std::optional<std::string> proxyURLString;
    bool isEnabled = true;

    static constexpr int maxSegmentsLimit = 32;

    // The initialiser: pattern normalised, segments clamped to 1...32, a cap below 1 stored as
    // none, a given proxy text trimmed.
    static SiteConnectionProfile make(zanth::ZanthUUID id, std::string_view domainPattern, std::int64_t maxSegments,
                                      std::optional<std::int64_t> speedLimitBytesPerSec = std::nullopt,
                                      std::optional<std::string> proxyURLString = std::nullopt, bool isEnabled = true);

    // Trimmed, lower case; a pasted link becomes its host; leading "*." and "." removed
    // (repeatedly), then one leading "www.". May be empty (matches nothing).
    static std::string normalizeDomain(std::string_view text);

    // "domainPattern" required (stored normalised); "maxSegments" missing: 4, present: clamped;
    // missing "id": a new one; missing "isEnabled": true; cap and proxy stored as read (a cap
    // below 1 sets none where it is applied).
    nlohmann::json toJson() const;
    static SiteConnectionProfile fromJson(const nlohmann::json& json);

    friend bool operator==(const SiteConnectionProfile&, const SiteConnectionProfile&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::SiteConnectionProfile> {
    static fetchwell::SiteConnectionProfile read(const Json& v, std::string_view) {
        return fetchwell::SiteConnectionProfile::fromJson(v);
    }
    static Json write(const fetchwell::SiteConnectionProfile& value) { return value.toJson(); }
};
