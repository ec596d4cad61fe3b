#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Which Fetchwell a download's unfinished files belong to: the folder holding the state file of
// the instance whose task they are. It is recorded in the part file's resume map and in a media
// work folder's source-version record, so another Fetchwell of the user, with a data folder of
// its own, can tell a stopped instance's paused download from a leftover.
namespace fetchwell::PartFileOwner {

// The records' field.
inline constexpr std::string_view fieldName = "ownerStateFolder";

// The owner the JSON record `name` in the folder open at `folderFd` names: read only from the
// user's own plain file, never through a link. None when there is no such file, when it does not
// read, or when it names no owner (records written before owners were kept).
std::optional<std::filesystem::path> readAt(int folderFd, const std::string& name);

}  // namespace fetchwell::PartFileOwner
