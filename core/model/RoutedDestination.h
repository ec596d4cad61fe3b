#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fetchwell {

// Where routing puts a download.
struct RoutedDestination {
    // The base folder, or the base folder plus the matched rule's safe subfolder. A path, not a URL.
    std::filesystem::path directoryURL;
    std::optional<std::string> matchedRuleName;
    // The safe relative subfolder that was appended, if any.
    std::optional<std::string> subfolder;
    // The last component of `fileURL` (with its " (n)" suffix when one was needed).
    std::string sanitizedFileName;
    std::filesystem::path fileURL;  // the file's full path, not a URL

    friend bool operator==(const RoutedDestination&, const RoutedDestination&) = default;
};

}  // namespace fetchwell
