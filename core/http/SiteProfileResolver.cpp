#include "core/http/SiteProfileResolver.h"

#include "core/model/NetworkProxyConfig.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::SiteProfileResolver {

namespace {

// Lower case after composition: a host written in capitals or with its accents as separate marks
// matches, while letters that only fold alike ("ß" and "ss", "ς" and "σ") stay different sites.
// A host spelt in Unicode and its ASCII (punycode) form name one server, so both sides are then
// compared in the ASCII form the connection itself uses; a name that has none stays as it is.
std::string siteProfileMatchKey(std::string_view text) {
    std::string key = zanth::text::lowercased(zanth::text::composed(text));
    return zanth::text::asciiHostName(key).value_or(key);
}

}  // namespace

std::optional<SiteConnectionProfile> resolve(std::string_view urlString,
                                             const std::vector<SiteConnectionProfile>& profiles) {
    zanth::CurlURL url;
    if (!url.parse(std::string(urlString))) return std::nullopt;
    auto rawHost = url.part(CURLUPART_HOST);
    if (!rawHost || rawHost->empty()) return std::nullopt;
    std::string host = siteProfileMatchKey(*rawHost);
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);

    const SiteConnectionProfile* choice = nullptr;
    std::size_t choiceLength = 0;
    for (const auto& profile : profiles) {
        if (!profile.isEnabled) continue;
        std::string pattern = siteProfileMatchKey(SiteConnectionProfile::normalizeDomain(profile.domainPattern));
        if (pattern.empty()) continue;
        bool matches = host == pattern || (host.size() > pattern.size() &&
                                           host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0 &&
                                           host[host.size() - pattern.size() - 1] == '.');
        if (!matches) continue;
        // Lengths of the normalised patterns on both sides, so a pattern assigned unnormalised
        // ("*.example.com") does not outweigh a more specific domain.
        std::size_t length = zanth::text::graphemeCount(pattern);
        if (choice == nullptr || length > choiceLength) {
            choice = &profile;
            choiceLength = length;
        }
    }
    if (choice == nullptr) return std::nullopt;
    return *choice;
}

std::optional<std::string> proxyFor(std::string_view urlString, const std::vector<SiteConnectionProfile>& profiles) {
    const std::optional<SiteConnectionProfile> profile = resolve(urlString, profiles);
    if (!profile) return std::nullopt;
    return NetworkProxyConfig::validatedProxyURLString(profile->proxyURLString);
}

}  // namespace fetchwell::SiteProfileResolver
