/*
 * Locates the program's resources folder and pairs it with the build's name and version data. Both
 * are worked out once, on the first call of main(), and shared read-only afterwards; resource
 * lookups then test the disk on each call.
 */
#include "kit/platform/ZanthBundle.h"

#include <system_error>
#include <unistd.h>

#include "kit/platform/BuildInfo.h"

namespace fs = std::filesystem;

namespace zanth {
namespace {

std::optional<fs::path> executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> findResources() {
    std::error_code ec;
    // For /opt/app/bin/tool the directory is /opt/app/bin, its parent /opt/app, and the candidate
    // /opt/app/share/fetchwell. It is tried before the source tree, so an installed copy uses its
    // own resources.
    if (auto dir = executableDirectory()) {
        // Installed: <prefix>/bin/<exe> and <prefix>/share/fetchwell.
        fs::path installed = dir->parent_path() / "share" / "fetchwell";
        if (fs::is_directory(installed, ec)) return installed;
    }
    fs::path source(build::kSourceResourcesDir);
    if (fs::is_directory(source, ec)) return source;
    return std::nullopt;
}

}  // namespace

const ZanthBundle& ZanthBundle::main() {
    static const ZanthBundle bundle = [] {
        ZanthBundle b;
        b.resourcesDirectory = findResources();
        b.infoDictionary = {
            {"CFBundleName", "Fetchwell"},
            {"CFBundleIdentifier", "com.morrowvane.fetchwell"},
            {"CFBundleShortVersionString", build::kProjectVersion},
            {"CFBundleVersion", build::kBuildNumber},
        };
        return b;
    }();
    return bundle;
}

std::optional<fs::path> ZanthBundle::urlForResource(const std::string& name, const std::string& ext) const {
    if (!resourcesDirectory) return std::nullopt;
    fs::path p = *resourcesDirectory / (ext.empty() ? name : name + "." + ext);
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path gives nullopt instead of
    // throwing.
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

}  // namespace zanth
