/*
 * Turns one command line into a download request sent to the Fetchwell bridge over loopback HTTP,
 * or into a health, task or queue report. Control runs from main through dispatch, which picks
 * help, version, a report or the enqueue. Reports ask the bridge and fall back to the state file
 * on disk when it gives no usable answer. The enqueue parses its words, makes sure the application
 * answers, posts the request once and, if the reply is lost, asks for the result by token.
 * Functions share no changing state: they work from arguments, the environment, the disk and the
 * bridge's replies.
 */
#include "cli/ZanthDLCLI.h"

#include "cli/LoopbackHttpClient.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. launchFetchwell hands it to posix_spawn, so the
// application starts with the same HOME, XDG_DATA_HOME and FETCHWELL_BRIDGE_PORT as this tool.
extern char** environ;

#ifndef ZANTHDL_INSTALL_PREFIX
// Used when the build sets no prefix; fetchwellExecutable appends bin/fetchwell to it.
#define ZANTHDL_INSTALL_PREFIX "/usr/local"
#endif

namespace fs = std::filesystem;

namespace zanthdl {
namespace {

// Bounds the health question asked ahead of a report, so status and queues turn to the state file
// after about two seconds when the bridge hangs.
constexpr auto kPingTimeout = std::chrono::milliseconds(2000);
// Also the limit of each health question ensureAppRunning asks, not just of the enqueue post
// itself.
constexpr auto kEnqueueTimeout = std::chrono::milliseconds(60'000);
// The list requests have no limit of their own; this is the usual HTTP client default.
constexpr auto kListTimeout = std::chrono::milliseconds(60'000);
// Asking what an enqueue whose reply was lost came to; the bridge waits up to 4 s for one under way.
constexpr auto kRecoveryTimeout = std::chrono::milliseconds(10'000);
// With the interval below this makes 15 x 350 ms = 5.25 s of sleeping after a launch, plus
// whatever time the health questions between the sleeps take.
constexpr int kLaunchPolls = 15;
constexpr auto kLaunchPollInterval = std::chrono::milliseconds(350);

// ---- small readers of untyped JSON -------------------------------------------------------

std::optional<std::string> stringValue(const Json& object, const char* key) {
    // find gives end() for a value that is no object, so null or an array reads like a missing
    // key. The type is tested first because get throws on a mismatch.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Keeps "absent or not a Boolean" apart from false; runEnqueue depends on that to warn only when
// the bridge really said that saved is false.
std::optional<bool> boolValue(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Any JSON number (never a Boolean).
std::optional<double> numberValue(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// An integer, or a float that is a whole number in range (5.0 reads as 5, 1.5 is no integer).
std::optional<std::int64_t> integerValue(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Has to come before the is_number_integer test, which is true for unsigned numbers too: a
    // value of 2^63 or more read as signed would turn negative.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded since it
        // is one more than the largest int64, and converting an out-of-range double is undefined.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.223372036854775808e18 || d >= 9.223372036854775808e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The value when it is an array whose every element is an object.
std::optional<Json> arrayOfObjects(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    // A single element of another type rejects the whole list, while an empty array passes.
    // Callers can therefore tell an empty list from a missing or malformed one.
    for (const auto& element : *it) {
        if (!element.is_object()) return std::nullopt;
    }
    return *it;
}

// Failure is a null value, not an exception: the false passed to parse makes bad text come back as
// discarded. Callers test the result with is_object().
Json parseObject(const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json();
    return parsed;
}

// ---- numbers in text, never through the locale ---------------------------------------------

std::string fixed1(double value) {
    // Room for 64 characters. A finite value with more digits, such as 1e70, makes to_chars fail
    // and prints as "?"; the decimal mark is a point in every locale.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "?";
    return std::string(buffer.data(), end);
}

// Counts bytes, which is enough for the ASCII numbers it is given. Text already at or over the
// width is left whole, not cut.
std::string padLeft(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as "é"
// counts as one column when taskLine pads a status.
std::size_t codePoints(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// A decimal integer with an optional sign, the whole word.
std::optional<std::int64_t> parseInteger(std::string_view word) {
    // from_chars takes a leading minus but no plus, so one plus is dropped here and a second one
    // is refused.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty() || word.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The end must be the end of the word: "8x" gives nothing rather than 8. A number too large
    // for 64 bits sets ec and gives nothing as well.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// Follows the sign and whole-word rules of parseInteger. "2.5" reads the same under every locale
// and "2,5" is refused. from_chars also accepts "inf" and "nan", so a caller has to bound the
// result, as the --limit branch does.
std::optional<double> parseDecimal(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty() || word.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parsePort(std::string_view word) {
    auto value = parseInteger(word);
    // The range is tested on the 64-bit value before narrowing; otherwise 65537 would turn into
    // port 1.
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// FETCHWELL_BRIDGE_PORT as Fetchwell itself reads it: unset or empty (as shells and service files
// leave it) is none; a value must be digits only, 1 to 65535. Anything else is an error, as the
// program would ask a Fetchwell other than the one meant.
struct EnvironmentPort {
    // At most one of the two is set. Neither set means the variable is absent or empty, and the
    // default port applies.
    std::optional<std::uint16_t> port{};
    std::optional<std::string> error{};
};

// Returns the error instead of reporting it, because a --port flag makes the variable irrelevant.
// parseEnqueueWords asks here only when no readable flag was given.
EnvironmentPort environmentPort() {
    const char* value = std::getenv("FETCHWELL_BRIDGE_PORT");
    if (value == nullptr || *value == '\0') return {};
    const std::string_view word(value);
    if (auto port = ZanthDLCLI::parseEnvironmentPort(word)) return {.port = port};
    return {.error = "FETCHWELL_BRIDGE_PORT=" + std::string(word) + " is not a port (digits 1 to 65535 expected)."};
}

// ---- output --------------------------------------------------------------------------------

void printLine(const std::string& line) { std::cout << line << '\n' << std::flush; }

// The replace handler matters: file names or other text may hold bytes that are not UTF-8, and
// dump would throw on them by default. They print as U+FFFD instead.
void printJson(const Json& object) { printLine(object.dump(2, ' ', false, Json::error_handler_t::replace)); }

void printErrorLine(const std::string& line) { std::cerr << line << '\n' << std::flush; }

// Gives back the exit status, so callers can write return fail(...). The message goes to standard
// error in JSON mode too, which leaves standard output empty on failure.
int fail(const std::string& message) {
    std::cerr << "Error: " << message << '\n' << std::flush;
    return 1;
}

// ---- folders ---------------------------------------------------------------------------------

std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    fs::path p(v);
    // A relative value counts as unset, since what it names would change with the directory the
    // tool is run from.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// A null name means the user running this process.
std::optional<std::string> passwdHome(const char* userName) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    const int rc = userName ? ::getpwnam_r(userName, &pw, buffer.data(), buffer.size(), &result)
                            : ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result);
    // An unknown user is no error to these calls: they return 0 and leave result null, so both
    // have to be tested.
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied out before the buffer goes away.
    return std::string(result->pw_dir);
}

// Tries HOME, then the password database, then "/", so callers get a path and have no failure to
// handle.
fs::path homeDirectory() {
    if (auto home = absoluteEnv("HOME")) return *home;
    return fs::path(passwdHome(nullptr).value_or("/"));
}

// "~" or "~user" at the start, alone or before a "/"; nullopt for an unknown user.
std::optional<std::string> expandTilde(const std::string& path) {
    if (path.empty() || path.front() != '~') return path;
    const std::size_t slash = path.find('/');
    // For "~media/dl" the slash is at 6 and the user is the 5 characters "media". For "~" or
    // "~/dl" the user is empty, which means the home of whoever runs the tool.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::optional<std::string> home;
    if (user.empty())
        home = homeDirectory().string();
    else
        home = passwdHome(user.c_str());
    if (!home) return std::nullopt;
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    // The rest begins with a slash of its own. A home of "/" would otherwise turn "~/dl" into
    // "//dl"; a bare "~" keeps its "/" because the rest is empty.
    if (!rest.empty() && !home->empty() && home->back() == '/') home->pop_back();
    return *home + rest;
}

// ---- the state file ----------------------------------------------------------------------

Json readStateFile() {
    // Every failure, from a missing file to text that is no JSON object, ends in a null value.
    // storedTasks and storedQueues turn that into an empty list, so a first run without a state
    // file reports nothing stored.
    const int fd = ::open(ZanthDLCLI::localStateFileURL().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Json();
    std::string text;
    struct stat info {};
    // Checked on the open descriptor, so the answer concerns the very file about to be read. A
    // directory or device at that path is not read.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[64 * 1024];
    while (ok) {
        // An interrupted read matches none of the branches below and simply goes round again. Any
        // other error clears ok, and the part read so far is thrown away instead of being parsed.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    ::close(fd);
    return ok ? parseObject(text) : Json();
}

Json storedTasks() { return arrayOfObjects(readStateFile(), "tasks").value_or(Json::array()); }

// Unlike the tasks, which sit at the top level of the state file, the queues sit under "settings".
Json storedQueues() {
    const Json state = readStateFile();
    if (!state.is_object()) return Json::array();
    auto settings = state.find("settings");
    if (settings == state.end()) return Json::array();
    return arrayOfObjects(*settings, "queues").value_or(Json::array());
}

// The health ping for a report. A port held by another user's program is refused as ever, and
// the report then reads the state file as for a bridge that is down.
ZanthDLCLI::HealthAnswer reportHealthAnswer(std::uint16_t port) {
    try {
        return ZanthDLCLI::askHealth(port, kPingTimeout);
    } catch (const ForeignListenerError&) {
        return {};
    }
}

// Drops the difference between a silent bridge and an absent one: liveList uses the stored data in
// both cases.
std::optional<Json> reportHealth(std::uint16_t port) { return reportHealthAnswer(port).health; }

// The list under key from the bridge route, when the bridge is up and answers with one.
std::optional<Json> liveList(std::uint16_t port, const char* route, const char* key) {
    // The short ping goes first. It confirms that the listener names itself Fetchwell, and it
    // keeps a dead or hung port from holding the report for the full list timeout.
    if (!reportHealth(port)) return std::nullopt;
    try {
        HttpReply reply = loopbackRequest(port, route, kListTimeout);
        if (!reply.transportOk) return std::nullopt;
        // The HTTP status is not consulted: a body without a proper list under key counts as no
        // live list, whatever the status was.
        return arrayOfObjects(parseObject(reply.body), key);
    } catch (const ForeignListenerError&) {
        // The port can change hands between the ping and this request, so a refusal here also
        // leads to the stored list.
        return std::nullopt;
    }
}

// A name for one run's enqueue that no other run shares: the bridge records what the request
// came to under it, so a run whose answer was lost asks for its own task, not one of the link's.
std::string newRequestToken() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // One read may return fewer bytes than asked for, so got adds them up. An interrupted read
        // is repeated; an error or an end of data leaves the loop with got short of 16.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    // Even when some random bytes arrived, the fallback overwrites all 16: the clock fills the
    // first eight and the process id the last eight, low byte first.
    if (got < bytes.size()) {
        // No random source: the process and the time still tell runs apart.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto pid = static_cast<std::uint64_t>(::getpid());
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(now >> (8 * i));
            bytes[8 + i] = static_cast<unsigned char>(pid >> (8 * i));
        }
    }
    constexpr std::string_view hex = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // High half first, and each byte yields two digits even when it is small: 0x07 becomes
        // "07". The token is thus 32 characters long for every run.
        token += hex[byte >> 4];
        token += hex[byte & 0x0F];
    }
    return token;
}

// The answer the bridge recorded for the enqueue sent with `token`, when it added a task.
std::optional<Json> enqueueReceipt(std::uint16_t port, const std::string& token) {
    const std::string body = Json{{"requestToken", token}}.dump();
    HttpReply reply = loopbackRequest(port, "/api/v1/enqueue-receipt", kRecoveryTimeout, body);
    // Besides the status, a string fileName is required, because that is what marks an added task.
    // runEnqueue can then treat the record like a normal successful reply.
    if (!reply.transportOk || reply.status != 200) return std::nullopt;
    Json object = parseObject(reply.body);
    if (!object.is_object() || !stringValue(object, "fileName")) return std::nullopt;
    return object;
}

// Reports no result, even when the setup fails early. ensureAppRunning learns whether the start
// worked by asking the port.
void launchFetchwell() {
    std::string executable = ZanthDLCLI::fetchwellExecutable().string();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    // With its three standard streams on /dev/null, the application neither writes to this
    // terminal nor holds open a pipe through which a script reads this tool's output.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // A child inherits the blocked signals of its parent; the empty mask starts the application
    // with none blocked. It takes effect only together with POSIX_SPAWN_SETSIGMASK in the flags
    // below.
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    // A session of its own: the application outlives this tool and its terminal.
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK));
    std::string background = "--background";
    // posix_spawn wants writable char pointers and a closing null, hence the two named strings,
    // which must outlive the call.
    std::vector<char*> argv{executable.data(), background.data(), nullptr};
    pid_t child = 0;
    // Started and left alone; a failure to start is seen through the polls that follow.
    (void)posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

std::string portText(std::uint16_t port) { return std::to_string(port); }

}  // namespace

// ---- entry ---------------------------------------------------------------------------------

std::string ZanthDLCLI::versionLine() { return "zanthdl " + std::string(kToolVersion) + " (Morrowvane Fetchwell CLI)"; }

// Plain text, kept apart from the parser: an option added to parseEnqueueWords or a preset added
// to mapQualityFlag has to be added here by hand. The default port is spelled out too, separately
// from kDefaultBridgePort.
std::string ZanthDLCLI::usageText() {
    return "zanthdl " + std::string(kToolVersion) +
           " — Fetchwell CLI (by Morrowvane)\n"
           "\n"
           "USAGE:\n"
           "  zanthdl <url> [options]     Send a URL (HTTP, HLS, YouTube, Twitch, Kick) to Fetchwell\n"
           "  zanthdl status [--json]     Show active & recent downloads (headless; no GUI popup)\n"
           "  zanthdl queues [--json]     List configured download queues (headless; no GUI popup)\n"
           "  zanthdl health [--json]     Check Fetchwell desktop bridge status\n"
           "\n"
           "OPTIONS:\n"
           "  -s, --segments <1..32>     Parallel segments (default: app setting)\n"
           "  -d, --dir <path>           Destination download folder\n"
           "  -n, --name <filename>      Custom output file name\n"
           "  -q, --queue <name>         Target queue name (e.g. \"Gece\")\n"
           "  -l, --limit <MB/s>         Per-task speed cap in MB/s\n"
           "  -p, --proxy <url>          Proxy URL (http://, socks5://, socks5h://)\n"
           "      --quality <preset>     best | 4k | 2k | 1080p | 720p | 480p | mp3 | m4a | flac | wav | opus\n"
           "      --hash <digest>        Expected MD5 / SHA-1 / SHA-256 / SHA-512 checksum\n"
           "      --live                 Enable Live Stream DVR recording mode\n"
           "      --live-from-start      Record live stream from beginning (DVR)\n"
           "      --embed-subs           Embed downloaded subtitles into video\n"
           "      --bilingual            Merge 2 subtitle tracks into a bilingual .srt file\n"
           "      --port <port>          Override loopback bridge port (default: 49271)\n"
           "      --no-launch            Fail instead of starting Fetchwell background daemon\n"
           "      --json                 Emit machine-readable JSON output";
}

void ZanthDLCLI::printUsage() { printLine(usageText()); }

// Gives back the process exit status. A ForeignListenerError thrown anywhere in the enqueue ends
// here as a plain message with status 1; the reports catch it earlier themselves.
int ZanthDLCLI::main(const std::vector<std::string>& args) {
    try {
        return dispatch(args);
    } catch (const ForeignListenerError& refusal) {
        return fail(refusal.what());
    }
}

int ZanthDLCLI::dispatch(const std::vector<std::string>& args) {
    if (args.empty()) {
        printUsage();
        return 0;
    }
    bool jsonMode = false;
    bool noLaunch = false;
    // Looked up ahead of the command, so in an enqueue both flags work before or after the URL.
    for (const auto& word : args) {
        if (word == "--json") jsonMode = true;
        if (word == "--no-launch") noLaunch = true;
    }
    // Only the first word selects a command. One that matches nothing below goes to the enqueue,
    // where the words are parsed as a URL and its options.
    const std::string& command = args.front();
    if (command == "-h" || command == "--help" || command == "help") {
        printUsage();
        return 0;
    }
    if (command == "-v" || command == "--version" || command == "version") {
        printLine(versionLine());
        return 0;
    }
    if (command == "health" || command == "status" || command == "queues") {
        // The enqueue parser is reused just for its port handling. It takes the command word for
        // the URL, and that, the body and a folder error are ignored here, so the working
        // directory passed does not matter.
        const EnqueueInvocation words = parseEnqueueWords(args, "/");
        // Without this check a mistyped variable would lead to a report on the default port, as
        // inv.port holds that default beside the error.
        if (words.portError) return fail(*words.portError);
        if (command == "health") {
            runHealth(jsonMode, words.port);
        } else if (command == "status") {
            runStatus(jsonMode, words.port);
        } else {
            runQueues(jsonMode, words.port);
        }
        // A report ends with 0 even when the bridge is down. A script has to read "running" or
        // "live" in the JSON to tell.
        return 0;
    }
    return runEnqueue(args, jsonMode, noLaunch);
}

std::optional<std::uint16_t> ZanthDLCLI::parseEnvironmentPort(std::string_view word) {
    // Stricter than parsePort, which allows a sign: "+80" and the six-digit "000080" are refused,
    // "00080" reads as 80. "70000" passes this test and fails on the range in parsePort.
    if (word.empty() || word.size() > 5 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // 0 would be any free port of the listener's choosing, never one a client can ask.
    if (word.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
    return parsePort(word);
}

// Lets a ForeignListenerError out to the caller, unlike reportHealth, and gives no hint why there
// was no health.
std::optional<Json> ZanthDLCLI::pingHealth(std::uint16_t port) { return askHealth(port, kPingTimeout).health; }

// Has three outcomes: health is set for a Fetchwell that answered; runsSilent marks a connection
// that was taken without a usable reply; neither means that no Fetchwell was found. The launch
// decision and the error texts build on this.
ZanthDLCLI::HealthAnswer ZanthDLCLI::askHealth(std::uint16_t port, std::chrono::milliseconds timeout) {
    HttpReply reply = loopbackRequest(port, "/api/v1/health", timeout);
    HealthAnswer answer;
    if (!reply.transportOk) {
        answer.runsSilent = reply.connected;
        answer.errorText = reply.errorText;
        return answer;
    }
    if (reply.status != 200) return answer;
    Json health = parseObject(reply.body);
    if (!health.is_object()) return answer;
    // Another program on the port is not Fetchwell, whatever else it answers.
    if (stringValue(health, "app") != std::optional<std::string>("Fetchwell")) return answer;
    answer.health = std::move(health);
    return answer;
}

// Both texts must go on ending in a full stop: runHealth removes the last character of the silent
// one before adding to it.
std::string ZanthDLCLI::unreachableText(std::uint16_t port, const HealthAnswer& last) {
    const std::string where = std::string(kBridgeHost) + ":" + portText(port);
    if (last.runsSilent) {
        return "Fetchwell is running on " + where + " but does not answer (" + last.errorText + ").";
    }
    return "Could not connect to Fetchwell on " + where + ".";
}

// ---- enqueue -------------------------------------------------------------------------------

std::string ZanthDLCLI::mapQualityFlag(std::string_view word) {
    // Only ASCII capitals and the Kelvin sign are folded; other bytes are copied as they are, so
    // the result does not depend on the locale.
    std::string lower;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // KELVIN SIGN lower-cases to "k".
        if (word.substr(i, 3) == "\xE2\x84\xAA") {
            lower += 'k';
            // The sign takes three bytes; the loop's own ++i steps over the last one.
            i += 2;
            continue;
        }
        const char c = word[i];
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (lower == "4k" || lower == "2160" || lower == "2160p") return "p2160";
    if (lower == "2k" || lower == "1440" || lower == "1440p") return "p1440";
    if (lower == "1080" || lower == "1080p") return "p1080";
    if (lower == "720" || lower == "720p") return "p720";
    if (lower == "480" || lower == "480p") return "p480";
    if (lower == "mp3") return "audioMP3";
    if (lower == "m4a") return "audioM4A";
    if (lower == "flac") return "audioFLAC";
    if (lower == "wav") return "audioWAV";
    if (lower == "opus") return "audioOPUS";
    // Reached by "best" itself, by an empty word and by every word not listed above: an unknown
    // preset is no error.
    return "best";
}

// Prints nothing and stops at no bad word; problems wait in error and portError for the caller to
// judge. A repeated option overwrites the earlier one, but the first free word stays the URL.
EnqueueInvocation ZanthDLCLI::parseEnqueueWords(const std::vector<std::string>& args,
                                                const fs::path& workingDirectory) {
    EnqueueInvocation inv;
    std::optional<std::uint16_t> flagPort;
    Json& body = inv.body;
    std::optional<std::string> folderWord;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Value options are recognised before anything else, so their next word is consumed even
        // if it is unreadable or begins with a dash. With "-s abc" the "abc" is dropped and not
        // mistaken for the URL.
        const bool valueOption = word == "-s" || word == "--segments" || word == "-d" || word == "--dir" ||
                                 word == "-n" || word == "--name" || word == "-q" || word == "--queue" ||
                                 word == "-l" || word == "--limit" || word == "-p" || word == "--proxy" ||
                                 word == "--quality" || word == "--hash" || word == "--port";
        if (valueOption) {
            // A value option at the very end has nothing to take and is ignored.
            if (i + 1 >= args.size()) break;
            const std::string& value = args[++i];
            if (word == "-s" || word == "--segments") {
                // A word that is no integer leaves the key out of the request; a readable number
                // goes on as typed.
                if (auto n = parseInteger(value)) body["segmentCount"] = *n;
            } else if (word == "-d" || word == "--dir") {
                folderWord = value;
            } else if (word == "-n" || word == "--name") {
                body["fileName"] = value;
            } else if (word == "-q" || word == "--queue") {
                body["queueName"] = value;
            } else if (word == "-l" || word == "--limit") {
                auto mbps = parseDecimal(value);
                if (mbps && *mbps > 0) {
                    // Megabytes are decimal: "2.5" gives 2500000 bytes a second, and "0.0000001"
                    // gives 0.1, which the test below leaves out. An infinite value fails the same
                    // test.
                    const double bytes = *mbps * 1'000'000.0;
                    // A cap beyond a signed 64-bit count is no cap at all, and so is one below a
                    // byte a second, as 0 is (the bridge refuses a cap of 0).
                    if (bytes >= 1 && bytes < 9.223372036854775808e18) {
                        body["speedLimitBytesPerSec"] = static_cast<std::int64_t>(bytes);
                    }
                }
            } else if (word == "-p" || word == "--proxy") {
                body["proxyURLString"] = value;
            } else if (word == "--quality") {
                body["mediaQuality"] = mapQualityFlag(value);
            } else if (word == "--hash") {
                // The digest travels under this one key exactly as typed, whichever of the kinds
                // named in the help it is.
                body["expectedSHA256"] = value;
            } else if (word == "--port") {
                if (auto p = parsePort(value)) flagPort = *p;
            }
            continue;
        }
        if (word == "--live") {
            body["isLiveRecording"] = true;
        } else if (word == "--live-from-start") {
            // Recording from the beginning implies live recording, so the flag works without
            // --live.
            body["isLiveRecording"] = true;
            body["liveFromStart"] = true;
        } else if (word == "--embed-subs") {
            body["embedSubtitlesInVideo"] = true;
        } else if (word == "--bilingual") {
            body["generateBilingualSubtitles"] = true;
            // The merge needs subtitle tracks to work on, so their download is switched on with
            // it.
            body["downloadSubtitles"] = true;
        } else if (word == "--json" || word == "--no-launch") {
            // read by the entry
        } else if (!word.empty() && word.front() == '-') {
            // an unknown option: ignored on its own
        } else if (!inv.url) {
            // Further free words are dropped. runEnqueue copies the URL into the body later, once
            // it has checked that there is one.
            inv.url = word;
        }
    }
    // A readable flag wins over the environment, also over a value that is no port.
    if (flagPort) {
        inv.port = *flagPort;
    } else {
        EnvironmentPort fromEnvironment = environmentPort();
        // The port holds the default even when the variable was bad, so portError has to be
        // checked before the port is used.
        inv.port = fromEnvironment.port.value_or(kDefaultBridgePort);
        inv.portError = std::move(fromEnvironment.error);
    }
    // Only the last folder counts, so an earlier one that names no user does not fail the run.
    if (folderWord) {
        std::optional<std::string> folder = expandTilde(*folderWord);
        if (!folder) {
            // For "~nosuch/dl" the slash is at 7 and six characters from 1 give "nosuch". Without
            // a slash, npos - 1 is larger than the word and substr takes all that remains.
            const std::string user = folderWord->substr(1, folderWord->find('/') - 1);
            inv.error = "No user named \"" + user + "\" for the folder " + *folderWord + ".";
        } else {
            // The application does not share our working directory.
            if (!folder->empty() && folder->front() != '/') folder = (workingDirectory / *folder).string();
            // An empty folder word arrives here unchanged, not joined to the working directory.
            body["baseDestinationDirectory"] = *folder;
        }
    }
    return inv;
}

fs::path ZanthDLCLI::fetchwellExecutable() {
    std::error_code ec;
    // On Linux this link names the real binary. A zanthdl started through a symbolic link
    // therefore looks beside the file itself, not beside the link.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "fetchwell";
        struct stat info {};
        // Execute permission alone would also fit a directory of that name, so the file type is
        // tested as well.
        if (::stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    // Returned without a check. If nothing is there, the spawn fails and the polls in
    // ensureAppRunning run out.
    return fs::path(ZANTHDL_INSTALL_PREFIX) / "bin" / "fetchwell";
}

// Returns the last answer rather than a yes or no, because runEnqueue words its message from it.
ZanthDLCLI::HealthAnswer ZanthDLCLI::ensureAppRunning(std::uint16_t port, bool allowBackgroundLaunch) {
    HealthAnswer answer = askHealth(port, kEnqueueTimeout);
    // One that runs is not started again.
    if (answer.health || answer.runsSilent || !allowBackgroundLaunch) return answer;
    launchFetchwell();
    for (int poll = 0; poll < kLaunchPolls; ++poll) {
        std::this_thread::sleep_for(kLaunchPollInterval);
        answer = askHealth(port, kEnqueueTimeout);
        // A silent listener ends the wait too: the port is taken by then, and the message says it
        // runs but does not answer.
        if (answer.health || answer.runsSilent) return answer;
    }
    return answer;
}

int ZanthDLCLI::runEnqueue(const std::vector<std::string>& args, bool jsonMode, bool noLaunch) {
    std::error_code ec;
    // The working directory may have been deleted or be unreadable. The error_code form avoids an
    // exception, and "/" then serves as the base for a relative folder.
    fs::path cwd = fs::current_path(ec);
    if (ec) cwd = "/";
    EnqueueInvocation inv = parseEnqueueWords(args, cwd);
    // All checks of the command line stand before ensureAppRunning, so a mistyped command starts
    // no application. Their order decides which message is shown when several apply.
    if (!inv.url || inv.url->empty()) return fail("Missing download URL. Run `zanthdl --help` for usage.");
    if (inv.error) return fail(*inv.error);
    if (inv.portError) return fail(*inv.portError);
    inv.body["url"] = *inv.url;
    // Kept in a variable besides the body, as the same value is needed again if the reply is lost.
    const std::string token = newRequestToken();
    inv.body["requestToken"] = token;

    if (const HealthAnswer reached = ensureAppRunning(inv.port, !noLaunch); !reached.health) {
        return fail(unreachableText(inv.port, reached));
    }

    // Words that are not UTF-8 are sent with replacement characters rather than not at all.
    const std::string payload = inv.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Posted once and not repeated on failure, since the first request may have been carried out.
    HttpReply reply = loopbackRequest(inv.port, "/api/v1/enqueue", kEnqueueTimeout, payload);
    Json object = reply.transportOk ? parseObject(reply.body) : Json();
    // No answer to read (none came, or one cut before its body) after the whole request went out:
    // the task may well have been added, and a second run would add a second copy. The bridge
    // tells what this request, by its token, came to.
    const bool lost = !object.is_object();
    if (lost) {
        std::optional<Json> recorded;
        // If the body did not go out completely, the bridge cannot have acted on it, and there is
        // no receipt to ask for.
        if (reply.bodySent) recorded = enqueueReceipt(inv.port, token);
        if (!recorded) {
            // Nothing recorded: a broken connection is reported with its own text, an unreadable
            // body with the HTTP status that came with it.
            if (!reply.transportOk) return fail(reply.errorText);
            return fail("Bridge returned HTTP " + std::to_string(reply.status) + ".");
        }
        object = std::move(*recorded);
    }
    const std::optional<std::string> fileName = stringValue(object, "fileName");
    // After a recovery reply.status belongs to the lost answer, or to none, so lost takes its
    // place. A direct 200 without a fileName does not count as success.
    if ((lost || reply.status == 200) && fileName) {
        // Fetchwell runs the download from memory when its state folder takes no writes.
        const std::optional<bool> saved = boolValue(object, "saved");
        std::string warning;
        // The optional equals false only when the bridge sent saved as false. An answer without
        // the field gives no warning.
        if (saved == false) {
            warning = stringValue(object, "warning").value_or("Fetchwell could not save this download to disk");
        }
        if (jsonMode) {
            Json out{{"ok", true},
                     {"fileName", *fileName},
                     {"url", *inv.url},
                     {"summary", "Enqueued in Fetchwell: " + *fileName}};
            if (saved) out["saved"] = *saved;
            if (!warning.empty()) out["warning"] = warning;
            printJson(out);
        } else {
            printLine("✅ Enqueued in Fetchwell: " + *fileName);
            // Goes to standard error, so standard output carries just the success line. The status
            // stays 0 because the task was added.
            if (!warning.empty()) printErrorLine("Warning: " + warning + ".");
        }
        return 0;
    }
    if (object.is_object()) {
        if (auto error = stringValue(object, "error")) return fail(*error);
    }
    return fail("Bridge returned HTTP " + std::to_string(reply.status) + ".");
}

// ---- reports -------------------------------------------------------------------------------

fs::path ZanthDLCLI::localStateFileURL() {
    // An unset, empty or relative XDG_DATA_HOME leads to .local/share under the home directory, in
    // line with the XDG base directory rules.
    const fs::path dataHome = absoluteEnv("XDG_DATA_HOME").value_or(homeDirectory() / ".local/share");
    return dataHome / "Fetchwell" / "state.json";
}

void ZanthDLCLI::runHealth(bool jsonMode, std::uint16_t port) {
    const HealthAnswer answer = reportHealthAnswer(port);
    if (const std::optional<Json>& health = answer.health) {
        // Each field has a stand-by value, so an answer lacking some still gives a full line, with
        // "?" for the version and 0 for the counts.
        const std::string version = stringValue(*health, "version").value_or("?");
        const std::int64_t active = integerValue(*health, "activeCount").value_or(0);
        const std::int64_t total = integerValue(*health, "totalTasks").value_or(0);
        const bool ytDlp = boolValue(*health, "ytDlpAvailable").value_or(false);
        const bool ffmpeg = boolValue(*health, "ffmpegAvailable").value_or(false);
        const std::string summary = "Fetchwell v" + version + " — Port " + portText(port) +
                                    " — Active: " + std::to_string(active) + "/" + std::to_string(total) +
                                    " — yt-dlp: " + (ytDlp ? "OK" : "missing") +
                                    ", ffmpeg: " + (ffmpeg ? "OK" : "missing");
        if (jsonMode) {
            printJson(Json{{"ok", true},
                           {"running", true},
                           {"version", version},
                           {"port", port},
                           {"activeCount", active},
                           {"totalTasks", total},
                           {"ytDlpAvailable", ytDlp},
                           {"ffmpegAvailable", ffmpeg},
                           {"summary", summary}});
        } else {
            printLine(summary);
        }
        return;
    }
    // Reached when there is no health to show, whether the bridge was silent, absent or refused;
    // the state file supplies the count of tasks.
    const std::size_t storedCount = storedTasks().size();
    const std::string stored = std::to_string(storedCount);
    // One that took the connection and said nothing (stopped, or too busy) is neither idle nor
    // offline: it is told as the enqueue tells it.
    std::string silent;
    if (answer.runsSilent) {
        silent = unreachableText(port, answer);
        silent.pop_back();  // the full stop
        silent += ", " + stored + " stored task(s)";
    }
    if (jsonMode) {
        // Here "ok" means that the report could be made, not that Fetchwell runs; "running" tells
        // that.
        printJson(
            Json{{"ok", true},
                 {"running", false},
                 {"port", port},
                 {"storedTasks", storedCount},
                 {"summary", answer.runsSilent ? silent : "Fetchwell daemon idle (" + stored + " stored task(s))"}});
    } else if (answer.runsSilent) {
        // Puts back the full stop taken off above; the JSON summary goes without one.
        printLine(silent + ".");
    } else {
        printLine("Fetchwell daemon is idle (bridge " + std::string(kBridgeHost) + ":" + portText(port) + " offline, " +
                  stored + " stored task(s)).");
    }
}

std::string ZanthDLCLI::taskLine(const Json& task, bool live) {
    const std::optional<std::string> status = stringValue(task, "status");
    // The state file may still show a task as under way from when it was last written. With no
    // live bridge behind it, it is shown as interrupted; from a live list the status is printed as
    // it is.
    const bool interrupted = !live && (status == std::optional<std::string>("probing") ||
                                       status == std::optional<std::string>("downloading") ||
                                       status == std::optional<std::string>("verifying"));
    std::string statusWord = interrupted ? std::string("interrupted") : status.value_or("?");
    const std::size_t width = codePoints(statusWord);
    // 11 is the length of "interrupted" and "downloading", so the closing brackets line up. Longer
    // words are not shortened.
    if (width < 11) statusWord.append(11 - width, ' ');

    double fraction = 0;
    // A stored fraction wins and is used as it stands. Without one a completed task counts as 1,
    // and the others are worked out from their bytes.
    if (auto stored = numberValue(task, "fractionCompleted")) {
        fraction = *stored;
    } else if (status == std::optional<std::string>("completed")) {
        fraction = 1;
    } else {
        const std::int64_t total = integerValue(task, "totalBytes").value_or(0);
        // Keeps an unknown or zero size from being divided by; such a task stays at 0%. With 300
        // of 400 bytes the fraction is 0.75, and the clamp holds it at 1 when more bytes than the
        // total are recorded.
        if (total >= 1) {
            const std::int64_t done = integerValue(task, "downloadedBytes").value_or(0);
            fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
        }
    }

    // A live task at 0.75 with a speed of 2500000 comes out as "[downloading]  75.0%  a.iso @ 2.5
    // MB/s"; the padding to 5 makes room for "100.0".
    std::string line = "[" + statusWord + "] " + padLeft(fixed1(fraction * 100.0), 5) + "%  " +
                       stringValue(task, "fileName").value_or("?");
    std::optional<double> speed = numberValue(task, "speedBytesPerSec");
    if (!speed) speed = numberValue(task, "currentSpeedBytesPerSec");
    // A speed from the state file describes an earlier moment, so it is shown for live tasks only.
    if (speed && *speed > 0 && live) line += " @ " + fixed1(*speed / 1'000'000.0) + " MB/s";
    return line;
}

void ZanthDLCLI::runStatus(bool jsonMode, std::uint16_t port) {
    std::optional<Json> live = liveList(port, "/api/v1/tasks", "tasks");
    // An empty live list is still an answer and is shown as empty; only a missing one sends the
    // report to the state file.
    const Json tasks = live ? *live : storedTasks();
    const std::size_t n = tasks.size();
    if (jsonMode) {
        // The tasks pass through as received or stored. A task cut off while downloading keeps
        // that status here, and "live": false is the sign to read it with care; the word
        // "interrupted" appears in the text form only.
        printJson(Json{
            {"ok", true},
            {"live", live.has_value()},
            {"count", n},
            {"tasks", tasks},
            {"summary", n == 0 ? std::string("Download queue is empty") : std::to_string(n) + " download task(s)"}});
        return;
    }
    if (n == 0) {
        printLine("Queue is empty.");
        return;
    }
    for (const auto& task : tasks) printLine(taskLine(task, live.has_value()));
}

std::string ZanthDLCLI::queueLine(const Json& queue) {
    const bool paused = boolValue(queue, "isPaused").value_or(false);
    // Missing fields fall back to the name "Queue", to ACTIVE and to 3 concurrent downloads.
    std::string line = "• " + stringValue(queue, "name").value_or("Queue") + " [" + (paused ? "PAUSED" : "ACTIVE") +
                       "] — max " + std::to_string(integerValue(queue, "maxConcurrentDownloads").value_or(3)) +
                       " concurrent";
    // No cap is printed when the field is missing, zero or negative. 2900000 shows as "cap 2 MB/s"
    // and 500000 as "cap 0.5 MB/s".
    const std::optional<std::int64_t> cap = integerValue(queue, "speedLimitBytesPerSec");
    if (cap && *cap > 0) {
        // Whole MB/s, the rest dropped; a cap below 1 MB/s keeps one decimal instead of collapsing to 0.
        const std::string amount =
            *cap >= 1'000'000 ? std::to_string(*cap / 1'000'000) : fixed1(static_cast<double>(*cap) / 1'000'000.0);
        line += " • cap " + amount + " MB/s";
    }
    return line;
}

void ZanthDLCLI::runQueues(bool jsonMode, std::uint16_t port) {
    std::optional<Json> live = liveList(port, "/api/v1/queues", "queues");
    // Chooses between the bridge and the disk by the same rule as runStatus.
    const Json queues = live ? *live : storedQueues();
    const std::size_t n = queues.size();
    if (jsonMode) {
        printJson(Json{{"ok", true},
                       {"live", live.has_value()},
                       {"count", n},
                       {"queues", queues},
                       {"summary", std::to_string(n) + " download queue(s)"}});
        return;
    }
    // Only the text form has words for the empty case; JSON shows a count of 0 and an empty array.
    if (n == 0) {
        printLine("No custom download queues configured.");
        return;
    }
    for (const auto& queue : queues) printLine(queueLine(queue));
}

}  // namespace zanthdl
