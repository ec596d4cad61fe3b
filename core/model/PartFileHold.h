#pragma once

#include <string>

namespace fetchwell {

// A download's files in use say so to everyone: whoever writes a part file, or a media task's
// work folder, keeps a shared lock on it (an open file description lock) for as long as it
// holds it open, so another Fetchwell, of this user or with a data folder of its own, can tell
// them from leftovers.
namespace PartFileHold {

// Locks the file or folder open at `fd` until that descriptor is closed. False when the file
// system keeps no such locks.
bool hold(int fd);

// Whether some open of the file or folder other than `fd` holds it. A file whose locks cannot be
// read counts as held.
bool isHeld(int fd);

// The same for the entry `name` of the folder open at `folderFd`, never following a link. An
// entry that cannot be opened counts as held; one that is not there, as not.
bool isHeldAt(int folderFd, const std::string& name);

}  // namespace PartFileHold

}  // namespace fetchwell
