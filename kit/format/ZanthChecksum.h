#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace zanth {

// File digests as lower-case hexadecimal text. Failures of the file system are thrown as
// std::system_error.
namespace ZanthChecksum {

inline constexpr std::size_t kDefaultChunkSize = 1 << 20;

enum class DigestAlgorithm { md5, sha1, sha256, sha512 };

// A digest fed piece by piece, in order; hex() ends it.
class StreamDigest {
public:
    // std::runtime_error when the algorithm is unavailable.
    explicit StreamDigest(DigestAlgorithm algorithm);
    ~StreamDigest();
    StreamDigest(StreamDigest&&) noexcept;
    StreamDigest& operator=(StreamDigest&&) noexcept;

    void update(const void* data, std::size_t size);
    // The digest of everything fed, as lower-case hex. Call once.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of the whole file, read in chunks so memory stays constant for any size. A stop
// requested through `stop` ends the reading with std::system_error (operation_canceled).
std::string fileDigest(const std::filesystem::path& file, DigestAlgorithm algorithm,
                       std::size_t chunkSize = kDefaultChunkSize, std::stop_token stop = {});

// fileDigest with SHA-256.
std::string sha256(const std::filesystem::path& file, std::size_t chunkSize = kDefaultChunkSize,
                   std::stop_token stop = {});

// SHA-256 of the size (8 bytes, little-endian), the first and the last sampleBytes of the file:
// a cheap identity for large files.
std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes);

}  // namespace ZanthChecksum
}  // namespace zanth
