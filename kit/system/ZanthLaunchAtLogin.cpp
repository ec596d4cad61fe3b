/*
 * Turns starting at login on or off through a desktop entry in the user's autostart folder, and
 * reads that same file to report the state, caching nothing. Enabling writes an Exec line built in
 * layers: quoting per argument, percent doubling, then string escapes. Disabling removes the file,
 * unless a system-wide entry of the same name exists; then a hidden entry is written over it
 * instead.
 */
#include "kit/system/ZanthLaunchAtLogin.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/suite/ZanthSuiteApp.h"

namespace zanth {

namespace fs = std::filesystem;

namespace {

std::string entryFileName() { return ZanthDefaults::standardAppName() + ".desktop"; }

// The Desktop Entry rules' reserved characters: an argument holding one must be quoted.
bool needsQuoting(std::string_view argument) {
    // Unquoted, an empty argument would vanish from the line; it becomes a pair of quotes.
    if (argument.empty()) return true;
    return argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string quotedArgument(std::string_view argument) {
    if (!needsQuoting(argument)) return std::string(argument);
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The value-level escapes of a desktop-entry string, applied after quoting.
std::string escapedValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

fs::path executablePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("/proc/self/exe") : exe;
}

// A system-wide autostart entry of our name, which the user's own file must mask to stop it.
bool systemEntryExists() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // Unset and empty both select the default folder.
    std::string_view list = dirs && *dirs ? dirs : "/etc/xdg";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const fs::path dir(std::string(list.substr(0, colon)));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        // Also skips empty items: "/a::/b" yields "/a", "" and "/b", and the middle one is not
        // absolute.
        if (!dir.is_absolute()) continue;
        std::error_code ec;
        // With the error code overload, a folder that cannot be examined counts as having no entry
        // instead of throwing.
        if (fs::exists(dir / "autostart" / entryFileName(), ec)) return true;
    }
    return false;
}

bool writeEntry(std::string_view contents) {
    try {
        // The rename replaces whatever is at the path, a symbolic link included, never writing
        // through it.
        writeFileAtomically(ZanthLaunchAtLogin::autostartFileURL(), contents, 0644);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::string desktopEntryExecValue(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        // quotedArgument never returns an empty string, so an empty line means that no argument
        // has been added yet.
        if (!line.empty()) line += ' ';
        for (const char c : quotedArgument(argument)) {
            line += c;
            // A single "%" starts a field code in Exec, so "50%" is written as "50%%".
            if (c == '%') line += '%';
        }
    }
    // Escaping comes last so that it also covers the backslashes quoting added: a$b is quoted as
    // "a\$b" and stored as "a\\$b". A reader undoes the layers in reverse.
    return escapedValue(line);
}

namespace ZanthLaunchAtLogin {

fs::path autostartFileURL() { return xdg::configHome() / "autostart" / entryFileName(); }

bool isEnabled() {
    const auto text = readFileIfPresent(autostartFileURL());
    if (!text) return false;
    const auto keys = desktopEntryGroup(*text, "Desktop Entry");
    // The mask that setEnabled(false) writes has no Exec and already ends here; the Hidden test
    // below covers entries that keep their Exec line.
    if (keys.find("Exec") == keys.end()) return false;
    const auto hidden = keys.find("Hidden");
    return hidden == keys.end() || hidden->second != "true";
}

bool setEnabled(bool enabled) {
    const std::string name = ZanthDefaults::standardAppName();
    if (enabled) {
        return writeEntry("[Desktop Entry]\nType=Application\nName=" + escapedValue(name) + "\nExec=" +
                          desktopEntryExecValue({executablePath().string(), "--background"}) + "\nTerminal=false\n");
    }
    if (systemEntryExists()) {
        return writeEntry("[Desktop Entry]\nType=Application\nName=" + escapedValue(name) + "\nHidden=true\n");
    }
    std::error_code ec;
    fs::remove(autostartFileURL(), ec);
    // Removing a file that does not exist sets no error, so disabling twice still succeeds.
    return !ec;
}

}  // namespace ZanthLaunchAtLogin

}  // namespace zanth
