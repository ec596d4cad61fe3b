#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fetchwell {

// Writes `links`, one a line, to a new file only this user may read (0600) in `folder`, which must
// be a private folder of ours: unsaved-links-<pid>[-<n>].txt. None, with why, when it cannot.
std::optional<std::filesystem::path> writeUnsavedLinksFile(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& links, std::string& why);

}  // namespace fetchwell
