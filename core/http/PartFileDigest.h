#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/model/HashAlgorithm.h"
#include "kit/format/ZanthChecksum.h"

namespace fetchwell {

// The digests a run checks its finished file with, fed the part file's bytes in file order
// while it fills: SHA-256 always, and the expected digest's algorithm when it is another.
class PartFileDigest {
public:
    struct Digests {
        std::string sha256;
        std::optional<std::string> forExpected;  // only when the expected algorithm is not SHA-256
    };

    explicit PartFileDigest(std::optional<HashAlgorithm> expected);

    // The file's first coveredBytes() were fed.
    std::int64_t coveredBytes() const { return covered_; }
    // The file's bytes from coveredBytes() on.
    void feed(const char* bytes, std::size_t size);
    // Back to no byte fed: the file starts over.
    void reset();

    // Opens a file by its name for reading: a descriptor, or -1 with errno set.
    using Open = std::function<int(const std::filesystem::path&)>;

    // Feeds the rest of the file at `path` (read in 1 MiB chunks, opened with `open`, by default
    // open(2)) and ends the digests; nothing when the file no longer holds every byte fed.
    // std::system_error when it cannot be read.
    std::optional<Digests> finish(const std::filesystem::path& path, const Open& open = {});

    // A disk that refuses to read a file while it is open for writing (FAT through FUSE says
    // EPERM): its digest is read once the file is closed.
    static bool refusesReadingWhileWritten(const std::system_error& error);

private:
    std::optional<HashAlgorithm> other_;
    zanth::ZanthChecksum::StreamDigest sha256_;
    std::optional<zanth::ZanthChecksum::StreamDigest> forExpected_;
    std::int64_t covered_ = 0;
};

}  // namespace fetchwell
