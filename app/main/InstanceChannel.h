#pragma once

// One Fetchwell per user. The first start holds a lock file and listens on a local socket in a
// private folder; a later start hands its opened links and files to it over that socket and ends
// once the running one has saved what they added.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/platform/UniqueFd.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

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
// Fetchwell/instance in the user's cache folder, where nobody else can put a folder first (the
// temporary folder only when a socket path there would be too long: fetchwell-<uid> there, or,
// when another user took that name first, a name of our own that the cache folder records).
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
    // The sender answers "taken" with "go" while it still waits, and the instance acts on the
    // message only once it hears that: a sender that gave up first has handed over nothing.
    bool confirms = false;
};

// How long a taken message may wait for the running instance to save what it added.
inline constexpr std::chrono::milliseconds instanceReplyLimit{std::chrono::minutes(2)};

// A message larger than this is refused unread.
inline constexpr std::size_t maxInstanceMessageBytes = 1024 * 1024;

// One JSON object on one line: {"activate":true,"confirms":true,"files":[...],"urls":[...]}
// ("activate" and "confirms" only when set).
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

private:
    explicit InstanceLock(zanth::UniqueFd lockFd) : fd_(std::move(lockFd)) {}
    zanth::UniqueFd fd_;  // the lock is held while it is open
};

// What the running instance could not save of a message it took: why, and which links.
struct InstanceUnsaved {
    InstanceUnsaved(std::string why, std::vector<std::string> notSaved = {})
        : reason(std::move(why)), links(std::move(notSaved)) {}
    std::string reason;
    std::vector<std::string> links;
};

// The answer to one taken message, on the event loop. Copies share it.
class InstanceReply {
public:
    // Once: none when the message's additions are saved, else what was not and why.
    void operator()(std::optional<InstanceUnsaved> unsaved) const;
    // While a long list is added: `added` of its `total` links are in the list so far. The
    // sender is told, and the message waits another reply limit from now.
    void progress(std::size_t added, std::size_t total) const;

private:
    friend class InstanceServer;
    struct State;
    explicit InstanceReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The running instance's side, on the Qt event loop. Every connection must come from this user,
// send one message within `timeout` and stay under the size bound; it is then told "taken",
// handed to `handler` (a confirming sender's only once it answered "go"; one that left first
// is dropped), told how far a long list has come, and answered "ok" once the handler reports
// everything it added saved, or "unsaved" with the reason and the links not saved; one whose
// list makes no progress within the reply limit is answered "pending" with how far it came;
// anything else is answered "bad" and dropped.
class InstanceServer {
public:
    using Reply = InstanceReply;
    using Handler = std::function<void(InstanceMessage, Reply)>;
    struct Options {
        std::chrono::milliseconds timeout{5000};
        std::size_t maxBytes = maxInstanceMessageBytes;
        // How long a taken message may wait for the handler's reply, or for the next progress of
        // its list, before it is answered "pending".
        std::chrono::milliseconds replyLimit{instanceReplyLimit};
        // How often the socket file is looked for, and made again when it was removed.
        std::chrono::milliseconds socketCheckInterval{2000};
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
    // While listening: when the socket file (or its private folder) was removed or replaced by
    // something other than a socket, makes them again and listens anew; a socket someone else
    // put there is left alone. True when our socket is in place afterwards. The server does this
    // every `socketCheckInterval` by itself.
    bool restoreSocket(std::string* error = nullptr);

private:
    void acceptPending();
    // Hands a taken message to the handler, whose reply answers the sender.
    void commit(QLocalSocket* socket, QTimer* timer, InstanceMessage message);
    bool socketFileIsOurs() const;

    std::filesystem::path socketPath_;
    Handler handler_;
    Options options_;
    std::unique_ptr<QLocalServer> server_;
    std::unique_ptr<QTimer> socketCheck_;
    bool listening_ = false;
    unsigned long long socketInode_ = 0;
};

enum class ForwardOutcome {
    delivered,    // the running instance took the message and saved what it added
    noInstance,   // the message was not taken (none runs, or it is starting or quitting): safe to send again
    refused,      // the running instance turned the message down, or could not save what it added
    unconfirmed,  // the message was taken but not answered saved: it may or may not be saved
    withdrawn,    // the sender was stopped before the instance took the message: nothing was added
};

// Sends `message` (as a confirming sender) to the socket within `timeout`, then waits up to
// `replyLimit` for the instance to take it; one that does not take it by then (frozen, swapped
// out) is left, and never acts on it. Once taken, it waits for the answer, which the running
// instance gives once the links are saved, for as long as the connection stays; `interrupted`,
// asked a few times a second, ends the first wait as withdrawn and the second as unconfirmed.
// Links the instance could not save are listed whole in `error` after how many and why, or,
// when many, written to a file of ours beside the socket that `error` names.
// Plain blocking socket calls: no event loop needed.
ForwardOutcome forwardToRunningInstance(const std::filesystem::path& socketPath, const InstanceMessage& message,
                                        std::chrono::milliseconds timeout, std::string* error = nullptr,
                                        std::chrono::milliseconds replyLimit = instanceReplyLimit,
                                        const std::function<bool()>& interrupted = {});

// Either this process becomes the running instance (the lock is returned) or it hands its
// message to the one that runs. While another process holds the lock without answering (it is
// starting or quitting), tries again until `patience` runs out or `interrupted` says so; the wait
// for a taken message's answer ends on `interrupted` too. A message the instance took is never
// sent again, answered or not.
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock{};  // set: this process is the running instance
    bool forwarded = false;                // the running instance took the message
    std::string error{};                   // neither, and why
};
InstanceClaim claimInstance(const std::filesystem::path& folder, const InstanceMessage& message,
                            std::chrono::milliseconds patience, const std::function<bool()>& interrupted = {});

// Shared with the state folder's rules.
std::string describeErrno(const std::string& what, int error);
// 0, or the errno of a failed non-blocking exclusive flock.
int flockExclusiveNow(int fd);
// Said when a start gives up handing its links and files over, unless the last error said it.
std::string nothingAddedNote(const InstanceMessage& message, const std::string& lastError);

}  // namespace fetchwell
