#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zanth {

// The random and hashed values of a PKCE sign-in (S256), in base64url without padding.
struct ZanthPKCECrypto {
    // `byteCount` bytes from OpenSSL's generator. Throws ZanthCreditsError signInFailed when it
    // cannot deliver: no weaker source stands in.
    static std::string randomBase64URL(std::size_t byteCount);
    // The SHA-256 digest of the bytes.
    static std::string sha256Base64URL(std::string_view text);
    // Standard base64 with "+" as "-", "/" as "_" and no "=".
    static std::string base64URL(std::string_view bytes);

    // Replaces OpenSSL's generator (tests stand in a failing one); an empty function restores it.
    // The function fills the buffer and answers whether it could.
    using RandomSource = std::function<bool(unsigned char* buffer, std::size_t count)>;
    static void setRandomSource(RandomSource source);
};

}  // namespace zanth
