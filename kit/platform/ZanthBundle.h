#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zanth {

// What the kit reads of "the application bundle": its resources folder and its information
// dictionary (CFBundleShortVersionString, CFBundleVersion, CFBundleName, ...).
// The bundle is an install prefix: <prefix>/bin/<exe> with resources in
// <prefix>/share/fetchwell; a build tree uses the source tree's resources folder.
struct ZanthBundle {
    std::optional<std::filesystem::path> resourcesDirectory;
    nlohmann::json infoDictionary = nlohmann::json::object();

    // The running program's bundle: resources found next to the executable (or the source
    // tree's resources when run from a build folder); info from the build's version.
    static const ZanthBundle& main();

    // resourcesDirectory / (name + "." + ext) when that file exists.
    std::optional<std::filesystem::path> urlForResource(const std::string& name, const std::string& ext) const;
};

}  // namespace zanth
