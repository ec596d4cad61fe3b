/*
 * Turns digest text into the fields of a ChecksumRecord, answers which algorithm an expectation is
 * checked with, and converts the record to and from JSON. Text passed to make goes first to
 * MultiHashVerifier, and only what that does not recognise reaches the looser clean-up in
 * normalize. The record keeps no link between its fields: status is stored as given, and no digest
 * is compared here. Reading JSON bypasses make, so verificationAlgorithm has to cope with a digest
 * that has no algorithm beside it.
 */
#include "core/model/ChecksumRecord.h"

#include <array>

#include "core/model/DigestText.h"
#include "core/model/MultiHashVerifier.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

// Folds only A-Z, independent of the locale; other bytes must match exactly.
bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Removes every occurrence of `needle` (ASCII letters matched in any case) in one left-to-right
// pass.
std::string removeAllIgnoringCase(std::string_view text, std::string_view needle) {
    // `needle` must not be empty, because an empty match would never advance i. Text joined by a
    // removal is not scanned again: taking "md5:" out of "mdmd5:5:" leaves "md5:".
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + needle.size() <= text.size() && asciiEqualsIgnoringCase(text.substr(i, needle.size()), needle)) {
            i += needle.size();
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> ChecksumRecord::normalize(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto detected = MultiHashVerifier::detectAlgorithm(*text)) return detected->normalizedHex;
    std::string cleaned = zanth::text::trimWhitespaceAndNewlines(*text);
    if (cleaned.empty()) return std::nullopt;
    // Removed wherever they stand; a text that reaches here is no digest the recogniser knows.
    static constexpr std::array<std::string_view, 5> kPrefixes{"sha512:", "sha256:", "sha-256:", "sha1:", "md5:"};
    for (auto prefix : kPrefixes) cleaned = removeAllIgnoringCase(cleaned, prefix);
    // Taking out a label can expose a space: "MD5: AB12" becomes " AB12", then "AB12", and is
    // returned as "ab12".
    cleaned = zanth::text::trimWhitespaceAndNewlines(cleaned);
    std::string word = zanth::text::lowercased(digest_text::firstWord(cleaned));
    // No length is checked here, so a short or partial hex word is kept as an expectation.
    if (word.empty() || !digest_text::isLowerHexDigits(word)) return std::nullopt;
    return word;
}

ChecksumRecord ChecksumRecord::make(std::optional<std::string> expectedSHA256, std::optional<std::string> actualSHA256,
                                    std::optional<HashAlgorithm> expectedAlgorithm,
                                    std::optional<std::string> actualDigestForExpected, VerificationStatus status) {
    ChecksumRecord record;
    std::optional<HashAlgorithm> detectedAlgorithm;
    if (expectedSHA256) {
        // Detection is called directly rather than through normalize, which would return the hex
        // but drop the algorithm.
        if (auto detected = MultiHashVerifier::detectAlgorithm(*expectedSHA256)) {
            record.expectedSHA256 = detected->normalizedHex;
            detectedAlgorithm = detected->algorithm;
        } else {
            record.expectedSHA256 = normalize(expectedSHA256);
        }
    }
    record.actualSHA256 = normalize(actualSHA256);
    // A given algorithm is not compared with the detected one; if neither exists the field stays
    // empty and verificationAlgorithm falls back to SHA-256.
    record.expectedAlgorithm = expectedAlgorithm ? expectedAlgorithm : detectedAlgorithm;
    record.actualDigestForExpected = normalize(actualDigestForExpected);
    record.status = status;
    return record;
}

HashAlgorithm ChecksumRecord::verificationAlgorithm() const {
    if (expectedAlgorithm) return *expectedAlgorithm;
    if (expectedSHA256) {
        if (auto detected = MultiHashVerifier::detectAlgorithm(*expectedSHA256)) return detected->algorithm;
    }
    return HashAlgorithm::sha256;
}

std::string ChecksumRecord::statusLabel(zanth::ZanthLanguage language) const {
    // Without an expectation only the SHA-256 is computed.
    HashAlgorithm algorithm =
        status == VerificationStatus::computedOnly ? HashAlgorithm::sha256 : verificationAlgorithm();
    // For computedOnly, even a stored expectedAlgorithm is ignored.
    return label(status, language, algorithm);
}

namespace {

namespace zj = zanth::json;

const auto& checksumRecordTable() {
    using R = ChecksumRecord;
    // Built once, on the first call, and used for both writing and reading, so a renamed key no
    // longer matches JSON saved under the old one.
    static const auto table = zj::recordTable<R>(
        "checksum", zj::optional("expectedSHA256", &R::expectedSHA256), zj::optional("actualSHA256", &R::actualSHA256),
        zj::optional("expectedAlgorithm", &R::expectedAlgorithm),
        zj::optional("actualDigestForExpected", &R::actualDigestForExpected), zj::lenient("status", &R::status));
    return table;
}

}  // namespace

nlohmann::json ChecksumRecord::toJson() const { return checksumRecordTable().write(*this); }

ChecksumRecord ChecksumRecord::fromJson(const nlohmann::json& json) { return checksumRecordTable().read(json); }

}  // namespace fetchwell
