#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/HashAlgorithm.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// The checksum state of a finished or finishing file.
enum class VerificationStatus { notRun, verifying, verified, mismatch, computedOnly };

// The bilingual label. `verified` and `mismatch` name the algorithm that was compared, and
// `computedOnly` the one that was computed ("MD5 Verified"); ChecksumRecord::statusLabel picks
// the right one for a record.
std::string label(VerificationStatus status, zanth::ZanthLanguage language,
                  HashAlgorithm algorithm = HashAlgorithm::sha256);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::VerificationStatus> {
    using E = fetchwell::VerificationStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 5> values{{
        {E::notRun, "notRun"},
        {E::verifying, "verifying"},
        {E::verified, "verified"},
        {E::mismatch, "mismatch"},
        {E::computedOnly, "computedOnly"},
    }};
};
