#pragma once

#include <filesystem>
#include <string>

#include "kit/suite/ZanthSuiteApp.h"

// Handing downloads and links to other applications: always an argument vector, never a shell.
namespace fetchwell::desktop_launch {

// One thing handed to an application: a local file (its path and its file URI) or a link (the
// link in both places).
struct OpenItem : zanth::ZanthDesktopEntryItem {
    static OpenItem file(const std::filesystem::path& file);
    static OpenItem link(std::string url);
};

// Opens the item with the application at `location`: a desktop file (its Exec line, see
// zanth::desktopEntryExecArguments) or an executable (given the item's path as its one
// argument), started detached. True once the program started; never throws.
bool openItemWithApplication(const std::filesystem::path& location, const OpenItem& item);

}  // namespace fetchwell::desktop_launch
