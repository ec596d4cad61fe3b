#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"

namespace fetchwell {

// The digest algorithms a published checksum may use. Declaration order is the order in which
// digest lengths are tried.
enum class HashAlgorithm { md5, sha1, sha256, sha512 };

// "MD5", "SHA-1", "SHA-256", "SHA-512".
constexpr std::string_view displayName(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::md5: return "MD5";
        case HashAlgorithm::sha1: return "SHA-1";
        case HashAlgorithm::sha256: return "SHA-256";
        case HashAlgorithm::sha512: return "SHA-512";
    }
    return "SHA-256";
}

// Hexadecimal digits of the digest's text form (two per byte).
constexpr std::size_t expectedHexLength(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::md5: return 32;
        case HashAlgorithm::sha1: return 40;
        case HashAlgorithm::sha256: return 64;
        case HashAlgorithm::sha512: return 128;
    }
    return 64;
}

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::HashAlgorithm> {
    using E = fetchwell::HashAlgorithm;
    static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
        {E::md5, "md5"},
        {E::sha1, "sha1"},
        {E::sha256, "sha256"},
        {E::sha512, "sha512"},
    }};
};
