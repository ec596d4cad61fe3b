#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The user's folders after the XDG base-directory rules. Every call reads the environment
// afresh, so a test (or a user who changes them) is always seen.
namespace zanth::xdg {

// $HOME, else the password database's home folder.
std::filesystem::path homeDirectory();
// $XDG_DATA_HOME, else ~/.local/share. Relative values are ignored, as the rules demand.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome();
// $XDG_RUNTIME_DIR when set and absolute; there is no fallback.
std::optional<std::filesystem::path> runtimeDir();

// Where an application keeps its own data files: dataHome().
inline std::filesystem::path applicationSupportDirectory() { return dataHome(); }

// A new private (0700) folder under $TMPDIR (or /tmp) named prefix + random suffix.
// Throws std::system_error when it cannot be made.
std::filesystem::path makePrivateTemporaryDirectory(std::string_view prefix);

}  // namespace zanth::xdg
