#include "core/coordinator/DownloadQueueStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/coordinator/FeedMemoryFile.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/InterruptedWrites.h"
#include "kit/platform/ISO8601.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// A name beside the state file that nothing holds yet.
fs::path corruptCopyName(const fs::path& stateFile, int attempt) {
    std::string name = stateFile.filename().string() + ".corrupt-" +
                       zanth::iso8601::formatUTC(std::chrono::system_clock::now(), zanth::iso8601::Style::basic);
    if (attempt > 0) name += "-" + zanth::number::formatInteger(attempt + 1);
    return stateFile.parent_path() / name;
}

// A write the folder refuses outright: trying again at once meets the same answer.
bool isRefusal(const std::error_code& code) {
    for (const std::errc refusal : {std::errc::permission_denied, std::errc::operation_not_permitted,
                                    std::errc::read_only_file_system, std::errc::no_space_on_device}) {
        if (code == refusal) return true;
    }
    return code == std::error_condition(EDQUOT, std::generic_category());
}

std::string taskLabel(const nlohmann::json& element, std::size_t index) {
    std::string label = "task #" + zanth::number::formatInteger(static_cast<std::int64_t>(index + 1));
    if (element.is_object()) {
        auto id = element.find("id");
        if (id != element.end() && id->is_string()) label += " (" + id->get<std::string>() + ")";
    }
    return label;
}

}  // namespace

fs::path DownloadQueueStore::defaultBaseDirectory() { return zanth::xdg::applicationSupportDirectory() / "Fetchwell"; }

namespace {

// --- A structural scan of the state file --------------------------------------------------------
// Large states hold thousands of tasks; building one document of all of them is slow, so the file
// is cut at its top-level members and task boundaries, and the tasks are decoded in parallel.
// Anything the scan does not understand goes through the plain whole-document path instead.

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
    while (i < t.size() && isJSONSpace(t[i])) ++i;
    return i;
}

constexpr std::size_t kBad = std::string_view::npos;

// The end (one past) of the string starting at t[i] == '"'.
std::size_t scanString(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return kBad;
}

// The end (one past) of the value starting at t[i]; its inside is not checked.
std::size_t scanValue(std::string_view t, std::size_t i) {
    if (i >= t.size()) return kBad;
    if (t[i] == '"') return scanString(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        for (; i < t.size(); ++i) {
            char c = t[i];
            if (c == '"') {
                i = scanString(t, i);
                if (i == kBad) return kBad;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return kBad;
    }
    while (i < t.size() && !isJSONSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
}

struct TopLevelSpans {
    std::string_view settings;
    std::string_view tasks;
};

std::optional<TopLevelSpans> scanTopLevel(std::string_view t) {
    TopLevelSpans spans;
    std::size_t i = skipSpace(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    i = skipSpace(t, i + 1);
    if (i < t.size() && t[i] == '}') return std::nullopt;
    for (;;) {
        if (i >= t.size() || t[i] != '"') return std::nullopt;
        std::size_t keyEnd = scanString(t, i);
        if (keyEnd == kBad) return std::nullopt;
        std::string_view key = t.substr(i + 1, keyEnd - i - 2);
        if (key.find('\\') != std::string_view::npos) return std::nullopt;
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skipSpace(t, i + 1);
        std::size_t valueEnd = scanValue(t, i);
        if (valueEnd == kBad || valueEnd == i) return std::nullopt;
        if (key == "settings") spans.settings = t.substr(i, valueEnd - i);
        if (key == "tasks") spans.tasks = t.substr(i, valueEnd - i);
        i = skipSpace(t, valueEnd);
        if (i < t.size() && t[i] == ',') {
            i = skipSpace(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == '}') break;
        return std::nullopt;
    }
    if (skipSpace(t, i + 1) != t.size()) return std::nullopt;
    if (spans.settings.empty() || spans.tasks.empty()) return std::nullopt;
    return spans;
}

std::optional<std::vector<std::string_view>> splitArray(std::string_view t) {
    std::vector<std::string_view> elements;
    if (t.empty() || t.front() != '[') return std::nullopt;
    std::size_t i = skipSpace(t, 1);
    if (i < t.size() && t[i] == ']') return elements;
    for (;;) {
        std::size_t end = scanValue(t, i);
        if (end == kBad || end == i) return std::nullopt;
        elements.push_back(t.substr(i, end - i));
        i = skipSpace(t, end);
        if (i < t.size() && t[i] == ',') {
            i = skipSpace(t, i + 1);
            continue;
        }
        if (i + 1 == t.size() && t[i] == ']') return elements;
        return std::nullopt;
    }
}

struct DecodedTask {
    std::optional<DownloadTaskRecord> task;
    std::string error;
};

DecodedTask decodeTask(const nlohmann::json& element, std::size_t index) {
    try {
        return {DownloadTaskRecord::fromJson(element), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, taskLabel(element, index) + ": " + error.what()};
    }
}

// The task list, decoded on a few threads when it is long.
std::vector<DecodedTask> decodeTaskTexts(const std::vector<std::string_view>& texts) {
    std::vector<DecodedTask> out(texts.size());
    auto work = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            try {
                out[k] = decodeTask(zanth::json::parse(texts[k]), k);
            } catch (const std::exception& error) {
                out[k] = {std::nullopt, taskLabel(nullptr, k) + ": " + error.what()};
            }
        }
    };
    constexpr std::size_t kTasksPerThread = 512;
    std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), texts.size() / kTasksPerThread + 1);
    if (threads <= 1) {
        work(0, texts.size());
        return out;
    }
    std::vector<std::jthread> pool;
    std::size_t per = (texts.size() + threads - 1) / threads;
    for (std::size_t from = 0; from < texts.size(); from += per) {
        pool.emplace_back(work, from, std::min(texts.size(), from + per));
    }
    return out;
}

}  // namespace

StateFileDecodeResult DownloadQueueStore::decodeStateFile(std::string_view text) {
    StateFileDecodeResult result;
    std::vector<DecodedTask> decoded;
    nlohmann::json settingsJSON;
    std::optional<std::vector<std::string_view>> taskTexts;
    auto spans = scanTopLevel(text);
    if (spans) taskTexts = splitArray(spans->tasks);
    if (spans && taskTexts) {
        try {
            settingsJSON = zanth::json::parse(spans->settings);
        } catch (const std::exception&) {
            return result;
        }
        if (!settingsJSON.is_object()) return result;
    } else {
        // Not a shape the scan knows: the whole document decides.
        nlohmann::json root;
        try {
            root = zanth::json::parse(text);
        } catch (const std::exception&) {
            return result;
        }
        if (!root.is_object()) return result;
        auto tasks = root.find("tasks");
        auto settings = root.find("settings");
        if (tasks == root.end() || !tasks->is_array() || settings == root.end() || !settings->is_object()) {
            return result;
        }
        settingsJSON = std::move(*settings);
        std::size_t index = 0;
        for (const auto& element : *tasks) decoded.push_back(decodeTask(element, index++));
    }
    try {
        result.state.settings = FetchwellSettings::fromJson(settingsJSON);
    } catch (const std::exception&) {
        result.state.settings = FetchwellSettings{};
        return result;
    }
    if (taskTexts) decoded = decodeTaskTexts(*taskTexts);
    result.state.tasks.reserve(decoded.size());
    for (auto& entry : decoded) {
        if (!entry.task) {
            result.skippedTasks.push_back(std::move(entry.error));
            continue;
        }
        DownloadTaskRecord& task = *entry.task;
        if (isActive(task.status)) {
            // The run died with the process; it resumes from its part file when the user asks.
            task.status = DownloadStatus::paused;
            task.settleStoppedTransfer();
            ++result.pausedOnLoad;
        } else if (task.status != DownloadStatus::completed) {
            // A pause written before its run's last lane report (then a kill) leaves lanes
            // marked in flight: nothing runs before the load, so none is.
            task.settleStoppedTransfer();
        }
        result.state.tasks.push_back(std::move(task));
    }
    result.readable = true;
    return result;
}

std::string DownloadQueueStore::encodeStateFile(const FetchwellState& state) {
    return StateFileEncoder::encodeWhole(state);
}

DownloadQueueStore::DownloadQueueStore(std::optional<fs::path> baseDirectory)
    : DownloadQueueStore(std::move(baseDirectory), Options{}) {}

DownloadQueueStore::DownloadQueueStore(std::optional<fs::path> baseDirectory, Options options)
    : baseDirectory_(baseDirectory ? *baseDirectory : defaultBaseDirectory()),
      stateFileURL_(baseDirectory_ / stateFileName),
      options_(std::move(options)) {
    load();
    if (options_.writeBehind) writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
}

DownloadQueueStore::~DownloadQueueStore() {
    {
        std::lock_guard lock(lock_);
        closing_ = true;
    }
    written_.notify_all();
    if (writer_.joinable()) {
        writer_.request_stop();
        writer_.join();
    }
    flush();
}

void DownloadQueueStore::log(zanth::ZanthLogLevel level, const std::string& message) const {
    if (options_.log) {
        options_.log(level, message);
        return;
    }
    zanth::ZanthAppLogger::shared("Fetchwell").log(level, "state", message);
}

void DownloadQueueStore::load() {
    std::error_code ec;
    try {
        zanth::createPrivateDirectories(baseDirectory_);
    } catch (const std::exception&) {
        // The read below fails too; the store then starts empty.
    }
    // Temporary files of a write that a crash interrupted, of the state file and of the feeds'
    // memory files: nothing else writes them while the state folder is ours.
    for (fs::directory_iterator it(baseDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (zanth::isInterruptedWriteOf(name, stateFileURL_) || FeedMemoryFile::isInterruptedWrite(name)) {
            fs::remove(it->path(), ec);
        }
    }

    // A start before this one lost downloads, whose kept bytes stay until the user cleans.
    mayHaveLostTasks_ = ::access((baseDirectory_ / lostTasksMarkName).c_str(), F_OK) == 0;

    // Never write over a state the user may still want: move it aside first, or stop writing.
    // Either way its downloads are not loaded, and their part files are not leftovers.
    auto moveAside = [&] {
        markMayHaveLostTasks();
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path aside = corruptCopyName(stateFileURL_, attempt);
            if (::renameat2(AT_FDCWD, stateFileURL_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
                movedAside_ = aside;
                log(zanth::ZanthLogLevel::warn,
                    "The unreadable state.json was moved aside to " + aside.filename().string());
                return;
            }
            if (errno != EEXIST) break;
        }
        writingEnabled_ = false;
        log(zanth::ZanthLogLevel::error,
            "The unreadable state.json could not be moved aside; changes are kept in "
            "memory only and the file is left as it is");
    };

    // Opened without waiting, so that a FIFO or a device in its place cannot hold the start.
    const int fd = ::open(stateFileURL_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return;  // first start: empty state, nothing to keep
    foundStateFile_ = true;
    if (fd < 0) {
        log(zanth::ZanthLogLevel::error, std::string("state.json could not be read: ") + std::strerror(errno));
        moveAside();
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        log(zanth::ZanthLogLevel::error, "state.json could not be read: it is not a regular file");
        moveAside();
        return;
    }
    // Whoever owns the file chose its settings and tasks (where downloads go, what runs after);
    // a link another user left at the name chose the file.
    struct stat entry {};
    if (info.st_uid != ::getuid() ||
        (::lstat(stateFileURL_.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) && entry.st_uid != ::getuid())) {
        ::close(fd);
        log(zanth::ZanthLogLevel::error, "state.json could not be read: it belongs to another user");
        moveAside();
        return;
    }
    std::string text;
    bool readFailed = false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readFailed = true;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const int readError = errno;
    ::close(fd);
    if (readFailed) {
        log(zanth::ZanthLogLevel::error, std::string("state.json could not be read: ") + std::strerror(readError));
        moveAside();
        return;
    }
    loadResult_ = decodeStateFile(text);
    if (!loadResult_.readable) {
        log(zanth::ZanthLogLevel::error,
            "state.json is not a readable state file; starting with no tasks and default settings");
        moveAside();
        return;
    }
    writtenFile_ = FileStamp::of(info);
    for (const auto& line : loadResult_.skippedTasks) {
        log(zanth::ZanthLogLevel::error, "Skipped an undecodable task in state.json, " + line);
    }
    if (!loadResult_.skippedTasks.empty()) {
        markMayHaveLostTasks();
        // The skipped tasks vanish at the next write; keep the file as it was beside it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path copy = corruptCopyName(stateFileURL_, attempt);
            if (fs::copy_file(stateFileURL_, copy, fs::copy_options::none, ec)) {
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
                keptOriginal_ = copy;
                log(zanth::ZanthLogLevel::warn, "The original state.json was kept as " + copy.filename().string());
                break;
            }
            if (ec != std::errc::file_exists) break;
        }
    }
    snapshot_ = loadResult_.state;
    for (const DownloadTaskRecord& task : snapshot_.tasks) writtenTaskIDs_.push_back(task.id);
}

bool DownloadQueueStore::markMayHaveLostTasks() {
    mayHaveLostTasks_ = true;
    try {
        zanth::writeFileAtomically(baseDirectory_ / lostTasksMarkName,
                                   "Downloads of this state may have been lost; their part files stay until "
                                   "the user cleans them up.\n",
                                   0600);
        return true;
    } catch (const std::exception& error) {
        log(zanth::ZanthLogLevel::error,
            std::string("Could not mark that downloads may have been lost; a later start may remove their part "
                        "files: ") +
                error.what());
        return false;
    }
}

void DownloadQueueStore::clearMayHaveLostTasks() {
    std::error_code ec;
    fs::remove(baseDirectory_ / lostTasksMarkName, ec);
    if (!ec) mayHaveLostTasks_ = false;
}

FetchwellState DownloadQueueStore::currentSnapshot() const {
    TaskSource source;
    FetchwellState state;
    {
        std::lock_guard lock(lock_);
        if (!taskSource_) return snapshot_;
        source = taskSource_;
        state.settings = snapshot_.settings;
    }
    std::shared_ptr<const SharedTaskList> tasks;
    source([&](const std::shared_ptr<const SharedTaskList>& list) { tasks = list; });
    // Shared records never change: they are copied without holding the source's list still.
    state.tasks.reserve(tasks->size());
    for (const DownloadTaskRecord& task : *tasks) state.tasks.push_back(task);
    return state;
}

void DownloadQueueStore::setTaskSource(TaskSource source) {
    std::lock_guard writing(writeMutex_);
    std::lock_guard lock(lock_);
    taskSource_ = std::move(source);
}

void DownloadQueueStore::endTaskSource(std::vector<DownloadTaskRecord> tasks) {
    {
        std::lock_guard writing(writeMutex_);
        std::lock_guard lock(lock_);
        taskSource_ = {};
        snapshot_.tasks = std::move(tasks);
        markDirtyLocked();
    }
    if (options_.writeBehind) changed_.notify_all();
}

std::uint64_t DownloadQueueStore::markTasksChanged() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        markDirtyLocked();
        generation = generation_;
    }
    // Never written on the caller's thread: the caller may hold what the source needs.
    if (options_.writeBehind) changed_.notify_all();
    return generation;
}

void DownloadQueueStore::markDirtyLocked() {
    ++generation_;
    ++stats_.saves;
}

void DownloadQueueStore::saveTasks(std::vector<DownloadTaskRecord> tasks) {
    {
        std::lock_guard lock(lock_);
        snapshot_.tasks = std::move(tasks);
        markDirtyLocked();
    }
    if (options_.writeBehind) {
        changed_.notify_all();
    } else {
        writeNewest();
    }
}

void DownloadQueueStore::saveSettings(FetchwellSettings settings) {
    {
        std::lock_guard lock(lock_);
        snapshot_.settings = std::move(settings);
        markDirtyLocked();
    }
    if (options_.writeBehind) {
        changed_.notify_all();
    } else {
        writeNewest();
    }
}

bool DownloadQueueStore::flush() { return writeNewest(); }

bool DownloadQueueStore::rewrite() {
    {
        std::lock_guard lock(lock_);
        markDirtyLocked();
        rewriteDue_ = true;
    }
    return writeNewest();
}

std::uint64_t DownloadQueueStore::latestGeneration() const {
    std::lock_guard lock(lock_);
    return generation_;
}

bool DownloadQueueStore::waitUntilWritten(std::uint64_t generation) {
    return waitUntilWritten(generation, std::chrono::milliseconds::max());
}

bool DownloadQueueStore::waitUntilWritten(std::uint64_t generation, std::chrono::milliseconds patience) {
    return waitUntilWritten(generation, patience, std::chrono::steady_clock::now());
}

bool DownloadQueueStore::waitUntilWritten(std::uint64_t generation, std::chrono::milliseconds patience,
                                          std::chrono::steady_clock::time_point since) {
    if (!options_.writeBehind) {
        {
            std::lock_guard lock(lock_);
            if (writtenGeneration_ >= generation) return true;
        }
        writeNewest();
        std::lock_guard lock(lock_);
        return writtenGeneration_ >= generation;
    }
    std::unique_lock lock(lock_);
    if (writtenGeneration_ >= generation) return true;
    if (!writingEnabled_) return false;
    const std::uint64_t failuresBefore = stats_.failedWrites;
    ++durableWaiters_;
    changed_.notify_all();
    const auto settled = [&] {
        const bool failedForIt = stats_.failedWrites != failuresBefore && failedGeneration_ >= generation;
        return writtenGeneration_ >= generation || !writingEnabled_ || failedForIt || closing_;
    };
    bool waited = true;
    if (patience == std::chrono::milliseconds::max()) {
        written_.wait(lock, settled);
    } else {
        // A long list's write may outlast the patience while it goes on: that is waited for, one
        // more patience at a time while it moves. Only a write that stands still is a problem.
        auto deadline = since + patience;
        std::uint64_t progressSeen = writeProgress_.load();
        while (!(waited = written_.wait_until(lock, deadline, settled))) {
            const std::uint64_t progress = writeProgress_.load();
            if (progress == progressSeen) break;
            progressSeen = progress;
            deadline = std::chrono::steady_clock::now() + patience;
        }
    }
    if (!waited && !stats_.lastError && !stalled_) {
        // The disk has not answered a write for as long as a caller could wait: told as a
        // problem, as a failed write is, until a write ends well.
        stalled_ = "a write of state.json has not finished after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                   " s; the disk does not answer";
        const std::optional<std::string> problem = stalled_;
        const SavingObserver observer = savingObserver_;
        --durableWaiters_;
        lock.unlock();
        log(zanth::ZanthLogLevel::error, *problem);
        if (observer) observer(problem);
        return false;
    }
    --durableWaiters_;
    return writtenGeneration_ >= generation;
}

std::vector<zanth::ZanthUUID> DownloadQueueStore::writtenTaskIDs() const {
    std::lock_guard lock(lock_);
    return writtenTaskIDs_;
}

DownloadQueueStore::FileStamp DownloadQueueStore::FileStamp::of(const struct stat& info) {
    const auto nanoseconds = [](const timespec& at) {
        return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    };
    return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::vector<zanth::ZanthUUID> DownloadQueueStore::taskIDsOnDisk() const {
    // A long list is not read back while the file is the one written: its list is known.
    struct stat info {};
    if (::stat(stateFileURL_.c_str(), &info) == 0) {
        std::lock_guard lock(lock_);
        if (writtenFile_ == FileStamp::of(info)) return writtenTaskIDs_;
    }
    std::vector<zanth::ZanthUUID> ids;
    if (const auto text = zanth::readFileIfPresent(stateFileURL_)) {
        for (const DownloadTaskRecord& task : decodeStateFile(*text).state.tasks) ids.push_back(task.id);
    }
    return ids;
}

bool DownloadQueueStore::lastWriteRefused() const {
    std::lock_guard lock(lock_);
    return stats_.lastError.has_value() && lastWriteRefused_;
}

bool DownloadQueueStore::holdsNewest() const {
    std::lock_guard lock(lock_);
    return writingEnabled_ && generation_ <= writtenGeneration_;
}

std::optional<std::string> DownloadQueueStore::savingProblem() const {
    std::lock_guard lock(lock_);
    if (!writingEnabled_) return std::string("the unreadable state.json could not be moved aside");
    if (stats_.lastError) return stats_.lastError;
    return stalled_;
}

void DownloadQueueStore::setSavingObserver(SavingObserver observer) {
    std::lock_guard writing(writeMutex_);
    std::lock_guard lock(lock_);
    savingObserver_ = std::move(observer);
}

DownloadQueueStore::WriteStats DownloadQueueStore::writeStats() const {
    std::lock_guard lock(lock_);
    return stats_;
}

std::optional<fs::path> DownloadQueueStore::movedAsideFile() const {
    std::lock_guard lock(lock_);
    return movedAside_;
}

std::optional<fs::path> DownloadQueueStore::keptOriginalFile() const {
    std::lock_guard lock(lock_);
    return keptOriginal_;
}

DownloadQueueStore::WriteActivity DownloadQueueStore::writeActivity() const {
    return {writing_.load(), writeProgress_.load(), bytesOnDisk_.load()};
}

bool DownloadQueueStore::holdsTasks(const std::vector<DownloadTaskRecord>& tasks) const {
    std::vector<SharedTaskRecord> written;
    {
        std::lock_guard lock(lock_);
        if (!writtenSettings_ || !(*writtenSettings_ == snapshot_.settings)) return false;
        written = writtenRecords_;
    }
    if (written.size() != tasks.size()) return false;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!(*written[i] == tasks[i])) return false;
    }
    return true;
}

bool DownloadQueueStore::writeNewest() {
    std::lock_guard writing(writeMutex_);
    // Told while the write goes on, step by step; no lock is taken to read it.
    struct UnderWay {
        DownloadQueueStore& store;
        explicit UnderWay(DownloadQueueStore& s) : store(s) {
            store.bytesOnDisk_ = 0;
            store.writing_ = true;
            ++store.writeProgress_;
        }
        ~UnderWay() {
            store.writing_ = false;
            ++store.writeProgress_;
        }
    } underWay(*this);
    // What this write puts in place, for holdsTasks once its file is renamed over the old one.
    std::vector<SharedTaskRecord> placing;
    std::optional<FetchwellSettings> placingSettings;
    std::vector<zanth::ZanthUUID> staging;
    std::uint64_t size = 0;
    int toldWhole = 0;
    // The atomic replace tells the whole size three times: its last piece on disk, its flush, and
    // its rename into place; from the rename on the file holds this write's text.
    const zanth::WriteProgress onDisk = [&](std::uint64_t bytes) {
        bytesOnDisk_ = bytes;
        ++writeProgress_;
        if (bytes != size || ++toldWhole != 3) return;
        std::lock_guard lock(lock_);
        writtenRecords_ = placing;
        writtenSettings_ = placingSettings;
        writtenTaskIDs_ = staging;
    };
    StateFileEncoder::Staged staged;
    std::uint64_t generation = 0;
    TaskSource source;
    std::optional<std::string> failure;
    bool refused = false;
    bool forced = false;
    std::chrono::steady_clock::time_point previousAttempt{};
    try {
        {
            std::lock_guard lock(lock_);
            if (!writingEnabled_) return false;
            if (generation_ <= writtenGeneration_) return true;
            generation = generation_;
            forced = std::exchange(rewriteDue_, false);
            attemptedGeneration_ = std::max(attemptedGeneration_, generation);
            previousAttempt = lastWriteAttempt_;
            lastWriteAttempt_ = clockNow();
            // Staging copies only what changed since the last write; the encoding runs without
            // the lock so saves never wait for it.
            source = taskSource_;
            if (!source) {
                staged = encoder_.stage(snapshot_.settings, snapshot_.tasks);
                for (const DownloadTaskRecord& task : snapshot_.tasks) staging.push_back(task.id);
            }
        }
        // Read after the generation was, so the list holds every change up to it. The settings
        // are taken while the source holds its list still: a change of tasks and settings made
        // together there (a feed check's episodes and its record) is written whole or not at all.
        if (source) {
            std::shared_ptr<const SharedTaskList> tasks;
            FetchwellSettings settings;
            source([&](const std::shared_ptr<const SharedTaskList>& list) {
                tasks = list;
                std::lock_guard lock(lock_);
                settings = snapshot_.settings;
            });
            // Shared records never change: the list is staged without holding it still, so the
            // source's owner goes on while a long list is compared with the last write.
            staged = encoder_.stage(settings, *tasks);
            staging.reserve(tasks->size());
            for (const DownloadTaskRecord& task : *tasks) staging.push_back(task.id);
        }
        ++writeProgress_;
        // The text the file holds already (a change undone, a list handed over as it was written)
        // is not written again, unless the file is no longer the one written.
        if (!forced && encodedIsWritten_ && encoder_.sameAsLast(staged)) {
            struct stat info {};
            const bool untouched = ::stat(stateFileURL_.c_str(), &info) == 0;
            std::lock_guard lock(lock_);
            if (untouched && writtenFile_ == FileStamp::of(info)) {
                // Nothing was written: the pace of writes goes by the last one made.
                lastWriteAttempt_ = previousAttempt;
                writtenGeneration_ = std::max(writtenGeneration_, generation);
                written_.notify_all();
                return true;
            }
        }
        encodedIsWritten_ = false;
        const StateFileEncoder::Encoded encoded = encoder_.encodePieces(std::move(staged), &writeProgress_);
        ++writeProgress_;
        placing = encoder_.lastRecords();
        placingSettings = *encoder_.lastSettings();
        for (std::string_view piece : encoded.pieces()) size += piece.size();
        if (options_.writeFileTelling) {
            options_.writeFileTelling(stateFileURL_, encoded.text(), onDisk);
        } else if (options_.writeFile) {
            options_.writeFile(stateFileURL_, encoded.text());
        } else {
            // Written piece by piece: a long list's text is never copied whole first.
            zanth::writeFileAtomically(stateFileURL_, encoded.pieces(), 0600, onDisk);
        }
    } catch (const std::system_error& error) {
        failure = error.what();
        refused = isRefusal(error.code());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // What the file is now, to tell it later from one put in its place.
    struct stat written {};
    const bool stamped = !failure && ::stat(stateFileURL_.c_str(), &written) == 0;
    const auto ended = clockNow();
    SavingObserver observer;
    if (failure) {
        bool newProblem = false;
        {
            std::lock_guard lock(lock_);
            lastWriteEnded_ = ended;
            lastWriteTook_ = ended - lastWriteAttempt_;
            ++stats_.failedWrites;
            newProblem = !stats_.lastError.has_value();
            stalled_.reset();  // the write ended: its failure is the problem now
            stats_.lastError = *failure;
            lastWriteRefused_ = refused;
            failedGeneration_ = std::max(failedGeneration_, generation);
            if (newProblem) observer = savingObserver_;
        }
        written_.notify_all();
        // Retried every few seconds: told once, not at every try.
        if (newProblem) {
            log(zanth::ZanthLogLevel::error,
                "state.json could not be written (tried again until it can be): " + *failure);
            if (observer) observer(failure);
        }
        return false;
    }
    bool recovered = false;
    {
        std::lock_guard lock(lock_);
        lastWriteEnded_ = ended;
        lastWriteTook_ = ended - lastWriteAttempt_;
        ++stats_.writes;
        stats_.bytes += size;
        lastWriteBytes_ = size;
        recovered = stats_.lastError.has_value() || stalled_.has_value();
        stats_.lastError.reset();
        stalled_.reset();
        if (generation >= writtenGeneration_) {
            writtenTaskIDs_ = std::move(staging);
            writtenRecords_ = std::move(placing);
            writtenSettings_ = std::move(placingSettings);
            writtenFile_ = stamped ? std::optional(FileStamp::of(written)) : std::nullopt;
        }
        writtenGeneration_ = std::max(writtenGeneration_, generation);
        if (recovered) observer = savingObserver_;
    }
    encodedIsWritten_ = true;
    written_.notify_all();
    if (recovered) {
        log(zanth::ZanthLogLevel::info, "state.json is written again");
        if (observer) observer(std::nullopt);
    }
    return true;
}

std::chrono::steady_clock::time_point DownloadQueueStore::clockNow() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void DownloadQueueStore::clockMoved() {
    { std::lock_guard lock(lock_); }
    changed_.notify_all();
}

std::chrono::steady_clock::time_point DownloadQueueStore::nextWriteDueLocked() const {
    // A write of a long list costs its whole length however little changed: the rest after it
    // grows with it, so the disk and a core are busy writing for at most a fifth of the time.
    auto rest = lastWriteTook_ * std::max(0, options_.restAfterWrite);
    if (durableWaiters_ > 0) {
        // A caller waits for its change: the rest is cut short, not the share of the others.
        rest = std::min<std::chrono::steady_clock::duration>(rest, options_.longestRestForWaiter);
        return lastWriteEnded_ + rest;
    }
    auto due = std::max(lastWriteAttempt_ + options_.minimumWriteInterval, lastWriteEnded_ + rest);
    if (options_.unwaitedBytesPerSecond > 0 && lastWriteBytes_ > 0) {
        // Nobody waits: the bytes of the last write are paid for before the next one begins.
        const std::chrono::duration<double> paying(static_cast<double>(lastWriteBytes_) /
                                                   static_cast<double>(options_.unwaitedBytesPerSecond));
        due =
            std::max(due, lastWriteAttempt_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(paying));
    }
    return due;
}

bool DownloadQueueStore::waitUntilDueLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop,
                                            std::chrono::steady_clock::time_point due,
                                            const std::function<bool()>& ready) {
    if (!options_.now) return changed_.wait_until(lock, stop, due, ready);
    // A clock of the caller's moves only when it says so (clockMoved wakes this).
    changed_.wait(lock, stop, [&] { return ready() || options_.now() >= due; });
    return ready();
}

void DownloadQueueStore::writerLoop(std::stop_token stop) {
    // Freed memory goes back to the system once no write came for this long: trimming after
    // every write of a burst only made the next allocations fault their pages in again.
    constexpr std::chrono::seconds trimDelay{1};
    std::unique_lock lock(lock_);
    bool trimDue = false;
    auto pending = [&] {
        return writingEnabled_ &&
               (generation_ > attemptedGeneration_ || (durableWaiters_ > 0 && generation_ > writtenGeneration_));
    };
    while (!stop.stop_requested()) {
        if (trimDue && !changed_.wait_for(lock, stop, trimDelay, pending)) {
            if (stop.stop_requested()) break;
            trimDue = false;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
            continue;
        }
        // A failed write is tried again by the next change, a flush, a caller waiting for its
        // change, or else after failedWriteRetry.
        const bool retryDue = writingEnabled_ && stats_.lastError && generation_ > writtenGeneration_;
        if (retryDue) {
            if (!waitUntilDueLocked(lock, stop, lastWriteAttempt_ + options_.failedWriteRetry, pending)) {
                if (stop.stop_requested()) break;
                lock.unlock();
                writeNewest();
                lock.lock();
                continue;
            }
        } else if (!changed_.wait(lock, stop, pending)) {
            break;
        }
        // Coalesce: everything saved until the rest is over goes out in one write. A caller that
        // starts or stops waiting meanwhile changes how long the rest is.
        const bool waiting = durableWaiters_ > 0;
        const auto due = nextWriteDueLocked();
        if (clockNow() < due) {
            waitUntilDueLocked(lock, stop, due, [&] { return (durableWaiters_ > 0) != waiting || closing_; });
            if (clockNow() < nextWriteDueLocked() && !closing_) continue;
        }
        if (stop.stop_requested()) break;
        lock.unlock();
        writeNewest();
        lock.lock();
        trimDue = true;
    }
}

}  // namespace fetchwell
