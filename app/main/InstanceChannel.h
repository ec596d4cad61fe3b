#pragma once

// One Fetchwell per user. The first start holds a lock file and listens on a local socket in a
// private folder (app/handover/InstanceFolder.h); a later start hands its opened links and files to
// it over that socket (app/handover/InstanceHandOver.h) and ends once the running one has saved what
// they added. Here: the running instance's side.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/handover/InstanceMessage.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace fetchwell {

class FetchwellViewModel;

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
    // Once, instead: quitting came first, and the links the state file lacks are in `heldFile`,
    // which the next start takes up again.
    void held(const std::filesystem::path& heldFile) const;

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
// everything it added saved, "unsaved" with the reason and the links not saved, or, when the
// program quits first, "held" with the held-links file that keeps them; one whose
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
    // Quitting: stops accepting and removes the socket file. A message not yet read whole is
    // dropped, so its sender tries the next instance; a taken one stays to hear its answer.
    void stopListening();
    // Stops listening; a taken message not yet acted on is answered that nothing was added, the
    // answers given are sent out (a moment at most: the event loop may have ended), and every
    // connection is dropped.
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

// Hands a later start's message to the view model. Answered once what its links added is saved,
// as the bridge answers an enqueue, or with the links the state folder did not take; told how far
// a long list has come meanwhile; and, when quitting comes first, where the links it lacks are.
void handOverToViewModel(FetchwellViewModel& model, InstanceMessage message, InstanceReply reply);

}  // namespace fetchwell
