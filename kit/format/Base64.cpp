/*
 * Converts between bytes and padded base64 text with OpenSSL's block functions, which take their
 * lengths as int. Both directions therefore work through the input piece by piece, growing the
 * output for each piece and then trimming it to the length OpenSSL reports. Decoding checks the
 * whole text before it converts anything.
 */
#include "kit/format/Base64.h"

#include <openssl/evp.h>

namespace zanth {

std::string base64Encoded(std::string_view bytes) {
    // EVP_EncodeBlock takes an int count; encode in pieces of whole 3-byte groups.
    constexpr std::size_t kPiece = 3 * (1 << 20);
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    while (!bytes.empty()) {
        // As a full piece is a multiple of 3 bytes, padding can arise in the last piece alone, and
        // the joined pieces equal one single encoding.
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

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // "=" is accepted in the last two positions only, and the check below refuses a letter
        // after it, as in "AB=C". The count is needed at the end: "QQ==" decodes to three bytes,
        // of which two are dropped.
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            continue;
        }
        if (!letter || padding > 0) return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // Whole groups of four characters, in pieces EVP_DecodeBlock's int count can take.
    constexpr std::size_t kPiece = 4 * (1 << 20);
    while (!text.empty()) {
        const std::string_view piece = text.substr(0, kPiece);
        const std::size_t start = out.size();
        out.resize(start + piece.size() / 4 * 3);
        const int written =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                            reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        if (written < 0) return std::nullopt;
        out.resize(start + static_cast<std::size_t>(written));
        text.remove_prefix(piece.size());
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(out.size() - padding);
    return out;
}

}  // namespace zanth
