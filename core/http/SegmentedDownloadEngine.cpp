#include "core/http/SegmentedDownloadEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/http/AdaptiveSegmentPool.h"
#include "core/http/BandwidthLimiter.h"
#include "core/http/ChunkedHTTPStream.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/CurlTransfer.h"
#include "core/http/DestinationFolder.h"
#include "core/http/DiskSpaceGuard.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/DownloadResumeMap.h"
#include "core/http/SegmentPlan.h"
#include "core/http/FilePlacement.h"
#include "core/http/FinishedFilePlacement.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/PartFileDigest.h"
#include "core/http/RetryPacing.h"
#include "core/http/SegmentTransfer.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/DownloadError.h"
#include "core/model/FileNamingTemplate.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/PartFileNames.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/FetchwellSettings.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell {
namespace {

using PartFileNames::besidePartName;
using PartFileNames::hiddenPartName;

// Only a part name of this task in its own folder is written and removed: a staging path that
// names any other file is someone else's.
bool isOwnPartPath(const fs::path& path, const fs::path& folder, const std::string& id) {
    if (path.parent_path().lexically_normal() != folder.lexically_normal()) return false;
    const std::string name = path.filename().string();
    if (name == hiddenPartName(id)) return true;
    for (int number = 2; number <= 9; ++number) {
        if (name == besidePartName(id, number)) return true;
    }
    return false;
}

// Runs of one task never overlap: two runs would write the same part file and resume map.
class ActiveRuns {
public:
    static ActiveRuns& shared() {
        static ActiveRuns runs;
        return runs;
    }
    void enter(const std::string& taskID, std::stop_token stop, const std::function<void()>& waits) {
        std::unique_lock lock(mutex_);
        if (waits && ids_.contains(taskID)) {
            lock.unlock();
            waits();
            lock.lock();
        }
        changed_.wait(lock, stop, [&] { return !ids_.contains(taskID); });
        if (stop.stop_requested()) throw DownloadError::cancelled();
        ids_.insert(taskID);
    }
    void leave(const std::string& taskID) {
        {
            std::lock_guard lock(mutex_);
            ids_.erase(taskID);
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::set<std::string> ids_;
};

class ActiveRunGuard {
public:
    ActiveRunGuard(std::string taskID, std::stop_token stop, const std::function<void()>& waits)
        : taskID_(std::move(taskID)) {
        ActiveRuns::shared().enter(taskID_, stop, waits);
    }
    ~ActiveRunGuard() { ActiveRuns::shared().leave(taskID_); }
    ActiveRunGuard(const ActiveRunGuard&) = delete;
    ActiveRunGuard& operator=(const ActiveRunGuard&) = delete;

private:
    std::string taskID_;
};

std::string hostForLog(const std::string& url) {
    zanth::CurlURL parsed;
    if (parsed.parse(url)) {
        if (auto host = parsed.part(CURLUPART_HOST); host && !host->empty()) return *host;
    }
    return url;
}

std::optional<std::string> chooseProxy(const std::optional<std::string>& forRun, const DownloadTaskRecord& record,
                                       const FetchwellSettings& settings) {
    if (auto p = NetworkProxyConfig::validatedProxyURLString(forRun)) return p;
    if (auto p = NetworkProxyConfig::validatedProxyURLString(record.proxyURLString)) return p;
    return settings.proxy.effectiveProxyURLString();
}

std::optional<ExpectedDigest> expectedDigest(const ChecksumRecord& held) {
    return MultiHashVerifier::readExpected(held.expectedSHA256, held.expectedAlgorithm);
}

std::optional<std::int64_t> regularFileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

// The task's credentials belong to the link's origin: when the probe was redirected elsewhere,
// the lanes talk to that other origin directly and must not carry them there.
std::map<std::string, std::string> transferHeaders(std::map<std::string, std::string> headers,
                                                   const std::string& requestedURL, const std::string& finalURL) {
    if (isSameOrigin(requestedURL, finalURL)) return headers;
    std::erase_if(headers, [](const auto& field) {
        return equalsIgnoringASCIICase(field.first, "Authorization") || equalsIgnoringASCIICase(field.first, "Cookie");
    });
    return headers;
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The state of one run, shared by its steps and its lanes.
struct Run {
    Run(const DownloadTaskRecord& r, const FetchwellSettings& s, const SegmentedDownloadEngine::LogCallback& log,
        const SegmentedDownloadEngine::ProgressCallback& progress)
        : record(r), settings(s), onLog(log), onProgress(progress) {}

    const DownloadTaskRecord& record;
    const FetchwellSettings& settings;
    const SegmentedDownloadEngine::LogCallback& onLog;
    const SegmentedDownloadEngine::ProgressCallback& onProgress;
    std::string link;  // the task's link as this run started with it
    const SegmentedDownloadEngine* engine = nullptr;

    DownloadProbeResult probe;
    std::int64_t totalSize = 0;
    // The lanes the transfer runs, told with every report: one for a single stream; for lanes, the
    // ones that took a range so far (lanesAtWork), as a lane that finds nothing to fetch ends at
    // once. Until one does, what the record held.
    std::optional<std::int64_t> lanes = record.lanesInUse;
    std::atomic<int> lanesAtWork{0};
    std::string fileName;
    bool fileNamePlanned = false;
    // Saved bytes were thrown away for the server's new version of the file: the reports say so.
    bool newVersion = false;
    // The run writes from the file's first byte, keeping no saved byte: the reports say so.
    bool fromFirstByte = false;
    RoutedDestination routed;
    // The destination folder, held from its check to the placement: the part, the map and the
    // placed file are reached through it (partPath and mapPath name them in it), never again
    // through the folder's names.
    DestinationFolder::HeldFolder folder;
    fs::path partPath;
    fs::path mapPath;
    std::unique_ptr<ParallelRandomAccessFile> partFile;
    std::unique_ptr<AdaptiveSegmentPool> pool;
    // The digests of the finished file, fed while the transfer writes it; none when the run
    // computes no digest.
    std::optional<PartFileDigest> digest;
    std::mutex saveMutex;  // keeps overlapping saves from reordering their renames

    // Lines name the folder as the user chose it, never by the descriptor the run holds it by.
    void log(const std::string& line) const {
        if (!onLog) return;
        onLog(folder.fd ? DestinationFolder::namingFolders(line, {{folder.fd.get(), routed.directoryURL}}) : line);
    }
    // The lanes log through log() too.
    const SegmentedDownloadEngine::LogCallback laneLog = [this](const std::string& line) { log(line); };

    // `mapSaved`: the resume map was just saved, so the coordinator counts the run's time so far.
    void report(DownloadStatus status, bool mapSaved = false) const {
        auto state = pool->snapshot();
        DownloadProgressSnapshot snapshot = describe(status);
        snapshot.downloadedBytes = state.downloaded;
        snapshot.bytesPerSecond = state.speed;
        snapshot.etaSeconds = DownloadProgressSnapshot::estimatedSeconds(totalSize, state.downloaded, state.speed);
        snapshot.segments = std::move(state.segments);
        snapshot.resumeMapSaved = mapSaved;
        if (onProgress) onProgress(snapshot);
    }

    // The run's part went with its folder: the task is told it keeps no bytes and no part.
    void reportNothingKept() const {
        DownloadProgressSnapshot snapshot = describe(DownloadStatus::failed);
        snapshot.stagingPartPath.reset();
        if (onProgress) onProgress(snapshot);
    }

    // The run's file as probed and routed, with no bytes.
    DownloadProgressSnapshot describe(DownloadStatus status) const {
        DownloadProgressSnapshot snapshot;
        snapshot.taskID = record.id;
        snapshot.status = status;
        snapshot.totalBytes = totalSize;
        snapshot.bytesPerSecond = 0;
        const int atWork = lanesAtWork.load();
        snapshot.lanesInUse = atWork > 0 ? std::optional<std::int64_t>(atWork) : lanes;
        snapshot.supportsRangeRequests = probe.acceptsRanges;
        snapshot.fileName = routed.sanitizedFileName;
        snapshot.fileNamePlanned = fileNamePlanned;
        snapshot.resolvedSubfolder = routed.subfolder;
        snapshot.eTag = probe.eTag;
        snapshot.lastModified = probe.lastModified;
        snapshot.mimeType = probe.mimeType;
        snapshot.stagingPartPath = (routed.directoryURL / partPath.filename()).string();
        snapshot.startedOverForNewVersion = newVersion;
        snapshot.writesFromFirstByte = fromFirstByte;
        return snapshot;
    }

    // The map names only bytes that are on disk: the save flushes the part file before writing.
    // Saves are serialised so that an older map never replaces a newer one.
    bool saveResumeMap() {
        bool saved = false;
        {
            std::lock_guard lock(saveMutex);
            saved = DownloadResumeMap::save(mapPath, *pool, *partFile, probe, totalSize, link,
                                            engine->ownerStateFolder
                                                ? std::optional<std::string>(engine->ownerStateFolder->string())
                                                : std::nullopt);
        }
        if (saved) report(DownloadStatus::downloading, true);
        return saved;
    }

    // The bytes the stored map names, which the next run goes on from, when the last save could
    // not be made (a full disk takes no new map): the pool's count may be past them.
    void reportStoredMap() const {
        const auto map = DownloadResumeMap::read(mapPath);
        if (!map || map->totalBytes != totalSize) {
            report(DownloadStatus::downloading);
            return;
        }
        DownloadProgressSnapshot snapshot = describe(DownloadStatus::downloading);
        snapshot.segments = map->segments;
        snapshot.downloadedBytes = 0;
        for (const SegmentState& segment : map->segments) snapshot.downloadedBytes += segment.downloadedBytes;
        if (onProgress) onProgress(snapshot);
    }
};

// Lanes never wait for the disk's flushes: the resume-map saves they ask for (throttled, or at a
// range's end) are made here, on the run's own thread, which coalesces requests that arrive
// while a save is running. Between saves it starts the part file's writeback, so the flush
// before placement finds little left to write.
class BackgroundSaver {
public:
    explicit BackgroundSaver(Run& run) : run_(run), thread_([this] { loop(); }) {}
    ~BackgroundSaver() { finish(); }
    BackgroundSaver(const BackgroundSaver&) = delete;
    BackgroundSaver& operator=(const BackgroundSaver&) = delete;

    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
    }

    // Ends the thread once a save it is making is done; requests not yet taken are dropped (the
    // caller saves last).
    void finish() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr auto writebackInterval = std::chrono::milliseconds(200);

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, writebackInterval, [this] { return requested_ || stopping_; });
            if (stopping_) return;
            const bool save = std::exchange(requested_, false);
            lock.unlock();
            run_.partFile->startWriteback();
            if (save) run_.saveResumeMap();
            lock.lock();
        }
    }

    Run& run_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Feeds the run's digest the bytes written from the file's start, read back from the part file,
// on a thread of its own while the transfer runs, so that only the last stretch is left to hash
// once the last byte lands. It reads through a read-only descriptor of its own, never the lanes'
// writing one: FAT through FUSE refuses a read through that one and then every write after it.
// Where even its own read is refused while the file is written, it gives up, and the finish
// hashes the file once it is closed.
class DigestFollower {
public:
    explicit DigestFollower(Run& run) : run_(run) {
        if (!run_.digest) return;
        startOvers_ = run_.pool->writtenPrefix().startOvers;
        thread_ = std::thread([this] { loop(); });
    }
    ~DigestFollower() { finish(); }
    DigestFollower(const DigestFollower&) = delete;
    DigestFollower& operator=(const DigestFollower&) = delete;

    // Ends the thread after the chunk it is feeding; the digest then covers what it was fed,
    // unless the file started over since, unseen by the thread: then it covers nothing.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (!thread_.joinable()) return;
        thread_.join();
        if (run_.pool->writtenPrefix().startOvers != startOvers_) run_.digest->reset();
    }

private:
    // How long the thread waits for new bytes once it has fed every written one.
    static constexpr auto idleWait = std::chrono::milliseconds(20);

    void loop() {
        std::vector<char> buffer(MultiHashVerifier::kChunkSize);
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            const bool fed = feedNext(buffer);
            lock.lock();
            if (!fed) wake_.wait_for(lock, idleWait, [this] { return stopping_; });
        }
    }

    // One chunk of the written bytes not yet fed; false when there is none.
    bool feedNext(std::vector<char>& buffer) {
        if (gaveUp_) return false;
        PartFileDigest& digest = *run_.digest;
        const AdaptiveSegmentPool::WrittenPrefix written = run_.pool->writtenPrefix();
        if (written.startOvers != startOvers_) {
            digest.reset();
            startOvers_ = written.startOvers;
        }
        const std::int64_t from = digest.coveredBytes();
        if (written.bytes <= from) return false;
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(written.bytes - from, static_cast<std::int64_t>(buffer.size())));
        const std::optional<std::size_t> got = readBack(buffer.data(), size, from);
        if (!got) {
            // The finish reads the whole file itself, and meets the error there if it stays.
            digest.reset();
            gaveUp_ = true;
            reader_.reset();
            return false;
        }
        // Started over while reading: the bytes read may be of the file before.
        if (run_.pool->writtenPrefix().startOvers != startOvers_) return true;
        if (*got == 0) return false;
        digest.feed(buffer.data(), *got);
        return true;
    }

    // Up to `size` bytes at `offset` through the reader's own descriptor, opened on first use
    // (fewer only at the file's end); none when it cannot be opened on the part, or read.
    std::optional<std::size_t> readBack(char* into, std::size_t size, std::int64_t offset) {
        if (!reader_) {
            const PartFileDigest::Open& open = run_.engine != nullptr ? run_.engine->openPartForDigest : noOpen_;
            reader_.reset(open ? open(run_.partPath) : ::open(run_.partPath.c_str(), O_RDONLY | O_CLOEXEC));
            if (!reader_) return std::nullopt;
            // Only the file the lanes write: another one put at the part's name is not hashed.
            if (!run_.partFile->isOpenedBy(reader_.get())) return std::nullopt;
        }
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n =
                ::pread(reader_.get(), into + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    Run& run_;
    const PartFileDigest::Open noOpen_{};
    zanth::UniqueFd reader_;  // the follower's own read-only descriptor of the part
    std::uint64_t startOvers_ = 0;
    bool gaveUp_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The transfer with its background saver. On an error the map keeps what was written, except
// when the file changed or the ranges were refused: those bytes are not resumed as they are.
void transfer(Run& run, SegmentTransferContext& context, bool segmented, int lanes, std::stop_token stop) {
    BackgroundSaver saver(run);
    DigestFollower follower(run);
    context.onPersist = [&saver] { saver.request(); };
    // The follower reads the part file: it ends before the file is closed.
    auto endHelpers = [&] {
        follower.finish();
        saver.finish();
    };
    try {
        if (segmented) {
            runLaneGroup(context, lanes, stop);
        } else {
            runSingleStreamTransfer(
                context, [&run](DownloadStatus status) { run.report(status); }, stop);
        }
    } catch (const FileChangedOnServer&) {
        endHelpers();
        throw;
    } catch (const RangesUnusable&) {
        endHelpers();
        throw;
    } catch (...) {
        endHelpers();
        run.partFile->close();
        // The last word on the bytes kept: a throttled report may be far behind them.
        if (!run.saveResumeMap()) run.reportStoredMap();
        throw;
    }
    endHelpers();
    context.onPersist = {};
}

DownloadProgressSnapshot firstSnapshot(const DownloadTaskRecord& record) {
    DownloadProgressSnapshot snapshot;
    snapshot.taskID = record.id;
    snapshot.status = DownloadStatus::probing;
    snapshot.downloadedBytes = record.downloadedBytes;
    snapshot.totalBytes = record.totalBytes;
    snapshot.bytesPerSecond = 0;
    snapshot.segments = record.segments;
    snapshot.lanesInUse = record.lanesInUse;
    snapshot.supportsRangeRequests = record.supportsRangeRequests;
    snapshot.fileName = record.fileName;
    snapshot.fileNamePlanned = record.fileNamePlanned;
    snapshot.resolvedSubfolder = record.resolvedSubfolder;
    snapshot.eTag = record.eTag;
    snapshot.lastModified = record.lastModified;
    snapshot.mimeType = record.mimeType;
    snapshot.stagingPartPath = record.stagingPartPath;
    return snapshot;
}

// The skip path: the file is already there, a regular file of the held folder opened without
// following a link (`file`). With an expected digest it must match first; both digest and size are
// read through that descriptor, so whatever is put at the name since is not what is judged.
CompletedDownloadResult reuseExistingFile(const Run& run, const fs::path& candidate, const zanth::UniqueFd& file) {
    run.log("[HTTP] File already exists and conflict policy is Skip \xE2\x80\x94 reusing " +
            candidate.filename().string());
    const fs::path opened = fs::path("/proc/self/fd") / std::to_string(file.get());
    ChecksumRecord checksum = run.record.checksum;
    if (checksum.expectedSHA256 && !checksum.expectedSHA256->empty()) {
        try {
            checksum = MultiHashVerifier::verifyDownloaded(opened, expectedDigest(checksum));
        } catch (DownloadError& e) {
            if (e.kind() == DownloadError::Kind::checksumMismatch) e.judgedExistingFile();
            throw;
        }
    }
    struct stat info {};
    CompletedDownloadResult result;
    result.finalFileURL = run.folder.shownAs(run.routed.directoryURL) / candidate.filename();
    result.resolvedSubfolder = run.routed.subfolder;
    result.totalBytes =
        ::fstat(file.get(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : run.probe.contentLength.value_or(0);
    result.checksum = checksum;
    result.keptExistingFile = true;
    return result;
}

// Enters the run's folder from the root without following a link another user planted on the
// way, and holds it for the rest of the run. Before anything is written.
// A stopped run's part file is continued where it lies: a task that the rules now route to
// another folder stays in the one its part file is in, while that part is still there as a plain
// file of the task's own. Else the run starts where it is routed.
void keepRecordedFolder(Run& run) {
    const auto& staged = run.record.stagingPartPath;
    if (!staged || staged->empty()) return;
    const fs::path recorded(*staged);
    fs::path folder(run.record.baseDestinationDirectory);
    const auto& subfolder = run.record.resolvedSubfolder;
    if (subfolder && !subfolder->empty()) folder /= *subfolder;
    if (folder.lexically_normal() == run.routed.directoryURL.lexically_normal()) return;
    if (!isOwnPartPath(recorded, folder, run.record.id.uuidString())) return;
    struct stat info {};
    if (::lstat(recorded.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return;
    run.log("[HTTP] Continuing in " + folder.string() + ", where the stopped run's part file is.");
    run.routed.fileURL = folder / run.routed.fileURL.filename();
    run.routed.directoryURL = std::move(folder);
    run.routed.subfolder = subfolder && !subfolder->empty() ? subfolder : std::nullopt;
}

// A run that failed (writing, verifying, placing) after its folder was removed, replaced by a
// file or unplugged is told as the folder, as its next start would tell it: the folder is walked
// again by its names, without making anything. Its part went with the folder.
void failIfFolderLost(const Run& run) {
    try {
        DestinationFolder::hold(fs::path(run.record.baseDestinationDirectory), run.routed.subfolder, false,
                                run.folder.followsLink);
    } catch (const DownloadError&) {
        run.reportNothingKept();
        throw;
    }
}

void holdDestinationFolder(Run& run) {
    const DestinationFolder::LinkOwnerCheck followsLink =
        (run.engine != nullptr && run.engine->followsFolderLink)
            ? run.engine->followsFolderLink
            : DestinationFolder::LinkOwnerCheck(DestinationFolder::isOwnLink);
    run.folder =
        DestinationFolder::hold(fs::path(run.record.baseDestinationDirectory), run.routed.subfolder, true, followsLink);
}

// Verification and final placement. Runs to its end whatever happens to the run's stop token,
// unless the placement hook refuses the placement (a stopped run): then part and map stay.
CompletedDownloadResult finish(Run& run, std::stop_token stop) {
    // The digest's last stretch is hashed while the part file is flushed.
    // Outlives the read-back's future, which waits for it on every way out.
    const PartFileDigest::Open open = run.engine != nullptr ? run.engine->openPartForDigest : PartFileDigest::Open{};
    std::future<std::optional<PartFileDigest::Digests>> lastStretch;
    if (run.digest) {
        lastStretch = std::async(std::launch::async, [&run, &open] { return run.digest->finish(run.partPath, open); });
    }
    // Bytes the disk may not hold are never judged and placed: the run fails and keeps its part
    // and the map of what was durable.
    run.partFile->closeDurably();

    // Only the file this run wrote is judged and placed: one swapped in under the part's name, or
    // none left there, fails the run as the disk's fault, whichever step finds it.
    const auto throwIfReplaced = [&] {
        if (run.partFile->isStillAt(run.partPath)) return;
        throw DownloadError::diskWriteFailed(
            "the part file was replaced while it was written: " +
            (run.folder.shownAs(run.routed.directoryURL) / run.partPath.filename()).string());
    };

    const ChecksumRecord& expected = run.record.checksum;
    ChecksumRecord checksum = expected;
    if (run.digest) {
        run.report(DownloadStatus::verifying);
        std::optional<PartFileDigest::Digests> digests;
        try {
            digests = lastStretch.get();
        } catch (const std::system_error& error) {
            throwIfReplaced();
            // A disk that lets no one read the part while it is open for writing: it is closed
            // now, and hashed whole after its last byte.
            if (!PartFileDigest::refusesReadingWhileWritten(error)) throw;
        }
        if (!digests) {
            // The part lost bytes already hashed: it is hashed whole once more.
            run.digest->reset();
            try {
                digests = run.digest->finish(run.partPath, open);
            } catch (const std::system_error&) {
                throwIfReplaced();
                throw;
            }
        }
        checksum = MultiHashVerifier::judge(expectedDigest(expected), digests->sha256, digests->forExpected);
        try {
            MultiHashVerifier::throwOnMismatch(checksum);
        } catch (const DownloadError&) {
            // A run stopped meanwhile ends as stopped: its part and a map naming every byte
            // stay, so the next run only verifies them again and fetches nothing.
            if (stop.stop_requested()) {
                run.saveResumeMap();
                throw DownloadError::cancelled();
            }
            // The bytes stay under the part's name for the user to check; without their map
            // the task keeps none of them, and its next run fetches the file afresh.
            removeQuietly(run.mapPath);
            throw;
        }
    }

    throwIfReplaced();
    const fs::path folder = run.folder.shownAs(run.routed.directoryURL);
    const fs::path held = run.folder.heldPath();

    const std::int64_t placedSize = regularFileSize(run.partPath).value_or(run.pool->totalDownloaded());
    FinishedFilePlacement::Naming naming;
    naming.policy = run.settings.fileConflictPolicy;
    if (run.engine != nullptr && run.engine->numberedPlacement) {
        naming.numbered = [&run](const fs::path& shown, const std::string& name) {
            return run.engine->numberedPlacement(run.record, shown, name);
        };
    }
    naming.beforeMove = [&](const fs::path& path, const std::optional<PlacedFileStamp>& stamp) {
        if (run.engine != nullptr && run.engine->beforePlacement) {
            run.engine->beforePlacement(run.record, path, placedSize, stop, stamp);
        }
    };
    if (run.engine != nullptr) naming.waitsForTurn = run.engine->waitsForPlacementOfName;
    // "Skip" met a file before the transfer; one that took the name while this run fetched fails
    // the move, and the bytes stay.
    naming.skipKeepsExisting = false;
    fs::path finalPath;
    try {
        finalPath = FinishedFilePlacement::place(run.partPath, run.folder, folder,
                                                 SmartFolderRouter::sanitizeFileName(run.fileName), naming)
                        .path;
    } catch (...) {
        // Refused or failed: the map names every byte, so the task's next run fetches none again.
        run.saveResumeMap();
        throw;
    }
    DownloadResumeMap::remove(run.mapPath);

    const std::int64_t size = regularFileSize(held / finalPath.filename()).value_or(run.pool->totalDownloaded());
    run.report(DownloadStatus::completed);

    CompletedDownloadResult result;
    // Judged again once placed: the folder's name may lead elsewhere since (another user's link
    // swapped in while the file was placed), and the file is told where it is.
    result.finalFileURL = run.folder.shownAs(run.routed.directoryURL) / finalPath.filename();
    result.resolvedSubfolder = run.routed.subfolder;
    result.totalBytes = size;
    result.checksum = checksum;
    return result;
}

// Where saved bytes are sampled after a link was replaced: the written end of a completed
// range, else of the range with the most bytes written; none when nothing was saved.
std::optional<RequestedRange> savedSampleRange(const std::vector<SegmentState>& plan) {
    const SegmentState* chosen = nullptr;
    for (const SegmentState& s : plan) {
        if (s.downloadedBytes < 1) continue;
        const bool better = chosen == nullptr || (s.isComplete() && !chosen->isComplete()) ||
                            (s.isComplete() == chosen->isComplete() && s.downloadedBytes > chosen->downloadedBytes);
        if (better) chosen = &s;
    }
    if (chosen == nullptr) return std::nullopt;
    const std::int64_t written = std::min(chosen->downloadedBytes, chosen->totalBytes());
    if (written < 1) return std::nullopt;
    const std::int64_t length = std::min(written, SegmentedDownloadEngine::replacedLinkSampleBytes);
    const std::int64_t last = chosen->startByte + written - 1;
    return RequestedRange{last - length + 1, last};
}

std::optional<std::string> readPartBytes(const fs::path& path, const RequestedRange& range) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(*range.lastByte - range.firstByte + 1), '\0');
    in.seekg(range.firstByte);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    return bytes;
}

enum class SavedBytesCheck { nothingSaved, same, different, unservable };

// Compares a sample of the saved bytes with the same bytes from the replaced link. Stops with
// the run; a transport failure leaves the run (its map still asks for the check).
SavedBytesCheck checkSavedBytes(const SegmentedDownloadEngine& engine, const Run& run,
                                const std::vector<SegmentState>& plan, const std::string& url,
                                const std::optional<std::string>& proxy, std::stop_token stop) {
    const std::optional<RequestedRange> range = savedSampleRange(plan);
    if (!range) return SavedBytesCheck::nothingSaved;
    const std::optional<std::string> saved = readPartBytes(run.partPath, *range);
    if (!saved) return SavedBytesCheck::different;

    ChunkedHTTPStream::Request request;
    request.url = run.probe.finalURL;
    request.range = range;
    request.eTag = run.probe.eTag;
    request.lastModified = run.probe.lastModified;
    if (run.totalSize >= 1) request.expectedTotalLength = run.totalSize;
    request.customHeaders = transferHeaders(run.record.customHeaders, url, run.probe.finalURL);
    request.proxyURLString = proxy;
    request.headTimeout = engine.responseHeadTimeout;

    int status = 0;
    std::string served;
    try {
        ChunkedHTTPStream::open(
            request, stop,
            [&status](const HTTPResponseHead& head) {
                status = head.statusCode;
                return status == 206;
            },
            [&](std::string_view chunk) {
                // One byte past the sample is enough to tell a longer answer.
                served.append(chunk.substr(0, saved->size() + 1 - served.size()));
                return served.size() > saved->size() ? ChunkDisposition::stop : ChunkDisposition::proceed;
            });
    } catch (const DownloadError& e) {
        // A 206 for bytes other than those asked for.
        if (e.kind() != DownloadError::Kind::invalidResponse) throw;
        return SavedBytesCheck::unservable;
    }
    if (stop.stop_requested()) throw DownloadError::cancelled();
    if (status != 206) return SavedBytesCheck::unservable;
    return served == *saved ? SavedBytesCheck::same : SavedBytesCheck::different;
}

// The part file of this run, in the held folder: the recorded one when it is ours, else the
// usual name; when a link, a device or another name of some file sits there, a fresh name beside it.
fs::path choosePartPath(const Run& run, const fs::path& folder) {
    const std::string id = run.record.id.uuidString();
    fs::path path = folder / hiddenPartName(id);
    const auto& staged = run.record.stagingPartPath;
    if (staged && !staged->empty()) {
        if (isOwnPartPath(fs::path(*staged), run.routed.directoryURL, id)) {
            path = folder / fs::path(*staged).filename();
        } else {
            run.log("[HTTP] The recorded part file is not one of ours \xE2\x80\x94 using " + hiddenPartName(id) + ".");
        }
    }
    if (ParallelRandomAccessFile::isPlainFileOfOursOrNothing(path)) return path;
    for (int number = 2; number <= 9; ++number) {
        fs::path beside = folder / besidePartName(id, number);
        if (beside == path) continue;
        if (ParallelRandomAccessFile::isPlainFileOfOursOrNothing(beside)) {
            run.log("[HTTP] " + path.filename().string() +
                    " is not a plain file of ours \xE2\x80\x94 starting over beside it.");
            // What sits there may hold saved bytes of another name: this run starts from zero.
            return beside;
        }
    }
    throw DownloadError::diskWriteFailed("no usable part file name in " + folder.string());
}

void stoppableSleepPause(std::chrono::milliseconds duration, std::stop_token stop) { stoppableSleep(duration, stop); }

// One attempt of a run: probe, hand-over check, naming and routing, conflict pre-check, plan or
// resume, disk check, transfer, verification and placement. Throws FileChangedOnServer for the
// caller to start over.
CompletedDownloadResult attempt(const SegmentedDownloadEngine& engine, Run& run, const std::string& url,
                                const std::optional<std::string>& proxy,
                                std::shared_ptr<BandwidthLimiter> bandwidthLimiter,
                                std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter, bool allowMediaUpgrade,
                                bool discardSaved, std::stop_token stop) {
    using Engine = SegmentedDownloadEngine;
    const DownloadTaskRecord& record = run.record;
    const FetchwellSettings& settings = run.settings;

    run.probe = engine.prober.probe(url, record.customHeaders, proxy, stop);
    if (stop.stop_requested()) throw DownloadError::cancelled();
    if (allowMediaUpgrade) {
        if (auto signal = fetchwell::detectMediaUpgradeSignal(run.probe, true)) {
            run.log("[HTTP] Detected streaming/media response (" + run.probe.mimeType.value_or("unknown") +
                    ") \xE2\x80\x94 upgrading engine.");
            throw *signal;
        }
    }
    run.totalSize = std::max<std::int64_t>(run.probe.contentLength.value_or(0), 0);
    const bool acceptsRanges = run.probe.acceptsRanges;

    // Name and folder.
    std::string proposed = (!record.fileName.empty() && record.fileName != "download.bin")
                               ? SmartFolderRouter::sanitizeFileName(record.fileName)
                               : run.probe.suggestedFileName;
    // The template names a task once: an earlier run's name already holds it.
    if (!record.fileNamePlanned && !zanth::text::trimWhitespaceAndNewlines(settings.fileNamingTemplate).empty()) {
        proposed = FileNamingTemplate::renderDirectFileName(settings.fileNamingTemplate, proposed, run.probe.finalURL,
                                                            std::chrono::system_clock::now());
    }
    run.fileName = SmartFolderRouter::sanitizeFileName(proposed);
    run.fileNamePlanned = true;
    // Only "rename with a number", and "overwrite" where a folder holds the name (a folder is never
    // replaced), give the file another name when its own is taken: otherwise the file keeps its
    // name, and the run shows that name from the start.
    run.routed =
        SmartFolderRouter::resolveFolder(run.fileName, run.probe.finalURL, fs::path(record.baseDestinationDirectory),
                                         settings.smartRules, settings.enableSmartFolders);
    std::error_code notThere;
    const bool numbersTakenName = settings.fileConflictPolicy == FileConflictPolicy::renameWithNumber ||
                                  (settings.fileConflictPolicy == FileConflictPolicy::overwrite &&
                                   fs::is_directory(fs::symlink_status(run.routed.fileURL, notThere)));
    if (numbersTakenName) {
        run.routed = SmartFolderRouter::resolveDestination(run.fileName, run.probe.finalURL,
                                                           fs::path(record.baseDestinationDirectory),
                                                           settings.smartRules, settings.enableSmartFolders);
    }
    keepRecordedFolder(run);
    holdDestinationFolder(run);
    const fs::path held = run.folder.heldPath();

    // Conflict pre-check: only an existing regular file can be reused.
    const fs::path candidate = run.routed.directoryURL / SmartFolderRouter::sanitizeFileName(run.fileName);
    if (settings.fileConflictPolicy == FileConflictPolicy::skipIfExists) {
        // Also under the name spelt in another composition.
        const std::string asked = candidate.filename().string();
        const fs::path reused =
            candidate.parent_path() / SmartFolderRouter::existingNameLike(held, asked).value_or(asked);
        const zanth::UniqueFd existing = FinishedFilePlacement::openReusableFile(run.folder, reused.filename());
        if (existing) return reuseExistingFile(run, reused, existing);
    }

    run.partPath = choosePartPath(run, held);
    run.mapPath = PartFileNames::resumeMapPath(run.partPath);

    const std::int64_t minimumSplit = std::max(settings.minimumSplitSizeBytes, engine.minimumBytesForSplitting);
    const int laneCount = SegmentPlan::recommendedSegmentCount(run.totalSize, record.segmentCount, minimumSplit);
    // No strong tag and no date name the file: no answer can show that its bytes are of one version.
    const bool unversioned = noIfRangeValidator(run.probe.eTag, run.probe.lastModified);
    const std::string namedBy = run.probe.eTag && !zanth::text::trimWhitespaceAndNewlines(*run.probe.eTag).empty()
                                    ? "Only a weak ETag names this file"
                                    : "Neither an ETag nor a date names this file";
    const bool segmented = acceptsRanges && run.totalSize >= minimumSplit && laneCount >= 2 && !unversioned;

    run.log("[HTTP] Ready: " + run.routed.sanitizedFileName + " (" +
            (run.totalSize < 1 ? std::string("unknown size") : zanth::ZanthByteFormatter::format(run.totalSize)) +
            ", ranges=" + (acceptsRanges ? "206" : "no") +
            ", lanes=" + zanth::number::formatInteger(segmented ? laneCount : 1) + "\xC3\x97)");

    std::vector<SegmentState> plan;
    run.newVersion = discardSaved;
    if (!discardSaved) {
        if (DownloadResumeMap::savedForOtherVersion(run.mapPath, run.probe)) {
            run.log("[HTTP] The file changed on the server since the last run \xE2\x80\x94 starting over from zero.");
            run.newVersion = true;
        } else {
            plan = DownloadResumeMap::loadResumableSegments(run.mapPath, run.partPath, record, run.probe, segmented,
                                                            run.totalSize);
            // A part that lost bytes while the run was stopped would be resumed around a hole.
            if (!plan.empty() && regularFileSize(run.partPath).value_or(0) < SegmentPlan::savedExtent(plan)) {
                run.log(
                    "[HTTP] The part file is shorter than the bytes saved in it \xE2\x80\x94 starting over from zero.");
                plan.clear();
            }
            // Bytes of a file nothing versions are resumed only when all are there: they then came over one stream
            // from its first byte, one version whole. A replaced link's sample of them cannot help either.
            if (unversioned && !plan.empty() && SegmentPlan::missingBytes(plan) > 0) {
                run.log(
                    "[HTTP] " + namedBy +
                    ", which cannot show that saved bytes and new ones are of one version \xE2\x80\x94 starting over "
                    "from zero.");
                plan.clear();
            }
            const auto map = plan.empty() ? std::nullopt : DownloadResumeMap::read(run.mapPath);
            if (map && map->awaitsByteCheck()) {
                switch (checkSavedBytes(engine, run, plan, url, proxy, stop)) {
                    case SavedBytesCheck::nothingSaved: break;
                    case SavedBytesCheck::same:
                        run.log("[HTTP] The new link serves the saved bytes \xE2\x80\x94 resuming them.");
                        break;
                    case SavedBytesCheck::different:
                        run.log(
                            "[HTTP] The new link serves other bytes than the saved ones \xE2\x80\x94 "
                            "starting over from zero.");
                        plan.clear();
                        // The saved bytes are of another version of the file: the task says so.
                        run.newVersion = true;
                        break;
                    case SavedBytesCheck::unservable:
                        run.log(
                            "[HTTP] The new link cannot serve the byte range that checks the saved bytes "
                            "\xE2\x80\x94 starting over from zero.");
                        plan.clear();
                        break;
                }
            }
        }
    }
    if (unversioned && acceptsRanges) {
        run.log("[HTTP] " + namedBy +
                ", which cannot show that ranges are of one version \xE2\x80\x94 fetching it as one stream from its "
                "first byte.");
    }
    if (plan.empty()) {
        run.fromFirstByte = true;
        if (segmented) {
            plan = SegmentPlan::planSegments(run.totalSize, laneCount);
        } else {
            plan = {SegmentState{0, 0, run.totalSize < 2 ? 0 : run.totalSize - 1, 0, SegmentStatus::pending}};
        }
        removeQuietly(run.mapPath);
        removeQuietly(run.partPath);
    }

    // Only the bytes still missing need room: those of a resumed run are on the disk already.
    if (settings.enableDiskSpaceGuard && run.totalSize >= 1) {
        const std::int64_t missing = acceptsRanges ? SegmentPlan::missingBytes(plan) : run.totalSize;
        if (engine.freeSpace) {
            if (auto available = engine.freeSpace(run.routed.directoryURL)) {
                DiskSpaceGuard::validateSpace(*available, missing, Engine::diskSpaceSafetyMarginBytes,
                                              run.routed.directoryURL.string());
            }
        } else {
            DiskSpaceGuard::check(run.routed.directoryURL, missing, Engine::diskSpaceSafetyMarginBytes);
        }
    }

    run.partFile = std::make_unique<ParallelRandomAccessFile>(
        run.partPath, (segmented && run.totalSize >= 1) ? std::optional<std::int64_t>(run.totalSize) : std::nullopt);
    run.partFile->setDurabilityCalls(engine.partFileDurability);
    // Bytes past the file's end belong to no version of it: a longer part is cut, never placed.
    if (run.totalSize >= 1) run.partFile->trimTo(run.totalSize);
    run.pool = std::make_unique<AdaptiveSegmentPool>(plan, engine.minimumStealRemainingBytes, 64,
                                                     AdaptiveSegmentPool::Clock::now, engine.resumeMapSaveInterval);
    // A digest is computed when one is expected or the user asks for it.
    const ChecksumRecord& expected = record.checksum;
    if ((expected.expectedSHA256 && !expected.expectedSHA256->empty()) || settings.autoComputeSHA256) {
        const auto expectedDigestNow = expectedDigest(expected);
        run.digest.emplace(expectedDigestNow ? std::optional<HashAlgorithm>(expectedDigestNow->algorithm)
                                             : std::nullopt);
        // The digest can only follow bytes written from the start on: lanes fill the file in order.
        if (segmented) {
            run.pool->claimInFileOrder(std::max(engine.digestLeadBytes / laneCount, Engine::smallestDigestPieceBytes));
        }
    }

    // Ranges taken in file order wait their turn; otherwise each saved range gets a lane.
    const int lanes = !segmented   ? 1
                      : run.digest ? laneCount
                                   : std::min(std::max(laneCount, static_cast<int>(plan.size())), Engine::maxSegments);
    if (!segmented) run.lanes = 1;
    run.report(DownloadStatus::downloading);
    run.saveResumeMap();

    // One stop for every lane: the caller's stop reaches all of them, and nothing else stops them.
    std::stop_source runStop;
    std::stop_callback forward(stop, [&runStop] { runStop.request_stop(); });

    SegmentTransferContext context;
    context.url = run.probe.finalURL;
    context.eTag = run.probe.eTag;
    context.lastModified = run.probe.lastModified;
    if (run.totalSize >= 1) context.totalLength = run.totalSize;
    context.acceptsRanges = acceptsRanges;
    context.customHeaders = transferHeaders(record.customHeaders, url, run.probe.finalURL);
    context.proxyURLString = proxy;
    context.writer = run.partFile.get();
    context.pool = run.pool.get();
    context.lanesAtWork = &run.lanesAtWork;
    context.bandwidthLimiter = std::move(bandwidthLimiter);
    context.taskBandwidthLimiter = std::move(taskBandwidthLimiter);
    context.onLog = &run.laneLog;
    context.onEmit = [&run] { run.report(DownloadStatus::downloading); };
    context.maxRetries = engine.maxRetriesPerSegment;
    context.headTimeout = engine.responseHeadTimeout;
    context.stallTimeout = engine.stallTimeout;
    context.pause = engine.pause ? engine.pause : Engine::PauseFunction(stoppableSleepPause);

    // Same version, but the lanes' ranges cannot be used: one stream from byte 0 takes it all.
    auto continueAsSingleStream = [&](const std::string& reason) {
        run.log(reason);
        run.probe.acceptsRanges = false;
        context.acceptsRanges = false;
        run.fromFirstByte = true;
        run.partFile->emptyFile();
        if (run.digest) run.digest->reset();
        run.pool = std::make_unique<AdaptiveSegmentPool>(
            std::vector<SegmentState>{
                SegmentState{0, 0, run.totalSize < 2 ? 0 : run.totalSize - 1, 0, SegmentStatus::pending}},
            engine.minimumStealRemainingBytes, 64, AdaptiveSegmentPool::Clock::now, engine.resumeMapSaveInterval);
        context.pool = run.pool.get();
        run.lanesAtWork = 0;
        run.lanes = 1;
        run.report(DownloadStatus::downloading);
        run.saveResumeMap();
        transfer(run, context, false, 1, runStop.get_token());
    };
    try {
        transfer(run, context, segmented, lanes, runStop.get_token());
    } catch (const RangesIgnoredByServer&) {
        continueAsSingleStream(
            "[HTTP] The server answers byte ranges with the whole file \xE2\x80\x94 continuing as a single stream.");
    } catch (const VersionUnshownByRanges&) {
        continueAsSingleStream(
            "[HTTP] The server's ranges do not show which version of the file they hold \xE2\x80\x94 fetching it "
            "as a single stream from the start.");
    }
    return finish(run, stop);
}

}  // namespace

CompletedDownloadResult SegmentedDownloadEngine::download(
    const DownloadTaskRecord& record, const FetchwellSettings& settings,
    std::shared_ptr<BandwidthLimiter> bandwidthLimiter, std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter,
    const std::optional<std::string>& proxyURLString, bool allowMediaUpgrade, const LogCallback& onLog,
    const ProgressCallback& onProgress, std::stop_token stop) const {
    if (stop.stop_requested()) throw DownloadError::cancelled();
    ActiveRunGuard guard(record.id.uuidString(), stop, waitsForEarlierRun);

    const std::string url = SmartFolderRouter::validateHTTPURL(record.urlString);
    const auto proxy = chooseProxy(proxyURLString, record, settings);
    if (onLog) onLog("[HTTP] Probing " + hostForLog(url) + (proxy ? " via proxy" : "") + "\xE2\x80\xA6");
    if (onProgress) onProgress(firstSnapshot(record));

    // A file that changes under the run is fetched again from its first byte, from a new probe;
    // a server that changes it on every request is given up on.
    bool discardSaved = false;
    for (int restarts = 0;; ++restarts) {
        Run run(record, settings, onLog, onProgress);
        run.link = url;
        run.engine = this;
        try {
            return attempt(*this, run, url, proxy, bandwidthLimiter, taskBandwidthLimiter, allowMediaUpgrade,
                           discardSaved, stop);
        } catch (const FileChangedOnServer&) {
            if (run.partFile) run.partFile->close();
            removeQuietly(run.mapPath);
            removeQuietly(run.partPath);
            if (stop.stop_requested()) throw DownloadError::cancelled();
            if (restarts >= maxVersionRestarts) {
                run.log("[HTTP] The file keeps changing on the server \xE2\x80\x94 giving up.");
                throw DownloadError::invalidResponse(DownloadError::ResponseFault::fileKeepsChanging);
            }
            run.log("[HTTP] The file changed on the server during the download \xE2\x80\x94 starting over from zero.");
            discardSaved = true;
        } catch (...) {
            if (run.folder.fd) {
                if (!stop.stop_requested() && !isCancellationError(std::current_exception())) failIfFolderLost(run);
                // Messages name the folder the user chose, never the descriptor the run held it by.
                DestinationFolder::rethrowNamingFolders({{run.folder.fd.get(), run.routed.directoryURL}});
            }
            throw;
        }
    }
}

int SegmentedDownloadEngine::recommendedSegmentCount(std::int64_t totalBytes, std::int64_t requestedSegments,
                                                     std::int64_t minimumSplit) {
    return SegmentPlan::recommendedSegmentCount(totalBytes, requestedSegments, minimumSplit);
}

std::vector<SegmentState> SegmentedDownloadEngine::planSegments(std::int64_t totalBytes,
                                                                std::int64_t requestedSegments) {
    return SegmentPlan::planSegments(totalBytes, requestedSegments);
}

void SegmentedDownloadEngine::refreshPersistedMetadata(const std::string& stagingPartPath,
                                                       const std::string& newURLString,
                                                       const std::vector<SegmentState>& fallbackSegments,
                                                       std::int64_t fallbackTotalBytes) {
    DownloadResumeMap::refreshPersistedMetadata(stagingPartPath, newURLString, fallbackSegments, fallbackTotalBytes);
}

std::optional<DirectHTTPMediaUpgradeSignal> SegmentedDownloadEngine::detectMediaUpgradeSignal(
    const DownloadProbeResult& probe, bool allowHTMLUpgrade) {
    return fetchwell::detectMediaUpgradeSignal(probe, allowHTMLUpgrade);
}

}  // namespace fetchwell
