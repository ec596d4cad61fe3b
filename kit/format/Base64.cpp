#include "kit/format/Base64.h"

#include <openssl/evp.h>

namespace zanth {

std::string base64Encoded(std::string_view bytes) {
    // EVP_EncodeBlock takes an int count; encode in pieces of whole 3-byte groups.
    constexpr std::size_t kPiece = 3 * (1 << 20);
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, kPiece);
        const std::size_t start = out.size();
        out.resize(start + (piece.size() + 2) / 3 * 4 + 1);  // + the NUL EVP_EncodeBlock writes
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                            reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        out.resize(start + static_cast<std::size_t>(written));
        bytes.remove_prefix(piece.size());
    }
    return out;
}

}  // namespace zanth
