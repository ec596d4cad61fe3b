#include "core/coordinator/FinishedDownloadRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>

#include "core/http/DownloadResumeMap.h"
#include "core/http/FilePlacement.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/PartFileNames.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// Where the run would have put the file: the folder it recorded, else the one routing picks.
fs::path destinationFolder(const DownloadTaskRecord& task, const FetchwellSettings& settings) {
    const fs::path base(task.baseDestinationDirectory);
    if (task.resolvedSubfolder && !task.resolvedSubfolder->empty()) return base / *task.resolvedSubfolder;
    // The folder only: looking for a free name in it costs a look-up per numbered name taken.
    return SmartFolderRouter::resolveFolder(task.fileName, task.urlString, base, settings.smartRules,
                                            settings.enableSmartFolders)
        .directoryURL;
}

bool anythingAt(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::vector<std::string> listFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

fs::path partPathOf(const DownloadTaskRecord& task, const FetchwellSettings& settings) {
    return task.stagingPartPath && !task.stagingPartPath->empty()
               ? fs::path(*task.stagingPartPath)
               : destinationFolder(task, settings) / PartFileNames::hiddenPartName(task.id.uuidString());
}

// `written`, when it is an absolute path inside the task's folder.
std::optional<fs::path> pathInTaskFolder(const DownloadTaskRecord& task, const std::optional<std::string>& written) {
    if (!written || written->empty()) return std::nullopt;
    const fs::path recordedPath = fs::path(*written).lexically_normal();
    const fs::path relative =
        recordedPath.lexically_relative(fs::path(task.baseDestinationDirectory).lexically_normal());
    if (!recordedPath.is_absolute() || relative.empty() || *relative.begin() == "..") return std::nullopt;
    return recordedPath;
}

// The path the run wrote down before it placed the file, when it lies in the task's folder.
std::optional<fs::path> recordedPathOf(const DownloadTaskRecord& task) {
    return pathInTaskFolder(task, task.finalFilePath);
}

// The mark a part file gets just before it is placed: "<task id> <size> <last write in ns>".
constexpr const char* kPlacementMarkAttribute = "user.fetchwell.placed";

struct PlacementMark {
    std::string taskID;
    PlacedFileStamp stamp;
};

std::string placementMarkText(const std::string& taskID, const PlacedFileStamp& stamp) {
    return taskID + " " + std::to_string(stamp.size) + " " + std::to_string(stamp.modifiedNanoseconds);
}

bool readMarkNumber(std::string_view text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The mark of the file at `file` (not followed when a link); none when it has none or another.
std::optional<PlacementMark> readPlacementMark(const fs::path& file) {
    std::array<char, 128> buffer{};
    const ssize_t length = ::lgetxattr(file.c_str(), kPlacementMarkAttribute, buffer.data(), buffer.size());
    if (length <= 0) return std::nullopt;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t first = text.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    PlacementMark mark{std::string(text.substr(0, first)), {}};
    if (!readMarkNumber(text.substr(first + 1, second - first - 1), mark.stamp.size) ||
        !readMarkNumber(text.substr(second + 1), mark.stamp.modifiedNanoseconds) || mark.stamp.size < 0)
        return std::nullopt;
    return mark;
}

// The paths a direct download's file may have been placed at: the one its run wrote down, the
// name it was given, its own name in `folder`.
std::vector<fs::path> placementNames(const DownloadTaskRecord& task, const fs::path& folder) {
    std::vector<fs::path> names;
    if (std::optional<fs::path> recorded = recordedPathOf(task)) names.push_back(std::move(*recorded));
    if (std::optional<fs::path> given = pathInTaskFolder(task, task.givenFilePath)) names.push_back(std::move(*given));
    const std::string own = task.fileName.empty() ? std::string() : SmartFolderRouter::sanitizeFileName(task.fileName);
    if (!own.empty()) names.push_back(folder / own);
    return names;
}

// A direct download's placed file known by the mark its part took along: the user's own regular
// file at the path the run wrote down, the name it was given, its own name or (with `listings`)
// one of its numbered names, marked as this
// task's with the stamp it still has (to its disk's time step), of the task's size when it knows
// one. A copy the user made elsewhere, or the file written over since, is not taken.
// The numbered names "stem (n).ext" of the task's own name that `folder` holds: the file may
// have been given one at its placement that the state file never heard of.
std::vector<fs::path> numberedPlacementNames(const DownloadTaskRecord& task, const fs::path& folder,
                                             StartupFolderListings& listings) {
    std::vector<fs::path> names;
    const fs::path own(task.fileName.empty() ? std::string() : SmartFolderRouter::sanitizeFileName(task.fileName));
    if (own.empty()) return names;
    const std::string stem = own.stem().string() + " (";
    const std::string extension = own.extension().string();
    for (const std::string& name : listings.namesStartingWith(folder, stem)) {
        if (name.size() < stem.size() + 2 + extension.size() || !name.ends_with(")" + extension)) continue;
        const std::string_view number =
            std::string_view(name).substr(stem.size(), name.size() - stem.size() - extension.size() - 1);
        if (!number.empty() && number.size() <= 4 && number.front() != '0' &&
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(folder / name);
    }
    return names;
}

// The numbered names "stem (n).ext" of `own` that `folder` holds, each looked up by its name from
// 1 on. A run takes the first free one, but a name planned for another download or a file
// removed since leaves a gap: the look goes on past a few free numbers in a row.
std::vector<std::string> probedNumberedNames(const fs::path& folder, const fs::path& own) {
    constexpr int kFreeNumbersInARow = 16;
    constexpr int kLastNumber = 9999;
    std::vector<std::string> names;
    if (own.empty()) return names;
    const std::string stem = own.stem().string() + " (";
    const std::string extension = ")" + own.extension().string();
    int free = 0;
    for (int n = 1; n <= kLastNumber && free < kFreeNumbersInARow; ++n) {
        std::string name = stem + std::to_string(n) + extension;
        if (anythingAt(folder / name)) {
            names.push_back(std::move(name));
            free = 0;
        } else {
            ++free;
        }
    }
    return names;
}

std::optional<fs::path> markedPlacedFile(const DownloadTaskRecord& task, const fs::path& folder,
                                         const FileTimeResolution::Source& resolution,
                                         StartupFolderListings* listings) {
    const std::string id = task.id.uuidString();
    std::vector<fs::path> names = placementNames(task, folder);
    if (listings != nullptr) {
        std::vector<fs::path> numbered = numberedPlacementNames(task, folder, *listings);
        names.insert(names.end(), numbered.begin(), numbered.end());
    }
    for (const fs::path& file : names) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
        const std::optional<PlacedFileStamp> found = PlacedFileStamp::of(info);
        const std::optional<PlacementMark> mark = readPlacementMark(file);
        if (!found || !mark || mark->taskID != id || found->size != mark->stamp.size) continue;
        if (task.totalBytes >= 1 && found->size != task.totalBytes) continue;
        if (*found != mark->stamp) {
            const auto step = resolution ? resolution(file) : FileTimeResolution::of(file);
            const PlacedFileStamp::Match match = mark->stamp.compare(*found, step);
            if (match != PlacedFileStamp::Match::same && match != PlacedFileStamp::Match::sameTick) continue;
        }
        return file;
    }
    return std::nullopt;
}

// A direct download's placement that a kill cut short with its part file still there, the part
// being the finished file the run wrote down (its stamp) or marked as this task's. Where the part
// was hard-linked to its name and not yet unlinked, both names are one file: the part name goes.
// Where the name the run wrote down was taken by an empty file of ours and the part not yet
// renamed over it, the empty file goes and the part is placed. Anything else at the name stays,
// and so does the part.
void finishCutPlacement(const DownloadTaskRecord& task, const FetchwellSettings& settings) {
    if (task.sourceKind != DownloadSourceKind::directHTTP) return;
    const fs::path part = partPathOf(task, settings);
    struct stat partInfo {};
    if (::lstat(part.c_str(), &partInfo) != 0 || !S_ISREG(partInfo.st_mode) || partInfo.st_uid != ::getuid()) return;
    const std::optional<PlacedFileStamp> partStamp = PlacedFileStamp::of(partInfo);
    if (!partStamp) return;
    const std::optional<fs::path> recorded = recordedPathOf(task);
    const bool stamped = recorded && task.finalFileStamp && *partStamp == *task.finalFileStamp &&
                         task.totalBytes >= 1 && partStamp->size == task.totalBytes;
    if (!stamped) {
        const std::optional<PlacementMark> mark = readPlacementMark(part);
        if (!mark || mark->taskID != task.id.uuidString() || mark->stamp != *partStamp ||
            (task.totalBytes >= 1 && partStamp->size != task.totalBytes))
            return;
        for (const fs::path& name : placementNames(task, destinationFolder(task, settings))) {
            struct stat named {};
            if (::lstat(name.c_str(), &named) == 0 && named.st_dev == partInfo.st_dev &&
                named.st_ino == partInfo.st_ino) {
                ::unlink(part.c_str());
                return;
            }
        }
        return;
    }
    struct stat named {};
    if (::lstat(recorded->c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::getuid()) return;
    if (named.st_dev == partInfo.st_dev && named.st_ino == partInfo.st_ino) {
        ::unlink(part.c_str());
        return;
    }
    if (named.st_size != 0 || named.st_nlink != 1) return;
    if (::unlink(recorded->c_str()) != 0) return;
    try {
        FilePlacement::moveWithoutReplacing(part, *recorded);
    } catch (const std::exception&) {
        // Left paused with its part, as before: a resume places it.
    }
}

}  // namespace

StartupFolderListings::StartupFolderListings() : lister_(listFolderNames) {}

StartupFolderListings::StartupFolderListings(Lister lister) : lister_(std::move(lister)) {}

std::vector<std::string> StartupFolderListings::namesStartingWith(const fs::path& folder, std::string_view prefix) {
    std::string key = folder.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    auto found = sortedNames_.find(key);
    if (found == sortedNames_.end()) {
        std::vector<std::string> names = lister_(folder);
        std::sort(names.begin(), names.end());
        found = sortedNames_.emplace(std::move(key), std::move(names)).first;
    }
    const std::vector<std::string>& names = found->second;
    std::vector<std::string> matching;
    for (auto it = std::lower_bound(names.begin(), names.end(), prefix);
         it != names.end() && std::string_view(*it).starts_with(prefix); ++it) {
        matching.push_back(*it);
    }
    return matching;
}

std::optional<fs::path> FinishedDownloadRecovery::placedFile(const DownloadTaskRecord& task,
                                                             const FetchwellSettings& settings,
                                                             const FileTimeResolution::Source& resolution,
                                                             StartupFolderListings* listings) {
    if (task.status != DownloadStatus::queued && task.status != DownloadStatus::paused) return std::nullopt;
    const bool direct = task.sourceKind == DownloadSourceKind::directHTTP;
    const bool recorded = task.finalFilePath && !task.finalFilePath->empty();
    // A stream's or the media tool's run names its file only once it is finished: without the
    // path it wrote down, there is no name to look for.
    if (!direct && !recorded) return std::nullopt;
    if (task.baseDestinationDirectory.empty()) return std::nullopt;

    const fs::path folder = destinationFolder(task, settings);
    if (direct) {
        const fs::path part = task.stagingPartPath && !task.stagingPartPath->empty()
                                  ? fs::path(*task.stagingPartPath)
                                  : folder / PartFileNames::hiddenPartName(task.id.uuidString());
        if (anythingAt(part)) return std::nullopt;
        // The mark proves the file whatever the state file last heard of the run.
        if (std::optional<fs::path> marked = markedPlacedFile(task, folder, resolution, listings)) return marked;
    }
    if (task.totalBytes < 1 || task.fileName.empty()) return std::nullopt;

    // The path the run wrote down just before it placed the file, else the name it would take.
    fs::path file = folder / SmartFolderRouter::sanitizeFileName(task.fileName);
    bool atRecordedPath = false;
    if (recorded) {
        const fs::path recordedPath = fs::path(*task.finalFilePath).lexically_normal();
        const fs::path relative =
            recordedPath.lexically_relative(fs::path(task.baseDestinationDirectory).lexically_normal());
        if (recordedPath.is_absolute() && !relative.empty() && *relative.begin() != "..") {
            file = recordedPath;
            atRecordedPath = true;
        } else if (!direct) {
            return std::nullopt;
        }
    }
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Another user's file is never a download of this user's, as the Skip rule holds too.
    if (info.st_uid != ::getuid()) return std::nullopt;
    const std::optional<PlacedFileStamp> stamp = PlacedFileStamp::of(info);
    if (!stamp || stamp->size != task.totalBytes) return std::nullopt;

    // The file the part became keeps the stamp the run wrote down before the move, whatever its
    // date (a media file dated by its server, a disk that keeps whole seconds, a clock set back);
    // a move onto a coarser disk keeps it to that disk's step.
    const bool expectsDigest = task.checksum.expectedSHA256 && !task.checksum.expectedSHA256->empty();
    const bool stamped = atRecordedPath && task.finalFileStamp;
    if (stamped && *task.finalFileStamp != *stamp) {
        const auto step = resolution ? resolution(file) : FileTimeResolution::of(file);
        const PlacedFileStamp::Match match = task.finalFileStamp->compare(*stamp, step);
        if (match != PlacedFileStamp::Match::same && match != PlacedFileStamp::Match::sameTick) return std::nullopt;
    }
    // Without the stamp, a file that was there before the task existed is someone else's.
    const auto writtenAt =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(stamp->modifiedNanoseconds)));
    if (!stamped && writtenAt < task.createdAt) return std::nullopt;
    // Without it, only the expected digest tells the download's own bytes from others of its size.
    if (!stamped && !expectsDigest) return std::nullopt;
    if (expectsDigest) {
        const auto detected = MultiHashVerifier::detectAlgorithm(*task.checksum.expectedSHA256);
        if (!detected) return std::nullopt;
        try {
            if (MultiHashVerifier::computeHash(file, detected->algorithm) != detected->normalizedHex)
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return file;
}

namespace {

// The task completed with its placed file, as found: its size, its time, its stamp.
void completeWithPlacedFile(DownloadTaskRecord& task, const FetchwellSettings& settings, const fs::path& file) {
    // A kill between the move and the map's removal left the map beside the placed file.
    if (task.sourceKind == DownloadSourceKind::directHTTP) {
        const fs::path part =
            task.stagingPartPath && !task.stagingPartPath->empty()
                ? fs::path(*task.stagingPartPath)
                : destinationFolder(task, settings) / PartFileNames::hiddenPartName(task.id.uuidString());
        DownloadResumeMap::remove(PartFileNames::resumeMapPath(part));
    }
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    task.status = DownloadStatus::completed;
    task.finalFilePath = file.string();
    task.finalFileStamp = PlacedFileStamp::ofPath(file);
    // A marked file is taken before the state file knew the size: it is the file's.
    if (task.totalBytes < 1 && task.finalFileStamp) task.totalBytes = task.finalFileStamp->size;
    task.downloadedBytes = task.totalBytes;
    task.stagingPartPath.reset();
    task.currentSpeedBytesPerSec = 0;
    task.etaSeconds = 0.0;
    task.errorMessage.reset();
    task.completedAt = ec ? DownloadTaskRecord::currentTime()
                          : std::chrono::floor<std::chrono::microseconds>(std::chrono::file_clock::to_sys(written));
    for (SegmentState& segment : task.segments) {
        segment.status = SegmentStatus::completed;
        segment.downloadedBytes = std::max<std::int64_t>(0, segment.endByte - segment.startByte + 1);
    }
}

}  // namespace

bool FinishedDownloadRecovery::recover(DownloadTaskRecord& task, const FetchwellSettings& settings,
                                       const FileTimeResolution::Source& resolution, StartupFolderListings* listings) {
    if (task.status == DownloadStatus::queued || task.status == DownloadStatus::paused)
        finishCutPlacement(task, settings);
    const std::optional<fs::path> file = placedFile(task, settings, resolution, listings);
    if (!file) return false;
    completeWithPlacedFile(task, settings, *file);
    return true;
}

bool FinishedDownloadRecovery::recoverAtFirstRun(DownloadTaskRecord& task, const FetchwellSettings& settings,
                                                 const FileTimeResolution::Source& resolution) {
    if (task.sourceKind != DownloadSourceKind::directHTTP || task.status == DownloadStatus::completed) return false;
    // A task the state file saw run is looked at by start-up (StartupRecovery::needsLook).
    if (task.startedAt || task.downloadedBytes > 0 || (task.stagingPartPath && !task.stagingPartPath->empty()) ||
        (task.finalFilePath && !task.finalFilePath->empty()) || task.baseDestinationDirectory.empty())
        return false;
    // A kill between the part's link to its name and its unlink left the file under both.
    finishCutPlacement(task, settings);
    const fs::path folder = destinationFolder(task, settings);
    if (anythingAt(folder / PartFileNames::hiddenPartName(task.id.uuidString()))) return false;
    // The numbered names are looked up one by one as the run's own naming does, never by listing
    // a folder that may hold a long list's thousands of files at each run's start.
    const fs::path own(task.fileName.empty() ? std::string() : SmartFolderRouter::sanitizeFileName(task.fileName));
    StartupFolderListings probed([&own](const fs::path& in) { return probedNumberedNames(in, own); });
    const std::optional<fs::path> file = markedPlacedFile(task, folder, resolution, &probed);
    if (!file) return false;
    completeWithPlacedFile(task, settings, *file);
    return true;
}

bool FinishedDownloadRecovery::markPlacement(const zanth::ZanthUUID& taskID,
                                             const std::optional<std::string>& stagingPartPath,
                                             const fs::path& finalPath, const PlacedFileStamp& stamp) {
    const std::string id = taskID.uuidString();
    std::vector<fs::path> parts;
    if (stagingPartPath && !stagingPartPath->empty()) parts.emplace_back(*stagingPartPath);
    parts.push_back(finalPath.parent_path() / PartFileNames::hiddenPartName(id));
    const std::string text = placementMarkText(id, stamp);
    for (const fs::path& part : parts) {
        // Never through a link: only the part itself is marked.
        const zanth::UniqueFd fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
        const std::optional<PlacedFileStamp> found = PlacedFileStamp::of(info);
        if (!found || *found != stamp) continue;
        return ::fsetxattr(fd.get(), kPlacementMarkAttribute, text.data(), text.size(), 0) == 0;
    }
    return false;
}

void FinishedDownloadRecovery::removeCompletedLeftFiles(const DownloadTaskRecord& task,
                                                        const FetchwellSettings& settings,
                                                        StartupFolderListings& listings) {
    std::vector<fs::path> folders{destinationFolder(task, settings)};
    if (task.finalFilePath && !task.finalFilePath->empty()) {
        const fs::path placed = fs::path(*task.finalFilePath).parent_path();
        if (placed.lexically_normal() != folders.front().lexically_normal()) folders.push_back(placed);
    }
    const std::string prefix = "." + task.id.uuidString() + ".";
    for (const fs::path& folder : folders) {
        for (const std::string& name : listings.namesStartingWith(folder, prefix)) {
            const bool map = PartFileNames::isResumeMapName(name);
            if (!map && !PartFileNames::isPartName(name)) continue;
            std::error_code ignored;
            if (!fs::is_regular_file(fs::symlink_status(folder / name, ignored))) continue;
            if (map) {
                DownloadResumeMap::remove(folder / name);
            } else {
                fs::remove(folder / name, ignored);
            }
        }
    }
}

int FinishedDownloadRecovery::removeAbandonedCopies(const DownloadTaskRecord& task) {
    if (task.status == DownloadStatus::completed || !task.finalFilePath || task.finalFilePath->empty()) return 0;
    const fs::path recorded(*task.finalFilePath);
    if (!recorded.is_absolute() || !recorded.has_filename()) return 0;
    return FilePlacement::removeAbandonedCopies(recorded);
}

bool FinishedDownloadRecovery::reconcilePartFile(DownloadTaskRecord& task, const FetchwellSettings& settings) {
    StartupFolderListings listings;
    return reconcilePartFile(task, settings, listings);
}

bool FinishedDownloadRecovery::reconcilePartFile(DownloadTaskRecord& task, const FetchwellSettings& settings,
                                                 StartupFolderListings& listings) {
    if (task.sourceKind != DownloadSourceKind::directHTTP || task.baseDestinationDirectory.empty()) return false;
    // A finished download's left files are looked at after start-up (CompletedFileChecks).
    if (task.status == DownloadStatus::completed) return false;
    const fs::path folder = destinationFolder(task, settings);
    const fs::path part = task.stagingPartPath && !task.stagingPartPath->empty()
                              ? fs::path(*task.stagingPartPath)
                              : folder / PartFileNames::hiddenPartName(task.id.uuidString());
    const fs::path map = PartFileNames::resumeMapPath(part);

    // Temporary copies of the map that a kill left mid-write; only the map's own writer makes them.
    const std::string tempPrefix = "." + map.filename().string() + ".tmp-";
    for (const std::string& name : listings.namesStartingWith(map.parent_path(), tempPrefix)) {
        const fs::path copy = map.parent_path() / name;
        std::error_code ignored;
        if (fs::is_regular_file(fs::symlink_status(copy, ignored))) fs::remove(copy, ignored);
    }

    // The map is written after the bytes it counts, and a resume asks only for what it is
    // missing: the state file may count bytes the part file never got, and it counts fewer than
    // the map once a run went on after the file was last written (progress does not write it).
    if (task.status != DownloadStatus::paused && task.status != DownloadStatus::queued) return false;
    const std::optional<PersistedSegmentMetadata> saved = DownloadResumeMap::read(map);
    if (!saved || saved->segments.empty()) return false;
    std::int64_t counted = 0;
    for (const SegmentState& segment : saved->segments) {
        counted += std::clamp<std::int64_t>(segment.downloadedBytes, 0, segment.totalBytes());
    }
    if (counted == task.downloadedBytes) return false;
    // More bytes are shown only from a map of the file the task last wrote down: a map an older
    // version of the file left is not what the next run goes on from.
    const auto sameValidator = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return !a || !b || *a == *b;
    };
    if (counted > task.downloadedBytes &&
        (saved->totalBytes != task.totalBytes || !sameValidator(saved->eTag, task.eTag) ||
         !sameValidator(saved->lastModified, task.lastModified))) {
        return false;
    }
    task.downloadedBytes = counted;
    task.segments = saved->segments;
    return true;
}

}  // namespace fetchwell
