#pragma once

#include <string>
#include <string_view>

namespace zanth {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encoded(std::string_view bytes);

}  // namespace zanth
