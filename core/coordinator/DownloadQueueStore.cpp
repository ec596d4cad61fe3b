#include "core/coordinator/DownloadQueueStore.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <system_error>
#include <utility>

#include "kit/platform/FileIO.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// "20250314T120501Z": sortable, and the same under every locale.
std::string compactUTCTime(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// A name beside the state file that nothing holds yet.
fs::path corruptCopyName(const fs::path& stateFile, int attempt) {
    std::string name = stateFile.filename().string() + ".corrupt-" + compactUTCTime(std::chrono::system_clock::now());
    if (attempt > 0) name += "-" + zanth::number::formatInteger(attempt + 1);
    return stateFile.parent_path() / name;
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

StateFileDecodeResult DownloadQueueStore::decodeStateFile(std::string_view text) {
    StateFileDecodeResult result;
    nlohmann::json root;
    try {
        root = zanth::json::parse(text);
    } catch (const std::exception&) {
        return result;
    }
    if (!root.is_object()) return result;
    auto tasks = root.find("tasks");
    auto settings = root.find("settings");
    if (tasks == root.end() || !tasks->is_array() || settings == root.end() || !settings->is_object()) return result;
    try {
        result.state.settings = VudizEredeziv::fromJson(*settings);
    } catch (const std::exception&) {
        result.state.settings = VudizEredeziv{};
        return result;
    }
    result.state.tasks.reserve(tasks->size());
    std::size_t index = 0;
    for (const auto& element : *tasks) {
        try {
            DownloadTaskRecord task = DownloadTaskRecord::fromJson(element);
            if (isActive(task.status)) {
                // The run died with the process; it resumes from its part file when the user asks.
                task.status = DownloadStatus::paused;
                task.currentSpeedBytesPerSec = 0;
                task.etaSeconds.reset();
                ++result.pausedOnLoad;
            }
            result.state.tasks.push_back(std::move(task));
        } catch (const std::exception& error) {
            result.skippedTasks.push_back(taskLabel(element, index) + ": " + error.what());
        }
        ++index;
    }
    result.readable = true;
    return result;
}

std::string DownloadQueueStore::encodeStateFile(const ZudodIzoveRozirara& state) {
    return zanth::json::dump(state.toJson(), {.pretty = true, .escapeSlashes = true});
}

DownloadQueueStore::DownloadQueueStore(std::optional<fs::path> baseDirectory)
    : DownloadQueueStore(std::move(baseDirectory), Options{}) {}

DownloadQueueStore::DownloadQueueStore(std::optional<fs::path> baseDirectory, Options options)
    : baseDirectory_(baseDirectory ? *baseDirectory : defaultBaseDirectory()),
      stateFileURL_(baseDirectory_ / "state.json"),
      options_(std::move(options)) {
    load();
    if (options_.writeBehind) writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
}

DownloadQueueStore::~DownloadQueueStore() {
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
    // Temporary files of a write that a crash interrupted; the store is their only writer.
    const std::string tempPrefix = "." + stateFileURL_.filename().string() + ".tmp-";
    for (fs::directory_iterator it(baseDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(tempPrefix)) fs::remove(it->path(), ec);
    }

    // Never write over a state the user may still want: move it aside first, or stop writing.
    auto moveAside = [&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path aside = corruptCopyName(stateFileURL_, attempt);
            if (::renameat2(AT_FDCWD, stateFileURL_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
                movedAside_ = aside;
                log(zanth::ZanthLogLevel::warn, "The unreadable state.json was moved aside to " + aside.filename().string());
                return;
            }
            if (errno != EEXIST) break;
        }
        writingEnabled_ = false;
        log(zanth::ZanthLogLevel::error, "The unreadable state.json could not be moved aside; changes are kept in "
                                         "memory only and the file is left as it is");
    };

    std::string text;
    try {
        text = zanth::readFileContents(stateFileURL_);
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT) return;  // first start: empty state, nothing to keep
        log(zanth::ZanthLogLevel::error, std::string("state.json could not be read: ") + error.what());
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
    for (const auto& line : loadResult_.skippedTasks) {
        log(zanth::ZanthLogLevel::error, "Skipped an undecodable task in state.json, " + line);
    }
    if (!loadResult_.skippedTasks.empty()) {
        // The skipped tasks vanish at the next write; keep the file as it was beside it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path copy = corruptCopyName(stateFileURL_, attempt);
            if (fs::copy_file(stateFileURL_, copy, fs::copy_options::none, ec)) {
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
                log(zanth::ZanthLogLevel::warn, "The original state.json was kept as " + copy.filename().string());
                break;
            }
            if (ec != std::errc::file_exists) break;
        }
    }
    snapshot_ = loadResult_.state;
}

ZudodIzoveRozirara DownloadQueueStore::currentSnapshot() const {
    std::lock_guard lock(lock_);
    return snapshot_;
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

void DownloadQueueStore::saveSettings(VudizEredeziv settings) {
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

DownloadQueueStore::WriteStats DownloadQueueStore::writeStats() const {
    std::lock_guard lock(lock_);
    return stats_;
}

std::optional<fs::path> DownloadQueueStore::movedAsideFile() const {
    std::lock_guard lock(lock_);
    return movedAside_;
}

bool DownloadQueueStore::isWritingEnabled() const {
    std::lock_guard lock(lock_);
    return writingEnabled_;
}

bool DownloadQueueStore::writeNewest() {
    std::lock_guard writing(writeMutex_);
    std::string text;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        if (!writingEnabled_) return false;
        if (generation_ <= writtenGeneration_) return true;
        generation = generation_;
        attemptedGeneration_ = std::max(attemptedGeneration_, generation);
        lastWriteAttempt_ = std::chrono::steady_clock::now();
        // Encoded under the lock: a copy of the whole snapshot would cost about as much.
        try {
            text = encodeStateFile(snapshot_);
        } catch (const std::exception& error) {
            ++stats_.failedWrites;
            stats_.lastError = error.what();
            text.clear();
        }
    }
    std::optional<std::string> failure;
    if (text.empty()) {
        failure = "the state could not be encoded";
    } else {
        try {
            zanth::writeFileAtomically(stateFileURL_, text, 0600);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (failure) {
        {
            std::lock_guard lock(lock_);
            if (!text.empty()) ++stats_.failedWrites;
            stats_.lastError = *failure;
        }
        log(zanth::ZanthLogLevel::error, "state.json could not be written (retried at the next change): " + *failure);
        return false;
    }
    std::lock_guard lock(lock_);
    ++stats_.writes;
    stats_.lastError.reset();
    writtenGeneration_ = std::max(writtenGeneration_, generation);
    return true;
}

void DownloadQueueStore::writerLoop(std::stop_token stop) {
    std::unique_lock lock(lock_);
    while (!stop.stop_requested()) {
        // A failed write is not retried on its own: the next change (or a flush) tries again.
        if (!changed_.wait(lock, stop, [&] { return writingEnabled_ && generation_ > attemptedGeneration_; })) break;
        auto due = lastWriteAttempt_ + options_.minimumWriteInterval;
        if (std::chrono::steady_clock::now() < due) {
            // Coalesce: everything saved until then goes out in one write.
            changed_.wait_until(lock, stop, due, [] { return false; });
            continue;
        }
        lock.unlock();
        writeNewest();
        lock.lock();
    }
}

}  // namespace fetchwell
