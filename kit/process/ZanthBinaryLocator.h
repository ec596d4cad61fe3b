#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/ZanthBundle.h"

namespace zanth {

// Finds an external program by name in a fixed order of folders.
struct ZanthBinaryLocator {
    // Homebrew on Linux installs here.
    static constexpr const char* kHomebrewFolder = "/home/linuxbrew/.linuxbrew/bin";

    // Candidates, first executable wins: the bundle's resources "bin/" and resources folder,
    // `extraSearchDirectories` in order, Homebrew's folder, the system bin folders, then each
    // absolute PATH entry. Folders are not de-duplicated. A program in the bundle's, the extra or
    // Homebrew's folders counts only where its folder is kept (isKeptFolder).
    static std::optional<std::filesystem::path> locate(const std::string& name, const ZanthBundle& bundle,
                                                       const std::vector<std::string>& extraSearchDirectories,
                                                       const std::filesystem::path& homebrewFolder = kHomebrewFolder);
    // Whether programs of `folder` may be run, by path or found by name: it, everything below it
    // (where an entry is a link, the way to what it leads to too; where it is a script, the
    // interpreter it names), and every folder and link on the way to it from "/" belong to the
    // user (or root) and no one else may change them.
    static bool isKeptFolder(const std::filesystem::path& folder);
};

}  // namespace zanth
