#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting programs for the desktop services: always an argument vector, never a shell.
namespace fetchwell::desktop_launch {

// One thing handed to an application: a local file (its path and its file URI) or a link (the
// link in both places).
struct OpenItem {
    std::string path;
    std::string uri;

    static OpenItem file(const std::filesystem::path& file);
    static OpenItem link(std::string url);
};

// The argument vector that opens `item` with the application of a desktop file: the Exec line of
// its [Desktop Entry] group with the value escapes and the Exec quoting undone, %f/%F replaced by
// the item's path, %u/%U by its URI, %k by the desktop file's path, "%%" kept as "%", other field
// codes dropped. An Exec line without a file or URL code gets the item appended, so it is never
// silently lost. Nothing when there is no usable Exec line.
std::optional<std::vector<std::string>> execArgumentsForItem(std::string_view desktopFileText,
                                                              const std::filesystem::path& desktopFilePath,
                                                              const OpenItem& item);

// Starts the program in a session of its own with standard input, output and error on /dev/null,
// and reaps it in the background. True once the program was executed.
bool spawnDetached(const std::vector<std::string>& arguments);

// Opens the item with the application at `location`: a desktop file (its Exec line) or an
// executable (given the item's path as its one argument). True once the program started.
bool openItemWithApplication(const std::filesystem::path& location, const OpenItem& item);

}  // namespace fetchwell::desktop_launch
