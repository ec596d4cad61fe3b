/*
 * Turns a user-supplied checksum text into an expected digest, hashes a file and judges the two
 * against each other. readExpected supplies the digest that verify and verifyDownloaded take, and
 * verify gathers the needed file digests before judge compares them. A SHA-256 is recorded
 * whatever the expected algorithm is. Only verifyDownloaded turns a mismatch into an exception;
 * verify just reports it in the record.
 */
#include "core/model/MultiHashVerifier.h"

#include <array>
#include <utility>

#include "core/model/DigestText.h"
#include "core/model/DownloadError.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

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
    // At most one prefix is removed, and the first match in table order wins. `rest` is a view
    // into `lowered`, which must outlive it.
    for (std::string_view prefix : digest_text::kAlgorithmPrefixes) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    std::string_view piece = digest_text::firstWord(rest);
    if (piece.empty() || !digest_text::isLowerHexDigits(piece)) return std::nullopt;
    // The digit count alone picks the algorithm: 64 hex digits give SHA-256, while 63 match
    // nothing and yield nullopt.
    for (auto algorithm : zanth::allEnumCases<HashAlgorithm>()) {
        if (piece.size() == expectedHexLength(algorithm)) return DetectedHash{algorithm, std::string(piece)};
    }
    return std::nullopt;
}

std::string MultiHashVerifier::computeHash(const std::filesystem::path& file, HashAlgorithm algorithm,
                                           std::stop_token stop) {
    return zanth::ZanthChecksum::fileDigest(file, digestFor(algorithm), kChunkSize, std::move(stop));
}

std::optional<ExpectedDigest> MultiHashVerifier::readExpected(const std::optional<std::string>& text,
                                                              std::optional<HashAlgorithm> given) {
    if (!text) return std::nullopt;
    if (auto detected = detectAlgorithm(*text)) {
        // An algorithm given by the caller wins over the one inferred from the length.
        return ExpectedDigest{std::move(detected->normalizedHex), given.value_or(detected->algorithm)};
    }
    // Second chance for text that detectAlgorithm rejects; with no algorithm given, the result
    // counts as SHA-256.
    if (auto normalized = ChecksumRecord::normalize(text)) {
        return ExpectedDigest{std::move(*normalized), given.value_or(HashAlgorithm::sha256)};
    }
    return std::nullopt;
}

zanth::ZanthChecksum::StreamDigest MultiHashVerifier::startDigest(HashAlgorithm algorithm) {
    return zanth::ZanthChecksum::StreamDigest(digestFor(algorithm));
}

// Compares digests as exact text, so both sides must use the same letter case. Without an expected
// digest the record is only computedOnly, which throwOnMismatch lets pass.
ChecksumRecord MultiHashVerifier::judge(const std::optional<ExpectedDigest>& expected, const std::string& sha256,
                                        const std::optional<std::string>& digestForExpected) {
    ChecksumRecord record;
    record.actualSHA256 = sha256;
    if (!expected) {
        record.status = VerificationStatus::computedOnly;
        return record;
    }
    record.expectedSHA256 = expected->hex;
    record.expectedAlgorithm = expected->algorithm;
    // For another algorithm, a missing digest becomes an empty string, which differs from any
    // non-empty expected value and so ends as a mismatch.
    record.actualDigestForExpected =
        expected->algorithm == HashAlgorithm::sha256 ? sha256 : digestForExpected.value_or(std::string());
    record.status =
        expected->hex == *record.actualDigestForExpected ? VerificationStatus::verified : VerificationStatus::mismatch;
    return record;
}

void MultiHashVerifier::throwOnMismatch(const ChecksumRecord& record) {
    if (record.status == VerificationStatus::mismatch) {
        // The dereferences rely on judge having filled all three optionals before it set the
        // mismatch status; a record built elsewhere must do the same.
        throw DownloadError::checksumMismatch(*record.expectedSHA256, *record.actualDigestForExpected,
                                              *record.expectedAlgorithm)
            .withFileSHA256(record.actualSHA256.value_or(std::string()));
    }
}

ChecksumRecord MultiHashVerifier::verify(const std::filesystem::path& file,
                                         const std::optional<ExpectedDigest>& expected,
                                         const std::optional<std::string>& knownSHA256, std::stop_token stop) {
    // A usable known SHA-256 replaces a hashing pass. With an MD5 expected, the file is hashed
    // once if the SHA-256 is known and twice if not.
    std::string sha256 = ChecksumRecord::normalize(knownSHA256).value_or(std::string());
    // The stop token is copied, not moved, because the second hash below may need it too.
    if (sha256.empty()) sha256 = computeHash(file, HashAlgorithm::sha256, stop);
    std::optional<std::string> forExpected;
    if (expected && expected->algorithm != HashAlgorithm::sha256) {
        forExpected = computeHash(file, expected->algorithm, stop);
    }
    return judge(expected, sha256, forExpected);
}

ChecksumRecord MultiHashVerifier::verifyDownloaded(const std::filesystem::path& file,
                                                   const std::optional<ExpectedDigest>& expected,
                                                   const std::optional<std::string>& knownSHA256,
                                                   std::stop_token stop) {
    ChecksumRecord record = verify(file, expected, knownSHA256, std::move(stop));
    throwOnMismatch(record);
    return record;
}

}  // namespace fetchwell
