#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zanth {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encoded(std::string_view bytes);
// The bytes of standard base64 text (padding required); none for anything else.
std::optional<std::string> base64Decoded(std::string_view text);

}  // namespace zanth
