#pragma once

// The private folder the instance's socket and lock live in, and the file rules the instance
// channel and the state folder share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// The running instance's socket and lock file, in the folder below.
inline constexpr std::string_view instanceSocketName = "instance";
inline constexpr std::string_view instanceLockName = "instance.lock";

// A folder only this user may enter, or why there is none.
struct PrivateFolder {
    std::optional<std::filesystem::path> path{};
    std::string error{};
};

// True when `folder` is a real folder (not a link), owned by this user, with no group or other access.
bool isPrivateFolderOfOurs(const std::filesystem::path& folder);

// Creates `folder` with mode 0700 when missing (its parent must exist), then checks it as above.
// Never loosens or takes over a folder that fails the check.
PrivateFolder ensurePrivateFolder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR/fetchwell when $XDG_RUNTIME_DIR is a private folder of ours; otherwise
// Fetchwell/instance in the user's cache folder, where nobody else can put a folder first (the
// temporary folder only when a socket path there would be too long: fetchwell-<uid> there, or,
// when another user took that name first, a name of our own that the cache folder records).
PrivateFolder instanceFolder();

std::string describeErrno(const std::string& what, int error);
// 0, or the errno of a failed non-blocking exclusive flock.
int flockExclusiveNow(int fd);

}  // namespace fetchwell
