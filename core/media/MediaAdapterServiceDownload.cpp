// Media downloads through the extractor: one run, the retry ladder around it, locating the
// finished (or stopped live) file, and its digest.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/http/DestinationFolder.h"
#include "core/http/ChunkedHTTPStream.h"
#include "core/http/DownloadMetadataProber.h"
#include "core/http/DiskSpaceGuard.h"
#include "core/http/FilePlacement.h"
#include "core/http/FinishedFilePlacement.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/RefusedLocalPorts.h"
#include "core/http/RetryPacing.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/media/LiveStreamDetector.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/MediaSourceVersion.h"
#include "core/media/MediaToolArguments.h"
#include "core/media/MediaToolOptionSupport.h"
#include "core/media/MediaToolOutput.h"
#include "core/media/MediaToolProcess.h"
#include "core/media/MediaToolProxyConfig.h"
#include "core/model/ChecksumRecord.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/PartFileHold.h"
#include "core/model/PartFileNames.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// The three failures a run answers with a changed second try. They never leave downloadMedia;
// each carries the run's short message in case it has to be reported after all.
struct RetrySignal {
    std::string message;
};
struct ImpersonationRetryError : RetrySignal {};
struct SubtitleRateLimitRetryError : RetrySignal {};
struct ThumbnailEmbedRetryError : RetrySignal {};
// The tool broke off a file it had begun: its unfinished files stay for a resume the version
// check allows.
struct InterruptedRunSignal : RetrySignal {};
// The file at the link is another version than the one the run started from.
struct SourceChangedSignal {};

// The version a run's bytes come from, as the server told it before the tool asked for them, and
// the links it was asked for: asked again once the tool is done.
struct SourceBaseline {
    std::vector<std::string> links;
    MediaSourceVersion version;
};

// The tool's wait right before it asks for a file's bytes: it reads a line from a pipe of ours
// (through our descriptor table), so what the server says of the files is recorded first.
class BeforeDownloadGate {
public:
    BeforeDownloadGate() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_.reset(fds[0]);
        write_.reset(fds[1]);
    }
    bool valid() const { return read_.valid() && write_.valid(); }
    // The tool puts the file's name, quoted, where "{}" stands; ":" ignores it and ends the command
    // well also when the wait ends with nothing to read.
    std::string command() const {
        return "read -r _ < /proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(read_.get()) + "; : {}";
    }
    void open() {
        if (write_) (void)!::write(write_.get(), "\n", 1);
    }

private:
    zanth::UniqueFd read_;
    // Closed with the gate: a wait the tool is still in ends.
    zanth::UniqueFd write_;
};

bool isVideoPreset(MediaQualityPreset preset) { return !isAudioOnly(preset); }

bool nameEndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           zanth::text::equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// Subtitle files the extractor downloads before the media; a failed run may name one last.
bool isSubtitleSidecar(const fs::path& path) {
    static constexpr std::array<std::string_view, 10> kExtensions{".vtt",  ".srt",  ".ass",  ".ssa",   ".ttml",
                                                                  ".srv1", ".srv2", ".srv3", ".json3", ".lrc"};
    std::string name = path.filename().string();
    for (auto ext : kExtensions) {
        if (nameEndsWithIgnoringCase(name, ext)) return true;
    }
    return false;
}

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isLink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(path, ec);
}

fs::path withExtension(fs::path path, std::string_view ext) { return path.replace_extension(ext); }

// The folder's own name, also when the path ends with a separator.
std::string lastComponent(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    return normal.filename().string();
}

// A stopped live recording may not have reached its final name: the tool leaves it as ".part",
// or the converter wrote it in another container. The first existing candidate wins; a ".part"
// file is finalised by renaming it (when that fails the ".part" file itself is used).
std::optional<fs::path> locateStoppedRecording(fs::path path) {
    // The tool may name the unfinished file itself.
    if (path.extension() == ".part" && !path.stem().empty()) {
        fs::path finished = path.parent_path() / path.stem();
        if (isRegularFile(path) && !isRegularFile(finished)) {
            std::error_code ec;
            fs::rename(path, finished, ec);
            return ec ? path : finished;
        }
        if (isRegularFile(finished)) return finished;
    }
    fs::path part = path;
    part += ".part";
    const fs::path candidates[] = {path, part, withExtension(path, ".mp4"), withExtension(path, ".ts")};
    for (const auto& candidate : candidates) {
        if (!isRegularFile(candidate)) continue;
        if (candidate == part) {
            std::error_code ec;
            fs::rename(part, path, ec);
            return ec ? part : path;
        }
        return candidate;
    }
    return std::nullopt;
}

ChecksumRecord digestRecord(const fs::path& file, bool autoComputeSHA256,
                            const std::optional<std::string>& expectedText) {
    auto expected = MultiHashVerifier::readExpected(expectedText);
    if (!autoComputeSHA256 && !expected) return ChecksumRecord{};
    return MultiHashVerifier::verifyDownloaded(file, expected);
}

std::string couldNotLocateText() {
    return zanth::zanthText("Download finished, but output media file path could not be located.",
                            "İndirme tamamlandı ancak çıktı medya dosyasının yolu belirlenemedi.");
}

std::string couldNotAskText() {
    return zanth::zanthText("The server could not be asked whether the file changed since the download stopped",
                            "Sunucuya, indirme durduğundan beri dosyanın değişip değişmediği sorulamadı");
}

std::string keptBreakingOffText() {
    return zanth::zanthText("The download kept breaking off", "İndirme tekrar tekrar yarıda kesildi");
}

std::string couldNotAskAfterText() {
    return zanth::zanthText("The server could not be asked whether the file changed during the download",
                            "Sunucuya, indirme sırasında dosyanın değişip değişmediği sorulamadı");
}

struct RunChoice {
    MediaDownloadOptions options;
    bool useBrowserImpersonation = false;
};

}  // namespace

std::string MediaAdapterService::workFolderNameFor(const std::string& taskID) {
    return PartFileNames::mediaWorkFolderName(taskID);
}

bool MediaAdapterService::isIntermediateOutputPath(const fs::path& path) {
    return PartFileNames::isMediaToolTemporaryName(path.filename().string());
}

std::vector<fs::path> MediaAdapterService::subtitleSidecarsOf(const fs::path& mediaFile) {
    std::vector<fs::path> found;
    const std::string prefix = mediaFile.stem().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(mediaFile.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.filename() == mediaFile.filename() || !path.filename().string().starts_with(prefix)) continue;
        if (!isSubtitleSidecar(path)) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
            found.push_back(path);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// A folder we hold, as the tool (another process) can name it: through our descriptor table.
fs::path toolPathOf(const zanth::UniqueFd& folder) {
    return fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(folder.get());
}

// The run's own folder inside the held one, made when missing; never a link or a file put there.
// Failures name it in `shown`, the folder as the user chose it (its links unresolved).
zanth::UniqueFd openWorkFolder(const DestinationFolder::HeldFolder& folder, const fs::path& shown,
                               const std::string& name) {
    // Nothing can be made in the folder (read-only, no permission): the folder's fault.
    if (::mkdirat(folder.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        throw DownloadError::folderUnusable(shown.string(), errno);
    }
    zanth::UniqueFd work(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!work) {
        throw DownloadError::diskWriteFailed("a file that is not a folder takes the folder's name: " +
                                             (shown / name).string());
    }
    // Unfinished files the tool continues must be ones only this user could have put there: a
    // folder another user made (or could write in) under this name may hold links to the user's files.
    struct stat info {};
    if (::fstat(work.get(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw DownloadError::diskWriteFailed("the folder for the unfinished files is not the user's own: " +
                                             (shown / name).string());
    }
    return work;
}

void removeWorkFolderAt(int parentFd, const char* name);

// Everything in the folder open at `fd` (which this takes over), never following a link.
void emptyFolder(int fd) {
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // A duplicate shares its position with the descriptor it was made from.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno == EISDIR) {
            removeWorkFolderAt(::dirfd(dir), entry->d_name);
        }
    }
    ::closedir(dir);
}

// The run's own folder and all the tool left in it, removed through the held folder, never
// following a link.
void removeWorkFolderAt(int parentFd, const char* name) {
    emptyFolder(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    (void)::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Whether the work folder holds files the tool would continue or build on: unfinished files and
// the pieces it merges. A finished file is whole whatever happens at the link since.
bool holdsUnfinishedFiles(const zanth::UniqueFd& work) {
    DIR* dir = ::fdopendir(::dup(work.get()));
    if (dir == nullptr) return false;
    bool found = false;
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (MediaAdapterService::isIntermediateOutputPath(entry->d_name)) found = true;
    }
    ::closedir(dir);
    return found;
}

// Whether the tool broke off a file mid-transfer: an unfinished file, not only finished pieces
// (per-format files a failed merge leaves are not fetched again by a resume).
bool holdsBrokenOffTransfer(const zanth::UniqueFd& work) {
    DIR* dir = ::fdopendir(::dup(work.get()));
    if (dir == nullptr) return false;
    bool found = false;
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (nameEndsWithIgnoringCase(name, ".part") || nameEndsWithIgnoringCase(name, ".ytdl") ||
            name.find(".part-Frag") != std::string_view::npos) {
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

// The version record of the work folder, when it is a plain file of the user's own that reads.
std::optional<MediaSourceVersion> readSourceVersion(const zanth::UniqueFd& work) {
    const std::string name(MediaSourceVersion::fileName);
    const zanth::UniqueFd fd(::openat(work.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        info.st_size > (1 << 20)) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
    try {
        return MediaSourceVersion::fromJson(zanth::json::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs the tool broke off that are resumed before the download fails: as many as the tool's own
// retries would have made.
constexpr int kInterruptedRunResumes = 3;

// Questions about a file's version asked again after the first goes unanswered.
constexpr int kSourceVersionRetries = 4;

// How long to wait before asking again after `error`: 429 and 503 as the server's Retry-After
// says, a network failure as a direct download's retries; none for any other answer.
std::optional<std::chrono::milliseconds> sourceVersionRetryWait(const std::exception_ptr& error,
                                                                const std::optional<std::string>& retryAfter,
                                                                int attempt) {
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::httpError && (e.statusCode() == 429 || e.statusCode() == 503)) {
            return RetryPacing::rateLimitWait(RetryPacing::parseRetryAfter(retryAfter), attempt);
        }
    } catch (const NetworkTransferError&) {
        return RetryPacing::errorBackoff(attempt);
    } catch (...) {}
    return std::nullopt;
}

// What the server says now of each link the tool fetches; none when any cannot be asked, and
// then in `unasked` (when given) what the server answered instead.
std::optional<MediaSourceVersion> probeSourceVersion(const std::vector<std::string>& links,
                                                     const MediaDownloadRequest& request,
                                                     const MediaAdapterService::PauseFunction& pause,
                                                     std::stop_token stop, std::string* unasked = nullptr) {
    if (links.empty()) return std::nullopt;
    MediaSourceVersion version;
    // The tool fetches with GETs: its bytes' version is the one a GET shows.
    DownloadMetadataProber prober;
    prober.askGetOnly = true;
    for (const std::string& link : links) {
        for (int attempt = 1;; ++attempt) {
            std::optional<std::string> retryAfter;
            std::optional<std::chrono::milliseconds> wait;
            try {
                const DownloadProbeResult probe =
                    prober.probe(link, request.customHeaders, request.proxyURLString, stop, &retryAfter);
                version.files.push_back(MediaSourceFile{probe.eTag, probe.lastModified, probe.contentLength});
                break;
            } catch (const std::exception&) {
                if (stop.stop_requested()) throw zanth::ZanthProcessError::cancelled();
                if (attempt <= kSourceVersionRetries) {
                    wait = sourceVersionRetryWait(std::current_exception(), retryAfter, attempt);
                }
                if (!wait) {
                    if (unasked) *unasked = describeDownloadError(std::current_exception());
                    return std::nullopt;
                }
            }
            try {
                pause ? pause(*wait, stop) : stoppableSleep(*wait, stop);
            } catch (...) {
                if (stop.stop_requested()) throw zanth::ZanthProcessError::cancelled();
                throw;
            }
        }
    }
    return version;
}

bool isLiveRecording(const MediaDownloadOptions& options) {
    return options.liveOptions && options.liveOptions->isLiveRecording;
}

}  // namespace

void MediaAdapterService::removeWorkFolder(const fs::path& folder, const std::string& taskID) {
    try {
        const DestinationFolder::HeldFolder held = DestinationFolder::hold(folder, std::nullopt, false);
        removeWorkFolderAt(held.fd.get(), workFolderNameFor(taskID).c_str());
    } catch (const std::exception&) {
        // No folder, or one reached only through another user's link: nothing of the task's there.
    }
}

namespace {

class DownloadRun {
public:
    DownloadRun(const MediaAdapterService& adapter, const fs::path& binary, const MediaDownloadRequest& request,
                const DestinationFolder::HeldFolder& folder, const zanth::UniqueFd& workFolder,
                const std::string& workFolderName, std::string url, const RunChoice& choice,
                std::optional<SourceBaseline>& baseline, std::stop_token stop)
        : adapter_(adapter),
          binary_(binary),
          request_(request),
          folder_(folder),
          workFolder_(workFolder),
          workFolderName_(workFolderName),
          toolWork_(toolPathOf(workFolder)),
          url_(std::move(url)),
          choice_(choice),
          baseline_(baseline),
          stop_(stop) {}

    // Unfinished files the tool would continue are kept only when the file at the link is shown
    // to be the version they were fetched from; else the run starts over from nothing.
    void keepOnlyOneVersion() {
        if (isLiveRecording(choice_.options) || !holdsUnfinishedFiles(workFolder_)) return;
        const std::optional<MediaSourceVersion> recorded = readSourceVersion(workFolder_);
        MediaSourceVersion::Sameness sameness = MediaSourceVersion::Sameness::unshown;
        if (recorded) {
            auto proxyFile = MediaToolProxyConfigFile::createIfNeeded(request_.proxyURLString);
            const auto arguments = MediaToolOptionSupport::supportedArguments(
                binary_, MediaToolArguments::sourceLinksArguments(argumentInputs(proxyFile.get())), stop_);
            std::vector<std::string> links;
            MediaToolOutputHandler handler(nullptr);
            handler.setSourceLinksCallback([&](const std::vector<std::string>& found) { links = found; });
            auto token = std::make_shared<zanth::ZanthProcessCancellation>();
            std::stop_callback onStop(stop_, [token] { token->cancel(); });
            const ProcessRunOutcome outcome = MediaToolProcess::runInterruptibleProcess(
                binary_, arguments, MediaBinaryInstallerService::processEnvironment(), token, nullptr, handler);
            if (stop_.stop_requested()) throw zanth::ZanthProcessError::cancelled();
            // What the server answered instead of the version: the tool's own words, or the check's.
            std::string unasked;
            const std::optional<MediaSourceVersion> now =
                outcome.exitCode == 0 ? probeSourceVersion(links, request_, adapter_.pause, stop_, &unasked)
                                      : std::nullopt;
            if (outcome.exitCode != 0) {
                unasked = shownLine(MediaToolOutput::extractMeaningfulError(outcome.stderrString, outcome.exitCode));
            }
            // A server that does not answer now says nothing of the version: the unfinished files
            // stay for a try once it does, rather than being fetched again or continued blindly.
            if (!unasked.empty()) {
                log("[yt-dlp] The server could not be asked whether the file changed \xE2\x80\x94 keeping the "
                    "unfinished download for a later try.");
                throw DownloadError::mediaExtractionFailed(couldNotAskText() + ": " + unasked);
            }
            if (now) sameness = MediaSourceVersion::compare(*recorded, *now);
            if (sameness == MediaSourceVersion::Sameness::same) baseline_ = SourceBaseline{links, *recorded};
        }
        switch (sameness) {
            case MediaSourceVersion::Sameness::same:
                log("[yt-dlp] The file at the link is the version the unfinished download holds \xE2\x80\x94 "
                    "resuming it.");
                return;
            case MediaSourceVersion::Sameness::changed:
                log("[yt-dlp] The file at the link changed since the download stopped \xE2\x80\x94 starting over.");
                break;
            case MediaSourceVersion::Sameness::unshown:
                log("[yt-dlp] Nothing shows that the file at the link is still the version the unfinished download "
                    "holds \xE2\x80\x94 starting over.");
                break;
        }
        emptyFolder(::dup(workFolder_.get()));
    }

    CompletedDownloadResult execute() {
        const MediaDownloadOptions& options = choice_.options;
        auto proxyFile = MediaToolProxyConfigFile::createIfNeeded(request_.proxyURLString);
        MediaDownloadArgumentInputs inputs = argumentInputs(proxyFile.get());
        BeforeDownloadGate gate;
        if (!isLiveRecording(options) && gate.valid()) inputs.beforeDownloadCommand = gate.command();
        // Kept bytes the check showed to be of the version at the link: the tool's request for the
        // rest is conditional on that version. With several files, the first one's validator: a
        // mismatch costs only a whole fetch of the file continued.
        if (baseline_ && !baseline_->version.files.empty() && holdsUnfinishedFiles(workFolder_)) {
            const MediaSourceFile& kept = baseline_->version.files.front();
            inputs.ifRange = ChunkedHTTPStream::ifRangeValue(kept.eTag, kept.lastModified);
        }
        auto arguments =
            MediaToolOptionSupport::supportedArguments(binary_, MediaToolArguments::buildArguments(inputs), stop_);

        auto token = std::make_shared<zanth::ZanthProcessCancellation>();
        std::stop_callback onStop(stop_, [token] { token->cancel(); });

        // The run's own failure, found while the tool runs: it ends the tool, and the run with it.
        std::optional<DownloadError> failure;
        std::mutex failureLock;
        auto fail = [&](const DownloadError& error) {
            std::lock_guard guard(failureLock);
            if (!failure) failure = error;
            token->cancel();
        };
        std::int64_t checkedTotal = 0;
        // The tool's first count of bytes tells whether it continued the kept ones: a count below
        // them means the server answered the conditional request with the whole file, of a version
        // the record does not name, so a later run starts over rather than continue it.
        const std::int64_t keptBytes = inputs.ifRange ? unfinishedBytes() : 0;
        bool continuedJudged = keptBytes < 1;
        MediaToolOutputHandler::ProgressCallback onProgress = [&](const MediaProgressUpdate& update) {
            if (!continuedJudged && update.downloadedBytes > 0) {
                continuedJudged = true;
                if (update.downloadedBytes < keptBytes) {
                    const std::string record(MediaSourceVersion::fileName);
                    (void)::unlinkat(workFolder_.get(), record.c_str(), 0);
                }
            }
            if (request_.onProgress) request_.onProgress(update);
            if (!request_.diskSpaceGuard || update.totalBytes < 1) return;
            {
                std::lock_guard guard(failureLock);
                if (failure || update.totalBytes == checkedTotal) return;
                // Each file the tool fetches is checked once its size is known, as a direct download is.
                checkedTotal = update.totalBytes;
            }
            try {
                checkFreeSpace(update.totalBytes - std::min(update.downloadedBytes, update.totalBytes));
            } catch (const DownloadError& e) {
                fail(e);
            }
        };
        MediaToolOutputHandler::LogCallback onLogLine;
        if (request_.onLogLine) {
            onLogLine = [this](const std::string& line) { request_.onLogLine(shownLine(line)); };
        }
        MediaToolOutputHandler handler(onProgress, onLogLine);
        // What the server says of the files is asked while the tool waits to ask for their bytes,
        // and kept beside the bytes it writes, before anything can end the run: the version they
        // come from, unless the server changes the file meanwhile, which the check after the run
        // finds. A run that continues shown bytes keeps the version they came from. A server that
        // cannot be asked ends the run before the tool asks for a byte: nothing could be checked.
        if (!isLiveRecording(options)) {
            handler.setSourceLinksCallback([this, &gate, &fail](const std::vector<std::string>& links) {
                if (!baseline_) {
                    std::string unasked;
                    std::optional<MediaSourceVersion> version;
                    try {
                        version = probeSourceVersion(links, request_, adapter_.pause, stop_, &unasked);
                    } catch (...) {
                        // Stopped: the stop ends the tool.
                        return;
                    }
                    if (!unasked.empty()) {
                        fail(DownloadError::mediaExtractionFailed(couldNotAskAfterText() + ": " + unasked));
                        return;
                    }
                    if (version) {
                        baseline_ = SourceBaseline{links, *version};
                        if (adapter_.ownerStateFolder) version->ownerStateFolder = adapter_.ownerStateFolder->string();
                        try {
                            zanth::writeFileAtomically(toolWork_ / MediaSourceVersion::fileName,
                                                       zanth::json::dump(version->toJson()));
                        } catch (...) {
                            // Unrecorded, the unfinished files are not continued by a later run.
                        }
                    }
                }
                gate.open();
            });
        }

        const auto& live = options.liveOptions;
        std::optional<LiveMaxDurationWatcher> watcher;
        if (live && live->isLiveRecording && live->maxDurationSeconds && *live->maxDurationSeconds >= 1 &&
            request_.liveStopHandle) {
            watcher.emplace(*live->maxDurationSeconds, request_.liveStopHandle, request_.onLogLine);
        }

        // Both streams are read line by line on their own, so a marker cut by a read edge, or
        // interleaved with the other stream, is still read whole. Without a live handle the
        // runner simply has nothing to send SIGINT to.
        ProcessRunOutcome outcome;
        try {
            outcome = MediaToolProcess::runInterruptibleProcess(binary_, arguments,
                                                                MediaBinaryInstallerService::processEnvironment(),
                                                                token, request_.liveStopHandle, handler);
        } catch (const zanth::ZanthProcessError&) {
            if (failure && !stop_.stop_requested()) throw *failure;
            throw;
        }
        if (watcher) watcher->cancel();
        if (failure && !stop_.stop_requested()) throw *failure;

        bool stoppedLive = request_.liveStopHandle && request_.liveStopHandle->wasGracefulStopRequested();
        std::optional<fs::path> file = locateOutput(handler, stoppedLive);
        if (!file) throwFailure(outcome);
        requireOwnFile(*file);
        requireOneVersion();

        std::error_code ec;
        auto size = fs::file_size(*file, ec);
        const std::int64_t totalBytes = ec ? 0 : static_cast<std::int64_t>(size);
        if (stop_.stop_requested()) throw zanth::ZanthProcessError::cancelled();
        FinishedFilePlacement::Naming naming;
        naming.policy = request_.conflictPolicy;
        naming.numbered = request_.givenName;
        naming.beforeMove = [&](const fs::path& path, const std::optional<PlacedFileStamp>& stamp) {
            if (request_.beforePlacement) request_.beforePlacement(path, totalBytes, stamp);
        };
        const std::string name = file->filename().string();
        // Judged while the file is still in the run's own folder, where no one else can change it.
        ChecksumRecord checksum;
        try {
            checksum = digestRecord(*file, request_.autoComputeSHA256, request_.expectedSHA256);
        } catch (const DownloadError& e) {
            // A file that does not match stays for the user to look at, placed as any other.
            if (e.kind() == DownloadError::Kind::checksumMismatch) {
                (void)FinishedFilePlacement::place(*file, folder_, folder_.shownAs(request_.outputDirectory), name,
                                                   naming);
            }
            throw;
        }
        const FinishedFilePlacement::Placed placed =
            FinishedFilePlacement::place(*file, folder_, folder_.shownAs(request_.outputDirectory), name, naming);

        CompletedDownloadResult result;
        result.resolvedSubfolder = lastComponent(request_.outputDirectory);
        result.checksum = checksum;
        result.totalBytes = totalBytes;
        if (placed.keptExisting) {
            // "Skip": the user's own file at the name stays; what the tool fetched goes with the work folder.
            log("[yt-dlp] File already exists and conflict policy is Skip \xE2\x80\x94 keeping " + name);
            struct stat info {};
            const fs::path kept = folder_.heldPath() / placed.path.filename();
            result.totalBytes = ::stat(kept.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
            result.checksum = digestRecord(kept, request_.autoComputeSHA256, request_.expectedSHA256);
            result.keptExistingFile = true;
            result.finalFileURL = folder_.shownAs(request_.outputDirectory) / placed.path.filename();
            return result;
        }
        placeSidecars(fs::path(name).stem().string(), placed.path.stem().string());

        const fs::path placedFile = folder_.heldPath() / placed.path.filename();
        std::optional<fs::path> subtitle;
        if (adapter_.bilingualSubtitleWriter && options.downloadSubtitles && options.generateBilingualSubtitles &&
            isVideoPreset(options.quality)) {
            subtitle = adapter_.bilingualSubtitleWriter(placedFile, options.subtitleLanguages);
            if (subtitle) log("[Subtitles] Generated bilingual SRT: " + subtitle->filename().string());
        }
        // Told as late as can be: another user may have moved the folder and put a link at its name
        // while the file was hashed and placed, so it is named where it is now, through the user's
        // own links only.
        const fs::path shownFolder = folder_.shownAs(request_.outputDirectory);
        result.finalFileURL = shownFolder / placed.path.filename();
        if (subtitle) result.bilingualSubtitleURL = shownFolder / subtitle->filename();
        return result;
    }

private:
    // The size of the unfinished files the tool continues.
    std::int64_t unfinishedBytes() const {
        std::int64_t total = 0;
        std::error_code ec;
        for (fs::directory_iterator it(toolWork_, ec), end; !ec && it != end; it.increment(ec)) {
            if (!MediaAdapterService::isIntermediateOutputPath(it->path()) || isLink(it->path())) continue;
            std::error_code sizeError;
            const auto size = fs::file_size(it->path(), sizeError);
            if (!sizeError) total += static_cast<std::int64_t>(size);
        }
        return total;
    }

    // The tool asked for the bytes without a condition: the file is one version only when the
    // server still shows the version the run started from. Any change since may have given the
    // file pieces of two.
    void requireOneVersion() const {
        if (!baseline_) return;
        std::string unasked;
        const std::optional<MediaSourceVersion> now =
            probeSourceVersion(baseline_->links, request_, adapter_.pause, stop_, &unasked);
        if (stop_.stop_requested()) throw zanth::ZanthProcessError::cancelled();
        if (!now) throw DownloadError::mediaExtractionFailed(couldNotAskAfterText() + ": " + unasked);
        if (MediaSourceVersion::compare(baseline_->version, *now) == MediaSourceVersion::Sameness::changed) {
            throw SourceChangedSignal{};
        }
    }

    MediaDownloadArgumentInputs argumentInputs(const MediaToolProxyConfigFile* proxyFile) const {
        MediaDownloadArgumentInputs inputs;
        inputs.url = url_;
        // The tool writes, unfinished and finished files alike, only in the run's own folder, through
        // our descriptor table: what it finds there is this task's, never a file of the same name in
        // the user's folder. The finished file is placed from there by the task's naming rule.
        inputs.outputDirectory = toolWork_;
        inputs.options = choice_.options;
        inputs.namedAt = request_.namedAt;
        inputs.ffmpegURL = adapter_.ffmpegURL();
        if (auto runtime = adapter_.jsRuntime()) inputs.jsRuntimeArgument = runtime->ytDlpArgumentValue();
        inputs.customHeaders = request_.customHeaders;
        inputs.concurrentFragments = request_.concurrentFragments;
        inputs.proxyURLString = request_.proxyURLString;
        inputs.rateLimitBytesPerSec = request_.rateLimitBytesPerSec;
        inputs.useBrowserImpersonation = choice_.useBrowserImpersonation;
        if (proxyFile) inputs.proxyConfigFile = proxyFile->path();
        return inputs;
    }

    // The finished media file in the run's own folder: the final-file marker's path, else the
    // last destination line's. An intermediate file is not a result, unless a stopped live
    // recording left only that; a path outside the run's folder is no file of this run's.
    std::optional<fs::path> locateOutput(const MediaToolOutputHandler& handler, bool stoppedLive) const {
        auto printed = handler.printedFinalPath();
        std::optional<std::string> text = printed ? printed : handler.lastDestinationPath();
        if (!text || text->empty()) return std::nullopt;
        fs::path path(*text);
        if (path.parent_path().lexically_normal() != toolWork_.lexically_normal()) return std::nullopt;
        if (!printed && isSubtitleSidecar(path)) return std::nullopt;
        if (stoppedLive) return locateStoppedRecording(path);
        if ((!isRegularFile(path) && !isLink(path)) || MediaAdapterService::isIntermediateOutputPath(path)) {
            return std::nullopt;
        }
        return path;
    }

    // Only a regular file of the user's own is a finished download: never a link the tool left.
    void requireOwnFile(const fs::path& file) const {
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) return;
        throw DownloadError::diskWriteFailed("the finished file's name is taken by a link or by another user's file: " +
                                             shownWorkPath(file.filename()).string());
    }

    // The files the tool wrote beside the media file ("<stem>.en.vtt", "<stem>.jpg") follow it
    // under its placed name; one whose name is taken stays behind and goes with the work folder.
    void placeSidecars(const std::string& stem, const std::string& placedStem) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(toolWork_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > stem.size() && name.starts_with(stem + ".") && name != MediaSourceVersion::fileName &&
                isRegularFile(it->path()) && !isLink(it->path()) &&
                !MediaAdapterService::isIntermediateOutputPath(it->path())) {
                names.push_back(name);
            }
        }
        for (const std::string& name : names) {
            const std::string placedName = placedStem + name.substr(stem.size());
            try {
                FilePlacement::moveWithoutReplacing(toolWork_ / name, folder_.heldPath() / placedName);
            } catch (const std::exception&) {
                log("[yt-dlp] Not placed, its name is taken: " + placedName);
            }
        }
    }

    void checkFreeSpace(std::int64_t missing) const {
        const std::optional<std::int64_t> available = request_.freeSpace
                                                          ? request_.freeSpace(request_.outputDirectory)
                                                          : DiskSpaceGuard::availableBytes(folder_.heldPath());
        if (!available) return;
        DiskSpaceGuard::validateSpace(*available, missing, DiskSpaceGuard::defaultSafetyMarginBytes,
                                      request_.outputDirectory.string());
    }

    // A line of the tool's, with the folders it was handed named as the user knows them.
    std::string shownLine(std::string line) const {
        const std::string from = toolWork_.string() + "/";
        const std::string to = shownWorkPath("").string();
        for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) {
            line.replace(at, from.size(), to);
        }
        return line;
    }

    // A name in the run's own folder as the user finds it.
    fs::path shownWorkPath(const fs::path& name) const { return request_.outputDirectory / workFolderName_ / name; }

    // What a run without a finished file throws.
    [[noreturn]] void throwFailure(const ProcessRunOutcome& outcome) const {
        const MediaDownloadOptions& options = choice_.options;
        const std::string& standardError = outcome.stderrString;
        std::string message = shownLine(MediaToolOutput::extractMeaningfulError(standardError, outcome.exitCode));
        if (outcome.exitCode != 0) {
            if (!choice_.useBrowserImpersonation && MediaToolOutput::isImpersonationRequiredError(standardError)) {
                throw ImpersonationRetryError{{message}};
            }
            if (options.downloadSubtitles && MediaToolOutput::isSubtitleDownloadFailure(standardError)) {
                throw SubtitleRateLimitRetryError{{message}};
            }
            if (options.embedThumbnail && MediaToolOutput::isThumbnailEmbedFailure(standardError)) {
                throw ThumbnailEmbedRetryError{{message}};
            }
            if (!isLiveRecording(options) && holdsBrokenOffTransfer(workFolder_)) throw InterruptedRunSignal{{message}};
            throw DownloadError::mediaExtractionFailed(message);
        }
        if (options.embedThumbnail && MediaToolOutput::isThumbnailEmbedFailure(standardError)) {
            throw ThumbnailEmbedRetryError{{message}};
        }
        if (message.starts_with("ERROR:")) throw DownloadError::mediaExtractionFailed(message);
        throw DownloadError::mediaExtractionFailed(couldNotLocateText());
    }

    void log(const std::string& line) const {
        if (request_.onLogLine) request_.onLogLine(line);
    }

    const MediaAdapterService& adapter_;
    const fs::path& binary_;
    const MediaDownloadRequest& request_;
    const DestinationFolder::HeldFolder& folder_;
    const zanth::UniqueFd& workFolder_;
    const std::string& workFolderName_;
    fs::path toolWork_;
    std::string url_;
    const RunChoice& choice_;
    std::optional<SourceBaseline>& baseline_;
    std::stop_token stop_;
};

}  // namespace

CompletedDownloadResult MediaAdapterService::downloadMedia(const MediaDownloadRequest& request,
                                                           std::stop_token stop) const {
    std::string url = MediaPlatformCatalog::normalizedMediaURL(request.url);
    // The tool's connections are not ours to watch: the bridge's address is refused by its spelling.
    RefusedLocalPorts::refuseLinkToRefusedListener(request.url);
    RefusedLocalPorts::refuseLinkToRefusedListener(url);
    auto binary = ytDlpURL();
    if (!binary) throw DownloadError::ytDlpNotInstalled();
    // Walked from the root as the engines walk theirs, and held for the whole run.
    const DestinationFolder::HeldFolder folder = DestinationFolder::hold(
        request.outputDirectory, std::nullopt, true,
        followsFolderLink ? followsFolderLink : DestinationFolder::LinkOwnerCheck(DestinationFolder::isOwnLink));

    // A caller without a task of its own gets a folder for this call alone.
    const std::string workFolderName = request.workFolderName && !request.workFolderName->empty()
                                           ? *request.workFolderName
                                           : workFolderNameFor(zanth::ZanthUUID::random().uuidString());
    const zanth::UniqueFd workFolder = openWorkFolder(folder, request.outputDirectory, workFolderName);
    // While this run has it open, no one takes what the tool writes there for leftovers.
    (void)PartFileHold::hold(workFolder.get());

    RunChoice choice{request.options, LiveStreamDetector::requiresInitialImpersonation(url)};
    auto log = [&](const std::string& line) {
        if (request.onLogLine) request.onLogLine(line);
    };
    std::optional<SourceBaseline> baseline;
    try {
        DownloadRun(*this, *binary, request, folder, workFolder, workFolderName, url, choice, baseline, stop)
            .keepOnlyOneVersion();
    } catch (...) {
        DestinationFolder::rethrowNamingFolders(
            {{workFolder.get(), request.outputDirectory / workFolderName}, {folder.fd.get(), request.outputDirectory}});
    }

    // Each rule switches off the very condition it reacts to, so the extractor runs four times
    // at most and the changes accumulate. A file that changed under the run is fetched again from
    // nothing, as a direct download's is; one that keeps changing is given up on.
    int versionRestarts = 0;
    int interruptedResumes = 0;
    for (;;) {
        if (stop.stop_requested()) throw zanth::ZanthProcessError::cancelled();
        try {
            CompletedDownloadResult result =
                DownloadRun(*this, *binary, request, folder, workFolder, workFolderName, url, choice, baseline, stop)
                    .execute();
            removeWorkFolderAt(folder.fd.get(), workFolderName.c_str());
            return result;
        } catch (const SourceChangedSignal&) {
            if (versionRestarts++ >= SegmentedDownloadEngine::maxVersionRestarts) {
                log("[yt-dlp] The file keeps changing on the server \xE2\x80\x94 giving up.");
                removeWorkFolderAt(folder.fd.get(), workFolderName.c_str());
                throw DownloadError::invalidResponse(DownloadError::ResponseFault::fileKeepsChanging);
            }
            log("[yt-dlp] The file changed on the server during the download \xE2\x80\x94 starting over from zero.");
            emptyFolder(::dup(workFolder.get()));
            baseline.reset();
        } catch (const InterruptedRunSignal& e) {
            if (interruptedResumes++ >= kInterruptedRunResumes) {
                // The unfinished files stay, with the version they came from: a retry resumes them
                // once the same check as after a pause shows the file at the link unchanged.
                log("[yt-dlp] The download kept breaking off \xE2\x80\x94 keeping what it fetched for a retry.");
                throw DownloadError::mediaExtractionFailed(keptBreakingOffText() + ": " + e.message);
            }
            log("[yt-dlp] The download broke off \xE2\x80\x94 resuming it if the file at the link is still the same "
                "version.");
            baseline.reset();
            try {
                DownloadRun(*this, *binary, request, folder, workFolder, workFolderName, url, choice, baseline, stop)
                    .keepOnlyOneVersion();
            } catch (...) {
                DestinationFolder::rethrowNamingFolders({{workFolder.get(), request.outputDirectory / workFolderName},
                                                         {folder.fd.get(), request.outputDirectory}});
            }
        } catch (const SubtitleRateLimitRetryError& e) {
            if (!choice.options.downloadSubtitles) {
                removeWorkFolderAt(folder.fd.get(), workFolderName.c_str());
                throw DownloadError::mediaExtractionFailed(e.message);
            }
            log("[yt-dlp] Subtitle endpoint rate-limited — retrying video cleanly without subtitles.");
            choice.options.downloadSubtitles = false;
        } catch (const ThumbnailEmbedRetryError& e) {
            if (!choice.options.embedThumbnail) {
                removeWorkFolderAt(folder.fd.get(), workFolderName.c_str());
                throw DownloadError::mediaExtractionFailed(e.message);
            }
            log("[yt-dlp] Thumbnail embed failed — retrying cleanly without cover embed.");
            choice.options.embedThumbnail = false;
        } catch (const ImpersonationRetryError& e) {
            if (choice.useBrowserImpersonation) {
                removeWorkFolderAt(folder.fd.get(), workFolderName.c_str());
                throw DownloadError::mediaExtractionFailed(e.message);
            }
            log("[yt-dlp] Enabling Chrome TLS impersonation for protected platform…");
            choice.useBrowserImpersonation = true;
        } catch (...) {
            // A stopped run keeps its unfinished files for the next; a failed one leaves nothing.
            if (!stop.stop_requested() && !isCancellationError(std::current_exception())) {
                removeWorkFolderAt(folder.fd.get(), workFolderName.c_str());
            }
            // Messages name the folders the user knows, never the descriptors the run held them by.
            DestinationFolder::rethrowNamingFolders({{workFolder.get(), request.outputDirectory / workFolderName},
                                                     {folder.fd.get(), request.outputDirectory}});
        }
    }
}

}  // namespace fetchwell
