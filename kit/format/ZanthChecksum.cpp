/*
 * Computes file digests by feeding chunks read from a descriptor into an OpenSSL digest context.
 * Both the full digest and the partial fingerprint go through the same read helper and
 * StreamDigest, which hides the OpenSSL context from the header. The descriptor is held by a
 * UniqueFd while reading, and errors from open, stat and read leave as std::system_error carrying
 * errno and the path.
 */
#include "kit/format/ZanthChecksum.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "kit/platform/UniqueFd.h"

namespace zanth::ZanthChecksum {
namespace {

// Call it directly after the failed system call, before anything else can change errno.
[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + file.string());
}

const EVP_MD* digestFor(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::md5: return EVP_md5();
        case DigestAlgorithm::sha1: return EVP_sha1();
        case DigestAlgorithm::sha256: return EVP_sha256();
        case DigestAlgorithm::sha512: return EVP_sha512();
    }
    // Reached only for a value outside the enum; nameOf falls back to the same algorithm, so keep
    // the two in step.
    return EVP_sha256();
}

const char* nameOf(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::md5: return "MD5";
        case DigestAlgorithm::sha1: return "SHA-1";
        case DigestAlgorithm::sha256: return "SHA-256";
        case DigestAlgorithm::sha512: return "SHA-512";
    }
    return "SHA-256";
}

// The caller owns the returned descriptor and must close it.
int openForReading(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("open", file);
    return fd;
}

// Reads up to size bytes at offset (or from the current position when offset < 0).
std::size_t readUpTo(int fd, char* buffer, std::size_t size, off_t offset, const std::filesystem::path& file) {
    // A single read may return less than asked, so the loop goes on until the buffer is full or
    // the file ends. A result below size therefore means end of file, and 0 means nothing was
    // left.
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = offset < 0 ? ::read(fd, buffer + got, size - got)
                               : ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read", file);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

struct StreamDigest::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

StreamDigest::StreamDigest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), digestFor(algorithm), nullptr) != 1) {
        throw std::runtime_error(std::string(nameOf(algorithm)) + " is unavailable");
    }
}

// Defaulted here because destroying or replacing the unique_ptr needs the complete Context. A
// moved-from digest has no context, so update() and hex() must not be called on it.
StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&&) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&&) noexcept = default;

void StreamDigest::update(const void* data, std::size_t size) { EVP_DigestUpdate(context_->ctx.get(), data, size); }

std::string StreamDigest::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising ends the context, which is why nothing can be fed afterwards.
    EVP_DigestFinal_ex(context_->ctx.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xAF becomes "af".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

std::string fileDigest(const std::filesystem::path& file, DigestAlgorithm algorithm, std::size_t chunkSize,
                       std::stop_token stop) {
    UniqueFd h(openForReading(file));
    StreamDigest digest(algorithm);
    // With an empty buffer the first read would return 0 and look like the end of the file, so a
    // chunk size of 0 selects the default.
    std::vector<char> buffer(chunkSize == 0 ? kDefaultChunkSize : chunkSize);
    for (;;) {
        // Checked before each chunk, so a stop takes effect after at most the chunk being read,
        // and one requested beforehand reads nothing.
        if (stop.stop_requested()) {
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), file.string());
        }
        std::size_t n = readUpTo(h.get(), buffer.data(), buffer.size(), -1, file);
        if (n == 0) break;
        digest.update(buffer.data(), n);
    }
    return digest.hex();
}

std::string sha256(const std::filesystem::path& file, std::size_t chunkSize, std::stop_token stop) {
    return fileDigest(file, DigestAlgorithm::sha256, chunkSize, std::move(stop));
}

std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes) {
    UniqueFd h(openForReading(file));
    struct stat st {};
    if (::fstat(h.get(), &st) != 0) throwErrno("stat", file);
    auto size = static_cast<std::int64_t>(st.st_size);
    StreamDigest digest(DigestAlgorithm::sha256);
    unsigned char le[8];
    auto u = static_cast<std::uint64_t>(size);
    // Shifting fixes the byte order whatever the machine: a size of 258 is fed as 2, 1 and six
    // zeros.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(u >> (8 * i));
    digest.update(le, sizeof le);
    std::vector<char> buffer(sampleBytes);
    // Reads at explicit offsets, so the descriptor's own position plays no part.
    std::size_t head = readUpTo(h.get(), buffer.data(), buffer.size(), 0, file);
    digest.update(buffer.data(), head);
    // A file no longer than the sample is already covered by the head. For a longer one the two
    // samples may overlap: with 150 bytes and a sample of 100, bytes 0 to 99 and then 50 to 149
    // are fed.
    if (static_cast<std::int64_t>(sampleBytes) < size) {
        std::size_t tail = readUpTo(h.get(), buffer.data(), buffer.size(),
                                    static_cast<off_t>(size - static_cast<std::int64_t>(sampleBytes)), file);
        digest.update(buffer.data(), tail);
    }
    return digest.hex();
}

}  // namespace zanth::ZanthChecksum
