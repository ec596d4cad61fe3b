#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fetchwell::DestinationFolder {

// Whether a link with this owner may be followed on the way into a download's subfolder.
using LinkOwnerCheck = std::function<bool(uid_t owner)>;

// The user's own links (and root's) only: in a folder others can write, a link another user
// planted at a subfolder's name could lead anywhere the user can write, such as their autostart
// folder.
bool isOwnLink(uid_t owner);

// Enters `subfolder` below `base` one name at a time, making the missing ones when `create`
// is set, and never following a link whose owner `followsLink` refuses, nor one met on the way
// to where a followed link leads. `base` is the folder
// the user chose and is taken as it is (made when missing). Returns the folder with its links
// resolved. A refused link, or a name that is no folder, throws DownloadError::diskWriteFailed
// naming it; a folder that cannot be made or entered, std::filesystem::filesystem_error.
std::filesystem::path enter(const std::filesystem::path& base, const std::optional<std::string>& subfolder, bool create,
                            const LinkOwnerCheck& followsLink = isOwnLink);

}  // namespace fetchwell::DestinationFolder
