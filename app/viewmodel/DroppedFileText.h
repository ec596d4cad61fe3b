#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fetchwell {

// What one dropped or opened file contributes to the gathered text: a text file's whole text, the
// link of a web-location or desktop link file; none when it is skipped. A file larger than
// maxLinkListFileBytes contributes nothing and is marked too large, so the user can be told.
struct DroppedFileRead {
    std::optional<std::string> text;
    bool tooLarge = false;
};
DroppedFileRead droppedFileText(const std::filesystem::path& file);

// Why `file` gives no links as an opened file, as droppedFileText would find without reading it:
// none when it is a readable regular file of a kind links are read from, within the list bound.
std::optional<std::string> whyNoLinksAreReadFrom(const std::filesystem::path& file);

// A file's extension, lower-cased and without the dot.
std::string lowerExtension(const std::filesystem::path& path);

}  // namespace fetchwell
