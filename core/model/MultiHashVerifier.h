#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/HashAlgorithm.h"

namespace fetchwell {

// A checksum text as a download page publishes it, recognised: the algorithm and the digest as
// lower-case hexadecimal digits.
struct DetectedHash {
    HashAlgorithm algorithm = HashAlgorithm::sha256;
    std::string normalizedHex;
    friend bool operator==(const DetectedHash&, const DetectedHash&) = default;
};

struct MultiHashVerifier {
    // Accepts bare hex in any case, one algorithm prefix ("sha256:", "md5=", ...) and a trailing
    // file name as in checksum files. The digest's length alone decides the algorithm.
    // Never throws; unreadable text gives nullopt.
    static std::optional<DetectedHash> detectAlgorithm(std::string_view text);

    // The file's digest as lower-case hex, read in 1 MiB chunks (memory stays constant).
    // Throws std::system_error when the file cannot be opened or read.
    static std::string computeHash(const std::filesystem::path& file, HashAlgorithm algorithm,
                                   std::stop_token stop = {});

    static constexpr std::size_t kChunkSize = 1 << 20;
};

}  // namespace fetchwell
