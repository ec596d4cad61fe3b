#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fetchwell {

// What one dropped or opened file contributes to the gathered text: a text file's lines (cut at
// the last line break within 1 MiB), the link of a web-location or desktop link file. None when
// it is skipped.
std::optional<std::string> droppedFileText(const std::filesystem::path& file);

// A file's extension, lower-cased and without the dot.
std::string lowerExtension(const std::filesystem::path& path);

}  // namespace fetchwell
