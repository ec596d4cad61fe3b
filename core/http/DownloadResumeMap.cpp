#include "core/http/DownloadResumeMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>

#include "core/http/AdaptiveSegmentPool.h"
#include "core/http/ChunkedHTTPStream.h"
#include "core/http/DownloadProbeResult.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/SegmentPlan.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/PartFileNames.h"
#include "core/model/PartFileOwner.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& jsonTable() {
    using R = PersistedSegmentMetadata;
    static const auto table = zj::recordTable<R>(
        "resume map", zj::required("urlString", &R::urlString), zj::required("totalBytes", &R::totalBytes),
        zj::optional("eTag", &R::eTag), zj::optional("lastModified", &R::lastModified),
        zj::required("segments", &R::segments), zj::optional("linkReplaced", &R::linkReplaced),
        zj::optional(PartFileOwner::fieldName, &R::ownerStateFolder));
    return table;
}

}  // namespace

nlohmann::json PersistedSegmentMetadata::toJson() const { return jsonTable().write(*this); }

PersistedSegmentMetadata PersistedSegmentMetadata::fromJson(const nlohmann::json& json) {
    return jsonTable().read(json);
}

namespace DownloadResumeMap {
namespace {

// Either side absent counts as a match.
bool validatorsMatch(const std::optional<std::string>& stored, const std::optional<std::string>& current) {
    return !stored || !current || *stored == *current;
}

// A refresh of the link and a save of a run that is still stopping both read and rewrite the
// same map: each does so under its map's lock, so neither write undoes the other. Locks are
// shared by stripes of names, never held across a sync of the part file. By name alone (it holds
// the task's id): a run reaches its map through the folder it holds, the coordinator by its path.
std::mutex& mapLock(const std::filesystem::path& mapPath) {
    static std::array<std::mutex, 32> locks;
    return locks[std::hash<std::string>{}(mapPath.filename().string()) % locks.size()];
}

// A map is read only from a regular file with one link and of our user, never through a link
// and never from a FIFO that would hold the run.
std::optional<std::string> readPlainFileOfOurs(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::getuid()) {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                bytes.clear();
                break;
            }
            if (n == 0) {
                text = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

std::optional<PersistedSegmentMetadata> read(const std::filesystem::path& path) {
    try {
        const std::optional<std::string> text = readPlainFileOfOurs(path);
        if (!text) return std::nullopt;
        return PersistedSegmentMetadata::fromJson(zanth::json::parse(*text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool write(const std::filesystem::path& path, const PersistedSegmentMetadata& metadata) {
    try {
        zanth::writeFileAtomically(path, zanth::json::dump(metadata.toJson()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<SegmentState> loadResumableSegments(const std::filesystem::path& mapPath,
                                                const std::filesystem::path& stagingPath,
                                                const DownloadTaskRecord& record, const DownloadProbeResult& probe,
                                                bool canSegment, std::int64_t contentLength) {
    if (!fileExists(stagingPath)) return {};

    if (const std::optional<PersistedSegmentMetadata> map = read(mapPath)) {
        const bool accepted = map->totalBytes == contentLength && validatorsMatch(map->eTag, probe.eTag) &&
                              validatorsMatch(map->lastModified, probe.lastModified) && contentLength >= 1 &&
                              !map->segments.empty() &&
                              SegmentPlan::coversFileExactlyOnce(map->segments, contentLength);
        if (accepted) {
            std::vector<SegmentState> segments = map->segments;
            for (SegmentState& s : segments) {
                // Only a fully written range keeps its status; the rest continue from their count.
                if (!s.isComplete()) s.status = SegmentStatus::pending;
            }
            return segments;
        }
    }

    // The task's ranges count what was reported, not what a sync proved: they never make a part
    // complete (a run whose last sync failed reports every byte), only resume one.
    if (canSegment && !record.segments.empty() && record.totalBytes == contentLength &&
        validatorsMatch(record.eTag, probe.eTag) &&
        SegmentPlan::coversFileExactlyOnce(record.segments, contentLength) &&
        SegmentPlan::missingBytes(record.segments) > 0) {
        return record.segments;
    }
    return {};
}

bool savedForOtherVersion(const std::filesystem::path& mapPath, const DownloadProbeResult& probe) {
    const std::optional<PersistedSegmentMetadata> map = read(mapPath);
    if (!map) return false;
    return ChunkedHTTPStream::validatorsDiffer(map->eTag, map->lastModified, probe.eTag, probe.lastModified)
        .value_or(false);
}

bool save(const std::filesystem::path& mapPath, const AdaptiveSegmentPool& pool, ParallelRandomAccessFile& partFile,
          const DownloadProbeResult& probe, std::int64_t totalBytes, std::string_view runLink,
          const std::optional<std::string>& owner) {
    try {
        PersistedSegmentMetadata metadata;
        metadata.ownerStateFolder = owner;
        // Copied first: every byte these counts name was written before the copy, so the sync
        // below makes all of them durable.
        metadata.segments = pool.segments();
        if (!partFile.syncData()) return false;
        metadata.totalBytes = totalBytes;
        std::lock_guard lock(mapLock(mapPath));
        const std::optional<PersistedSegmentMetadata> stored = read(mapPath);
        if (stored && stored->awaitsByteCheck() && stored->urlString != runLink) {
            metadata.urlString = stored->urlString;
            metadata.linkReplaced = true;
        } else {
            metadata.urlString = probe.finalURL;
            metadata.eTag = probe.eTag;
            metadata.lastModified = probe.lastModified;
        }
        return write(mapPath, metadata);
    } catch (const std::exception&) {
        return false;
    }
}

void remove(const std::filesystem::path& path) {
    std::lock_guard lock(mapLock(path));
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void refreshPersistedMetadata(const std::string& stagingPartPath, const std::string& newURLString,
                              const std::vector<SegmentState>& fallbackSegments, std::int64_t fallbackTotalBytes) {
    const std::filesystem::path path = PartFileNames::resumeMapPath(stagingPartPath);
    std::lock_guard lock(mapLock(path));
    std::optional<PersistedSegmentMetadata> map = read(path);
    if (!map) {
        if (fallbackSegments.empty() || fallbackTotalBytes < 1 || !fileExists(stagingPartPath)) return;
        map = PersistedSegmentMetadata{};
        map->totalBytes = fallbackTotalBytes;
        map->segments = fallbackSegments;
    }
    map->urlString = newURLString;
    map->eTag.reset();
    map->lastModified.reset();
    map->linkReplaced = true;
    write(path, *map);
}

}  // namespace DownloadResumeMap

}  // namespace fetchwell
