#include "app/desktop/DesktopEntryLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "kit/platform/FileIO.h"
#include "kit/platform/FileManager.h"

extern char** environ;

namespace fetchwell::desktop_launch {

namespace fs = std::filesystem;

namespace {

// The desktop-entry value escapes (\s \n \t \r \\); other backslashes stay for the Exec quoting.
std::string unescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        char n = value[++i];
        switch (n) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                out += '\\';
                out += n;
                break;
        }
    }
    return out;
}

std::optional<std::string> execValue(std::string_view text) {
    std::optional<std::string> exec;
    bool inMainGroup = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != "Exec") continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        exec = unescapeValue(value);
    }
    return exec;
}

// Splits by the Exec quoting rules: blanks separate arguments; inside double quotes a backslash
// escapes ", `, $ and \.
std::optional<std::vector<std::string>> splitExec(const std::string& s) {
    std::vector<std::string> words;
    std::string current;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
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
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(current));
                current.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '"') quoted = true;
        else current += c;
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(std::move(current));
    return words;
}

}  // namespace

OpenItem OpenItem::file(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    absolute = absolute.lexically_normal();
    return {absolute.string(), zanth::desktop::fileURIForPath(absolute)};
}

OpenItem OpenItem::link(std::string url) { return {url, url}; }

std::optional<std::vector<std::string>> execArgumentsForItem(std::string_view desktopFileText,
                                                              const fs::path& desktopFilePath,
                                                              const OpenItem& item) {
    auto exec = execValue(desktopFileText);
    if (!exec) return std::nullopt;
    auto words = splitExec(*exec);
    if (!words) return std::nullopt;

    std::vector<std::string> out;
    bool itemPlaced = false;
    for (const auto& word : *words) {
        std::string expanded;
        bool onlyDroppedCodes = !word.empty();
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            if (c == '%' && i + 1 < word.size()) {
                char code = word[++i];
                switch (code) {
                    case '%': expanded += '%'; onlyDroppedCodes = false; break;
                    case 'f':
                    case 'F': expanded += item.path; itemPlaced = true; onlyDroppedCodes = false; break;
                    case 'u':
                    case 'U': expanded += item.uri; itemPlaced = true; onlyDroppedCodes = false; break;
                    case 'k': expanded += desktopFilePath.string(); onlyDroppedCodes = false; break;
                    default: break;  // %i, %c and the deprecated codes carry nothing here
                }
                continue;
            }
            expanded += c;
            onlyDroppedCodes = false;
        }
        if (onlyDroppedCodes) continue;
        // The program comes from the line itself, never from the item.
        if (out.empty() && itemPlaced) return std::nullopt;
        out.push_back(std::move(expanded));
    }
    if (out.empty() || out.front().empty()) return std::nullopt;
    if (!itemPlaced) out.push_back(item.path);
    return out;
}

bool spawnDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.front().empty()) return false;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Whatever descriptor we hold (a sleep inhibition, a socket) must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a reaping thread the child stays a zombie until we exit; harmless.
    }
    return true;
}

bool openItemWithApplication(const fs::path& location, const OpenItem& item) {
    try {
        if (location.extension() == ".desktop") {
            auto text = zanth::readFileIfPresent(location);
            if (!text) return false;
            auto arguments = execArgumentsForItem(*text, location, item);
            return arguments && spawnDetached(*arguments);
        }
        return spawnDetached({location.string(), item.path});
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fetchwell::desktop_launch
