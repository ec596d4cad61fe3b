#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/ZanthBundle.h"

namespace zanth {

// Finds an external program by name in a fixed order of folders.
struct ZanthBinaryLocator {
    // Candidates, first executable wins: the bundle's resources "bin/" and resources folder,
    // `extraSearchDirectories` in order, the Homebrew-on-Linux and system bin folders, then each
    // absolute PATH entry. Folders are not de-duplicated. A program in the bundle's or the extra
    // folders counts only where it, its folder and the way to that folder belong to the user (or
    // root) and none of them may be changed by anyone else.
    static std::optional<std::filesystem::path> locate(const std::string& name, const ZanthBundle& bundle,
                                                       const std::vector<std::string>& extraSearchDirectories);
    // Whether `folder` is one of ours whose programs may be found by name (on a PATH): it, every
    // entry in it, and every folder and link on the way to it from "/" belong to the user (or
    // root) and no one else may change them.
    static bool isKeptFolder(const std::filesystem::path& folder);
};

}  // namespace zanth
