#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "kit/platform/FolderWalk.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell::DestinationFolder {

// Whether a link with this owner may be followed on the way into a download's folder.
using LinkOwnerCheck = zanth::LinkOwnerTest;

// The user's own links (and root's) only, wherever they lead: in a folder others can write, a
// link another user planted at a folder's name could lead anywhere the user can write, such as
// their autostart folder.
inline bool isOwnLink(uid_t owner) { return zanth::isUsersOrRoots(owner); }

// A download's folder, held open for as long as the run writes in it: what is made, renamed or
// removed through `heldPath()` lands in this very folder, whatever is done to its names since.
struct HeldFolder {
    zanth::UniqueFd fd;
    std::filesystem::path path;  // with its links resolved, as it was when entered
    LinkOwnerCheck followsLink;  // the rule it was entered by

    // "/proc/self/fd/<fd>": the kernel resolves it to the folder held, never through its names.
    std::filesystem::path heldPath() const;
    // `named` while it still leads to the folder held through no link but those the folder was
    // entered by (a link another user swapped in leads elsewhere at any time), else where the
    // folder is now: what the user is told, and the state records, a file placed in it went to.
    std::filesystem::path shownAs(const std::filesystem::path& named) const;
};

// A folder held by its descriptor, and the name the user knows it by.
struct FolderName {
    int fd = -1;
    std::filesystem::path shown;
};

// `text` with every path through our descriptor table to one of `folders` ("/proc/self/fd/<n>",
// "/proc/<pid>/fd/<n>") named as the user knows that folder.
std::string namingFolders(std::string text, std::initializer_list<FolderName> folders);

// Rethrows the error being handled, with every path through our descriptor table to one of
// `folders` ("/proc/self/fd/<n>", "/proc/<pid>/fd/<n>") in its text named as the user knows that
// folder. filesystem_error and other system errors keep their code; DownloadError its kind. Call only inside a catch.
[[noreturn]] void rethrowNamingFolders(std::initializer_list<FolderName> folders);

// Walks `base` from the root, then `subfolder` below it, one name at a time, making the missing
// ones when `create` is set, and never following a link whose owner `followsLink` refuses, nor
// one met on the way to where a followed link leads. A refused link, a name that is no folder,
// or a subfolder that climbs out with "..", throws DownloadError::diskWriteFailed naming it; a
// folder that cannot be made or entered, DownloadError::folderUnusable.
HeldFolder hold(const std::filesystem::path& base, const std::optional<std::string>& subfolder, bool create,
                const LinkOwnerCheck& followsLink = isOwnLink);

// hold(), for a caller that needs only where the folder is.
std::filesystem::path enter(const std::filesystem::path& base, const std::optional<std::string>& subfolder, bool create,
                            const LinkOwnerCheck& followsLink = isOwnLink);

}  // namespace fetchwell::DestinationFolder
