#include "core/coordinator/FeedMemoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/coordinator/FeedSubscriptionService.h"
#include "core/model/FeedSubscription.h"
#include "kit/platform/FileIO.h"

namespace fetchwell {

namespace {

// "fetchwell-seen 2 <count> <hash of the subscription's id and the text below>\n", then the keys
// as a subscription's record writes them (8 base64 characters each), so a file copied over
// another subscription's is not whole. The first form hashed the text alone.
constexpr std::string_view seenFileMagic = "fetchwell-seen 2 ";
constexpr std::string_view firstSeenFileMagic = "fetchwell-seen 1 ";

std::string seenFileHeader(std::string_view magic, std::size_t count, std::string_view owner, std::string_view body) {
    const std::string hash = owner.empty() ? FeedSubscriptionService::feedKeyHashText({body})
                                           : FeedSubscriptionService::feedKeyHashText({owner, body});
    return std::string(magic) + std::to_string(count) + " " + hash + "\n";
}

// The file's bytes. Throws std::system_error: ENOENT when it is not there, any other error when
// it cannot be read now, EIO when it ends before its size (read while it was being cut).
std::string fileBytes(const std::filesystem::path& file) {
    const auto fail = [&](int error, const char* what) {
        throw std::system_error(error, std::generic_category(), std::string(what) + " " + file.string());
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, "open");
    std::string text;
    int error = 0;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (error == 0 && text.size() < static_cast<std::size_t>(status.st_size)) error = EIO;
    }
    ::close(fd);
    if (error != 0) fail(error, "read");
    return text;
}

}  // namespace

std::filesystem::path FeedMemoryFile::pathFor(const std::filesystem::path& stateFolder,
                                              const zanth::ZanthUUID& subscriptionID) {
    return stateFolder / ("subscription-" + subscriptionID.uuidString() + ".seen");
}

std::optional<std::vector<std::uint64_t>> FeedMemoryFile::read(const std::filesystem::path& file,
                                                               const zanth::ZanthUUID& subscriptionID) {
    std::string text;
    try {
        text = fileBytes(file);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos) return std::nullopt;
    const bool firstForm = text.starts_with(firstSeenFileMagic);
    if (!firstForm && !text.starts_with(seenFileMagic)) return std::nullopt;
    const std::string body = text.substr(lineEnd + 1);
    std::vector<std::uint64_t> keys = FeedSubscriptionService::decodeFeedKeys(body);
    const std::string expected = firstForm
                                     ? seenFileHeader(firstSeenFileMagic, keys.size(), {}, body)
                                     : seenFileHeader(seenFileMagic, keys.size(), subscriptionID.uuidString(), body);
    if (text.substr(0, lineEnd + 1) != expected) return std::nullopt;
    return keys;
}

void FeedMemoryFile::write(const std::filesystem::path& file, const zanth::ZanthUUID& subscriptionID,
                           const std::vector<std::uint64_t>& keys) {
    const std::string body = FeedSubscriptionService::encodeFeedKeys(keys);
    zanth::writeFileAtomically(
        file, seenFileHeader(seenFileMagic, keys.size(), subscriptionID.uuidString(), body) + body, 0600);
}

bool FeedMemoryFile::isInterruptedWrite(std::string_view fileName) {
    // writeFileAtomically's temporary name: "." + the file's name + ".tmp-" + a random part.
    const std::size_t temporary = fileName.find(".seen.tmp-");
    return fileName.starts_with(".subscription-") && temporary != std::string_view::npos;
}

namespace {

std::vector<std::uint64_t> joinedKeys(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& added,
                                      std::size_t& unlisted) {
    const std::unordered_set<std::uint64_t> addedOnce(added.begin(), added.end());
    std::vector<std::uint64_t> memory;
    std::unordered_set<std::uint64_t> memoryOnce;
    memory.reserve(keys.size() + added.size());
    for (const std::uint64_t key : keys) {
        if (!addedOnce.contains(key) && memoryOnce.insert(key).second) memory.push_back(key);
    }
    unlisted = memory.size();
    for (const std::uint64_t key : added) {
        if (memoryOnce.insert(key).second) memory.push_back(key);
    }
    return memory;
}

}  // namespace

std::vector<std::uint64_t> FeedMemoryFile::joined(const std::vector<std::uint64_t>& keys,
                                                  const std::vector<std::uint64_t>& added) {
    std::size_t unlisted = 0;
    return joinedKeys(keys, added, unlisted);
}

std::vector<std::uint64_t> FeedMemoryFile::folded(const std::vector<std::uint64_t>& keys,
                                                  const std::vector<std::uint64_t>& added) {
    // The bound forgets only keys not folded in now: an entry the last answer listed is never
    // forgotten, however long the listing.
    std::size_t unlisted = 0;
    std::vector<std::uint64_t> memory = joinedKeys(keys, added, unlisted);
    if (memory.size() > FeedSubscription::maxRememberedKeys) {
        const std::size_t over = std::min(memory.size() - FeedSubscription::maxRememberedKeys, unlisted);
        memory.erase(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(over));
    }
    return memory;
}

}  // namespace fetchwell
