#pragma once

// The state folder's rules: one process of this user holds it at a time, by locks nobody else can
// take, and writes down in a note beside the state how a later start reaches it; the folder is
// the user's own and closed to everyone else. A start that finds it held hands its links over
// through the instance channel.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handover/InstanceMessage.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

// The note beside "state.json" that names the process owning the state folder, whatever its
// runtime folder; its holder locks it.
inline constexpr std::string_view stateFolderLockName = "state.lock";

// The file whose lock holds the state folder's path, whatever becomes of the folder: named after
// its real path, in Fetchwell/locks of the user's cache folder (0700). None when that folder
// cannot be made private.
std::optional<std::filesystem::path> stateFolderPathLockFile(const std::filesystem::path& folder);

// Who holds a state folder, as its lock file tells: "<pid>\n<instance socket path>\n".
struct StateFolderHolder {
    long pid = 0;
    std::filesystem::path socketPath{};
};
std::string encodeStateFolderHolder(const StateFolderHolder& holder);
std::optional<StateFolderHolder> decodeStateFolderHolder(std::string_view text);

// The state folder's lock, held for the life of the process. Released when destroyed or when the
// process ends, however it ends.
class StateFolderLock {
public:
    // Only locks nobody else can take decide: first the lock on the folder's path (a file in a
    // folder only this user may enter, freed by the kernel with the process), which stays with
    // the path when the folder is renamed or replaced; then the lock on the note file beside the
    // state (who holds the folder), this user's own 0600 file, which older programs lock too.
    // A lock on the folder itself proves nothing: anyone who can read the folder can take it.
    // Something of another user's at the note's name is cleared where the folder is the user's
    // and closed to everyone else; elsewhere `error` says it is there. A folder of another user's
    // is never taken: `error` says whose it is.
    static std::unique_ptr<StateFolderLock> tryAcquire(const std::filesystem::path& folder,
                                                       const std::filesystem::path& noteFile,
                                                       std::string* error = nullptr);
    ~StateFolderLock();
    StateFolderLock(const StateFolderLock&) = delete;
    StateFolderLock& operator=(const StateFolderLock&) = delete;

    // Replaces the note's text (who holds it), for a start that finds it held. False where the
    // note cannot be written (a read-only folder).
    bool recordHolder(std::string_view text);
    // A note that was removed or replaced is made again with `text` in the folder
    // held, so a start from another session still finds the holder. True when the note is this
    // holder's.
    bool restoreNote(const std::filesystem::path& noteFile, std::string_view text);
    // When `folder` no longer names the folder held (it was renamed, removed or replaced), takes
    // the one it names now, made 0700 when missing, and writes `text` in its note. True when the
    // held folder changed; `error` says why the path's folder could not be taken.
    bool followPath(const std::filesystem::path& folder, const std::filesystem::path& noteFile, std::string_view text,
                    std::string* error = nullptr);

private:
    StateFolderLock(zanth::UniqueFd folderFd, zanth::UniqueFd noteFd, zanth::UniqueFd pathFd)
        : folder_(std::move(folderFd)), note_(std::move(noteFd)), path_(std::move(pathFd)) {}
    zanth::UniqueFd folder_;  // the folder held, open and unlocked, to notice it being moved or replaced
    zanth::UniqueFd note_;    // the locked note; none in a read-only folder without one
    zanth::UniqueFd path_;    // the path lock
};

// Either this process holds the state folder (the lock is returned) or it handed its message to
// the process that does.
struct StateFolderClaim {
    std::unique_ptr<StateFolderLock> lock{};  // set: this process holds the state folder
    bool forwarded = false;                   // the holder took the message
    std::string error{};                      // neither, and why
};

// Makes the state folder 0700 where it is missing (and closes one the program made open), takes
// its lock for the life of the process and writes this process in the note. A read-only folder
// is still locked (the store then warns that it cannot save). When another process holds it,
// hands `message` to that process through the socket it wrote down, waiting up to `patience`
// for a holder that is still starting to listen, or for the lock to come free; else the error
// names the folder and the holder's pid. `interrupted` is asked between tries and while waiting
// for an answer.
StateFolderClaim claimStateFolder(const std::filesystem::path& stateFolder, const std::filesystem::path& ownSocket,
                                  const InstanceMessage& message,
                                  std::chrono::milliseconds patience = std::chrono::milliseconds(10000),
                                  const std::function<bool()>& interrupted = {});

// Creates `folder` and its missing parents 0700; an existing `folder` of this user that holds
// one of `ownFiles`, or that others may write in, loses any group and other access. The reason
// when it cannot be made, or when `folder` belongs to another user.
std::optional<std::string> makeOwnFolderPrivate(const std::filesystem::path& folder,
                                                const std::vector<std::string_view>& ownFiles);

}  // namespace fetchwell
