#pragma once

#include <filesystem>

namespace fetchwell {

// Whether handing the file to its default application could run it as a program: a desktop
// entry, a script (by its extension or a "#!" first line), an AppImage or another program
// format a desktop hands to an interpreter, or any file with an execute bit. A file that cannot
// be examined counts as one. Such downloads are shown in the file manager instead of opened.
bool wouldRunAsProgram(const std::filesystem::path& file);

}  // namespace fetchwell
