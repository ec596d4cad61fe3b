#pragma once

#include <string>
#include <string_view>

namespace fetchwell {

// The link as the feed or page gave it: without the "#__youtubedl_smuggle=" fragment the media tool
// adds to a playlist's entries for its own later run (no server ever sees a fragment). The stored
// link keeps it; what a user reads or copies leaves it out.
std::string linkAsGiven(std::string_view url);

}  // namespace fetchwell
