/*
 * Names the suite's applications and finds, activates and starts them on a Linux desktop. An
 * application value is a position in one constant table, and its desktop file name and bus name
 * are derived from the raw name stored there. Process scans, activation and opening go through a
 * replaceable workspace held behind a mutex; the Linux one reads /proc and calls the session bus.
 * Launching tries a running instance first, then the installed desktop file or program, whose
 * command line is unescaped, split, expanded and spawned detached.
 */
#include "kit/suite/ZanthSuiteApp.h"

#include <dirent.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include <systemd/sd-bus.h>

#include "kit/platform/FileIO.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/process/ZanthProcessRunner.h"

namespace zanth {

namespace fs = std::filesystem;

namespace {

// Both views point at string literals, so they can be handed out without copying.
struct AppRow {
    std::string_view raw;
    std::string_view symbol;
};

// Looked up by position: value_ indexes it directly, and fromRawValue and allCases cast a position
// back to Value. The row order must therefore match the numbering of Value. A row too many does
// not compile, but a row too few does and leaves an empty name at the end.
constexpr std::array<AppRow, ZanthSuiteApp::caseCount> kApps{{
    {"ZanthKill", "xmark.octagon.fill"},
    {"ZanthRAM", "memorychip.fill"},
    {"ZanthPulse", "waveform.path.ecg"},
    {"ZanthNet", "antenna.radiowaves.left.and.right"},
    {"ZanthClean", "sparkles"},
    {"ZanthWake", "cup.and.saucer.fill"},
    {"ZanthFocus", "timer"},
    {"ZanthTask", "checklist.checked"},
    {"ZanthMan", "paperplane.fill"},
    {"ZanthBeam", "arrow.left.arrow.right.circle.fill"},
    {"ZanthTorrent", "arrow.down.circle.fill"},
    {"Fetchwell", "arrow.down.to.line.circle.fill"},
    {"ZanthCam", "camera.aperture"},
    {"ZanthVolt", "bolt.batteryblock.fill"},
    {"ZanthNotch", "rectangle.topthird.inset.filled"},
    {"ZanthTweak", "slider.horizontal.2.square.on.square"},
    {"ZanthVoice", "waveform.and.mic"},
    {"ZanthPlay", "play.rectangle.on.rectangle.fill"},
    {"ZanthProxy", "network.badge.shield.half.filled"},
    {"ZanthTerm", "terminal.fill"},
    {"ZanthTor", "shield.lefthalf.filled"},
    {"ZanthDNS", "lock.shield.fill"},
    {"ZanthFlow", "point.3.connected.trianglepath.dotted"},
    {"ZanthFind", "magnifyingglass.circle.fill"},
    {"ZanthRead", "book.pages.fill"},
    {"ZanthWave", "waveform.path"},
    {"ZanthCanvas", "scribble.variable"},
    {"ZanthDesign", "ruler.fill"},
    {"ZanthMusic", "music.note.list"},
    {"ZanthLink", "iphone.and.arrow.forward"},
    {"ZanthMixer", "slider.horizontal.3"},
    {"ZanthMind", "brain.head.profile"},
    {"ZanthMail", "envelope.badge.shield.half.filled.fill"},
    {"ZanthDB", "cylinder.split.1x2.fill"},
    {"ZanthServe", "server.rack"},
    {"ZanthPass", "key.viewfinder"},
    {"ZanthContainer", "shippingbox.fill"},
    {"ZanthGit", "arrow.triangle.branch"},
    {"ZanthDisk", "externaldrive.fill.badge.checkmark"},
    {"ZanthSheet", "tablecells.fill"},
    {"ZanthWall", "checkerboard.shield"},
    {"ZanthVM", "desktopcomputer.and.macbook"},
    {"ZanthPhoto", "camera.filters"},
    {"ZanthPhone", "iphone.gen3.radiowaves.left.and.right"},
    {"ZanthRescue", "externaldrive.badge.timemachine"},
    {"ZanthSMART", "stethoscope"},
    {"ZanthVPN", "checkmark.shield.fill"},
    {"ZanthFinder", "folder.fill.badge.gearshape"},
    {"ZanthBackup", "externaldrive.badge.checkmark"},
}};

// The last path component is not followed if it is a link, so a link counts as present whatever it
// points to. An error while looking counts as absent.
bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::optional<fs::path> runningExecutable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

// Keeps the order of the variable, since installedURL takes the first hit. An unset and an empty
// variable both give the two default directories.
std::vector<fs::path> dataDirectories() {
    std::vector<fs::path> out;
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = (env != nullptr && *env != '\0') ? env : "/usr/local/share/:/usr/share/";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string_view entry = dirs.substr(0, colon);
        // Empty and relative entries are skipped: "/opt/share::rel:/usr/share" yields /opt/share
        // and /usr/share.
        if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return out;
}

// Either the identifier or the name is enough, both compared without regard to case. The Linux
// workspace reports no identifiers, so there the program name decides: a process "zanthram"
// matches "ZanthRAM".
bool matches(const ZanthRunningApplication& running, ZanthSuiteApp app) {
    if (running.bundleIdentifier && text::equalsIgnoringCase(*running.bundleIdentifier, app.bundleIdentifier()))
        return true;
    return running.localizedName && text::equalsIgnoringCase(*running.localizedName, app.rawValue());
}

std::mutex& workspaceMutex() {
    static std::mutex m;
    return m;
}

// The slot for the current workspace, filled with the Linux one on first use. Hold workspaceMutex
// while touching the returned reference.
std::shared_ptr<ZanthSuiteWorkspace>& installedWorkspace() {
    static std::shared_ptr<ZanthSuiteWorkspace> w = std::make_shared<ZanthLinuxSuiteWorkspace>();
    return w;
}

// Splits by the Exec quoting rules: blanks separate arguments; inside double quotes a backslash
// escapes ", `, $ and \. Nothing for unbalanced quotes.
std::optional<std::vector<std::string>> splitExec(const std::string& s) {
    std::vector<std::string> arguments;
    std::string current;
    // Tracked apart from `current` so that an empty quoted argument survives: a "" b gives three
    // arguments, the middle one empty.
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            // A backslash before another character stays in the text, as does one outside quotes.
            if (c == '\\' && i + 1 < s.size() &&
                (s[i + 1] == '"' || s[i + 1] == '`' || s[i + 1] == '$' || s[i + 1] == '\\')) {
                current += s[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArgument) {
                arguments.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // argument starts.
                current.clear();
                inArgument = false;
            }
            continue;
        }
        inArgument = true;
        // Quotes may open in the middle of an argument without ending it: a"b c"d becomes the
        // single argument ab cd.
        if (c == '"') {
            quoted = true;
        } else {
            current += c;
        }
    }
    if (quoted) return std::nullopt;
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

}  // namespace

std::string_view ZanthSuiteApp::rawValue() const { return kApps[value_].raw; }
std::string_view ZanthSuiteApp::symbolName() const { return kApps[value_].symbol; }
std::string ZanthSuiteApp::lowercasedName() const { return text::lowercased(rawValue()); }
// Doubles as the bus name in activateRunning, so changing the prefix or the lowercasing also
// changes which bus name gets called.
std::string ZanthSuiteApp::bundleIdentifier() const { return "com.morrowvane." + lowercasedName(); }

// Exact and case-sensitive, unlike matches(): "zanthram" finds nothing here.
std::optional<ZanthSuiteApp> ZanthSuiteApp::fromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kApps.size(); ++i) {
        if (kApps[i].raw == text) return ZanthSuiteApp(static_cast<Value>(i));
    }
    return std::nullopt;
}

const std::array<ZanthSuiteApp, ZanthSuiteApp::caseCount>& ZanthSuiteApp::allCases() {
    static const auto cases = [] {
        std::array<ZanthSuiteApp, caseCount> out{};
        for (std::size_t i = 0; i < caseCount; ++i) out[i] = ZanthSuiteApp(static_cast<Value>(i));
        return out;
    }();
    return cases;
}

// Tries the user's own applications directory, then the system data directories in order, then the
// bin directory next to the running program's. With /opt/suite/bin/zanthnet running, the last
// candidate for ZanthRAM is /opt/suite/bin/zanthram. The result is thus either a desktop file or a
// bare program, which startDesktopApplication tells apart by extension.
std::optional<fs::path> ZanthSuiteApp::installedURL() const {
    const std::string desktopName = lowercasedName() + ".desktop";
    std::vector<fs::path> candidates;
    candidates.push_back(xdg::dataHome() / "applications" / desktopName);
    for (const auto& dir : dataDirectories()) candidates.push_back(dir / "applications" / desktopName);
    if (auto exe = runningExecutable())
        candidates.push_back(exe->parent_path().parent_path() / "bin" / lowercasedName());
    for (const auto& candidate : candidates) {
        if (pathExists(candidate)) return candidate;
    }
    return std::nullopt;
}

bool ZanthSuiteApp::isRunning() const {
    for (const auto& running : ZanthSuiteWorkspace::shared()->runningApplications()) {
        if (matches(running, *this)) return true;
    }
    return false;
}

bool ZanthSuiteApp::activateRunning() const {
    // Held for the whole call, so the scan and the activation use the same workspace even if
    // install() swaps it in between.
    auto workspace = ZanthSuiteWorkspace::shared();
    for (const auto& running : workspace->runningApplications()) {
        if (!matches(running, *this)) continue;
        ZanthRunningApplication target = running;
        // The Linux scan leaves the identifier unset and its activate() refuses an application
        // without one, so it is filled in on a copy.
        if (!target.bundleIdentifier) target.bundleIdentifier = bundleIdentifier();
        // The first match settles the result; later processes of the same name are not tried when
        // it fails to answer.
        return workspace->activate(target);
    }
    return false;
}

bool ZanthSuiteApp::launch() const {
    // A running one that does not answer the activation: starting it again hands over to a
    // single-instance program, so fall through to the installed one.
    return activateRunning() || openInstalled(true);
}

bool ZanthSuiteApp::openInstalled(bool activates) const {
    auto location = installedURL();
    if (!location) return false;
    return ZanthSuiteWorkspace::shared()->openApplication(*location, activates);
}

// --- Workspace ---------------------------------------------------------------------------------

std::shared_ptr<ZanthSuiteWorkspace> ZanthSuiteWorkspace::shared() {
    // The pointer is copied under the lock, so a caller's workspace stays alive after another one
    // is installed.
    std::lock_guard lock(workspaceMutex());
    return installedWorkspace();
}

void ZanthSuiteWorkspace::install(std::shared_ptr<ZanthSuiteWorkspace> workspace) {
    std::lock_guard lock(workspaceMutex());
    // Passing null brings the Linux workspace back.
    installedWorkspace() = workspace ? std::move(workspace) : std::make_shared<ZanthLinuxSuiteWorkspace>();
}

// Lists processes by program name, this one included. It is a snapshot: a process may end while
// the scan runs, and an unreadable /proc gives an empty list.
std::vector<ZanthRunningApplication> ZanthLinuxSuiteWorkspace::runningApplications() {
    std::vector<ZanthRunningApplication> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* entry = ::readdir(proc)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // Nine digits stay below the 32-bit limit (999,999,999 against 2,147,483,647), so the
        // conversion to pid_t cannot overflow.
        if (name.size() > 9) continue;
        pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        fs::path dir = fs::path("/proc") / name;
        std::string programName;
        std::error_code ec;
        fs::path exe = fs::read_symlink(dir / "exe", ec);
        if (!ec && !exe.empty()) {
            programName = exe.filename().string();
            // The kernel appends this to the link once the program file is gone, as after an
            // upgrade under a running program. Without the cut, "zanthram (deleted)" would no
            // longer match its application.
            constexpr std::string_view deleted = " (deleted)";
            if (programName.size() > deleted.size() && programName.ends_with(deleted))
                programName.resize(programName.size() - deleted.size());
        } else if (auto comm = readFileIfPresent(dir / "comm")) {
            // Another user's process: only its (truncated) command name is readable.
            programName = *comm;
            while (!programName.empty() && programName.back() == '\n') programName.pop_back();
        }
        if (programName.empty()) continue;
        out.push_back({pid, std::nullopt, programName});
    }
    ::closedir(proc);
    return out;
}

// Calls Activate on the application's bus name. The object path is derived from that name, with
// dots turned into slashes and hyphens into underscores, which paths do not allow:
// org.example.My-App becomes /org/example/My_App.
bool ZanthLinuxSuiteWorkspace::activate(const ZanthRunningApplication& application) {
    if (!application.bundleIdentifier) return false;
    const std::string& busName = *application.bundleIdentifier;
    std::string objectPath = "/" + busName;
    for (char& c : objectPath) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || bus == nullptr) return false;
    // In microseconds, so two seconds: an application that hangs cannot hold up the caller for
    // longer on this call.
    sd_bus_set_method_call_timeout(bus, 2'000'000);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL; the macro is C, not C++
    sd_bus_message* reply = nullptr;
    // The trailing 0 is the number of entries in the a{sv} dictionary, so the platform data is
    // sent empty.
    int r = sd_bus_call_method(bus, busName.c_str(), objectPath.c_str(), "org.freedesktop.Application", "Activate",
                               &error, &reply, "a{sv}", 0);
    // Released on success and failure alike; reply is still null after a failed call, which the
    // unref accepts. The connection was opened for this call alone and goes last.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

bool ZanthLinuxSuiteWorkspace::openApplication(const fs::path& location, bool /*activates*/) {
    // A newly started program gets the focus the desktop gives it; there is no portable way
    // to start one in the background.
    return startDesktopApplication(location);
}

// Collects the keys of one group, with blanks around keys and values trimmed. Another header
// closes the group and a repeated one opens it again. Values come back still escaped, so callers
// apply desktopEntryUnescaped themselves.
std::map<std::string, std::string> desktopEntryGroup(std::string_view text, std::string_view group) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // One past the end is what stops the loop, since its condition still admits pos ==
        // text.size().
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            continue;
        }
        if (!inGroup) continue;
        // Splits at the first equals sign, so Exec=env A=1 app keeps "env A=1 app" as its value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(text::trimWhitespaceAndNewlines(line.substr(0, eq)));
        // Drops localised variants such as Name[tr]; the plain key is what remains.
        if (key.find('[') != std::string::npos) continue;
        // emplace leaves an existing entry alone, so the first of two equal keys wins.
        keys.emplace(std::move(key), std::string(text::trimWhitespaceAndNewlines(line.substr(eq + 1))));
    }
    return keys;
}

// The first of two escape layers for an Exec value; splitExec handles the second. In a quoted
// argument \\$ becomes \$ here and a plain $ there. A backslash at the very end is kept.
std::string desktopEntryUnescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            switch (n) {
                case 's': out += ' '; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '\\': out += '\\'; break;
                default:
                    // An unknown escape keeps its backslash, so \" still reaches splitExec as an
                    // escaped quote.
                    out += '\\';
                    out += n;
                    break;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Turns a desktop file into an argument vector, optionally with an item to open. Nothing comes
// back without an Exec key, with unbalanced quotes, without a program name, or when the item would
// land in the program's place.
std::optional<std::vector<std::string>> desktopEntryExecArguments(std::string_view desktopFileText,
                                                                  const fs::path& desktopFilePath,
                                                                  const std::optional<ZanthDesktopEntryItem>& item) {
    const auto keys = desktopEntryGroup(desktopFileText, "Desktop Entry");
    const auto exec = keys.find("Exec");
    if (exec == keys.end()) return std::nullopt;
    // Unescaping has to come first: a \s outside quotes turns into a blank that separates
    // arguments.
    auto arguments = splitExec(desktopEntryUnescaped(exec->second));
    if (!arguments) return std::nullopt;

    // Field codes: without an item the file and URL codes vanish; an argument that was only
    // codes that carry nothing goes away entirely.
    std::vector<std::string> out;
    bool itemPlaced = false;
    for (const auto& argument : *arguments) {
        std::string expanded;
        // Starts false for an empty quoted argument, which is therefore kept. Without an item,
        // "%U" disappears whole, while "--x%i" stays as "--x".
        bool onlyDroppedCodes = !argument.empty();
        bool holdsItem = false;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            // A percent sign at the end of an argument has no code after it and is copied as it
            // is.
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded += argument[i];
                onlyDroppedCodes = false;
                continue;
            }
            // Codes are expanded after splitting, so a path with blanks stays in one argument:
            // --open=%f with "/a b" gives "--open=/a b".
            const char code = argument[++i];
            const std::string* value = nullptr;
            if (code == '%') {
                expanded += '%';
                onlyDroppedCodes = false;
            } else if (code == 'k') {
                expanded += desktopFilePath.string();
                onlyDroppedCodes = false;
            } else if (item && (code == 'f' || code == 'F')) {
                value = &item->path;
            } else if (item && (code == 'u' || code == 'U')) {
                value = &item->uri;
            }
            // %i, %c and the deprecated codes carry nothing here.
            if (value != nullptr) {
                expanded += *value;
                holdsItem = true;
                onlyDroppedCodes = false;
            }
        }
        if (onlyDroppedCodes) continue;
        // The program comes from the line itself, never from the item.
        if (out.empty() && holdsItem) return std::nullopt;
        itemPlaced = itemPlaced || holdsItem;
        out.push_back(std::move(expanded));
    }
    if (out.empty() || out.front().empty()) return std::nullopt;
    // When no code took the item, its path goes at the end: Exec=player with /tmp/a.ogg runs
    // player /tmp/a.ogg.
    if (item && !itemPlaced) out.push_back(item->path);
    return out;
}

// A desktop file is run through its Exec line, anything else as a program in its own right. False
// for an unreadable desktop file or an unusable Exec line; otherwise the answer is whether the
// program was executed.
bool startDesktopApplication(const fs::path& location, const std::optional<ZanthDesktopEntryItem>& item) {
    if (location.extension() == ".desktop") {
        auto text = readFileIfPresent(location);
        if (!text) return false;
        auto arguments = desktopEntryExecArguments(*text, location, item);
        return arguments && zanthSpawnDetached(*arguments);
    }
    std::vector<std::string> arguments{location.string()};
    // Without an Exec line there are no field codes to choose between path and URI, so the path is
    // passed.
    if (item) arguments.push_back(item->path);
    return zanthSpawnDetached(arguments);
}

namespace json {
ZanthSuiteApp FieldCodec<ZanthSuiteApp>::read(const Json& v, std::string_view key) {
    // Checked before the string is taken out, so a value of the wrong type is reported with its
    // key as a JsonReadError.
    if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
    // The raw name must match exactly, so a differing case is rejected like an unknown
    // application.
    auto app = ZanthSuiteApp::fromRawValue(v.get_ref<const std::string&>());
    if (!app) throw JsonReadError("\"" + std::string(key) + "\" is not a suite application");
    return *app;
}
}  // namespace json

}  // namespace zanth
