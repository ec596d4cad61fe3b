#pragma once

#include <string>
#include <string_view>

namespace fetchwell::test {

// HTTP content codings a server may answer with.
enum class ContentCoding { gzip, deflate };

// `bytes` compressed as a server sends them under "Content-Encoding": gzip, or deflate (zlib's
// wrapper, as HTTP's "deflate" means).
std::string compressedBody(std::string_view bytes, ContentCoding coding);

}  // namespace fetchwell::test
