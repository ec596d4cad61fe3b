/*
 * Turns random bytes and SHA-256 digests into base64url text for a sign-in. Random bytes are asked
 * of OpenSSL first and of the kernel when that fails; if both fail, an exception leaves the caller
 * without any text. Either generator can be replaced through its setter, and one mutex guards both
 * replacements. The buffers that held the random bytes are overwritten before their memory is
 * released, also when both generators have failed.
 */
#include "kit/credits/ZanthPKCECrypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/format/Base64.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

namespace {

std::mutex sourceMutex;
// A function-local static is built on first use, so a setter called while other globals are still
// being initialised finds a constructed object. Callers hold sourceMutex.
ZanthPKCECrypto::RandomSource& randomSource() {
    static ZanthPKCECrypto::RandomSource source;
    return source;
}
ZanthPKCECrypto::RandomSource& systemRandomSource() {
    static ZanthPKCECrypto::RandomSource source;
    return source;
}

bool fillRandom(unsigned char* buffer, std::size_t count) {
    {
        std::lock_guard lock(sourceMutex);
        // A replacement runs with the mutex held, so it must not call either setter or it would
        // deadlock. The real generator below runs after the lock is released.
        if (randomSource()) return randomSource()(buffer, count);
    }
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    return RAND_bytes(buffer, static_cast<int>(count)) == 1;
}

// The kernel's generator, blocking only until it is seeded at boot.
bool fillSystemRandom(unsigned char* buffer, std::size_t count) {
    {
        std::lock_guard lock(sourceMutex);
        if (systemRandomSource()) return systemRandomSource()(buffer, count);
    }
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may deliver fewer bytes than asked for, so each round requests the remainder,
        // and an interrupted call is repeated.
        const ssize_t n = ::getrandom(buffer + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void ZanthPKCECrypto::setRandomSource(RandomSource source) {
    std::lock_guard lock(sourceMutex);
    randomSource() = std::move(source);
}

void ZanthPKCECrypto::setSystemRandomSource(RandomSource source) {
    std::lock_guard lock(sourceMutex);
    systemRandomSource() = std::move(source);
}

std::string ZanthPKCECrypto::base64URL(std::string_view bytes) {
    std::string out = base64Encoded(bytes);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    // 32 bytes give 44 base64 characters ending in one "=", so 43 remain here.
    out.erase(std::remove(out.begin(), out.end(), '='), out.end());
    return out;
}

std::string ZanthPKCECrypto::randomBase64URL(std::size_t byteCount) {
    std::vector<unsigned char> buffer(byteCount);
    if (!fillRandom(buffer.data(), byteCount)) {
        // One 64-bit draw per output byte: 32 bytes take 256 bytes from the system generator.
        std::vector<std::uint64_t> draws(byteCount);
        const bool drawn =
            fillSystemRandom(reinterpret_cast<unsigned char*>(draws.data()), draws.size() * sizeof(std::uint64_t));
        for (std::size_t i = 0; i < byteCount; ++i) buffer[i] = static_cast<unsigned char>(draws[i] & 0xFF);
        OPENSSL_cleanse(draws.data(), draws.size() * sizeof(std::uint64_t));
        if (!drawn) {
            OPENSSL_cleanse(buffer.data(), buffer.size());
            throw ZanthCreditsError::signInFailed(
                zanthText("Could not create a secure sign-in code.", "Güvenli bağlantı kodu oluşturulamadı."));
        }
    }
    std::string out = base64URL(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return out;
}

std::string ZanthPKCECrypto::sha256Base64URL(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace zanth
