/*
 * Builds per-domain connection settings from typed-in values or from JSON, with the pattern
 * normalised on both paths. make() cleans each value itself, while fromJson() relies on the rules
 * in the key table and does not call make(), so a new rule on a value may be needed in both
 * places.
 */
#include "core/model/SiteConnectionProfile.h"

#include <algorithm>

#include "kit/net/CurlURL.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

SiteConnectionProfile SiteConnectionProfile::make(zanth::ZanthUUID id, std::string_view domainPattern,
                                                  std::int64_t maxSegments,
                                                  std::optional<std::int64_t> speedLimitBytesPerSec,
                                                  std::optional<std::string> proxyURLString, bool isEnabled) {
    SiteConnectionProfile profile;
    profile.id = id;
    profile.domainPattern = normalizeDomain(domainPattern);
    // Clamped while still 64 bits wide: a huge value becomes 32 instead of being cut to some other
    // int by the cast.
    profile.maxSegments = static_cast<int>(std::clamp<std::int64_t>(maxSegments, 1, maxSegmentsLimit));
    if (speedLimitBytesPerSec && *speedLimitBytesPerSec >= 1) profile.speedLimitBytesPerSec = speedLimitBytesPerSec;
    // Text of only whitespace ends as an empty string that is still set, not as none.
    if (proxyURLString) profile.proxyURLString = zanth::text::trimWhitespaceAndNewlines(*proxyURLString);
    profile.isEnabled = isEnabled;
    return profile;
}

std::string SiteConnectionProfile::normalizeDomain(std::string_view text) {
    std::string domain = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(text));
    {
        zanth::CurlURL url;
        // Text that doesn't parse, or has no host, goes on as trimmed lower-case text.
        if (url.parse(domain)) {
            auto host = url.part(CURLUPART_HOST);
            if (host && !host->empty()) domain = zanth::text::lowercased(*host);
        }
    }
    // The view points into domain, so domain must not change from here on. Taking substr from
    // position 0 is valid even on empty text.
    std::string_view view = domain;
    while (view.substr(0, 2) == "*.") view.remove_prefix(2);
    while (view.substr(0, 1) == ".") view.remove_prefix(1);
    if (view.substr(0, 4) == "www.") view.remove_prefix(4);
    return std::string(view);
}

namespace {

namespace zj = zanth::json;

// The pattern is kept normalised, whatever the file holds.
struct NormalizedDomain {
    static std::string read(const zj::Json& v, std::string_view key) {
        return SiteConnectionProfile::normalizeDomain(zj::FieldCodec<std::string>::read(v, key));
    }
    // Written as stored: a pattern assigned straight to the field is normalised only when read
    // back.
    static zj::Json write(const std::string& domain) { return domain; }
};

const auto& siteConnectionProfileTable() {
    using R = SiteConnectionProfile;
    // A key's reading rule sits in its row: the domain and segment rows carry converters, the cap
    // and proxy rows none.
    static const auto table = zj::recordTable<R>(
        "site profile", zj::lenient("id", &R::id), zj::required<NormalizedDomain>("domainPattern", &R::domainPattern),
        zj::lenient<zj::ClampedInteger<int, 1, R::maxSegmentsLimit>>("maxSegments", &R::maxSegments),
        zj::optional("speedLimitBytesPerSec", &R::speedLimitBytesPerSec),
        zj::optional("proxyURLString", &R::proxyURLString), zj::lenient("isEnabled", &R::isEnabled));
    return table;
}

}  // namespace

nlohmann::json SiteConnectionProfile::toJson() const { return siteConnectionProfileTable().write(*this); }

SiteConnectionProfile SiteConnectionProfile::fromJson(const nlohmann::json& json) {
    return siteConnectionProfileTable().read(json);
}

}  // namespace fetchwell
