/*
 * Compresses a whole body in one zlib pass, into a buffer sized beforehand and then cut to the
 * bytes written.
 */
#include "tests/support/CompressedBody.h"

#include <zlib.h>

#include <stdexcept>

namespace fetchwell::test {

std::string compressedBody(std::string_view bytes, ContentCoding coding) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream; 15 alone: zlib's.
    const int windowBits = coding == ContentCoding::gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Asked after deflateInit2, as the bound depends on the stream's settings; this much room lets
    // a single Z_FINISH call complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is checked, so the throw below leaks nothing.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace fetchwell::test
