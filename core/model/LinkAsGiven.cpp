/*
 * Copies a link up to its first marker, or whole when none occurs.
 */
#include "core/model/LinkAsGiven.h"

#include <algorithm>

namespace fetchwell {

std::string linkAsGiven(std::string_view url) {
    return std::string(url.substr(0, std::min(url.find("#__youtubedl_smuggle="), url.size())));
}

}  // namespace fetchwell
