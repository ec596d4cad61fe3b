#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/HashAlgorithm.h"
#include "core/model/VerificationStatus.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// Expected and computed digests of one download. A default record expects and holds nothing
// and has status notRun.
struct ChecksumRecord {
    // Lower-case hex; despite the name it may be an MD5, SHA-1, SHA-256 or SHA-512 digest.
    std::optional<std::string> expectedSHA256{};
    // The SHA-256 of the finished file, lower-case hex.
    std::optional<std::string> actualSHA256{};
    std::optional<HashAlgorithm> expectedAlgorithm{};
    // The finished file's digest in expectedAlgorithm.
    std::optional<std::string> actualDigestForExpected{};
    VerificationStatus status = VerificationStatus::notRun;

    // The initialiser: digests are cleaned with normalize; the expected digest's algorithm is
    // detected unless one is given (a given algorithm wins).
    static ChecksumRecord make(std::optional<std::string> expectedSHA256, std::optional<std::string> actualSHA256,
                               std::optional<HashAlgorithm> expectedAlgorithm,
                               std::optional<std::string> actualDigestForExpected, VerificationStatus status);

    // A digest text cleaned to lower-case hex, or nullopt when nothing usable is left.
    static std::optional<std::string> normalize(const std::optional<std::string>& text);

    // The algorithm the expected digest is checked with: expectedAlgorithm, else the one
    // detected in expectedSHA256; SHA-256 when neither says (or nothing is expected).
    HashAlgorithm verificationAlgorithm() const;
    // label(status) naming the algorithm actually used.
    std::string statusLabel(zanth::ZanthLanguage language) const;

    // Lenient: every key may be absent or null; values are taken as stored (not normalised).
    nlohmann::json toJson() const;
    static ChecksumRecord fromJson(const nlohmann::json& json);

    friend bool operator==(const ChecksumRecord&, const ChecksumRecord&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::ChecksumRecord> {
    static fetchwell::ChecksumRecord read(const Json& v, std::string_view) {
        return fetchwell::ChecksumRecord::fromJson(v);
    }
    static Json write(const fetchwell::ChecksumRecord& value) { return value.toJson(); }
};
