#pragma once

#include <filesystem>

namespace zanth::trash {

// Moves a file to the user's freedesktop home Trash ($XDG_DATA_HOME/Trash): the file goes to
// Trash/files under a free name, with its Trash/info/<name>.trashinfo written first (O_EXCL
// reserves the name). A file on another file system than the Trash is left where it is: it is
// never deleted outright. False when the file was not moved.
bool moveToTrash(const std::filesystem::path& file);

}  // namespace zanth::trash
