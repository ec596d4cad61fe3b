#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/version/ZanthAppVersion.h"

namespace zanth {

// Ordered: each level compares greater than the ones before it.
enum class ZanthLogLevel { debug, info, warn, error };

// "debug", "info", "warn", "error".
std::string_view toString(ZanthLogLevel level);
// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view label(ZanthLogLevel level);
// Exactly one of the four text values, nothing else.
std::optional<ZanthLogLevel> logLevelFromString(std::string_view text);
const std::array<ZanthLogLevel, 4>& allLogLevels();

// One log line.
struct ZanthLogEntry {
    std::string id;         // upper-case UUID
    std::string timestamp;  // YYYY-MM-DDTHH:MM:SS.fffZ, UTC
    ZanthLogLevel level = ZanthLogLevel::info;
    std::string category;
    std::string message;  // already redacted
    std::string version;
    std::string build;

    nlohmann::json toJson() const;
    // Every key is required and must hold text; throws zanth::json::JsonReadError.
    static ZanthLogEntry fromJson(const nlohmann::json& object);

    friend bool operator==(const ZanthLogEntry&, const ZanthLogEntry&) = default;
};

// An application's diagnostic log: JSON lines in a few rotating files under
// <data home>/Morrowvane/<app name>/logs, each entry mirrored to the system journal. Secrets in
// messages are masked before anything is written anywhere. Safe to call from any thread.
class ZanthAppLogger final {
public:
    using VersionProvider = std::function<ZanthAppVersion()>;

    // Messages longer than this are cut (at a character boundary) and marked, so that one
    // entry cannot push a file far past its rotation size.
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

    // Creates nothing on disk. maxFileBytes is raised to 4,096 and maxRotatedFiles to 1 when
    // smaller. Without a provider, the running program's bundle version is read at every call.
    ZanthAppLogger(std::string appName, std::optional<std::filesystem::path> directory = std::nullopt,
                   std::uint64_t maxFileBytes = 2 * 1024 * 1024, std::int64_t maxRotatedFiles = 5,
                   VersionProvider versionProvider = nullptr);

    ZanthAppLogger(const ZanthAppLogger&) = delete;
    ZanthAppLogger& operator=(const ZanthAppLogger&) = delete;

    // The process-wide logger for the exact (case-sensitive) name, made on first use with the
    // default folder, 2 MiB files and 5 rotated copies; it lives until the process ends.
    // A provider passed for a name that already has a logger is ignored.
    static ZanthAppLogger& shared(const std::string& appName, VersionProvider versionProvider = nullptr);

    // ZanthAppVersion::current of the running program with fallbacks "1.0.0" and "100".
    static ZanthAppVersion defaultVersion();

    // Writes one entry. Never fails towards the caller: a failed write drops the entry and
    // prints one line to standard error.
    void log(ZanthLogLevel level, std::string_view category, std::string_view message);
    void debug(std::string_view message, std::string_view category);
    void info(std::string_view message, std::string_view category);
    void warn(std::string_view message, std::string_view category);
    void error(std::string_view message, std::string_view category);

    // Entries of the current file at or above the level, newest first, at most `limit`
    // (none for a limit below 1). Lines that do not decode are skipped.
    std::vector<ZanthLogEntry> recentEntries(int limit, ZanthLogLevel minimumLevel) const;
    // The same entries oldest first, one line each:
    // "[time] [LEVEL] [vVERSION#BUILD] [category] message".
    std::string exportPlainText(int limit, ZanthLogLevel minimumLevel) const;
    // Deletes the current file and every rotated copy; the folder stays.
    void clear();
    // Shows the current file selected in the file manager, or opens the folder when there is
    // no file yet.
    void revealInFinder() const;

    // Masks bearer tokens, provider API keys, credential assignments (plain and quoted),
    // basic authorisation credentials and cookie values.
    static std::string redactSecrets(std::string_view text);

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& logDirectoryURL() const { return logDirectory_; }
    const std::filesystem::path& currentLogFileURL() const { return currentLogFile_; }
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    std::int64_t maxRotatedFiles() const { return maxRotatedFiles_; }
    // The journal identifier of the mirror: "com.morrowvane." + file stem.
    const std::string& osLogSubsystem() const { return osLogSubsystem_; }

private:
    std::filesystem::path rotatedCopy(std::int64_t index) const;
    void rotateIfNeeded();
    void mirrorToJournal(ZanthLogLevel level, std::string_view category, std::string_view message) const;

    std::string appName_;
    std::filesystem::path logDirectory_;
    std::filesystem::path currentLogFile_;
    std::uint64_t maxFileBytes_;
    std::int64_t maxRotatedFiles_;
    std::string osLogSubsystem_;
    VersionProvider versionProvider_;
    mutable std::mutex lock_;
};

}  // namespace zanth
