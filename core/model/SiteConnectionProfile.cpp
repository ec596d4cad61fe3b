#include "core/model/SiteConnectionProfile.h"

#include <algorithm>

#include "core/model/SpeedCap.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

SiteConnectionProfile SiteConnectionProfile::make(zanth::ZanthUUID id, std::string_view domainPattern,
                                                  std::int64_t maxSegments,
                                                  std::optional<std::int64_t> speedLimitBytesPerSec,
                                                  std::optional<std::string> proxyURLString, bool isEnabled) {
    SiteConnectionProfile profile;
    profile.id = id;
    profile.domainPattern = normalizeDomain(domainPattern);
    profile.maxSegments = static_cast<int>(std::clamp<std::int64_t>(maxSegments, 1, maxSegmentsLimit));
    if (speedLimitBytesPerSec && *speedLimitBytesPerSec >= 1) profile.speedLimitBytesPerSec = speedLimitBytesPerSec;
    if (proxyURLString) profile.proxyURLString = zanth::text::trimWhitespaceAndNewlines(*proxyURLString);
    profile.isEnabled = isEnabled;
    return profile;
}

std::string SiteConnectionProfile::normalizeDomain(std::string_view text) {
    std::string domain = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(text));
    {
        zanth::CurlURL url;
        if (url.parse(domain)) {
            auto host = url.part(CURLUPART_HOST);
            if (host && !host->empty()) domain = zanth::text::lowercased(*host);
        }
    }
    std::string_view view = domain;
    while (view.substr(0, 2) == "*.") view.remove_prefix(2);
    while (view.substr(0, 1) == ".") view.remove_prefix(1);
    if (view.substr(0, 4) == "www.") view.remove_prefix(4);
    return std::string(view);
}

nlohmann::json SiteConnectionProfile::toJson() const {
    nlohmann::json json = {
        {"id", zanth::json::encode(id)},
        {"domainPattern", domainPattern},
        {"maxSegments", maxSegments},
        {"isEnabled", isEnabled},
    };
    zanth::json::writeOptional(json, "speedLimitBytesPerSec", speedLimitBytesPerSec);
    zanth::json::writeOptional(json, "proxyURLString", proxyURLString);
    return json;
}

SiteConnectionProfile SiteConnectionProfile::fromJson(const nlohmann::json& json) {
    using namespace zanth::json;
    requireObject(json, "site profile");
    SiteConnectionProfile profile;
    readLenient(json, "id", profile.id);
    profile.domainPattern = normalizeDomain(readRequired<std::string>(json, "domainPattern"));
    std::optional<std::int64_t> segments;
    readOptional(json, "maxSegments", segments);
    if (segments) profile.maxSegments = static_cast<int>(std::clamp<std::int64_t>(*segments, 1, maxSegmentsLimit));
    readOptional(json, "speedLimitBytesPerSec", profile.speedLimitBytesPerSec);
    profile.speedLimitBytesPerSec = positiveCap(profile.speedLimitBytesPerSec);
    readOptional(json, "proxyURLString", profile.proxyURLString);
    readLenient(json, "isEnabled", profile.isEnabled);
    return profile;
}

}  // namespace fetchwell
