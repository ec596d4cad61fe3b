#include "core/coordinator/FeedMemoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/coordinator/FeedSubscriptionService.h"
#include "core/model/FeedSubscription.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// "fetchwell-seen 3 <count> <hash of the subscription's id and the text below>\n", then the keys
// as a subscription's record writes them (8 base64 characters each), newest first, so a file
// copied over another subscription's is not whole, and a file cut short keeps the newest: what
// it lost lies beyond them, at the old end of the feed's listing, never between the entries its
// record names and those it still holds. The second form held the keys oldest first; the first
// also hashed the text alone.
constexpr std::string_view seenFileMagic = "fetchwell-seen 3 ";
constexpr std::string_view oldestFirstSeenFileMagic = "fetchwell-seen 2 ";
constexpr std::string_view firstSeenFileMagic = "fetchwell-seen 1 ";

// The form a file's first line names, if any.
std::optional<std::string_view> seenFileForm(std::string_view text) {
    for (const std::string_view magic : {seenFileMagic, oldestFirstSeenFileMagic, firstSeenFileMagic}) {
        if (text.starts_with(magic)) return magic;
    }
    return std::nullopt;
}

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
    const std::optional<std::string_view> magic = seenFileForm(text);
    if (!magic) return std::nullopt;
    const std::string body = text.substr(lineEnd + 1);
    std::vector<std::uint64_t> keys = FeedSubscriptionService::decodeFeedKeys(body);
    const bool firstForm = *magic == firstSeenFileMagic;
    const std::string expected =
        seenFileHeader(*magic, keys.size(), firstForm ? "" : subscriptionID.uuidString(), body);
    if (text.substr(0, lineEnd + 1) != expected) return std::nullopt;
    if (*magic == seenFileMagic) std::reverse(keys.begin(), keys.end());
    return keys;
}

std::vector<std::uint64_t> FeedMemoryFile::salvaged(const std::filesystem::path& file) {
    std::string text;
    try {
        text = fileBytes(file);
    } catch (const std::system_error&) {
        return {};
    }
    const std::size_t lineEnd = text.find('\n');
    const std::optional<std::string_view> magic = seenFileForm(text);
    if (lineEnd == std::string::npos || !magic) return {};
    // Each key on its own: one spoilt does not spoil the rest.
    std::vector<std::uint64_t> keys;
    constexpr std::size_t keyText = 8;
    for (std::size_t at = lineEnd + 1; at + keyText <= text.size(); at += keyText) {
        const std::vector<std::uint64_t> key = FeedSubscriptionService::decodeFeedKeys(text.substr(at, keyText));
        if (key.size() == 1) keys.push_back(key.front());
    }
    if (*magic == seenFileMagic) std::reverse(keys.begin(), keys.end());
    return keys;
}

void FeedMemoryFile::write(const std::filesystem::path& file, const zanth::ZanthUUID& subscriptionID,
                           const std::vector<std::uint64_t>& keys) {
    const std::string body = FeedSubscriptionService::encodeFeedKeys({keys.rbegin(), keys.rend()});
    zanth::writeFileAtomically(
        file, seenFileHeader(seenFileMagic, keys.size(), subscriptionID.uuidString(), body) + body, 0600);
}

bool FeedMemoryFile::isInterruptedWrite(std::string_view fileName) {
    // writeFileAtomically's temporary name: "." + the file's name + ".tmp-" + a random part.
    const bool temporary = fileName.find(".seen.tmp-") != std::string_view::npos ||
                           fileName.find(".record.tmp-") != std::string_view::npos;
    return fileName.starts_with(".subscription-") && temporary;
}

namespace {

// "subscription-removed-<hash of the address>-<seconds since 1970 of the removal>-<its id>.seen":
// the subscription's own file under another name, so its header still names it.
constexpr std::string_view keptPrefix = "subscription-removed-";
// "subscription-feed-<the same>.record": beside it, what its record told of the feed.
constexpr std::string_view keptRecordPrefix = "subscription-feed-";

std::filesystem::path recordBeside(const std::filesystem::path& kept) {
    std::string name = kept.filename().string();
    name = std::string(keptRecordPrefix) + name.substr(keptPrefix.size());
    name.replace(name.size() - 5, 5, ".record");
    return kept.parent_path() / name;
}

// The feed's address as the same feed however it is written: no scheme, fragment, default port,
// case in the host, trailing slash or empty query. Host names stay as written: "localhost" may
// name another server (on ::1, or by the hosts file) than 127.0.0.1 does.
std::string addressHash(std::string_view urlString) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(std::string(urlString));
    zanth::CurlURL url;
    std::string same;
    if (url.parse(trimmed)) {
        same = zanth::text::lowercased(url.part(CURLUPART_HOST).value_or(""));
        const std::optional<std::string> scheme = url.part(CURLUPART_SCHEME);
        const std::optional<std::string> port = url.part(CURLUPART_PORT);
        const bool defaultPort = port && ((scheme == "http" && *port == "80") || (scheme == "https" && *port == "443"));
        if (port && !defaultPort) same += ":" + *port;
        std::string path = url.part(CURLUPART_PATH).value_or("/");
        while (!path.empty() && path.back() == '/') path.pop_back();
        same += path;
        const std::optional<std::string> query = url.part(CURLUPART_QUERY);
        if (query && !query->empty()) same += "?" + *query;
    } else {
        same = zanth::text::lowercased(trimmed);
    }
    return FeedSubscriptionService::feedKeyHashText({"address", same});
}

struct KeptName {
    std::string address;
    std::int64_t removedAt = 0;  // seconds since 1970
    zanth::ZanthUUID subscriptionID;
};

std::optional<KeptName> keptName(std::string_view name, std::string_view prefix = keptPrefix,
                                 std::string_view suffix = ".seen") {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    const std::size_t first = name.find('-');
    const std::size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos || first == 0 || second == first + 1 || second - first > 19)
        return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : name.substr(first + 1, second - first - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    const std::optional<zanth::ZanthUUID> id = zanth::ZanthUUID::parse(name.substr(second + 1));
    if (!id) return std::nullopt;
    return KeptName{std::string(name.substr(0, first)), seconds, *id};
}

std::int64_t removalSeconds(std::chrono::system_clock::time_point date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

bool keptTooLong(const KeptName& kept, std::chrono::system_clock::time_point now) {
    return removalSeconds(now) - kept.removedAt >
           std::chrono::duration_cast<std::chrono::seconds>(FeedMemoryFile::keptAfterRemoval).count();
}

// The kept files of the state folder with their names read.
std::vector<std::pair<std::filesystem::path, KeptName>> keptFiles(const std::filesystem::path& stateFolder) {
    std::vector<std::pair<std::filesystem::path, KeptName>> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(stateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto kept = keptName(it->path().filename().string())) files.emplace_back(it->path(), std::move(*kept));
    }
    return files;
}

// The newest memory kept for the address within its time, if any.
std::optional<std::pair<std::filesystem::path, KeptName>> latestKept(const std::filesystem::path& stateFolder,
                                                                     std::string_view urlString,
                                                                     std::chrono::system_clock::time_point now) {
    const std::string address = addressHash(urlString);
    std::optional<std::pair<std::filesystem::path, KeptName>> latest;
    for (auto& [file, name] : keptFiles(stateFolder)) {
        if (name.address != address || keptTooLong(name, now)) continue;
        if (!latest || name.removedAt > latest->second.removedAt) latest.emplace(file, name);
    }
    return latest;
}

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

void FeedMemoryFile::keepRemoved(const std::filesystem::path& stateFolder, const FeedSubscription& removed,
                                 const std::vector<std::uint64_t>& unfiled,
                                 std::chrono::system_clock::time_point removedAt) {
    const zanth::ZanthUUID& subscriptionID = removed.id;
    const std::string address = addressHash(removed.urlString);
    const std::filesystem::path own = pathFor(stateFolder, subscriptionID);
    const std::filesystem::path kept =
        stateFolder / (std::string(keptPrefix) + address + "-" +
                       std::to_string(std::max<std::int64_t>(0, removalSeconds(removedAt))) + "-" +
                       subscriptionID.uuidString() + ".seen");
    std::error_code ec;
    if (unfiled.empty()) {
        std::filesystem::rename(own, kept, ec);
        if (ec == std::errc::no_such_file_or_directory) return;  // it remembers nothing
        if (ec) throw std::system_error(ec, "rename " + own.string());
    } else {
        // A file that cannot be read now is kept as it is; its record's keys then go with the
        // subscription.
        std::optional<std::vector<std::uint64_t>> filed;
        bool readable = true;
        try {
            filed = read(own, subscriptionID);
        } catch (const std::system_error&) {
            readable = false;
        }
        if (readable) {
            write(kept, subscriptionID, folded(filed.value_or(std::vector<std::uint64_t>{}), unfiled));
            std::filesystem::remove(own, ec);
        } else {
            std::filesystem::rename(own, kept, ec);
            if (ec) throw std::system_error(ec, "rename " + own.string());
        }
    }
    for (const auto& [file, name] : keptFiles(stateFolder)) {
        if (name.address == address && file != kept) {
            std::filesystem::remove(file, ec);
            std::filesystem::remove(recordBeside(file), ec);
        }
    }
    // Without it the feed's next answer would be read as by a record that never checked it: its
    // channel, dates and order unknown. Its keys are kept all the same when it cannot be written.
    FeedSubscription record;
    record.id = removed.id;
    record.urlString = removed.urlString;
    record.kind = removed.kind;
    record.readThroughDate = removed.readThroughDate;
    record.takenThroughDate = removed.takenThroughDate;
    record.channelIdentity = removed.channelIdentity;
    record.listOrder = removed.listOrder;
    record.remembersTitles = removed.remembersTitles;
    zanth::writeFileAtomically(recordBeside(kept), record.toJson().dump(), 0600);
}

std::optional<FeedSubscription> FeedMemoryFile::keptRecordFor(const std::filesystem::path& stateFolder,
                                                              std::string_view urlString,
                                                              std::chrono::system_clock::time_point now) {
    const auto latest = latestKept(stateFolder, urlString, now);
    if (!latest) return std::nullopt;
    try {
        FeedSubscription record =
            FeedSubscription::fromJson(nlohmann::json::parse(zanth::readFileContents(recordBeside(latest->first))));
        if (record.id != latest->second.subscriptionID) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint64_t>> FeedMemoryFile::keptFor(const std::filesystem::path& stateFolder,
                                                                  std::string_view urlString,
                                                                  std::chrono::system_clock::time_point now) {
    const auto latest = latestKept(stateFolder, urlString, now);
    if (!latest) return std::nullopt;
    try {
        return read(latest->first, latest->second.subscriptionID);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint64_t>> FeedMemoryFile::keptOf(const std::filesystem::path& stateFolder,
                                                                 const zanth::ZanthUUID& subscriptionID) {
    std::optional<std::pair<std::filesystem::path, KeptName>> latest;
    for (auto& [file, name] : keptFiles(stateFolder)) {
        if (name.subscriptionID != subscriptionID) continue;
        if (!latest || name.removedAt > latest->second.removedAt) latest.emplace(file, name);
    }
    if (!latest) return std::nullopt;
    try {
        return read(latest->first, subscriptionID);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void FeedMemoryFile::sweepKept(const std::filesystem::path& stateFolder, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    for (const auto& [file, name] : keptFiles(stateFolder)) {
        if (keptTooLong(name, now)) std::filesystem::remove(file, ec);
    }
    std::vector<std::filesystem::path> records;
    for (std::filesystem::directory_iterator it(stateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto kept = keptName(it->path().filename().string(), keptRecordPrefix, ".record");
        if (kept && keptTooLong(*kept, now)) records.push_back(it->path());
    }
    for (const std::filesystem::path& record : records) std::filesystem::remove(record, ec);
}

}  // namespace fetchwell
