#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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

// How a watched opening ended: nothing when the program started and did not fail within the
// watch; else why (in the kit's current language).
using LaunchOutcome = std::optional<std::string>;

// The same, but the program counts as failed also when it exits with a non-zero status (or by
// a signal) within `watch`. `done` runs once, on a thread of its own, when that is known: when
// the program exits inside the watch or when the watch ends. A program that could not be
// started is reported at once, on the calling thread. Never throws.
void openItemWithApplicationWatched(const std::filesystem::path& location, const OpenItem& item,
                                    std::chrono::milliseconds watch, std::function<void(LaunchOutcome)> done);

}  // namespace fetchwell::desktop_launch
