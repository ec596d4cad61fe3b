#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/ChecksumRecord.h"
#include "core/model/HashAlgorithm.h"
#include "kit/format/ZanthChecksum.h"

namespace fetchwell {

// A checksum text as a download page publishes it, recognised: the algorithm and the digest as
// lower-case hexadecimal digits.
struct DetectedHash {
    HashAlgorithm algorithm = HashAlgorithm::sha256;
    std::string normalizedHex;
    friend bool operator==(const DetectedHash&, const DetectedHash&) = default;
};

// An expected digest as it is checked: lower-case hex and the algorithm compared.
struct ExpectedDigest {
    std::string hex;
    HashAlgorithm algorithm = HashAlgorithm::sha256;
    friend bool operator==(const ExpectedDigest&, const ExpectedDigest&) = default;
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

    // The digest a text expects; an algorithm given beside it wins over the one the text's length
    // names, and hex whose length names none is checked as SHA-256. nullopt when the text holds
    // no hex digest: nothing is expected.
    static std::optional<ExpectedDigest> readExpected(const std::optional<std::string>& text,
                                                      std::optional<HashAlgorithm> given = std::nullopt);

    // An empty digest in the algorithm, to be fed the file's bytes in order.
    static zanth::ZanthChecksum::StreamDigest startDigest(HashAlgorithm algorithm);

    // The record for digests already made: the file's SHA-256 and, with an expectation, its
    // digest in the expected algorithm (the SHA-256 itself when that is the algorithm).
    static ChecksumRecord judge(const std::optional<ExpectedDigest>& expected, const std::string& sha256,
                                const std::optional<std::string>& digestForExpected);
    // A mismatch record as DownloadError::checksumMismatch; any other record passes.
    static void throwOnMismatch(const ChecksumRecord& record);

    // Checks the file against `expected`: expected digest and algorithm, the file's SHA-256 and
    // its digest in that algorithm, status verified or mismatch. Without an expectation, the
    // SHA-256 alone and computedOnly. `knownSHA256` spares hashing the file twice.
    // Throws std::system_error when the file cannot be read.
    static ChecksumRecord verify(const std::filesystem::path& file, const std::optional<ExpectedDigest>& expected,
                                 const std::optional<std::string>& knownSHA256 = std::nullopt,
                                 std::stop_token stop = {});
    // verify for a download: a mismatch throws DownloadError::checksumMismatch.
    static ChecksumRecord verifyDownloaded(const std::filesystem::path& file,
                                           const std::optional<ExpectedDigest>& expected,
                                           const std::optional<std::string>& knownSHA256 = std::nullopt,
                                           std::stop_token stop = {});

    static constexpr std::size_t kChunkSize = 1 << 20;
};

}  // namespace fetchwell
