#include "core/http/SiteProfileResolver.h"

#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::SiteProfileResolver {

std::optional<SiteConnectionProfile> resolve(std::string_view urlString,
                                             const std::vector<SiteConnectionProfile>& profiles) {
    zanth::CurlURL url;
    if (!url.parse(std::string(urlString))) return std::nullopt;
    auto rawHost = url.part(CURLUPART_HOST);
    if (!rawHost || rawHost->empty()) return std::nullopt;
    std::string host = zanth::text::nameMatchKey(*rawHost);
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);

    const SiteConnectionProfile* choice = nullptr;
    std::size_t choiceLength = 0;
    for (const auto& profile : profiles) {
        if (!profile.isEnabled) continue;
        std::string pattern = zanth::text::nameMatchKey(SiteConnectionProfile::normalizeDomain(profile.domainPattern));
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

}  // namespace fetchwell::SiteProfileResolver
