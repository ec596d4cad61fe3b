#include "core/model/MultiHashVerifier.h"

#include <array>
#include <utility>

#include "core/model/DigestText.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

constexpr std::array<std::string_view, 11> kPrefixes{
    "sha512:", "sha-512:", "sha512=", "sha256:", "sha-256:", "sha256=", "sha1:", "sha-1:", "sha1=", "md5:", "md5=",
};

zanth::ZanthChecksum::DigestAlgorithm digestFor(HashAlgorithm algorithm) {
    using zanth::ZanthChecksum::DigestAlgorithm;
    switch (algorithm) {
        case HashAlgorithm::md5: return DigestAlgorithm::md5;
        case HashAlgorithm::sha1: return DigestAlgorithm::sha1;
        case HashAlgorithm::sha256: return DigestAlgorithm::sha256;
        case HashAlgorithm::sha512: return DigestAlgorithm::sha512;
    }
    return DigestAlgorithm::sha256;
}

}  // namespace

std::optional<DetectedHash> MultiHashVerifier::detectAlgorithm(std::string_view text) {
    std::string lowered = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(text));
    std::string_view rest = lowered;
    for (std::string_view prefix : kPrefixes) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    std::string_view piece = digest_text::firstWord(rest);
    if (piece.empty() || !digest_text::isLowerHexDigits(piece)) return std::nullopt;
    for (auto algorithm : zanth::allEnumCases<HashAlgorithm>()) {
        if (piece.size() == expectedHexLength(algorithm)) return DetectedHash{algorithm, std::string(piece)};
    }
    return std::nullopt;
}

std::string MultiHashVerifier::computeHash(const std::filesystem::path& file, HashAlgorithm algorithm,
                                           std::stop_token stop) {
    return zanth::ZanthChecksum::fileDigest(file, digestFor(algorithm), kChunkSize, std::move(stop));
}

}  // namespace fetchwell
