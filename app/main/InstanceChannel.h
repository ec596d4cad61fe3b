#pragma once

// One Fetchwell per user. The first start holds a lock file and listens on a local socket in a
// private folder; a later start hands its opened links and files to it over that socket and ends.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/UniqueFd.h"

class QLocalServer;

namespace fetchwell {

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
// fetchwell-<uid> in the temporary folder ($TMPDIR, else /tmp).
PrivateFolder instanceFolder();

inline constexpr std::string_view instanceSocketName = "instance";
inline constexpr std::string_view instanceLockName = "instance.lock";

// What a later start hands to the running instance.
struct InstanceMessage {
    std::vector<std::string> urls{};
    std::vector<std::filesystem::path> files{};
    // A start without "--background"/"--headless": the window comes forward once the links
    // and files are handed over.
    bool activate = false;
};

// A message larger than this is refused unread.
inline constexpr std::size_t maxInstanceMessageBytes = 1024 * 1024;

// One JSON object on one line: {"activate":true,"files":[...],"urls":[...]} ("activate" only
// when set).
std::string encodeInstanceMessage(const InstanceMessage& message);
// None for anything but that object with string arrays and a boolean "activate", for relative
// file paths or NUL bytes. A missing member counts as empty (or false).
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view line);

// An exclusive lock (flock) on the lock file; the holder is the running instance. Released when
// destroyed or when the process ends, however it ends.
class InstanceLock {
public:
    // None when another process holds it; `error` is set only when the file could not be opened.
    static std::unique_ptr<InstanceLock> tryAcquire(const std::filesystem::path& lockFile,
                                                    std::string* error = nullptr);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Replaces the lock file's text (who holds it), for a start that finds it held.
    bool recordHolder(std::string_view text);

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    zanth::UniqueFd fd_;  // the lock is held while it is open
};

// The running instance's side, on the Qt event loop. Every connection must come from this user,
// send one message within `timeout` and stay under the size bound; it is then answered "ok" and
// handed to `handler`, or answered "bad" and dropped.
class InstanceServer {
public:
    using Handler = std::function<void(InstanceMessage)>;
    struct Options {
        std::chrono::milliseconds timeout{5000};
        std::size_t maxBytes = maxInstanceMessageBytes;
    };

    InstanceServer(std::filesystem::path socketPath, Handler handler, Options options);
    InstanceServer(std::filesystem::path socketPath, Handler handler);
    // Closes the server and removes the socket file.
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Removes a socket an earlier instance left behind and listens. Only the lock's holder may
    // call it. False with the reason when it cannot listen.
    bool listen(std::string* error = nullptr);
    // Stops accepting (connections under way are dropped unanswered) and removes the socket file.
    void close();
    bool isListening() const;
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    void acceptPending();

    std::filesystem::path socketPath_;
    Handler handler_;
    Options options_;
    std::unique_ptr<QLocalServer> server_;
    bool listening_ = false;
};

enum class ForwardOutcome {
    delivered,   // the running instance took the message
    noInstance,  // nothing answered (none runs, or it is starting or quitting)
    refused,     // the running instance read the message and turned it down
};

// Sends `message` to the socket and waits for the answer, all within `timeout`. Plain blocking
// socket calls: no event loop needed.
ForwardOutcome forwardToRunningInstance(const std::filesystem::path& socketPath, const InstanceMessage& message,
                                        std::chrono::milliseconds timeout, std::string* error = nullptr);

// Either this process becomes the running instance (the lock is returned) or it hands its
// message to the one that runs. While another process holds the lock without answering (it is
// starting or quitting), tries again until `patience` runs out or `interrupted` says so.
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock{};  // set: this process is the running instance
    bool forwarded = false;                // the running instance took the message
    std::string error{};                   // neither, and why
};
InstanceClaim claimInstance(const std::filesystem::path& folder, const InstanceMessage& message,
                            std::chrono::milliseconds patience, const std::function<bool()>& interrupted = {});

// The lock file beside "state.json": one process owns a state folder, whatever its runtime folder.
inline constexpr std::string_view stateFolderLockName = "state.lock";

// Who holds a state folder, as its lock file tells: "<pid>\n<instance socket path>\n".
struct StateFolderHolder {
    long pid = 0;
    std::filesystem::path socketPath{};
};
std::string encodeStateFolderHolder(const StateFolderHolder& holder);
std::optional<StateFolderHolder> decodeStateFolderHolder(std::string_view text);

// Takes the state folder's lock for the life of the process and writes this process in it.
// When another process holds it, hands `message` to that process through the socket it wrote
// down (when that is not `ownSocket`); else the error names the folder and the holder's pid.
InstanceClaim claimStateFolder(const std::filesystem::path& stateFolder, const std::filesystem::path& ownSocket,
                               const InstanceMessage& message,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace fetchwell
