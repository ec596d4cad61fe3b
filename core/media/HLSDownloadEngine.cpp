#include "core/media/HLSDownloadEngine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/http/BandwidthLimiter.h"
#include "core/http/ChunkedHTTPStream.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/CurlTransfer.h"
#include "core/http/DestinationFolder.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/FinishedFilePlacement.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/RefusedLocalPorts.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/RetryPacing.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/ParsedMediaURL.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/FetchwellSettings.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthUUID.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fs = std::filesystem;

namespace fetchwell {

bool HLSDownloadEngine::isHLSURL(std::string_view url) { return MediaPlatformCatalog::isHLSURL(url); }

std::string HLSDownloadEngine::workFolderPrefix(const zanth::ZanthUUID& taskID) {
    return "fetchwell-hls-" + taskID.uuidString();
}

namespace {

constexpr std::string_view workFolderNamePrefix = "fetchwell-hls-";
constexpr std::size_t uuidTextLength = 36;

fs::path workFolderRoot() { return zanth::xdg::cacheHome() / "Fetchwell" / "hls"; }

// The task id a work folder is named after (a random suffix may follow); none for other names.
std::optional<std::string> workFolderTaskID(const std::string& name) {
    if (!name.starts_with(workFolderNamePrefix) || name.size() < workFolderNamePrefix.size() + uuidTextLength) {
        return std::nullopt;
    }
    return name.substr(workFolderNamePrefix.size(), uuidTextLength);
}

// A run holds its work folder with an exclusive flock on the folder's own descriptor, for as
// long as it runs: a lock on the folder itself cannot be lost to a deleted lock file, and it
// ends with the process however the process ends.
void removeWorkFoldersIn(const fs::path& folder, const std::function<bool(const std::string& taskID)>& goes) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto id = workFolderTaskID(it->path().filename().string());
        if (!id || !goes(*id)) continue;
        const zanth::UniqueFd held(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Held by a live run, of this Fetchwell or another one sharing the cache folder.
        if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ignored;
        // Removed while this lock keeps a run from taking it. remove_all never follows a link:
        // a planted one goes, its target stays.
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

fs::path HLSDownloadEngine::workFolderFor(const zanth::ZanthUUID& taskID) {
    return workFolderRoot() / workFolderPrefix(taskID);
}

void HLSDownloadEngine::removeStaleWorkFolders(const std::set<std::string>& unfinishedTaskIDs) {
    const auto stale = [&](const std::string& id) { return !unfinishedTaskIDs.contains(id); };
    removeWorkFoldersIn(workFolderRoot(), stale);
    removeWorkFoldersIn(fs::temp_directory_path(), stale);
}

void HLSDownloadEngine::removeWorkFolder(const zanth::ZanthUUID& taskID) {
    const std::string id = taskID.uuidString();
    removeWorkFoldersIn(workFolderRoot(), [&](const std::string& named) { return named == id; });
}

namespace {

constexpr std::size_t kDigestChunkSize = 1 << 20;

std::optional<std::string> lowercasedHost(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return std::nullopt;
    const auto host = parsed->host();
    if (!host) return std::nullopt;
    return zanth::text::lowercased(*host);
}

std::string lastPathComponent(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return std::string(url);
    const auto segments = ParsedMediaURL::pathSegments(parsed->path());
    return segments.empty() ? "/" : segments.back();
}

std::string lowercasedPathExtension(std::string_view url) {
    const auto name = lastPathComponent(url);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return zanth::text::lowercased(name.substr(dot + 1));
}

// The extension of a file name ("" when it has none): what follows the last dot that is neither
// the first nor the last character.
std::string fileExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::string withoutExtension(const std::string& name) {
    const auto ext = fileExtension(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

bool endsWithIgnoringCase(const std::string& name, std::string_view suffix) {
    return zanth::text::lowercased(name).ends_with(suffix);
}

std::string requestedFileName(const std::string& recordFileName, const std::string& defaultExtension) {
    const auto trimmed = zanth::text::trimWhitespaceAndNewlines(recordFileName);
    if (trimmed.empty()) return "video-stream." + defaultExtension;
    const auto ext = fileExtension(trimmed);
    if (zanth::text::lowercased(ext) == "m3u8") {
        auto stem = withoutExtension(trimmed);
        if (stem.empty()) stem = "video-stream";
        return SmartFolderRouter::sanitizeFileName(stem + "." + defaultExtension);
    }
    if (!ext.empty()) return SmartFolderRouter::sanitizeFileName(trimmed);
    return SmartFolderRouter::sanitizeFileName(trimmed + "." + defaultExtension);
}

std::optional<std::string> chooseProxy(const std::optional<std::string>& forRun, const DownloadTaskRecord& record,
                                       const FetchwellSettings& settings) {
    if (auto p = NetworkProxyConfig::validatedProxyURLString(forRun)) return p;
    if (auto p = NetworkProxyConfig::validatedProxyURLString(record.proxyURLString)) return p;
    return settings.proxy.effectiveProxyURLString();
}

// Everything a run's requests share.
struct RequestContext {
    std::map<std::string, std::string> headers;  // the task's, enriched
    std::optional<std::string> taskHost;         // lower case
    std::optional<std::string> proxy;
    int maxRetries = 3;
    HLSDownloadEngine::PauseFunction pause;
};

bool isCredentialHeader(const std::string& name) {
    return equalsIgnoringASCIICase(name, "Cookie") || equalsIgnoringASCIICase(name, "Authorization");
}

HTTPRequest makeRequest(const RequestContext& context, const std::string& url,
                        const std::optional<HLSByteRange>& byteRange) {
    HTTPRequest request;
    request.url = url;
    request.requestTimeout = std::chrono::milliseconds(25'000);
    request.proxyURLString = context.proxy;
    request.headers.set("User-Agent", std::string(kTransferUserAgent));
    // A playlist may name any host: the task's credentials stay with the host the user gave.
    const bool sameHost = context.taskHost && lowercasedHost(url) == context.taskHost;
    for (const auto& [name, value] : context.headers) {
        if (name.empty()) continue;
        if (!sameHost && isCredentialHeader(name)) continue;
        request.headers.set(name, value);
    }
    if (byteRange) request.headers.set("Range", byteRange->httpRangeHeaderValue());
    // Pieces are joined as they arrive: a coded body would end up inside the video. Set after
    // the task's headers, so none of them asks for a coding.
    request.headers.set("Accept-Encoding", "identity");
    return request;
}

// Receives a body as it arrives. `restart` is called before each attempt after the first, so
// a retried body never follows the bytes of a failed one.
struct BodySink {
    std::function<void(std::string_view)> append;
    std::function<void()> restart;
};

// One attempt: streams the body of a 2xx answer into `sink`, else throws the failure.
void fetchOnce(CurlTransferHandle& handle, const HTTPRequest& request, const std::optional<HLSByteRange>& byteRange,
               const BodySink& sink, std::stop_token stop) {
    int status = 0;
    bool wholeResource = false;
    std::int64_t received = 0;
    std::int64_t skipped = 0;
    auto onHead = [&](const HTTPResponseHead& head) {
        status = head.statusCode;
        // A server that ignores Range sends the whole resource: keep only the asked sub-range.
        wholeResource = byteRange.has_value() && status == 200;
        const bool success = status >= 200 && status <= 299;
        if (success && ChunkedHTTPStream::isContentCoded(head))
            throw DownloadError::invalidResponse(DownloadError::ResponseFault::rangeBodyMismatch);
        return success;
    };
    auto onChunk = [&](std::string_view chunk) {
        if (!wholeResource) {
            received += static_cast<std::int64_t>(chunk.size());
            sink.append(chunk);
            return ChunkDisposition::proceed;
        }
        const std::int64_t size = static_cast<std::int64_t>(chunk.size());
        if (skipped < byteRange->offset) {
            const std::int64_t drop = std::min(byteRange->offset - skipped, size);
            skipped += drop;
            chunk.remove_prefix(static_cast<std::size_t>(drop));
        }
        const std::int64_t wanted = byteRange->length - received;
        chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(wanted, chunk.size())));
        received += static_cast<std::int64_t>(chunk.size());
        if (!chunk.empty()) sink.append(chunk);
        return received >= byteRange->length ? ChunkDisposition::stop : ChunkDisposition::proceed;
    };
    handle.perform(request, stop, onHead, onChunk);
    if (status < 200 || status > 299) throw DownloadError::httpError(status, request.url);
    if (wholeResource && received < byteRange->length) throw NetworkTransferError::connectionLost();
}

void fetchWithRetry(const RequestContext& context, CurlTransferHandle& handle, const std::string& url,
                    const std::optional<HLSByteRange>& byteRange, const BodySink& sink, std::stop_token stop) {
    const HTTPRequest request = makeRequest(context, url, byteRange);
    const int attempts = std::max(context.maxRetries, 0) + 1;
    for (int attempt = 1;; ++attempt) {
        if (stop.stop_requested()) throw DownloadError::cancelled();
        if (attempt > 1 && sink.restart) sink.restart();
        try {
            fetchOnce(handle, request, byteRange, sink, stop);
            return;
        } catch (const DownloadError& error) {
            const bool retryable =
                error.kind() == DownloadError::Kind::httpError || error.kind() == DownloadError::Kind::invalidResponse;
            if (!retryable || attempt >= attempts) throw;
        } catch (const NetworkTransferError&) {
            if (attempt >= attempts) throw;
        }
        const auto delay = std::chrono::milliseconds(250 * attempt);
        if (context.pause) {
            context.pause(delay, stop);
        } else {
            stoppableSleep(delay, stop);
        }
        if (stop.stop_requested()) throw DownloadError::cancelled();
    }
}

DownloadError playlistTooLarge() {
    return DownloadError::mediaExtractionFailed(zanth::zanthText(
        "The HLS playlist is larger than " + std::to_string(HLSDownloadEngine::maxPlaylistBytes / (1024 * 1024)) +
            " MiB; it was not loaded.",
        "HLS çalma listesi " + std::to_string(HLSDownloadEngine::maxPlaylistBytes / (1024 * 1024)) +
            " MiB'tan büyük; yüklenmedi."));
}

DownloadError notAPlaylist() {
    return DownloadError::mediaExtractionFailed(
        zanth::zanthText("The server's answer is not an HLS playlist; nothing was downloaded.",
                         "Sunucunun yanıtı bir HLS çalma listesi değil; hiçbir şey indirilmedi."));
}

// Whether the start of a body is a playlist's first line; unknown while fewer bytes came than
// that line's tag has. A page or any other answer would otherwise have each of its lines fetched
// as a segment.
std::optional<bool> beginsAsPlaylist(std::string_view body) {
    static constexpr std::string_view header = "#EXTM3U";
    if (body.size() < header.size()) return header.starts_with(body) ? std::nullopt : std::optional(false);
    return body.starts_with(header);
}

// A playlist is held in memory to be parsed, so it is read only up to the limit, and no further
// than its first bytes when they are not a playlist's.
std::string fetchText(const RequestContext& context, CurlTransferHandle& handle, const std::string& url,
                      std::stop_token stop) {
    std::string body;
    const BodySink sink{[&](std::string_view chunk) {
                            if (chunk.size() > HLSDownloadEngine::maxPlaylistBytes - body.size()) {
                                throw playlistTooLarge();
                            }
                            body.append(chunk);
                            if (beginsAsPlaylist(body) == false) throw notAPlaylist();
                        },
                        [&] { body.clear(); }};
    fetchWithRetry(context, handle, url, std::nullopt, sink, stop);
    if (beginsAsPlaylist(body) != true) throw notAPlaylist();
    return zanth::text::decodeUtf8Lossy(body);
}

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The run's work folder, private (0700), held (see removeWorkFoldersIn) from its making until it
// is removed on every way out, but for a run stopped while it made its file of the pieces it had
// all fetched (keep()). Runs of one task never overlap, so the folder an earlier, killed run left
// is this run's to take: emptied, since every piece is fetched again, unless `keepFetched` names
// the stream whose whole set of pieces the folder holds (see FetchedPieces).
class WorkFolder {
public:
    WorkFolder(fs::path path, const HLSDownloadEngine::PauseFunction& pause, std::stop_token stop,
               const std::function<bool(const fs::path&)>& keepFetched = {})
        : path_(std::move(path)) {
        // A sweep may hold the folder for a moment while it removes it: then it is made anew.
        constexpr int kTries = 50;
        for (int tries = 1;; ++tries) {
            if (stop.stop_requested()) throw DownloadError::cancelled();
            if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir " + path_.string());
            zanth::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) {
                if (errno == ENOENT && tries < kTries) continue;
                if ((errno == ELOOP || errno == ENOTDIR) && tries < kTries) {
                    // Something else under the folder's name, a planted link say: it goes, not its target.
                    ::unlink(path_.c_str());
                    continue;
                }
                throwErrno("open " + path_.string());
            }
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK || tries >= kTries) throwErrno("lock " + path_.string());
                const auto delay = std::chrono::milliseconds(100);
                if (pause) {
                    pause(delay, stop);
                } else {
                    stoppableSleep(delay, stop);
                }
                continue;
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.get(), &held) != 0) throwErrno("stat " + path_.string());
            // Swept between the open and the lock: the name leads elsewhere now, or nowhere.
            if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
                if (tries < kTries) continue;
                throw std::system_error(EBUSY, std::generic_category(), "lock " + path_.string());
            }
            fd_ = std::move(fd);
            break;
        }
        ::fchmod(fd_.get(), 0700);
        if (keepFetched && keepFetched(path_)) return;
        std::error_code ec;
        for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    ~WorkFolder() {
        if (keep_) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }
    // Left for the task's next run, with the pieces in it.
    void keep() { keep_ = true; }

private:
    fs::path path_;
    zanth::UniqueFd fd_;  // holds the lock until the folder is gone
    bool keep_ = false;
};

std::string pieceFileName(int index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "seg_" + digits + ".bin";
}

// A note a run left in its work folder: a plain file's text, none when it is not one or unreadable.
std::optional<std::string> workFileText(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    try {
        return zanth::readFileContents(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a run that fetched every piece writes in its work folder before it makes its file of them:
// the stream (the task's link and height cap) and its pieces, so that the task's next run, after
// a quit stopped this one, makes the file of the same pieces without fetching anything.
struct FetchedPieces {
    static constexpr std::string_view fileName = "fetched";

    std::string link;
    std::string heightCap;  // decimal, or empty
    int count = 0;
    bool fragmented = false;

    static std::string heightCapText(std::optional<std::int64_t> cap) { return cap ? std::to_string(*cap) : ""; }

    void write(const fs::path& folder) const {
        zanth::writeFileAtomically(
            folder / fileName,
            link + "\n" + heightCap + "\n" + std::to_string(count) + "\n" + (fragmented ? "mp4" : "ts") + "\n", 0600);
    }
    // The pieces of the stream `link` with `heightCap` that `folder` holds whole; none when it
    // holds another stream's, or lacks a piece.
    static std::optional<FetchedPieces> read(const fs::path& folder, const std::string& link,
                                             const std::string& heightCap) {
        std::error_code ec;
        const std::optional<std::string> stored = workFileText(folder / fileName);
        if (!stored) return std::nullopt;
        const std::string& text = *stored;
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) return std::nullopt;
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (lines.size() != 4 || lines[0] != link || lines[1] != heightCap) return std::nullopt;
        if (lines[3] != "mp4" && lines[3] != "ts") return std::nullopt;
        FetchedPieces pieces{link, heightCap, 0, lines[3] == "mp4"};
        const auto [end, error] = std::from_chars(lines[2].data(), lines[2].data() + lines[2].size(), pieces.count);
        if (error != std::errc() || end != lines[2].data() + lines[2].size() || pieces.count < 1) return std::nullopt;
        for (int index = 0; index < pieces.count; ++index) {
            if (!fs::is_regular_file(fs::symlink_status(folder / pieceFileName(index), ec))) return std::nullopt;
        }
        return pieces;
    }
};

// What a run writes in its work folder just before each move of its file into place: the name it
// moves it to in the destination folder, and the file's size and SHA-256. A kill between the move
// and the run's end leaves it beside the pieces, and the task's next run finds its file placed
// under that name and places no second copy (FAT through FUSE gives a moved file a new time, so
// the stamp written down before the move no longer tells it).
struct PlacingMark {
    static constexpr std::string_view fileName = "placing";

    std::string name;
    std::int64_t size = 0;
    std::string sha256;

    void write(const fs::path& folder) const {
        zanth::writeFileAtomically(folder / fileName, std::to_string(size) + "\n" + sha256 + "\n" + name, 0600);
    }
    static std::optional<PlacingMark> read(const fs::path& folder) {
        const std::optional<std::string> stored = workFileText(folder / fileName);
        if (!stored) return std::nullopt;
        const std::string& text = *stored;
        const std::size_t first = text.find('\n');
        const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
        if (second == std::string::npos) return std::nullopt;
        PlacingMark mark;
        const auto [end, error] = std::from_chars(text.data(), text.data() + first, mark.size);
        if (error != std::errc() || end != text.data() + first || mark.size < 0) return std::nullopt;
        mark.sha256 = text.substr(first + 1, second - first - 1);
        mark.name = text.substr(second + 1);
        // A name in the folder itself, nothing above or below it.
        if (mark.name.empty() || mark.name == "." || mark.name == ".." || mark.name.find('/') != std::string::npos ||
            mark.sha256.empty())
            return std::nullopt;
        return mark;
    }
};

// The file an earlier run of the task moved into place before it was killed: the user's own
// regular file, under the marked name in the held folder, of the marked size and SHA-256.
std::optional<struct stat> placedByEarlierRun(const PlacingMark& mark, const DestinationFolder::HeldFolder& held) {
    const zanth::UniqueFd file(
        ::openat(held.fd.get(), mark.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        static_cast<std::int64_t>(info.st_size) != mark.size)
        return std::nullopt;
    try {
        const fs::path opened = fs::path("/proc/self/fd") / std::to_string(file.get());
        if (zanth::ZanthChecksum::sha256(opened) != mark.sha256) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return info;
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("write " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// An open file descriptor, closed on every way out.
class FileDescriptor {
public:
    FileDescriptor(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {
        if (fd_ < 0) throwErrno("open " + path.string());
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void close(const fs::path& path) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throwErrno("close " + path.string());
    }

private:
    int fd_;
};

// Streams a piece to disk as it arrives, under a temporary name renamed when whole, so a piece
// file is whole or absent. No sync: the folder is scratch space that no later run reuses.
// Returns the piece's size.
std::int64_t fetchPieceFile(const RequestContext& context, CurlTransferHandle& handle, const HLSMediaSegment& segment,
                            const fs::path& path, BandwidthLimiter* globalLimiter, BandwidthLimiter* taskLimiter,
                            std::stop_token stop) {
    const fs::path temporary = path.string() + ".tmp";
    FileDescriptor file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    std::int64_t size = 0;
    const BodySink sink{[&](std::string_view chunk) {
                            const auto bytes = static_cast<std::int64_t>(chunk.size());
                            if (globalLimiter) globalLimiter->consume(bytes, stop);
                            if (taskLimiter) taskLimiter->consume(bytes, stop);
                            writeAll(file.get(), chunk, temporary);
                            size += bytes;
                        },
                        [&] {
                            if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
                                throwErrno("truncate " + temporary.string());
                            }
                            size = 0;
                        }};
    fetchWithRetry(context, handle, segment.url, segment.byteRange, sink, stop);
    file.close(temporary);
    fs::rename(temporary, path);
    return size;
}

void joinPieces(const fs::path& folder, int pieceCount, const fs::path& joined) {
    FileDescriptor out(joined, O_WRONLY | O_CREAT | O_TRUNC);
    std::string buffer(kDigestChunkSize, '\0');
    for (int index = 0; index < pieceCount; ++index) {
        const fs::path piecePath = folder / pieceFileName(index);
        FileDescriptor in(piecePath, O_RDONLY);
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno("read " + piecePath.string());
            }
            if (n == 0) break;
            writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), joined);
        }
    }
    out.close(joined);
}

struct Piece {
    int index = 0;
    HLSMediaSegment segment;
};

struct Tracker {
    std::mutex lock;
    int completedPieces = 0;
    std::int64_t downloadedBytes = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

DownloadProgressSnapshot makeSnapshot(const DownloadTaskRecord& record, const RoutedDestination& destination,
                                      bool fragmented, int done, int total, std::int64_t bytes, double speed) {
    DownloadProgressSnapshot snapshot;
    snapshot.taskID = record.id;
    snapshot.status = DownloadStatus::downloading;
    snapshot.downloadedBytes = bytes;
    const double estimate = done > 0 ? static_cast<double>(bytes) / done * total : 0;
    const auto estimateBytes =
        estimate < 9.2e18 ? static_cast<std::int64_t>(estimate) : std::numeric_limits<std::int64_t>::max();
    snapshot.totalBytes = std::max(bytes, estimateBytes);
    snapshot.bytesPerSecond = speed;
    if (speed > 100) snapshot.etaSeconds = std::max(estimate - static_cast<double>(bytes), 0.0) / speed;
    // No segments: a stream is fetched as whole piece files, not byte ranges of one file, and
    // whatever reads a task's segments takes them for ranges its lanes ran.
    snapshot.supportsRangeRequests = true;
    snapshot.fileName = destination.sanitizedFileName;
    snapshot.resolvedSubfolder = destination.subfolder;
    snapshot.mimeType = fragmented ? "video/mp4" : "video/mp2t";
    return snapshot;
}

// All pieces over `lanes` threads, each taking the next piece in list order. The first failure
// stops the others and is thrown once all have ended.
void fetchAllPieces(const std::vector<Piece>& pieces, int lanes, const RequestContext& context, const fs::path& folder,
                    BandwidthLimiter* globalLimiter, BandwidthLimiter* taskLimiter,
                    const std::function<void(int, std::int64_t, double)>& onPieceDone, std::stop_token stop) {
    std::stop_source group;
    std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::atomic<std::size_t> next{0};
    std::mutex errorLock;
    std::exception_ptr firstError;
    Tracker tracker;

    auto lane = [&] {
        CurlTransferHandle handle;
        const std::stop_token laneStop = group.get_token();
        try {
            while (true) {
                const std::size_t i = next.fetch_add(1);
                if (i >= pieces.size()) return;
                if (laneStop.stop_requested()) throw DownloadError::cancelled();
                const Piece& piece = pieces[i];
                const std::int64_t size =
                    fetchPieceFile(context, handle, piece.segment, folder / pieceFileName(piece.index), globalLimiter,
                                   taskLimiter, laneStop);
                int done = 0;
                std::int64_t bytes = 0;
                double speed = 0;
                {
                    std::lock_guard guard(tracker.lock);
                    tracker.completedPieces += 1;
                    tracker.downloadedBytes += size;
                    done = tracker.completedPieces;
                    bytes = tracker.downloadedBytes;
                    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - tracker.started;
                    speed = static_cast<double>(bytes) / std::max(elapsed.count(), 0.2);
                }
                onPieceDone(done, bytes, speed);
            }
        } catch (...) {
            {
                std::lock_guard guard(errorLock);
                if (!firstError) firstError = std::current_exception();
            }
            group.request_stop();
        }
    };

    {
        std::vector<std::jthread> threads;
        const int count = std::min<int>(lanes, static_cast<int>(pieces.size()));
        for (int i = 0; i < count; ++i) threads.emplace_back(lane);
    }
    if (firstError) std::rethrow_exception(firstError);
}

// ffmpeg copies the streams into MP4 in `folder`; the file it made, or none when it fails or
// cannot start. A stop ends it and the run. The output's name is this run's own: a converter left
// running by a killed run of ours writes on into the file it was given, which must never be the
// one this run places.
std::optional<fs::path> remuxToMP4(const fs::path& ffmpeg, const fs::path& input, const fs::path& folder,
                                   std::stop_token stop) {
    std::string output = (folder / "remuxed-XXXXXX.mp4").string();
    if (!zanth::UniqueFd(::mkostemps(output.data(), 4, O_CLOEXEC))) return std::nullopt;
    auto cancellation = std::make_shared<zanth::ZanthProcessCancellation>();
    std::stop_callback onStop(stop, [cancellation] { cancellation->cancel(); });
    try {
        const auto result =
            zanth::ZanthProcessRunner::run(ffmpeg,
                                           {"-y", "-hide_banner", "-loglevel", "error", "-i", input.string(), "-c",
                                            "copy", "-movflags", "+faststart", output},
                                           std::nullopt, std::nullopt, false, cancellation, nullptr);
        // The name was made before the run: an empty file is a converter that wrote nothing.
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(output, ec);
        if (result.exitCode == 0 && !ec && size > 0) return fs::path(output);
    } catch (const zanth::ZanthProcessError& error) {
        if (error.kind() == zanth::ZanthProcessError::Kind::cancelled) throw DownloadError::cancelled();
    } catch (const std::system_error&) {}
    return std::nullopt;
}

ChecksumRecord digestOf(const fs::path& file, const ChecksumRecord& held) {
    return MultiHashVerifier::verifyDownloaded(
        file, MultiHashVerifier::readExpected(held.expectedSHA256, held.expectedAlgorithm));
}

void refuseBridgeLinks(std::string_view playlistText, std::string_view playlistURL) {
    for (const std::string& url : HLSDownloadEngine::referencedURLs(playlistText, playlistURL)) {
        RefusedLocalPorts::refuseLinkToRefusedListener(url);
    }
}

// Joins the fetched pieces, converts a transport stream, hashes and places the file.
CompletedDownloadResult finishStream(const HLSDownloadEngine& engine, const DownloadTaskRecord& record,
                                     const FetchwellSettings& settings, const WorkFolder& work, int total,
                                     bool fragmented, const RoutedDestination& destination,
                                     const DestinationFolder::HeldFolder& held,
                                     const std::optional<fs::path>& ffmpegURL, std::stop_token stop) {
    const bool hashing = settings.autoComputeSHA256 || record.checksum.expectedSHA256.has_value();
    // A run killed once it had moved its file into place: that file is the task's, told as this
    // run's placement, and nothing is made or placed again.
    if (const std::optional<PlacingMark> mark = PlacingMark::read(work.path())) {
        if (const std::optional<struct stat> info = placedByEarlierRun(*mark, held)) {
            const fs::path placed = held.shownAs(destination.directoryURL) / mark->name;
            if (engine.beforePlacement)
                engine.beforePlacement(record, placed, mark->size, stop, PlacedFileStamp::of(*info));
            CompletedDownloadResult result;
            result.finalFileURL = placed;
            result.resolvedSubfolder = destination.subfolder;
            result.totalBytes = mark->size;
            result.checksum = hashing ? digestOf(held.heldPath() / mark->name, record.checksum) : record.checksum;
            return result;
        }
        fs::remove(work.path() / PlacingMark::fileName);
    }
    const std::string defaultExtension = fragmented ? "mp4" : "ts";
    fs::path output = work.path() / ("joined." + defaultExtension);
    joinPieces(work.path(), total, output);

    std::string finalName = destination.sanitizedFileName;
    if (!fragmented) {
        std::optional<fs::path> remuxed;
        if (ffmpegURL && (remuxed = remuxToMP4(*ffmpegURL, output, work.path(), stop))) {
            output = *remuxed;
            if (!endsWithIgnoringCase(finalName, ".mp4")) finalName = withoutExtension(finalName) + ".mp4";
        } else if (endsWithIgnoringCase(finalName, ".mp4")) {
            finalName = finalName.substr(0, finalName.size() - 4) + ".ts";
        }
    }

    ChecksumRecord checksum = record.checksum;
    if (hashing) checksum = digestOf(output, record.checksum);

    std::error_code ec;
    const auto size = fs::file_size(output, ec);
    const std::int64_t placedSize = ec ? 0 : static_cast<std::int64_t>(size);
    // Made private in the private work folder (the pieces, the join, the converter's output); placed
    // with the mode any download gets.
    ::chmod(output.c_str(), ParallelRandomAccessFile::placedFileMode());
    std::optional<std::string> outputSHA256 = hashing ? checksum.actualSHA256 : std::nullopt;
    // The name given to the task (kept across restarts) while it is free, else the first free one;
    // `shown` is where the user sees the held folder.
    const fs::path shown = held.shownAs(destination.directoryURL);
    FinishedFilePlacement::Naming naming;
    if (engine.numberedPlacement) {
        naming.numbered = [&](const fs::path& folder, const std::string& name) {
            return engine.numberedPlacement(record, folder, name);
        };
    }
    naming.beforeMove = [&](const fs::path& path, const std::optional<PlacedFileStamp>& stamp) {
        if (!outputSHA256) outputSHA256 = zanth::ZanthChecksum::sha256(output);
        PlacingMark{path.filename().string(), placedSize, ChecksumRecord::normalize(outputSHA256).value_or("")}.write(
            work.path());
        if (engine.beforePlacement) engine.beforePlacement(record, path, placedSize, stop, stamp);
    };
    const fs::path target = FinishedFilePlacement::place(output, held, shown, finalName, naming).path;

    CompletedDownloadResult result;
    // Judged again once placed: the folder's name may lead elsewhere since (another user's link
    // swapped in while the stream was hashed and placed), and the file is told where it is.
    result.finalFileURL = held.shownAs(destination.directoryURL) / target.filename();
    result.resolvedSubfolder = destination.subfolder;
    result.totalBytes = placedSize;
    result.checksum = checksum;
    return result;
}

}  // namespace

CompletedDownloadResult HLSDownloadEngine::download(const DownloadTaskRecord& record, const FetchwellSettings& settings,
                                                    std::shared_ptr<BandwidthLimiter> bandwidthLimiter,
                                                    std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter,
                                                    const std::optional<std::string>& proxyURLString,
                                                    const std::optional<fs::path>& ffmpegURL,
                                                    std::optional<std::int64_t> preferredMaxHeight,
                                                    const LogCallback& onLog, const ProgressCallback& onProgress,
                                                    std::stop_token stop) const {
    auto log = [&](const std::string& line) {
        if (onLog) onLog(line);
    };
    if (stop.stop_requested()) throw DownloadError::cancelled();
    const std::string playlistURL = SmartFolderRouter::validateHTTPURL(record.urlString);

    // A quit that stopped the task's last run while it made its file of every piece left them:
    // this run makes the file of them, and fetches nothing. Looked at before anything is made on
    // disk, and again once the folder is held.
    const fs::path workPath = workFolderFor(record.id);
    const std::string heightCap = FetchedPieces::heightCapText(preferredMaxHeight);
    std::optional<WorkFolder> work;
    std::optional<FetchedPieces> fetched;
    if (FetchedPieces::read(workPath, record.urlString, heightCap)) {
        work.emplace(workPath, pause, stop, [&](const fs::path& folder) {
            fetched = FetchedPieces::read(folder, record.urlString, heightCap);
            return fetched.has_value();
        });
    }

    RequestContext context;
    context.headers = SmartFolderRouter::enrichedRequestHeaders(record.customHeaders);
    context.taskHost = lowercasedHost(playlistURL);
    context.proxy = chooseProxy(proxyURLString, record, settings);
    context.maxRetries = maxRetries;
    context.pause = pause;

    HLSMediaPlaylist playlist;
    if (!fetched) {
        log("[HLS] Loading playlist " + lastPathComponent(playlistURL) + (context.proxy ? " via proxy" : "") +
            "\xE2\x80\xA6");
        CurlTransferHandle handle;
        const std::string firstText = fetchText(context, handle, playlistURL, stop);

        // A playlist handed to the media tool is fetched again there, with every link in it, where
        // no connection is ours to watch: one naming the bridge's address is refused before.
        refuseBridgeLinks(firstText, playlistURL);
        if (hasSeparateAudioTracks(firstText)) {
            log("[HLS] Detected separate audio renditions \xE2\x80\x94 handing off to yt-dlp/ffmpeg muxer.");
            throw HLSEngineFallbackReason::separateAudioTracks();
        }

        if (const auto variant = selectVariant(parseMasterVariants(firstText, playlistURL), preferredMaxHeight)) {
            log("[HLS] Selected variant " + (variant->height ? std::to_string(*variant->height) + "p" : "best") + " (" +
                std::to_string(variant->bandwidth) + " bps)");
            const std::string variantText = fetchText(context, handle, variant->url, stop);
            refuseBridgeLinks(variantText, variant->url);
            playlist = parseMediaPlaylist(variantText, variant->url);
        } else {
            playlist = parseMediaPlaylist(firstText, playlistURL);
        }

        if (playlist.segments.empty()) {
            throw DownloadError::mediaExtractionFailed(
                zanth::zanthText("No downloadable HLS video segments found in playlist.",
                                 "HLS çalma listesinde indirilebilir video parçası bulunamadı."));
        }
        if (playlist.isEncrypted) throw HLSEngineFallbackReason::encryptedStream();
        if (playlist.isLive) throw HLSEngineFallbackReason::liveStream();
    }

    const bool fragmented = fetched ? fetched->fragmented
                                    : playlist.initSegmentURL.has_value() ||
                                          lowercasedPathExtension(playlist.segments.front().url) == "m4s";
    const std::string defaultExtension = fragmented ? "mp4" : "ts";

    // The task's own name: a number, when one is needed, is given once as the file is placed, so
    // a name taken while the stream runs is not numbered on top of one taken before it started.
    const RoutedDestination destination = SmartFolderRouter::resolveFolder(
        requestedFileName(record.fileName, defaultExtension), playlistURL, fs::path(record.baseDestinationDirectory),
        settings.smartRules, settings.enableSmartFolders);
    // Never through a link another user planted on the folder's way; held until the file is placed.
    const DestinationFolder::LinkOwnerCheck followsLink =
        followsFolderLink ? followsFolderLink : DestinationFolder::LinkOwnerCheck(DestinationFolder::isOwnLink);
    const DestinationFolder::HeldFolder held =
        DestinationFolder::hold(fs::path(record.baseDestinationDirectory), destination.subfolder, true, followsLink);

    int total = 0;
    if (fetched) {
        total = fetched->count;
    } else {
        zanth::createPrivateDirectories(workPath.parent_path());
        work.reset();
        work.emplace(workPath, pause, stop);

        std::vector<Piece> pieces;
        if (playlist.initSegmentURL) pieces.push_back({0, {*playlist.initSegmentURL, playlist.initSegmentByteRange}});
        for (const auto& segment : playlist.segments) pieces.push_back({static_cast<int>(pieces.size()), segment});
        total = static_cast<int>(pieces.size());
        const int lanes = static_cast<int>(std::clamp<std::int64_t>(record.segmentCount, 2, maxLanes));

        fetchAllPieces(
            pieces, lanes, context, work->path(), bandwidthLimiter.get(), taskBandwidthLimiter.get(),
            [&](int done, std::int64_t bytes, double speed) {
                if (onProgress) onProgress(makeSnapshot(record, destination, fragmented, done, total, bytes, speed));
            },
            stop);
        FetchedPieces{record.urlString, heightCap, total, fragmented}.write(work->path());
    }

    // Every piece is in: from here on only a quit stops the run (a pause lets it make its file),
    // and a run stopped here leaves its pieces for the next one.
    try {
        if (beforeFinishing) beforeFinishing(record, stop);
        return finishStream(*this, record, settings, *work, total, fragmented, destination, held, ffmpegURL, stop);
    } catch (const DownloadError& error) {
        if (error.kind() == DownloadError::Kind::cancelled) work->keep();
        throw;
    }
}

}  // namespace fetchwell
