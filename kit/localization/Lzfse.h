#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zanth::lzfse {

class LzfseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a whole LZFSE stream (stored "bvx-", LZVN "bvxn", LZFSE "bvx1"/"bvx2" blocks up to
// the end-of-stream "bvx$"). Damaged or truncated input, or output beyond maxOutputBytes,
// throws LzfseError; no input is read and no output written out of bounds. Bytes after the
// end-of-stream block are ignored. An empty stream is an error; a bare "bvx$" decodes to "".
std::string decompress(std::string_view compressed, std::size_t maxOutputBytes = 64u << 20);

}  // namespace zanth::lzfse
