#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/SiteConnectionProfile.h"

namespace fetchwell {

namespace SiteProfileResolver {

// The enabled profile whose domain is the link's host (a leading "www." dropped) or a parent
// domain of it; the longest domain wins, the earlier one on a tie. None for a link without a host.
std::optional<SiteConnectionProfile> resolve(std::string_view urlString,
                                             const std::vector<SiteConnectionProfile>& profiles);

// The proxy the matching profile names, as a usable address; none without a profile or a usable
// proxy in it (the settings' own proxy then applies).
std::optional<std::string> proxyFor(std::string_view urlString, const std::vector<SiteConnectionProfile>& profiles);

}  // namespace SiteProfileResolver
}  // namespace fetchwell
