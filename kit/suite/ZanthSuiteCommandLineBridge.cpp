/*
 * Translates suite commands into command-line calls of the sibling tools and runs them.
 * invocation() maps a command's kind, payload, name and process ID to a tool and its arguments,
 * cliExecutableURL() finds the binary, and runExecutable() runs it under a watchdog and condenses
 * its output into a summary. runCLI() chains these steps and returns nothing if no call or no
 * binary exists, which lets the caller choose another route. Data-changed notifications are named
 * and posted here as well.
 */
#include "kit/suite/ZanthSuiteCommandLineBridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/process/ZanthBinaryLocator.h"
#include "kit/process/ZanthProcessRunner.h"

namespace zanth {

namespace fs = std::filesystem;

namespace {

using K = ZanthSuiteCommandKind;

// About 31 years: long enough to mean "no time-out" and far from any clock overflow.
constexpr double kMaxWatchdogSeconds = 1e9;

// stat() follows symbolic links, so a link to a tool is accepted. The regular-file test is needed
// because directories usually carry the execute bit too and would pass access().
bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// Treats blank text as absent, so "  \n" gives nothing and " web " gives "web". The mapping in
// invocation() relies on this to test operands simply for presence.
std::optional<std::string> present(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trimWhitespaceAndNewlines(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string pidText(std::int32_t pid) { return number::formatInteger(pid); }

// Splits at every line-break character: LF, VT, FF, CR, NEL, LS, PS.
std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    // Stores the piece before the break and moves both positions past it. Each break character
    // cuts on its own, so "a\r\nb" gives "a", "" and "b"; extractSummary() skips such empty
    // pieces.
    auto cut = [&](std::size_t end, std::size_t width) {
        lines.push_back(s.substr(start, end - start));
        i = end + width;
        start = i;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            cut(i, 1);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            // NEL is the two bytes C2 85 in UTF-8. The length test keeps a text that ends in a
            // lone C2 from being read past its end.
            cut(i, 2);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // LS and PS are E2 80 A8 and E2 80 A9 in UTF-8, hence the width of three.
            cut(i, 3);
        } else {
            ++i;
        }
    }
    // The rest after the last break is always added, so even an empty text yields one empty piece.
    lines.push_back(s.substr(start));
    return lines;
}

// Rejects an empty string along with missing and non-string values, so that extractSummary() moves
// on to its next key. stringValue() below lets an empty string through.
std::optional<std::string> nonEmptyString(const json::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> stringValue(const json::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// --- Tool names and locations ------------------------------------------------------------------

std::vector<std::string> ZanthSuiteApp::cliBinaryNames() const {
    // The order is the order of preference: cliExecutableURL() tries earlier names first within
    // each folder.
    if (value_ == fetchwell) return {"zanthdl", "fetchwell-cli", "fetchwell"};
    if (value_ == zanthVM) return {"zanthvm", "zanthvm-cli"};
    std::string lower = lowercasedName();
    return {lower + "-cli", lower};
}

// Tries the caller's folders, then the running program's own folder, then ~/.local/bin, and last
// the general locator. In the first three a folder outranks a name: the second name in an early
// folder wins over the first name in a later one.
std::optional<fs::path> ZanthSuiteApp::cliExecutableURL(const std::vector<std::string>& extraSearchDirectories) const {
    const auto names = cliBinaryNames();
    std::vector<fs::path> candidates;
    for (const auto& folder : extraSearchDirectories) {
        for (const auto& name : names) candidates.push_back(fs::path(folder) / name);
    }
    // Tools installed beside the running program (its install prefix's bin folder).
    std::error_code ec;
    // The error-code overload does not throw for a failed lookup; the program's own folder is then
    // simply left out of the search.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) {
        for (const auto& name : names) candidates.push_back(exe.parent_path() / name);
    }
    for (const auto& name : names) candidates.push_back(xdg::homeDirectory() / ".local" / "bin" / name);
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    // Here the name outranks the place: each name goes through the whole locator before the next
    // one is tried.
    for (const auto& name : names) {
        if (auto found = ZanthBinaryLocator::locate(name, ZanthBundle::main(), {})) return found;
    }
    return std::nullopt;
}

// --- Argument mapping --------------------------------------------------------------------------

std::string ZanthSuiteCLIBridge::normalizeToggleAction(const std::optional<std::string>& value) {
    // Case is ignored but blanks are not trimmed here; invocation() passes text that is already
    // trimmed. "Enabled" becomes "on" and "0" becomes "off", while a missing or unknown word
    // becomes "toggle".
    if (!value) return "toggle";
    std::string word = text::lowercased(*value);
    for (const char* on : {"on", "enable", "enabled", "true", "1"}) {
        if (word == on) return "on";
    }
    for (const char* off : {"off", "disable", "disabled", "false", "0"}) {
        if (word == off) return "off";
    }
    return "toggle";
}

// Accepts three forms in this order: a JSON object, "path::sql", and a bare query whose path is
// the target name. A form that does not give both parts falls through to the next.
std::optional<ZanthSuiteCLIBridge::PathAndSQL> ZanthSuiteCLIBridge::parsePathAndSQL(
    const std::optional<std::string>& payload, const std::optional<std::string>& targetName) {
    if (!payload) return std::nullopt;
    const std::string& p = *payload;
    if (!p.empty() && p.front() == '{') {
        try {
            json::Json object = json::parse(p);
            if (object.is_object()) {
                auto path = stringValue(object, "path");
                // The second key is used when the first is missing or not a string. An empty
                // "path" does not fall back to "file"; the pair is then refused by the emptiness
                // test below.
                if (!path) path = stringValue(object, "file");
                auto sql = stringValue(object, "sql");
                if (!sql) sql = stringValue(object, "query");
                if (path && sql) {
                    PathAndSQL pair{text::trimWhitespaceAndNewlines(*path), text::trimWhitespaceAndNewlines(*sql)};
                    if (!pair.path.empty() && !pair.sql.empty()) return pair;
                }
            }
        } catch (const std::exception&) {
            // Not JSON after all: the other forms may still apply.
        }
    }
    // Splits at the first "::", so later ones stay in the query: "a.db::SELECT x::int" gives the
    // path "a.db" and the query "SELECT x::int".
    if (auto sep = p.find("::"); sep != std::string::npos) {
        PathAndSQL pair{text::trimWhitespaceAndNewlines(std::string_view(p).substr(0, sep)),
                        text::trimWhitespaceAndNewlines(std::string_view(p).substr(sep + 2))};
        if (!pair.path.empty() && !pair.sql.empty()) return pair;
    }
    if (targetName) return PathAndSQL{*targetName, p};
    return std::nullopt;
}

// Pure mapping that starts nothing. The tool follows from the kind, not from the envelope's target
// app. The result is empty for a kind without a mapping or one whose required operand is missing,
// so no tool is ever called with a gap in its arguments.
std::optional<ZanthSuiteCLIInvocation> ZanthSuiteCLIBridge::invocation(const ZanthSuiteCommandEnvelope& envelope) {
    using A = ZanthSuiteApp;
    const auto P = present(envelope.payload);
    const auto N = present(envelope.targetName);
    // A plain number beside a flag: GCC 12 took a copied optional for uninitialized.
    const std::int32_t pid = envelope.targetPID.value_or(0);
    // Zero stands for a missing process ID, and 1 and below count as missing too. Kinds that need
    // a process then refuse the command or use the name instead.
    const bool hasPID = pid >= 2;
    // Two fallback orders for kinds that take their operand from either field. They differ only
    // when both are present: with payload "a" and name "b", pOrN is "a" and nOrP is "b".
    const auto pOrN = P ? P : N;
    const auto nOrP = N ? N : P;
    using Args = std::vector<std::string>;
    auto make = [](A app, Args args) {
        return std::optional<ZanthSuiteCLIInvocation>(ZanthSuiteCLIInvocation{app, std::move(args)});
    };
    // Puts an operand between fixed arguments if there is one: {"run"}, "Build", {"--json"} gives
    // run Build --json, and without the operand run --json.
    auto withOptional = [](Args head, const std::optional<std::string>& middle, Args tail) {
        if (middle) head.push_back(*middle);
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };

    switch (envelope.kind) {
        case K::ramSmartOffload: return make(A::zanthRAM, {"offload", "--mode", "gentle", "--json"});
        case K::ramBalancedOffload: return make(A::zanthRAM, {"offload", "--mode", "balanced", "--json"});
        case K::ramThawAll: return make(A::zanthRAM, {"thaw", "--all", "--json"});
        case K::ramFreezePID: {
            // A name cannot replace the process ID here; it is only passed along, as in freeze
            // 4321 --json --name Editor.
            if (!hasPID) return std::nullopt;
            Args args{"freeze", pidText(pid), "--json"};
            if (N) {
                args.push_back("--name");
                args.push_back(*N);
            }
            return make(A::zanthRAM, args);
        }
        case K::killAllFrozen: return make(A::zanthKill, {"kill-frozen", "--json"});
        case K::killProcessTree:
            // The process ID wins over a name because it denotes one process, while several may
            // share a name.
            if (hasPID) return make(A::zanthKill, {"kill-tree", pidText(pid), "--json"});
            if (!nOrP) return std::nullopt;
            return make(A::zanthKill, {"kill-tree", *nOrP, "--json"});
        case K::voltToggleTopUp: return make(A::zanthVolt, {"topup", normalizeToggleAction(P), "--json"});
        case K::dnsToggleShield: return make(A::zanthDNS, {"shield", normalizeToggleAction(P), "--json"});
        case K::dnsSwitchProfile:
            if (!pOrN) return std::nullopt;
            return make(A::zanthDNS, {"profile", *pOrN, "--json"});
        case K::flowRunWorkflow: return make(A::zanthFlow, withOptional({"run"}, nOrP, {"--json"}));
        case K::findQuickSearch:
            if (!pOrN) return std::nullopt;
            return make(A::zanthFind, {"search", *pOrN, "--limit", "25", "--json"});
        case K::readSaveURL: {
            // Without a payload the tool is told to use the clipboard, so this kind never fails
            // for lack of an operand.
            if (!P) return make(A::zanthRead, {"save", "--clipboard", "--json"});
            Args args{"save", *P, "--json"};
            if (N) {
                args.push_back("--title");
                args.push_back(*N);
            }
            return make(A::zanthRead, args);
        }
        case K::mindAskPrompt:
            if (!P) return std::nullopt;
            return make(A::zanthMind, {"ask", *P, "--json"});
        case K::mindIndexFolder:
            if (!P) return std::nullopt;
            return make(A::zanthMind, {"index", *P, "--json"});
        case K::dbRunQuery: {
            auto pair = parsePathAndSQL(P, N);
            if (!pair) return std::nullopt;
            return make(A::zanthDB, {"query", pair->path, pair->sql, "--json"});
        }
        case K::serveParkFolder:
            if (!P) return std::nullopt;
            return make(A::zanthServe, {"park", *P});
        case K::serveToggleTLS: return make(A::zanthServe, {"secure", P ? *P : std::string("all")});
        case K::containerRefresh: return make(A::zanthContainer, {"status", "--json"});
        case K::containerStartAll: return make(A::zanthContainer, {"start-all", "--json"});
        case K::containerStopAll: return make(A::zanthContainer, {"stop-all", "--json"});
        case K::containerPruneDangling: return make(A::zanthContainer, {"prune", "--json"});
        case K::gitRefresh: return make(A::zanthGit, withOptional({"refresh"}, pOrN, {"--json"}));
        case K::gitGenerateAICommit: return make(A::zanthGit, withOptional({"ai-commit"}, pOrN, {"--json"}));
        case K::diskRefreshDrives: return make(A::zanthDisk, {"list", "--json"});
        case K::diskEjectAllExternal: return make(A::zanthDisk, {"eject-all", "--json"});
        case K::sheetRunSQL: {
            auto pair = parsePathAndSQL(P, N);
            if (!pair) return std::nullopt;
            return make(A::zanthSheet, {"sql", pair->path, pair->sql, "--json"});
        }
        case K::wallToggleLockdown: return make(A::zanthWall, {"lockdown", normalizeToggleAction(P), "--json"});
        case K::wallSetMode:
            if (!pOrN) return std::nullopt;
            return make(A::zanthWall, {"mode", *pOrN, "--json"});
        case K::wallSwitchProfile:
            if (!pOrN) return std::nullopt;
            return make(A::zanthWall, {"profile", *pOrN, "--json"});
        case K::wallBlockProcess:
            if (!nOrP) return std::nullopt;
            return make(A::zanthWall, {"block", *nOrP, "--json"});
        case K::vmRefresh: return make(A::zanthVM, {"list", "--json"});
        case K::vmStartMachine:
            if (!nOrP) return std::nullopt;
            return make(A::zanthVM, {"start", *nOrP, "--headless"});
        case K::vmStopMachine:
            if (!nOrP) return std::nullopt;
            return make(A::zanthVM, {"stop", *nOrP});
        case K::vmCreateSnapshot:
            // With a name, the payload is an optional further argument: name "dev" and payload
            // "before" give snapshot dev before. Without a name the payload moves into its place,
            // and with neither there is no call.
            if (N) return make(A::zanthVM, withOptional({"snapshot", *N}, P, {}));
            if (!P) return std::nullopt;
            return make(A::zanthVM, {"snapshot", *P});
        case K::rescueScanSnapshots: return make(A::zanthRescue, {"snapshots", P ? *P : std::string("/"), "--json"});
        case K::vpnSwitchTopology:
            if (!P) return std::nullopt;
            return make(A::zanthVPN, {"mode", *P});
        case K::vpnImportURI:
            if (!P) return std::nullopt;
            return make(A::zanthVPN, {"import", *P});
        case K::backupRunAll: return make(A::zanthBackup, {"run", "--all"});
        case K::backupRunPlan:
            // Without an operand this runs everything, exactly like backupRunAll, instead of
            // refusing the command.
            if (pOrN) return make(A::zanthBackup, {"run", *pOrN});
            return make(A::zanthBackup, {"run", "--all"});
        case K::taskCompleteTask:
            if (!P) return std::nullopt;
            return make(A::zanthTask, {"done", *P});
        case K::taskRefreshFromFocus: return make(A::zanthTask, {"status", "--json"});
        // Because of this branch the compiler does not point out a newly added kind; until it is
        // mapped above, runCLI() returns nothing for it.
        default: return std::nullopt;
    }
}

// --- Running ------------------------------------------------------------------------------------

ZanthSuiteCommandResult ZanthSuiteCLIBridge::runExecutable(const fs::path& executable,
                                                           const std::vector<std::string>& arguments,
                                                           double timeoutSeconds) {
    const std::string binaryName = executable.filename().string();
    // NaN needs its own case because std::max(NaN, 1.0) returns NaN. Otherwise one second is the
    // minimum: 0.2 becomes 1, and 45 stays 45. The cap on the next line also handles infinity and
    // keeps the conversion to milliseconds in range.
    double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::max(timeoutSeconds, 1.0);
    if (seconds > kMaxWatchdogSeconds) seconds = kMaxWatchdogSeconds;

    auto token = std::make_shared<ZanthProcessCancellation>();
    // The watchdog uses these locals by reference, so it must be joined before they go out of
    // scope.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Cancelling the token ends the tool's whole process group: SIGTERM, then SIGKILL once the
    // runner's grace is over.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
        // The predicate covers spurious wake-ups and a tool that finished before the wait began.
        // Only a wait that times out with `done` still false cancels the run.
        if (!finished.wait_for(lock, limit, [&] { return done; })) token->cancel();
    });

    ZanthSuiteCommandResult result;
    result.transport = ZanthSuiteCommandTransport::cli(binaryName);
    // Used when the run threw instead of giving an exit code; -1 marks this case, and the error
    // text serves as both stderr and summary.
    auto failed = [&](const std::string& description) {
        result.succeeded = false;
        result.exitCode = -1;
        result.stdout.clear();
        result.stderr = description;
        result.summary = description;
    };
    try {
        ZanthProcessResult run =
            ZanthProcessRunner::run(executable, arguments, std::nullopt, std::nullopt, true, token);
        result.stdout = text::trimWhitespaceAndNewlines(run.stdoutString());
        result.stderr = text::trimWhitespaceAndNewlines(run.stderrString());
        result.exitCode = run.exitCode;
        // Success rests on the exit code alone; text on stderr does not make a run fail.
        result.succeeded = run.exitCode == 0;
        result.summary = extractSummary(result.stdout, result.stderr, binaryName, run.exitCode);
    } catch (const ZanthProcessError& error) {
        failed(error.errorDescription());
    } catch (const std::exception& error) {
        failed(error.what());
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that the change cannot slip in between the watchdog's test and
        // its sleep, where the wake-up would be lost and the join would last until the time-out.
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    return result;
}

// An empty result means that nothing was started. Once a tool has been found, every outcome is a
// result, including a failed start.
std::optional<ZanthSuiteCommandResult> ZanthSuiteCLIBridge::runCLI(
    const ZanthSuiteCommandEnvelope& envelope, const std::vector<std::string>& extraSearchDirectories,
    double timeoutSeconds) {
    auto call = invocation(envelope);
    if (!call) return std::nullopt;
    // The search uses the app that the mapping chose, which need not be the one named in the
    // envelope.
    auto tool = call->targetApp.cliExecutableURL(extraSearchDirectories);
    if (!tool) return std::nullopt;
    return runExecutable(*tool, call->arguments, timeoutSeconds);
}

ZanthSuiteCommandResult ZanthSuiteCLIBridge::runRawCLI(ZanthSuiteApp app, const std::vector<std::string>& arguments,
                                                       const std::vector<std::string>& extraSearchDirectories,
                                                       double timeoutSeconds) {
    // Skips the mapping and passes the caller's arguments on unchanged. Unlike runCLI(), a missing
    // tool is reported as a failed result with code 127, so the caller always has something to
    // show.
    auto tool = app.cliExecutableURL(extraSearchDirectories);
    if (!tool) {
        const std::string raw(app.rawValue());
        return {false,
                127,
                "",
                raw + " CLI binary not found.",
                ZanthSuiteCommandTransport::unavailable(),
                zanthText(raw + " CLI is not installed.", raw + " CLI aracı kurulu değil.")};
    }
    return runExecutable(*tool, arguments, timeoutSeconds);
}

// Picks one line for the user: a text field from JSON output, else an item count for a JSON array,
// else the first non-blank line, else a sentence built from the exit code.
std::string ZanthSuiteCLIBridge::extractSummary(std::string_view stdoutText, std::string_view stderrText,
                                                std::string_view binaryName, std::int32_t exitCode) {
    try {
        json::Json parsed = json::parse(stdoutText);
        if (parsed.is_object()) {
            // The order sets the priority, so an object with both "message" and "error" yields its
            // message. An object with none of them goes on to the line rule, where its own first
            // line becomes the summary.
            for (const char* key : {"summary", "message", "error"}) {
                if (auto value = nonEmptyString(parsed, key)) return *value;
            }
        } else if (parsed.is_array()) {
            // A three-element array printed by zanthvm gives "zanthvm: 3 item(s)"; an empty array
            // gives a count of 0.
            return std::string(binaryName) + ": " + number::formatInteger(static_cast<std::int64_t>(parsed.size())) +
                   " item(s)";
        }
    } catch (const std::exception&) {
        // Not JSON: the line rule below.
    }
    // stderr is preferred only for a failed run that wrote to it. A failed run with a silent
    // stderr is still described by its stdout.
    std::string_view source = (exitCode != 0 && !stderrText.empty()) ? stderrText : stdoutText;
    for (auto line : splitLines(source)) {
        if (line.empty()) continue;
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        return text::trimWhitespaceAndNewlines(line);
    }
    if (exitCode != 0) return std::string(binaryName) + " exited with code " + number::formatInteger(exitCode) + ".";
    return std::string(binaryName) + " completed.";
}

// Senders and observers both build the name here; ZanthSuiteCommandBus::observeDataChanged() calls
// this too, so the two sides cannot drift apart.
std::string ZanthSuiteCLIBridge::dataChangedNotificationName(ZanthSuiteApp app) {
    return "com.morrowvane.suite.datachanged." + app.lowercasedName();
}

bool ZanthSuiteCLIBridge::postDataChanged(ZanthSuiteApp app) {
    // The text is empty, so observers learn that something changed but must read the data again to
    // see what.
    return distributed::post(dataChangedNotificationName(app), "");
}

}  // namespace zanth
