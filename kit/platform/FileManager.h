#pragma once

#include <filesystem>
#include <string>

// Showing files and folders in the desktop's file manager.
namespace zanth::desktop {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the session bus) to show the
// item selected in its folder; without one, opens the item's folder with xdg-open.
// Returns once the request is handed over; never throws.
void revealInFileManager(const std::filesystem::path& path);

// Asks the file manager on the session bus to show the item selected in its folder, and waits for
// its answer (five seconds at most). False without a bus, a file manager or an answer.
bool showItemOverSessionBus(const std::filesystem::path& path);

// Opens the folder with xdg-open (spawned with an argument vector, never a shell).
// Returns at once; the child is reaped in the background. Never throws.
void openFolder(const std::filesystem::path& path);

// "file://" + the absolute path, each byte outside the URI's unreserved set and "/"
// percent-encoded.
std::string fileURIForPath(const std::filesystem::path& path);

}  // namespace zanth::desktop
