/*
 * Writes log entries as one JSON object per line into a file per app, and reads them back. Each
 * level method goes through log, which masks secrets, caps the length, sends a copy to the journal
 * and then, under lock_, creates the folder, rotates the files and appends. recentEntries walks
 * the current file backwards, and exportPlainText turns its result into text with the oldest entry
 * first. shared keeps one logger per app name, so callers that use it share one lock for each set
 * of files.
 */
#include "kit/log/ZanthAppLogger.h"

// pcre2.h needs this before it is included. With 8-bit units the offsets count bytes, so they can
// index a UTF-8 std::string directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "kit/platform/FileIO.h"
#include "kit/platform/FileManager.h"
#include "kit/platform/ISO8601.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthUUID.h"

namespace zanth {

namespace {

// Lower limit for the rotation size. With a size limit of 0, rotateIfNeeded would move the file
// away before every single entry.
constexpr std::uint64_t kMinimumFileBytes = 4096;

// --- Redaction ---------------------------------------------------------------------------------

// A match's replacement and the offset where scanning resumes (normally the match's end).
struct Replacement {
    std::string text;
    std::size_t end;
};

using Ovector = const PCRE2_SIZE*;
using ReplaceFunction = Replacement (*)(std::string_view subject, Ovector ov);

struct RedactionRule {
    pcre2_code* code = nullptr;  // null when the pattern did not compile: the rule is skipped
    ReplaceFunction replace = nullptr;
};

// PCRE2 stores a start and an end offset per group, so group 1 lies at ov[2] and ov[3]. A group
// that took no part in the match has both unset and gives an empty view.
std::string_view group(std::string_view subject, Ovector ov, int index) {
    PCRE2_SIZE start = ov[2 * index];
    PCRE2_SIZE end = ov[2 * index + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start) return {};
    return subject.substr(start, end - start);
}

Replacement keepPrefixRedactRest(std::string_view subject, Ovector ov) {
    // Group 1 is the part that stays: "token=abc" becomes "token=[REDACTED]".
    return {std::string(group(subject, ov, 1)) + "[REDACTED]", ov[1]};
}

Replacement redactKey(std::string_view, Ovector ov) { return {"[REDACTED_KEY]", ov[1]}; }

// Group 1 runs up to and including the opening quote, group 2 is that quote, which closes the value.
Replacement redactQuotedValue(std::string_view subject, Ovector ov) {
    // "secret": "a\"b" becomes "secret": "[REDACTED]". The pattern takes a backslash together with
    // the character after it, so an escaped quote does not end the value early.
    return {std::string(group(subject, ov, 1)) + "[REDACTED]" + std::string(group(subject, ov, 2)), ov[1]};
}

// Ends a cookie name or an unquoted value. The double quote is included so that a header inside a
// JSON string is not scanned past that string. '=' is left out because values may contain it, as
// in a=b==; the name loop tests for it separately.
bool isCookieStop(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'; }

// Group 1 is a Cookie or Set-Cookie header name with its separator; the pairs that follow are
// scanned here: each value is masked, names and attribute flags stay.
Replacement redactCookiePairs(std::string_view s, Ovector ov) {
    // "Cookie: a=1; b=2; Secure" is rebuilt piece by piece as "Cookie: a=[REDACTED]; b=[REDACTED];
    // Secure". From here on out holds the finished text and p the first byte not yet dealt with.
    std::string out(group(s, ov, 1));
    std::size_t p = ov[1];
    const std::size_t n = s.size();
    while (p < n) {
        std::size_t nameStart = p;
        while (p < n && !isCookieStop(s[p]) && s[p] != '=') ++p;
        if (p < n && s[p] == '=') {
            out.append(s.substr(nameStart, p - nameStart + 1));
            ++p;
            // A quoted value, also with escaped quotes when the header sits inside a JSON string.
            std::string_view quote = s.substr(p).starts_with("\\\"") ? "\\\"" : s.substr(p, 1) == "\"" ? "\"" : "";
            if (!quote.empty()) {
                std::size_t close = s.find(quote, p + quote.size());
                std::size_t lineEnd = s.find_first_of("\r\n", p + quote.size());
                // A quote that does not close on its own line masks the rest of that line. npos is
                // the largest value, so when no line break follows, the second test is false and
                // only a missing closing quote leads here.
                if (close == std::string_view::npos || close > lineEnd) {
                    out.append("[REDACTED]");
                    p = lineEnd == std::string_view::npos ? n : lineEnd;
                    break;
                }
                out.append(quote).append("[REDACTED]").append(quote);
                p = close + quote.size();
            } else {
                std::size_t valueStart = p;
                while (p < n && !isCookieStop(s[p])) ++p;
                // An empty value, as in "a=;", gets no mask.
                if (p > valueStart) out.append("[REDACTED]");
            }
        } else if (p > nameStart) {
            out.append(s.substr(nameStart, p - nameStart));  // a flag such as HttpOnly
        } else {
            // No name starts here, for example at the line break after a trailing "; ", so the
            // header is over.
            break;
        }
        // Only a semicolon leads on to another pair; any other character ends the header and is
        // left for the normal scan.
        if (p < n && s[p] == ';') {
            std::size_t next = p + 1;
            while (next < n && (s[next] == ' ' || s[next] == '\t')) ++next;
            out.append(s.substr(p, next - p));
            p = next;
            continue;
        }
        break;
    }
    // p lies behind the last pair handled, beyond the match itself. Returning ov[1] instead would
    // make applyRule copy the original values after the masked ones.
    return {std::move(out), p};
}

pcre2_code* compile(const char* pattern, std::uint32_t options) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // UTF and UCP are added to every pattern, so the subject must be valid UTF-8, and \s and \b
    // follow Unicode properties. A pattern that does not compile gives null.
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options | PCRE2_UTF | PCRE2_UCP,
                         &errorCode, &errorOffset, nullptr);
}

// Compiled once; compiled patterns are safe to share between threads.
const std::vector<RedactionRule>& redactionRules() {
    // The order matters. In "token: Bearer abcdefgh" the bearer rule masks the credential first,
    // and the key rule then masks the word Bearer. The other way round, the key rule would take
    // only "Bearer", and the bearer rule would no longer recognise what follows.
    static const std::vector<RedactionRule>* rules = [] {
        // Never deleted, so code that logs while statics are being destroyed still finds the
        // rules.
        auto* list = new std::vector<RedactionRule>{
            // Bearer tokens: the word and its white space stay.
            {compile(R"((bearer\s+)[A-Za-z0-9._\-]{8,})", PCRE2_CASELESS), keepPrefixRedactRest},
            // Secret keys with the published "sk-" prefix.
            {compile(R"(\bsk-[A-Za-z0-9_\-]{10,}\b)", 0), redactKey},
            // API keys with the published "AIza" prefix.
            {compile(R"(\bAIza[A-Za-z0-9\-_]{16,}\b)", 0), redactKey},
            // key = value and key: value.
            {compile(R"(((?:api[_\-]?key|token|secret|password)\s*[:=]\s*)[^\s,;"']+)", PCRE2_CASELESS),
             keepPrefixRedactRest},
            // Quoted values, as in JSON: "password": "hunter2" keeps its quotes.
            {compile(R"(((?:api[_\-]?key|token|secret|password)["']?\s*[:=]\s*(["']))(?:\\.|(?!\2)[^\\\r\n])++\2)",
                     PCRE2_CASELESS),
             redactQuotedValue},
            // Basic authorisation: the credentials go, the scheme stays.
            {compile(R"((authorization["']?\s*[:=]\s*["']?basic\s+)[A-Za-z0-9+/=._~\-]+)", PCRE2_CASELESS),
             keepPrefixRedactRest},
            // Cookie and Set-Cookie headers.
            {compile(R"(((?:set-)?cookie["']?[ \t]*:[ \t]*["']?))", PCRE2_CASELESS), redactCookiePairs},
        };
        return list;
    }();
    return *rules;
}

std::string applyRule(const RedactionRule& rule, const std::string& subject) {
    if (rule.code == nullptr) return subject;
    // Match data holds the offsets of one running match, so each call makes its own, while the
    // compiled pattern is shared between threads.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> matchData(
        pcre2_match_data_create_from_pattern(rule.code, nullptr), &pcre2_match_data_free);
    if (!matchData) return subject;

    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::string out;
    // copied is the end of the input already represented in out; position is where the next search
    // starts. They differ only after an empty match.
    std::size_t copied = 0;
    std::size_t position = 0;
    // The subject is valid UTF-8 (see redactSecrets); checking it once is enough.
    std::uint32_t options = 0;
    bool matched = false;
    while (position <= subject.size()) {
        int rc = pcre2_match(rule.code, bytes, subject.size(), position, options, matchData.get(), nullptr);
        if (rc < 0) break;
        options = PCRE2_NO_UTF_CHECK;
        matched = true;
        Ovector ov = pcre2_get_ovector_pointer(matchData.get());
        std::size_t start = ov[0];
        Replacement replacement = rule.replace(subject, ov);
        // For "x token=abc y" the match starts at 2 and ends at 11: "x " is copied, then
        // "token=[REDACTED]", and the append after the loop adds " y".
        out.append(subject, copied, start - copied);
        out.append(replacement.text);
        copied = replacement.end;
        position = replacement.end;
        if (replacement.end == start) {
            // An empty match: step over one character so the scan moves on.
            if (position >= subject.size()) break;
            // One step may land inside a multi-byte character, so the loop below skips its
            // continuation bytes. A search must not start there, because the UTF check is switched
            // off by now. The skipped character is not lost: copied stays behind it.
            ++position;
            while (position < subject.size() && (static_cast<unsigned char>(subject[position]) & 0xC0) == 0x80)
                ++position;
        }
    }
    if (!matched) return subject;
    out.append(subject, copied, std::string::npos);
    return out;
}

// Cuts an oversized message at a character boundary and says so.
std::string capMessage(std::string message) {
    if (message.size() <= ZanthAppLogger::kMaxMessageBytes) return message;
    std::size_t originalSize = message.size();
    // message[cut] is the first byte to be dropped. If it continues a character, the cut moves
    // back to that character's start, so a two-byte character across the limit goes entirely. The
    // note is added afterwards, so the result can be slightly longer than the limit, and the size
    // it names is that of the message after redaction.
    std::size_t cut = ZanthAppLogger::kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    message += "\u2026 [truncated, " + number::formatInteger(static_cast<std::int64_t>(originalSize)) + " bytes]";
    return message;
}

// --- Entry helpers -----------------------------------------------------------------------------

std::string currentTimestamp() {
    return iso8601::formatUTC(std::chrono::system_clock::now(), iso8601::Style::extendedMilliseconds);
}

// "My App" becomes "my-app". The constructor uses it for the log file's name and for the journal
// identifier.
std::string fileStem(const std::string& appName) {
    std::string stem = text::lowercased(appName);
    for (char& c : stem) {
        if (c == ' ') c = '-';
    }
    return stem;
}

int journalPriority(ZanthLogLevel level) {
    switch (level) {
        case ZanthLogLevel::debug: return 7;
        case ZanthLogLevel::info: return 6;
        case ZanthLogLevel::warn:
        case ZanthLogLevel::error: return 3;
    }
    return 6;
}

// Writes straight to stderr. Going through log would probably fail in the same way and end up here
// again.
void reportWriteFailure(const std::string& appName, const char* description) {
    std::string line = "[ZanthAppLogger:" + appName + "] write failed: " + description + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// --- Levels ------------------------------------------------------------------------------------

std::string_view toString(ZanthLogLevel level) {
    // These names are what log files store. If one changes, logLevelFromString no longer knows the
    // older lines, and recentEntries leaves them out.
    switch (level) {
        case ZanthLogLevel::debug: return "debug";
        case ZanthLogLevel::info: return "info";
        case ZanthLogLevel::warn: return "warn";
        case ZanthLogLevel::error: return "error";
    }
    // Reached only for a value that is none of the four levels.
    return "info";
}

std::string_view label(ZanthLogLevel level) {
    switch (level) {
        case ZanthLogLevel::debug: return "DEBUG";
        case ZanthLogLevel::info: return "INFO";
        case ZanthLogLevel::warn: return "WARN";
        case ZanthLogLevel::error: return "ERROR";
    }
    return "INFO";
}

// Exact match with the stored names, so "WARN" gives nullopt.
std::optional<ZanthLogLevel> logLevelFromString(std::string_view text) {
    for (auto level : allLogLevels()) {
        if (toString(level) == text) return level;
    }
    return std::nullopt;
}

const std::array<ZanthLogLevel, 4>& allLogLevels() {
    static const std::array<ZanthLogLevel, 4> levels{ZanthLogLevel::debug, ZanthLogLevel::info, ZanthLogLevel::warn,
                                                     ZanthLogLevel::error};
    return levels;
}

// --- Entry -------------------------------------------------------------------------------------

nlohmann::json ZanthLogEntry::toJson() const {
    return nlohmann::json{{"id", id},
                          {"timestamp", timestamp},
                          {"level", std::string(toString(level))},
                          {"category", category},
                          {"message", message},
                          {"version", version},
                          {"build", build}};
}

// Every field is required and the level must be known. Otherwise JsonReadError is thrown, which
// recentEntries takes as a reason to skip the line.
ZanthLogEntry ZanthLogEntry::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "log entry");
    ZanthLogEntry entry;
    entry.id = json::readRequired<std::string>(object, "id");
    entry.timestamp = json::readRequired<std::string>(object, "timestamp");
    auto levelText = json::readRequired<std::string>(object, "level");
    auto level = logLevelFromString(levelText);
    if (!level) throw json::JsonReadError("unknown log level \"" + levelText + "\"");
    entry.level = *level;
    entry.category = json::readRequired<std::string>(object, "category");
    entry.message = json::readRequired<std::string>(object, "message");
    entry.version = json::readRequired<std::string>(object, "version");
    entry.build = json::readRequired<std::string>(object, "build");
    return entry;
}

// --- Logger ------------------------------------------------------------------------------------

ZanthAppLogger::ZanthAppLogger(std::string appName, std::optional<std::filesystem::path> directory,
                               std::uint64_t maxFileBytes, std::int64_t maxRotatedFiles,
                               VersionProvider versionProvider)
    : appName_(std::move(appName)),
      logDirectory_(directory ? *directory : xdg::applicationSupportDirectory() / "Morrowvane" / appName_ / "logs"),
      maxFileBytes_(maxFileBytes < kMinimumFileBytes ? kMinimumFileBytes : maxFileBytes),
      maxRotatedFiles_(maxRotatedFiles < 1 ? 1 : maxRotatedFiles),
      versionProvider_(std::move(versionProvider)) {
    // The folder carries the app name as given, while the file carries the stem: "My App" logs to
    // "My App/logs/my-app.log" when no directory is passed.
    std::string stem = fileStem(appName_);
    currentLogFile_ = logDirectory_ / (stem + ".log");
    osLogSubsystem_ = "com.morrowvane." + stem;
}

// The first call for a name creates its logger and fixes the version provider; a provider passed
// later for the same name is ignored. Entries are never removed, so the returned reference stays
// valid.
ZanthAppLogger& ZanthAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
    // Never destroyed: loggers handed out here must outlive every static that logs at exit.
    static auto* registryLock = new std::mutex;
    static auto* registry = new std::map<std::string, std::unique_ptr<ZanthAppLogger>>;
    std::lock_guard guard(*registryLock);
    auto it = registry->find(appName);
    if (it == registry->end()) {
        // 2 MiB for the current file and five rotated copies come to roughly 12 MiB per app.
        auto logger =
            std::make_unique<ZanthAppLogger>(appName, std::nullopt, 2 * 1024 * 1024, 5, std::move(versionProvider));
        it = registry->emplace(appName, std::move(logger)).first;
    }
    return *it->second;
}

ZanthAppVersion ZanthAppLogger::defaultVersion() {
    return ZanthAppVersion::current(ZanthBundle::main(), "1.0.0", "100");
}

void ZanthAppLogger::log(ZanthLogLevel level, std::string_view category, std::string_view message) {
    // Whatever is thrown inside, also by the version provider, ends as a line on stderr, so a full
    // disk does not break the code that logs.
    try {
        ZanthAppVersion version = versionProvider_ ? versionProvider_() : defaultVersion();
        ZanthLogEntry entry;
        // Redaction must come before the cut. Cutting first could leave the start of a key too
        // short for its pattern, and that piece would then be written out. It also makes the text
        // valid UTF-8, which the search for a character boundary relies on.
        entry.message = capMessage(redactSecrets(message));
        entry.category = std::string(category);
        entry.level = level;
        entry.timestamp = currentTimestamp();
        entry.id = ZanthUUID::random().uuidString();
        entry.version = std::move(version.shortVersion);
        entry.build = std::move(version.buildNumber);

        // Sent before the lock is taken, so the journal gets the message even when the file cannot
        // be written. With several threads, the order in the journal may differ from that in the
        // file.
        mirrorToJournal(level, entry.category, entry.message);

        std::lock_guard guard(lock_);
        // Done for every entry, so a folder deleted while the app runs is made again.
        createPrivateDirectories(logDirectory_);
        // Checks the size before the new line is added. The file can therefore pass the limit by
        // one entry, and the newest entry is in the file that recentEntries reads.
        rotateIfNeeded();
        // Escaping keeps every entry on one line, whatever the message holds.
        std::string line = json::dump(entry.toJson(), json::DumpOptions{.pretty = false, .escapeSlashes = true});
        line.push_back('\n');
        // Appended, never synced: a log line must not wait for a disk that is slow to flush.
        appendToFile(currentLogFile_, line, 0600);
    } catch (const std::exception& e) {
        reportWriteFailure(appName_, e.what());
    } catch (...) {
        reportWriteFailure(appName_, "unknown error");
    }
}

void ZanthAppLogger::debug(std::string_view message, std::string_view category) {
    log(ZanthLogLevel::debug, category, message);
}
void ZanthAppLogger::info(std::string_view message, std::string_view category) {
    log(ZanthLogLevel::info, category, message);
}
void ZanthAppLogger::warn(std::string_view message, std::string_view category) {
    log(ZanthLogLevel::warn, category, message);
}
void ZanthAppLogger::error(std::string_view message, std::string_view category) {
    log(ZanthLogLevel::error, category, message);
}

void ZanthAppLogger::mirrorToJournal(ZanthLogLevel level, std::string_view category, std::string_view message) const {
    std::string messageField = "MESSAGE=[" + std::string(category) + "] " + std::string(message);
    std::string priorityField = "PRIORITY=" + number::formatInteger(journalPriority(level));
    std::string identifierField = "SYSLOG_IDENTIFIER=" + osLogSubsystem_;
    std::string categoryField = "ZANTH_CATEGORY=runtime";
    std::array<iovec, 4> fields{};
    std::array<std::string*, 4> texts{&messageField, &priorityField, &identifierField, &categoryField};
    // The fields point into the four strings without copying them, so the strings must stay alive
    // and unchanged until the send below. Lengths are explicit, so a message may contain line
    // breaks.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].iov_base = texts[i]->data();
        fields[i].iov_len = texts[i]->size();
    }
    // Without a journal this fails quietly; the file is the record that counts.
    sd_journal_sendv(fields.data(), static_cast<int>(fields.size()));
}

// Index 2 of "my-app.log" is "my-app.log.2" in the same folder, so rotating is a plain rename.
std::filesystem::path ZanthAppLogger::rotatedCopy(std::int64_t index) const {
    auto name = currentLogFile_.filename().native() + "." + number::formatInteger(index);
    return currentLogFile_.parent_path() / name;
}

// Must run with lock_ held, as in log; it does not take the lock itself.
void ZanthAppLogger::rotateIfNeeded() {
    std::error_code ec;
    auto size = std::filesystem::file_size(currentLogFile_, ec);
    // A missing file reports an error here, which simply means there is nothing to rotate yet.
    if (ec || size < maxFileBytes_) return;

    std::filesystem::remove(rotatedCopy(maxRotatedFiles_), ec);
    // Goes from the highest number down, so that no copy overwrites one that has not moved yet.
    // With three copies, .3 is removed, .2 becomes .3, .1 becomes .2 and the current file becomes
    // .1. Errors are ignored: if a rename fails, logging goes on in the same file.
    for (std::int64_t k = maxRotatedFiles_ - 1; k >= 1; --k) {
        auto source = rotatedCopy(k);
        if (std::filesystem::exists(source, ec)) std::filesystem::rename(source, rotatedCopy(k + 1), ec);
    }
    std::filesystem::rename(currentLogFile_, rotatedCopy(1), ec);
}

// Returns the newest entries first. Only the current file is read, so shortly after a rotation
// there may be fewer than limit. Lines that are skipped do not count towards the limit.
std::vector<ZanthLogEntry> ZanthAppLogger::recentEntries(int limit, ZanthLogLevel minimumLevel) const {
    std::vector<ZanthLogEntry> result;
    if (limit < 1) return result;

    std::lock_guard guard(lock_);
    auto contents = readFileIfPresent(currentLogFile_);
    if (!contents || contents->empty()) return result;

    std::string_view rest = *contents;
    while (!rest.empty() && static_cast<int>(result.size()) < limit) {
        // Takes lines from the end. "A\nB\n" first gives an empty line after the last break, which
        // is skipped, then B, then A, for which no break is found and rest becomes empty.
        std::size_t newline = rest.rfind('\n');
        std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
        if (line.empty()) continue;

        // The false turns parse exceptions off, so a damaged or half-written line comes back as
        // discarded and costs only that one entry.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded()) continue;
        try {
            auto entry = ZanthLogEntry::fromJson(parsed);
            // Depends on the enumerators being declared in rising severity.
            if (entry.level < minimumLevel) continue;
            result.push_back(std::move(entry));
        } catch (const json::JsonReadError&) {
            continue;
        }
    }
    return result;
}

std::string ZanthAppLogger::exportPlainText(int limit, ZanthLogLevel minimumLevel) const {
    // The limit picks the newest entries, and the reverse loop then puts them in the order they
    // were written. The lock is held only inside recentEntries, not while the text is built.
    auto entries = recentEntries(limit, minimumLevel);
    std::string text;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Line breaks go between entries only, so the text does not end with one.
        if (it != entries.rbegin()) text.push_back('\n');
        text += "[" + it->timestamp + "] [" + std::string(label(it->level)) + "] [v" + it->version + "#" + it->build +
                "] [" + it->category + "] " + it->message;
    }
    return text;
}

void ZanthAppLogger::clear() {
    // Keeps a rotation or an append on this logger from running while the files are removed. A
    // file that does not exist is no error, so gaps in the numbering do not matter.
    std::lock_guard guard(lock_);
    std::error_code ec;
    std::filesystem::remove(currentLogFile_, ec);
    for (std::int64_t k = 1; k <= maxRotatedFiles_; ++k) std::filesystem::remove(rotatedCopy(k), ec);
}

void ZanthAppLogger::revealInFinder() const {
    std::error_code ec;
    try {
        // Makes sure there is a folder to open before anything has been logged. A failure is
        // ignored, and opening is still attempted.
        createPrivateDirectories(logDirectory_);
    } catch (const std::exception&) {}
    if (std::filesystem::exists(currentLogFile_, ec)) {
        desktop::revealInFileManager(currentLogFile_);
    } else {
        desktop::openFolder(logDirectory_);
    }
}

std::string ZanthAppLogger::redactSecrets(std::string_view text) {
    // Patterns run in UTF mode, which needs valid UTF-8; broken bytes become U+FFFD first.
    std::string result = text::isValidUtf8(text) ? std::string(text) : text::decodeUtf8Lossy(text);
    // Each rule works on the previous rule's output: "token=sk-abcdefghijkl" first becomes
    // "token=[REDACTED_KEY]" and then, through the key rule, "token=[REDACTED]".
    for (const auto& rule : redactionRules()) result = applyRule(rule, result);
    return result;
}

}  // namespace zanth
