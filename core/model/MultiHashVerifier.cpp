#include "core/model/MultiHashVerifier.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "core/model/DigestText.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {
namespace {

constexpr std::array<std::string_view, 11> kPrefixes{
    "sha512:", "sha-512:", "sha512=", "sha256:", "sha-256:", "sha256=", "sha1:", "sha-1:", "sha1=", "md5:", "md5=",
};

const EVP_MD* digestFor(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::md5: return EVP_md5();
        case HashAlgorithm::sha1: return EVP_sha1();
        case HashAlgorithm::sha256: return EVP_sha256();
        case HashAlgorithm::sha512: return EVP_sha512();
    }
    return EVP_sha256();
}

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + file.string());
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

std::string MultiHashVerifier::computeHash(const std::filesystem::path& file, HashAlgorithm algorithm) {
    zanth::UniqueFd handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle) throwErrno("open", file);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), digestFor(algorithm), nullptr) != 1) {
        throw std::runtime_error(std::string(displayName(algorithm)) + " is unavailable");
    }
    std::vector<unsigned char> chunk(kChunkSize);
    for (;;) {
        ssize_t n = ::read(handle.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read", file);
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace fetchwell
