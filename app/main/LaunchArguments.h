#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// What the command line asks of the program.
struct LaunchArguments {
    // "--background" or "--headless" was given, as an exact word.
    bool background = false;
    // Opened links other than local files, in their order (the "fetchwell" scheme, web links).
    std::vector<std::string> urls{};
    // Opened local files, absolute, in their order.
    std::vector<std::filesystem::path> files{};
};

// `arguments` without the program's own name. Words starting with '-' are options: only the two
// exact words above mean something, the rest are ignored. Every other word is a file when it is
// a local "file:" URI or names an existing path (relative ones against `workingDirectory`), else
// an opened link; a "file:" URI naming another host is dropped. A link is one argument whole: blanks,
// quotes and brackets in its path, and the marks that would end it in text, come percent-encoded.
LaunchArguments parseLaunchArguments(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& workingDirectory);

// Takes out of `arguments` what cannot be handed on, and says why, one line each: files that
// cannot be read as a list of links (missing, a folder or a device, unreadable, larger than the
// list bound, of a kind no links are read from) and words that are neither an existing file nor
// an http, https or fetchwell link. What stays is handed on in its order.
std::vector<std::string> takeOutUnreadable(LaunchArguments& arguments);

// The local path of a "file:" URI ("file:///a%20b", "file://localhost/a"); none for another host,
// a relative or malformed path, or an escaped NUL.
std::optional<std::filesystem::path> localPathOfFileURI(std::string_view uri);

// The bridge port from FETCHWELL_BRIDGE_PORT's value: digits only, 1 to 65535.
std::optional<std::uint16_t> parseBridgePort(std::string_view text);

}  // namespace fetchwell
