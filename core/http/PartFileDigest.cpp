/*
 * Hashes a part file as it fills and completes the hash from disk at the end. Bytes go through
 * feed(), which moves both digests and the covered count together; finish() reads what lies beyond
 * that count and feeds it the same way. The count is therefore always the offset at which reading
 * must go on.
 */
#include "core/http/PartFileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/model/MultiHashVerifier.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {
namespace {

// SHA-256 is computed in any case, so asking for it must not start a second digest of the same
// kind.
std::optional<HashAlgorithm> otherThanSHA256(std::optional<HashAlgorithm> algorithm) {
    if (algorithm == HashAlgorithm::sha256) return std::nullopt;
    return algorithm;
}

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + file.string());
}

}  // namespace

PartFileDigest::PartFileDigest(std::optional<HashAlgorithm> expected)
    : other_(otherThanSHA256(expected)), sha256_(MultiHashVerifier::startDigest(HashAlgorithm::sha256)) {
    if (other_) forExpected_.emplace(MultiHashVerifier::startDigest(*other_));
}

void PartFileDigest::feed(const char* bytes, std::size_t size) {
    sha256_.update(bytes, size);
    if (forExpected_) forExpected_->update(bytes, size);
    covered_ += static_cast<std::int64_t>(size);
}

void PartFileDigest::reset() {
    sha256_ = MultiHashVerifier::startDigest(HashAlgorithm::sha256);
    if (other_) forExpected_.emplace(MultiHashVerifier::startDigest(*other_));
    covered_ = 0;
}

std::optional<PartFileDigest::Digests> PartFileDigest::finish(const std::filesystem::path& path, const Open& open) {
    const zanth::UniqueFd file(open ? open(path) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throwErrno("open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throwErrno("stat", path);
    // The digests already include bytes the file has lost, so no result could describe it.
    if (static_cast<std::int64_t>(info.st_size) < covered_) return std::nullopt;
    std::vector<char> buffer(MultiHashVerifier::kChunkSize);
    for (;;) {
        // feed() advances covered_, which makes it the next read offset: with 3 MiB covered of 5
        // MiB, reads start at 3 and 4 MiB and the one at 5 MiB returns 0.
        const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(covered_));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read", path);
        }
        if (n == 0) break;
        feed(buffer.data(), static_cast<std::size_t>(n));
    }
    Digests digests;
    digests.sha256 = sha256_.hex();
    if (forExpected_) digests.forExpected = forExpected_->hex();
    return digests;
}

// The category test matches the errors throwErrno() builds, whose numbers are errno values.
bool PartFileDigest::refusesReadingWhileWritten(const std::system_error& error) {
    const int code = error.code().value();
    return error.code().category() == std::generic_category() && (code == EPERM || code == EACCES);
}

}  // namespace fetchwell
