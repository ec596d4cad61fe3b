/*
 * Resolves the user's base folders from environment variables and creates private temporary
 * folders. The lookups share one filter that treats an unset, empty or relative variable alike, so
 * the fallback of each caller covers all three cases. Nothing is cached and no folder is created
 * except the temporary one.
 */
#include "kit/platform/XdgDirectories.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace zanth::xdg {
namespace {

std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    fs::path p(v);
    // Relative values are invalid under the base-directory rules and must be ignored.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

fs::path homeDirectory() {
    if (auto home = absoluteEnv("HOME")) return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the 16384-byte default.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are checked. pw_dir points into
    // buffer and must be copied out before that goes.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

fs::path dataHome() { return absoluteEnv("XDG_DATA_HOME").value_or(homeDirectory() / ".local/share"); }
fs::path configHome() { return absoluteEnv("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config"); }
fs::path cacheHome() { return absoluteEnv("XDG_CACHE_HOME").value_or(homeDirectory() / ".cache"); }
std::optional<fs::path> runtimeDir() { return absoluteEnv("XDG_RUNTIME_DIR"); }

fs::path makePrivateTemporaryDirectory(std::string_view prefix) {
    fs::path base = absoluteEnv("TMPDIR").value_or(fs::path("/tmp"));
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so it needs a writable, terminated copy; pattern
    // stays intact for the error text.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp creates the folder 0700.
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return fs::path(buffer.data());
}

}  // namespace zanth::xdg
