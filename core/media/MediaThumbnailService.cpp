/*
 * Supplies a small JPEG still for a media task and keeps it in a cache folder, one file per task
 * id. A request goes from the cache to a job shared by all callers asking for the same task, which
 * tries the finished local file through ffprobe and ffmpeg and then the task's thumbnail link.
 * Prewarming feeds the same path from a bounded queue served by a few threads. State holds the
 * jobs, the queue and the removed ids under one mutex, so a removed task gets no new cache entry.
 * Failures come back as an empty result, and a later request tries again.
 */
#include "core/media/MediaThumbnailService.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/http/CurlTransfer.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/ParsedMediaURL.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRemoteUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36";
// A broken or hostile file must not hold a job for ever.
constexpr std::chrono::seconds kToolTimeLimit{20};
constexpr const char* kJPEGQuality = "3";  // ffmpeg's scale for quality 0.8

// Lower case and without the dot, the form lowercasedExtension returns. This set alone decides
// whether a frame may be taken from a file.
const std::set<std::string>& thumbnailVideoExtensions() {
    static const std::set<std::string> set{"mp4", "mkv", "mov", "webm", "m4v", "avi", "ts", "ogv", "flv", "3gp", "f4v"};
    return set;
}

// These make a task a media task, but such a file yields only its embedded artwork, never a frame.
const std::set<std::string>& thumbnailAudioExtensions() {
    static const std::set<std::string> set{"mp3", "m4a",  "flac", "aac", "ogg", "opus",
                                           "wav", "aiff", "wma",  "mka", "weba"};
    return set;
}

// "clip.MP4" gives "mp4"; a name without an extension, or a dot file such as ".mp4", gives an
// empty string, which is in neither set.
std::string lowercasedExtension(std::string_view path) {
    auto ext = fs::path(std::string(path)).extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return zanth::text::lowercased(ext);
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool startsWithLower(const std::string& text, std::string_view prefix) {
    return zanth::text::lowercased(text).rfind(prefix, 0) == 0;
}

bool isJPEG(std::string_view bytes) {
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// ffmpeg's image demuxer for bytes that start like an image; nothing for anything else, so
// a playlist or a page is never handed to ffmpeg's general probing.
std::optional<std::string> imageDemuxer(std::string_view b) {
    // The cast matters where char is signed: 0xFF would otherwise compare as -1. The index is
    // unchecked, so each test looks at the size first.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "jpeg_pipe";
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png_pipe";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif_pipe";
    // Bytes 4 to 7 of a RIFF header hold a length that differs per file, so only the two tags
    // around it are compared.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp_pipe";
    if (b.size() >= 14 && b.substr(0, 2) == "BM") return "bmp_pipe";
    // The explicit length keeps the zero byte in the pattern; a plain literal would end there. The
    // two forms are the little-endian and big-endian TIFF headers.
    if (b.size() >= 4 &&
        (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4))) {
        return "tiff_pipe";
    }
    return std::nullopt;
}

// Runs a media tool with a time limit; nothing when it cannot start, is stopped or runs over.
std::optional<zanth::ZanthProcessResult> runTool(const char* tool, const std::vector<std::string>& arguments,
                                                 std::stop_token stop) {
    auto executable = MediaBinaryInstallerService::locateBinary(tool);
    if (!executable || stop.stop_requested()) return std::nullopt;
    auto cancellation = std::make_shared<zanth::ZanthProcessCancellation>();
    // Links the caller's stop to the running process. If the stop came just before this line, the
    // callback runs at once and the cancellation is already set when the tool is started.
    std::stop_callback onStop(stop, [cancellation] { cancellation->cancel(); });
    // Cancels the tool at the time limit. When run returns or throws, the jthread's destructor
    // requests a stop and joins, so a tool that ends early does not wait out the limit.
    std::jthread watchdog([cancellation](std::stop_token finished) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is never true, so the wait ends only by the time limit or by the thread's
        // own stop; the next line tells the two apart.
        wake.wait_for(lock, finished, kToolTimeLimit, [] { return false; });
        if (!finished.stop_requested()) cancellation->cancel();
    });
    try {
        return zanth::ZanthProcessRunner::run(*executable, arguments, std::nullopt, std::nullopt, true, cancellation);
    } catch (...) {
        return std::nullopt;
    }
}

// The input part of every ffmpeg and ffprobe call: local files only, never a path read as an option.
std::vector<std::string> fileInput(const fs::path& file) {
    // ffmpeg applies options to the input that follows them, so the whitelist stands before "-i"
    // and callers put their own input options, such as "-f" or "-ss", before this part. In the
    // folder /data, "a.mkv" becomes "file:/data/a.mkv".
    return {"-protocol_whitelist", "file", "-i", "file:" + fs::absolute(file).string()};
}

// Shrinks to fit the box, keeps the proportions and never enlarges. For a 480 by 270 box,
// 1920x1080 becomes 480x270, 1080x1920 about 152x270, and 100x50 stays as it is. The inner quotes
// keep the commas from being read as separators between filters.
std::string scaleFilter(int maxWidth, int maxHeight) {
    return "scale=w='min(" + std::to_string(maxWidth) + ",iw)':h='min(" + std::to_string(maxHeight) +
           ",ih)':force_original_aspect_ratio=decrease";
}

// One JPEG from ffmpeg on standard output, or nothing.
std::optional<std::string> encodeJPEG(std::vector<std::string> arguments, std::stop_token stop) {
    // These are output options, so `arguments` must already hold the input, the stream choice and
    // the filter; "-" comes last as the output.
    for (const char* a : {"-frames:v", "1", "-q:v", kJPEGQuality, "-f", "image2pipe", "-c:v", "mjpeg", "-"}) {
        arguments.emplace_back(a);
    }
    auto result = runTool("ffmpeg", arguments, stop);
    // The exit code alone is not enough: ffmpeg can end with 0 and no picture, for instance after
    // a seek beyond the last frame.
    if (!result || result->exitCode != 0 || !isJPEG(result->stdoutBytes)) return std::nullopt;
    return std::move(result->stdoutBytes);
}

// What ffprobe told about a file: the file-wide indexes of its attached pictures, and its length
// in seconds, absent when not given as a number.
struct ProbeResult {
    std::vector<int> artworkStreams;
    std::optional<double> duration;
};

// Asks ffprobe for just the fields used here. Nothing is returned when the tool fails or prints no
// JSON object; a missing or odd stream list or duration merely leaves that part empty.
std::optional<ProbeResult> probe(const fs::path& file, std::stop_token stop) {
    std::vector<std::string> arguments{
        "-v",   "error",         "-print_format",
        "json", "-show_entries", "format=duration:stream=index,codec_type:stream_disposition=attached_pic"};
    auto input = fileInput(file);
    arguments.insert(arguments.end(), input.begin(), input.end());
    auto result = runTool("ffprobe", arguments, stop);
    if (!result || result->exitCode != 0) return std::nullopt;
    // Parsing without exceptions yields a discarded value for bad JSON, which the object test then
    // turns away.
    auto json = nlohmann::json::parse(result->stdoutBytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ProbeResult probed;
    if (auto streams = json.find("streams"); streams != json.end() && streams->is_array()) {
        for (const auto& stream : *streams) {
            if (!stream.is_object()) continue;
            auto disposition = stream.find("disposition");
            auto index = stream.find("index");
            if (disposition == stream.end() || !disposition->is_object() || index == stream.end() ||
                !index->is_number_integer()) {
                continue;
            }
            auto attached = disposition->find("attached_pic");
            if (attached != disposition->end() && attached->is_number_integer() && attached->get<int>() == 1) {
                probed.artworkStreams.push_back(index->get<int>());
            }
        }
    }
    if (auto format = json.find("format"); format != json.end() && format->is_object()) {
        if (auto duration = format->find("duration"); duration != format->end() && duration->is_string()) {
            double value = 0;
            const auto& text = duration->get_ref<const std::string&>();
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The duration arrives as text and must be a number to its last character:
            // "212.480000" is taken, "N/A" is not. from_chars also takes "inf" and "nan", which
            // frameCandidateTimes handles.
            if (ec == std::errc() && end == text.data() + text.size()) probed.duration = value;
        }
    }
    return probed;
}

// Seconds with three decimals and a point whatever the locale, as ffmpeg expects: 4.8 gives
// "4.800". A number too long for the buffer gives "0", the start of the file.
std::string timeText(double seconds) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

// The site's still: one GET, 6 s, a 2xx body of 257 to 4,000,000 bytes, through `proxy`
// when there is one.
std::optional<std::string> fetchRemote(const std::string& url, const std::optional<std::string>& proxy,
                                       std::stop_token stop) {
    HTTPRequest request;
    request.url = url;
    request.proxyURLString = proxy;
    request.requestTimeout = std::chrono::seconds(6);
    request.resourceTimeout = std::chrono::seconds(6);
    request.headers.set("User-Agent", std::string(kRemoteUserAgent));
    std::string body;
    bool accepted = false;
    bool overCap = false;
    try {
        CurlTransferHandle handle;
        auto result = handle.perform(
            request, stop,
            [&](const HTTPResponseHead& head) {
                // Returning false refuses the answer before its body; `accepted` then stays false
                // and the result is nothing.
                if (head.statusCode < 200 || head.statusCode > 299) return false;
                // Whatever type the answer claims: the decoder tells an image by its bytes.
                if (auto length = head.expectedContentLength();
                    length && *length > MediaThumbnailService::maxRemoteBytes) {
                    return false;
                }
                accepted = true;
                return true;
            },
            [&](std::string_view chunk) {
                // Counts before appending, so the body never grows past the cap even when no
                // length was announced: 3,999,000 bytes held and a chunk of 2,000 stops the
                // transfer.
                if (static_cast<std::int64_t>(body.size() + chunk.size()) > MediaThumbnailService::maxRemoteBytes) {
                    overCap = true;
                    return ChunkDisposition::stop;
                }
                body.append(chunk);
                return ChunkDisposition::proceed;
            });
        // A transfer cut short is dropped too, so a partial image never reaches the decoder.
        if (!accepted || overCap || !result.bodyComplete) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (static_cast<std::int64_t>(body.size()) < MediaThumbnailService::minRemoteBytes) return std::nullopt;
    return MediaThumbnailService::normalizeToJPEG(body, MediaThumbnailService::maxPixelSize, stop);
}

// A Dailymotion id: the first non-empty piece between "_" has 5 to 12 letters or numbers.
bool isValidDailymotionSegment(std::string_view segment) {
    std::string_view piece;
    std::size_t start = 0;
    // `start` may equal the size, after a trailing "_"; substr then gives an empty piece and the
    // search ends. "x8abcd_title" yields "x8abcd", and "_x8abcd" skips the empty first piece to
    // yield the same.
    while (start <= segment.size()) {
        auto end = segment.find('_', start);
        piece = segment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty() || end == std::string_view::npos) break;
        start = end + 1;
    }
    const auto count = zanth::text::graphemeCount(piece);
    if (count < 5 || count > 12) return false;
    // nextCodePoint moves `i` on, so the loop has no step of its own; a sequence it cannot decode
    // makes the id invalid.
    for (std::size_t i = 0; i < piece.size();) {
        auto c = zanth::text::nextCodePoint(piece, i);
        if (!c || !zanth::text::isLetterOrNumber(*c)) return false;
    }
    return true;
}

// Takes the whole path segment, with whatever follows the "_", not just the piece that was
// checked.
std::string dailymotionStill(const std::string& segment) {
    return "https://www.dailymotion.com/thumbnail/video/" + segment;
}

}  // namespace

// Everything the service shares between callers and prewarm threads. `mutex` is held for
// bookkeeping and for writing or deleting a cache entry, but not while a tool or a transfer runs.
// It is never held together with a Job's mutex; stopPrewarming takes `stopping` first and `mutex`
// second.
struct MediaThumbnailService::State {
    // One still being made. Its creator sets `result` and then `finished` under the job's own
    // mutex; the others wait on `done`.
    struct Job {
        std::mutex mutex;
        std::condition_variable_any done;
        bool finished = false;
        std::optional<std::string> result;
    };

    // Holds copies, so a queued entry does not depend on the caller's record staying alive.
    struct Prewarm {
        DownloadTaskRecord record;
        std::optional<std::string> proxy;
    };

    fs::path cacheDirectory;
    std::size_t prewarmWorkers = MediaThumbnailService::defaultPrewarmWorkers;
    std::mutex mutex;
    // An entry exists only while its job runs; finished stills are found through the cache file
    // instead.
    std::map<zanth::ZanthUUID, std::shared_ptr<Job>> inFlight;
    // Tasks whose cache entry was removed: no still is written for them again.
    std::set<zanth::ZanthUUID> removed;
    // The prewarm pool, guarded by `mutex`.
    std::deque<Prewarm> waiting;
    std::condition_variable_any prewarmReady;
    std::vector<std::jthread> workers;
    // Serialises stopPrewarming, so that two stops never join the same threads.
    std::mutex stopping;

    fs::path fileFor(const zanth::ZanthUUID& id) const { return cacheDirectory / (id.uuidString() + ".jpg"); }

    // Makes the still without looking at the cache: first from the finished file, then from the
    // link. A recorded file that has been moved or deleted, or that yields no picture, leads on to
    // the link.
    std::optional<std::string> produce(const DownloadTaskRecord& record, const std::optional<std::string>& proxy,
                                       std::stop_token stop) {
        std::optional<std::string> still;
        if (record.finalFilePath) {
            std::error_code ec;
            if (fs::is_regular_file(*record.finalFilePath, ec))
                still = extractLocalThumbnail(*record.finalFilePath, stop);
        }
        if (!still && !stop.stop_requested()) {
            if (auto link = record.inferredThumbnailURLString()) {
                // Without a colon this is the whole link, which the find test below rejects.
                auto scheme = link->substr(0, link->find(':'));
                auto lowered = zanth::text::lowercased(scheme);
                if (link->find(':') != std::string::npos && (lowered == "http" || lowered == "https") &&
                    ParsedMediaURL::parse(*link)) {
                    // The same way out as the task's download: a proxied user's address must not
                    // reach the site through its still.
                    auto route = NetworkProxyConfig::validatedProxyURLString(record.proxyURLString);
                    if (!route) route = NetworkProxyConfig::validatedProxyURLString(proxy);
                    still = fetchRemote(lowered + link->substr(scheme.size()), route, stop);
                }
            }
        }
        if (still) {
            // Under the lock, so a removal either comes after the entry (and deletes it) or
            // before (and the entry is never written).
            std::lock_guard lock(mutex);
            if (!removed.contains(record.id)) {
                try {
                    zanth::createPrivateDirectories(cacheDirectory);
                    zanth::writeFileAtomically(fileFor(record.id), *still, 0600);
                } catch (...) {
                    // Only the cache entry is lost; the caller still gets the still.
                }
            }
        }
        return still;
    }

    // The one way in for direct requests and prewarm threads. The first caller for a task makes
    // the still on its own thread; callers arriving meanwhile wait and share that outcome, even
    // when it is nothing.
    std::optional<std::string> still(const DownloadTaskRecord& record, const std::optional<std::string>& proxy,
                                     std::stop_token stop) {
        if (!isMediaTask(record)) return std::nullopt;
        // An empty cache file counts as missing, so the still is made again.
        if (auto cached = zanth::readFileIfPresent(fileFor(record.id)); cached && !cached->empty()) return cached;

        std::shared_ptr<Job> job;
        bool creator = false;
        {
            std::lock_guard lock(mutex);
            // Looks up or inserts in one step under the lock: a null slot means no job runs for
            // this task, and this caller becomes its creator.
            auto& slot = inFlight[record.id];
            if (!slot) {
                slot = std::make_shared<Job>();
                creator = true;
            }
            job = slot;
        }
        if (!creator) {
            std::unique_lock lock(job->mutex);
            // The waiter's stop ends only its own wait; the job goes on under the creator's token.
            job->done.wait(lock, stop, [&] { return job->finished; });
            if (!job->finished) return std::nullopt;
            return job->result;
        }
        std::optional<std::string> result;
        try {
            // Exceptions must not leave this function before the job is marked finished, or the
            // waiters would hang and the slot would stay taken.
            result = produce(record, proxy, stop);
        } catch (...) {
            result.reset();
        }
        {
            std::lock_guard lock(job->mutex);
            job->result = result;
            job->finished = true;
        }
        job->done.notify_all();
        {
            std::lock_guard lock(mutex);
            // Comes after the result is published and the cache write was tried, so a new caller
            // finds the file or starts afresh. Waiters hold their own pointer, which keeps the Job
            // alive beyond this.
            inFlight.erase(record.id);
        }
        return result;
    }

    // Drops the task from the queue and deletes its file in one locked step. The id stays in
    // `removed`; a job already running still answers its callers but writes no entry.
    void remove(const zanth::ZanthUUID& id) {
        std::lock_guard lock(mutex);
        removed.insert(id);
        std::erase_if(waiting, [&](const Prewarm& p) { return p.record.id == id; });
        std::error_code ec;
        fs::remove(fileFor(id), ec);
    }

    // A prewarm is only a hint: it is silently dropped for a removed task, a full queue or a task
    // already waiting. A task whose job is running may be queued again; the worker then joins that
    // job or finds the cached file.
    void enqueue(const DownloadTaskRecord& record, std::optional<std::string> proxy) {
        std::lock_guard lock(mutex);
        if (removed.contains(record.id) || waiting.size() >= MediaThumbnailService::maxPendingPrewarms) return;
        if (std::ranges::any_of(waiting, [&](const Prewarm& p) { return p.record.id == record.id; })) return;
        waiting.push_back({record, std::move(proxy)});
        // Threads start on demand, at most one per call. The new one blocks on `mutex` until this
        // call returns and then finds the entry pushed above.
        if (workers.size() < prewarmWorkers) {
            try {
                workers.emplace_back([this](std::stop_token stop) { prewarmLoop(stop); });
            } catch (const std::system_error&) {
                // The threads already there take the queue; with none, it waits for the next prewarm.
            }
        }
        prewarmReady.notify_one();
    }

    void prewarmLoop(std::stop_token stop) {
        while (true) {
            Prewarm next;
            {
                std::unique_lock lock(mutex);
                // Gives false only when a stop is requested and the queue is empty, so a stopped
                // worker would still take what is left in the queue.
                if (!prewarmReady.wait(lock, stop, [&] { return !waiting.empty(); })) return;
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            // Runs with `mutex` released, since still locks it itself. The result is ignored; the
            // cache entry is what counts.
            still(next.record, next.proxy, stop);
        }
    }

    void stopPrewarming() {
        std::lock_guard serial(stopping);
        std::vector<std::jthread> ending;
        {
            std::lock_guard lock(mutex);
            // Must happen before the stop requests, or the ending workers would go on through the
            // queue.
            waiting.clear();
            // The threads are moved out so that they are joined without `mutex`, which they need
            // in order to finish. A later prewarm finds `workers` empty and starts new ones.
            ending.swap(workers);
        }
        // All are told to stop before the first join, so they wind down side by side. `ending` is
        // destroyed before `serial`, so a second stop waits until the joins are done.
        for (auto& worker : ending) worker.request_stop();
        // jthread's destructor joins.
    }
};

MediaThumbnailService::MediaThumbnailService(std::optional<fs::path> cacheDirectory, std::size_t prewarmWorkers)
    : state_(std::make_shared<State>()) {
    state_->cacheDirectory = cacheDirectory ? *cacheDirectory : zanth::xdg::cacheHome() / "Fetchwell" / "thumbnails";
    // With no worker at all the queue would fill and never be served, so 0 becomes 1.
    state_->prewarmWorkers = std::max<std::size_t>(prewarmWorkers, 1);
}

// The workers hold a plain pointer to State, so they must be joined before `state_` is let go.
MediaThumbnailService::~MediaThumbnailService() { state_->stopPrewarming(); }

MediaThumbnailService& MediaThumbnailService::shared() {
    // Its destructor never runs, so its prewarm threads end only through an explicit
    // stopPrewarming.
    static MediaThumbnailService* service = new MediaThumbnailService();  // lives for the whole process
    return *service;
}

const fs::path& MediaThumbnailService::cacheDirectory() const { return state_->cacheDirectory; }

fs::path MediaThumbnailService::cachedFileURL(const zanth::ZanthUUID& taskID) const { return state_->fileFor(taskID); }

bool MediaThumbnailService::hasCachedThumbnail(const zanth::ZanthUUID& taskID) const {
    std::error_code ec;
    return fs::exists(cachedFileURL(taskID), ec);
}

void MediaThumbnailService::removeCachedThumbnail(const zanth::ZanthUUID& taskID) const { state_->remove(taskID); }

std::optional<std::string> MediaThumbnailService::thumbnailJPEGData(const DownloadTaskRecord& record,
                                                                    std::stop_token stop,
                                                                    const std::optional<std::string>& proxyURLString) {
    return state_->still(record, proxyURLString, stop);
}

void MediaThumbnailService::prewarm(const DownloadTaskRecord& record, std::optional<std::string> proxyURLString) {
    if (!isMediaTask(record)) return;
    state_->enqueue(record, std::move(proxyURLString));
}

void MediaThumbnailService::stopPrewarming() { state_->stopPrewarming(); }

// Decides whether a still is attempted at all, from the kind of source, the file name, the MIME
// type or a recorded thumbnail link; any one of them is enough.
bool MediaThumbnailService::isMediaTask(const DownloadTaskRecord& record) {
    if (record.sourceKind == DownloadSourceKind::mediaAdapter || record.sourceKind == DownloadSourceKind::hlsStream) {
        return true;
    }
    const auto ext = lowercasedExtension(record.fileName);
    if (thumbnailVideoExtensions().count(ext) || thumbnailAudioExtensions().count(ext)) return true;
    if (record.mimeType &&
        (startsWithLower(*record.mimeType, "video/") || startsWithLower(*record.mimeType, "audio/"))) {
        return true;
    }
    return record.thumbnailURLString.has_value();
}

bool MediaThumbnailService::isVideoFile(std::string_view path) {
    return thumbnailVideoExtensions().count(lowercasedExtension(path)) > 0;
}

std::optional<std::string> MediaThumbnailService::derivedYouTubeThumbnailURL(std::string_view link) {
    if (auto id = MediaPlatformCatalog::extractYouTubeVideoID(link))
        return "https://i.ytimg.com/vi/" + *id + "/mqdefault.jpg";
    return std::nullopt;
}

// Builds a still's address from the link's text alone, without a request. A Dailymotion path
// "/video/x8abcd" or "/embed/video/x8abcd" and the short host's "/x8abcd" all give the same
// address.
std::optional<std::string> MediaThumbnailService::derivedThumbnailURL(std::string_view link) {
    if (auto still = derivedYouTubeThumbnailURL(link)) return still;
    auto parsed = ParsedMediaURL::parse(link);
    if (!parsed || !parsed->host()) return std::nullopt;
    const auto host = zanth::text::lowercased(*parsed->host());
    const auto segments = ParsedMediaURL::pathSegments(parsed->path());
    if (MediaPlatformCatalog::hostMatches(host, "dailymotion.com")) {
        if (segments.size() >= 2 && zanth::text::lowercased(segments[0]) == "video" &&
            isValidDailymotionSegment(segments[1])) {
            return dailymotionStill(segments[1]);
        }
        if (segments.size() >= 3 && zanth::text::lowercased(segments[0]) == "embed" &&
            zanth::text::lowercased(segments[1]) == "video" && isValidDailymotionSegment(segments[2])) {
            return dailymotionStill(segments[2]);
        }
        return std::nullopt;
    }
    if (host == "dai.ly") {
        if (!segments.empty() && isValidDailymotionSegment(segments[0])) return dailymotionStill(segments[0]);
    }
    return std::nullopt;
}

std::optional<std::string> MediaThumbnailService::normalizeToJPEG(std::string_view imageBytes, int largestSide,
                                                                  std::stop_token stop) {
    // The format is settled from the first bytes before anything is written or started; unknown
    // bytes end here.
    auto demuxer = imageDemuxer(imageBytes);
    if (!demuxer || largestSide < 1) return std::nullopt;
    fs::path folder;
    try {
        folder = zanth::xdg::makePrivateTemporaryDirectory("fetchwell-thumb-");
        zanth::writeFileAtomically(folder / "image", imageBytes, 0600);
    } catch (...) {
        std::error_code ec;
        // `folder` is still empty when creating it failed; otherwise the write failed and the
        // folder has to go.
        if (!folder.empty()) fs::remove_all(folder, ec);
        return std::nullopt;
    }
    // "-f" before the input makes ffmpeg use this demuxer instead of probing: PNG bytes are read
    // as "png_pipe" or fail.
    std::vector<std::string> arguments{"-v", "error", "-nostdin", "-f", *demuxer};
    auto input = fileInput(folder / "image");
    arguments.insert(arguments.end(), input.begin(), input.end());
    arguments.insert(arguments.end(), {"-map", "0:v:0", "-vf", scaleFilter(largestSide, largestSide)});
    auto jpeg = encodeJPEG(std::move(arguments), stop);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return jpeg;
}

// Times to try in order, ending at the start of the file. 100 s gives 8, 1 and 0, since 12 percent
// is capped at 8; 40 s gives 4.8, 1 and 0. Ten seconds or less takes a quarter, capped at 1.5: 4 s
// gives 1 and 0. An unknown, infinite or negative length tries only the start.
std::vector<double> MediaThumbnailService::frameCandidateTimes(std::optional<double> durationSeconds) {
    if (!durationSeconds) return {0.0, 0.0};
    const double d = *durationSeconds;
    if (std::isfinite(d) && d > 10) return {std::min(0.12 * d, 8.0), 1.0, 0.0};
    const double usable = std::isfinite(d) && d > 0 ? d : 0.0;
    return {std::min(0.25 * usable, 1.5), 0.0};
}

std::optional<std::string> MediaThumbnailService::extractLocalThumbnail(const fs::path& file, std::stop_token stop) {
    auto probed = probe(file, stop);
    if (probed) {
        // Artwork comes before a frame. The index counts all streams of the file, so "0:2" below
        // means stream 2 of the first input, whatever its type.
        for (int index : probed->artworkStreams) {
            std::vector<std::string> arguments{"-v", "error", "-nostdin"};
            auto input = fileInput(file);
            arguments.insert(arguments.end(), input.begin(), input.end());
            arguments.insert(arguments.end(),
                             {"-map", "0:" + std::to_string(index), "-vf", scaleFilter(maxPixelSize, maxPixelSize)});
            if (auto jpeg = encodeJPEG(std::move(arguments), stop)) return jpeg;
            if (stop.stop_requested()) return std::nullopt;
        }
    }
    if (!isVideoFile(file.string())) return std::nullopt;
    // A failed probe does not end the search for a video; it is only tried without a known length.
    for (double time : frameCandidateTimes(probed ? probed->duration : std::nullopt)) {
        // "-ss" before the input makes ffmpeg seek in the file rather than decode everything up to
        // that time.
        std::vector<std::string> arguments{"-v", "error", "-nostdin", "-ss", timeText(std::max(0.0, time))};
        auto input = fileInput(file);
        arguments.insert(arguments.end(), input.begin(), input.end());
        // Capital V leaves out attached pictures, which were tried above; a lower-case v could
        // pick the cover again.
        arguments.insert(arguments.end(), {"-map", "0:V:0", "-vf", scaleFilter(maxPixelSize, 270)});
        if (auto jpeg = encodeJPEG(std::move(arguments), stop)) return jpeg;
        if (stop.stop_requested()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace fetchwell
