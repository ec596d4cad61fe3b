#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zanth {

// The random and hashed values of a PKCE sign-in (S256), in base64url without padding.
struct ZanthPKCECrypto {
    // `byteCount` bytes from OpenSSL's generator or, when it cannot deliver, from the system's
    // (getrandom, itself a secure source): each byte the low 8 bits of a 64-bit draw. Throws
    // ZanthCreditsError signInFailed when neither can: no weaker source stands in.
    static std::string randomBase64URL(std::size_t byteCount);
    // The SHA-256 digest of the bytes.
    static std::string sha256Base64URL(std::string_view text);
    // Standard base64 with "+" as "-", "/" as "_" and no "=".
    static std::string base64URL(std::string_view bytes);

    // Replace OpenSSL's generator and the system's (tests stand in failing ones); an empty
    // function restores the real one. The function fills the buffer and answers whether it could.
    using RandomSource = std::function<bool(unsigned char* buffer, std::size_t count)>;
    static void setRandomSource(RandomSource source);
    static void setSystemRandomSource(RandomSource source);
};

}  // namespace zanth
