#include "app/main/InstanceChannel.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/handover/InstanceFolder.h"
#include "app/handover/InstanceWire.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "kit/platform/FileIO.h"

namespace fs = std::filesystem;

namespace fetchwell {

using namespace instancewire;

// --- Server ----------------------------------------------------------------------------------

InstanceServer::InstanceServer(fs::path socketPath, Handler handler, Options options)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)), options_(options) {}

InstanceServer::InstanceServer(fs::path socketPath, Handler handler)
    : InstanceServer(std::move(socketPath), std::move(handler), Options{}) {}

InstanceServer::~InstanceServer() { close(); }

bool InstanceServer::listen(std::string* error) {
    close();
    const QString name = QString::fromStdString(socketPath_.string());
    // A socket file left by an instance that ended without cleaning up; the lock says it is gone.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(16);
    if (!server_->listen(name)) {
        if (error) *error = "cannot listen on " + socketPath_.string() + ": " + server_->errorString().toStdString();
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { acceptPending(); });
    listening_ = true;
    struct stat info {};
    socketInode_ = ::lstat(socketPath_.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
    socketCheck_ = std::make_unique<QTimer>();
    socketCheck_->setInterval(options_.socketCheckInterval);
    QObject::connect(socketCheck_.get(), &QTimer::timeout, socketCheck_.get(), [this] { restoreSocket(); });
    socketCheck_->start();
    return true;
}

namespace {

// Where a connection stands, kept on its socket: the server tells them apart when it closes.
constexpr const char* connectionStageName = "fetchwellStage";
enum class ConnectionStage { reading = 0, awaitingGo = 1, committed = 2 };

ConnectionStage stageOf(const QLocalSocket& socket) {
    return static_cast<ConnectionStage>(socket.property(connectionStageName).toInt());
}

void setStage(QLocalSocket& socket, ConnectionStage stage) {
    socket.setProperty(connectionStageName, static_cast<int>(stage));
}

// How long closing waits for answers to go out, all connections together.
constexpr std::chrono::milliseconds answersOutPatience{2000};

}  // namespace

void InstanceServer::stopListening() {
    socketCheck_.reset();
    if (!server_) return;
    // Closing removes whatever has the socket's name. A socket another start made there after
    // ours was taken is moved aside meanwhile and put back, so its later starts still find it.
    fs::path aside;
    if (listening_ && !socketFileIsOurs()) {
        struct stat found {};
        aside = socketPath_;
        aside += ".kept-" + std::to_string(::getpid());
        if (::lstat(socketPath_.c_str(), &found) != 0 || ::rename(socketPath_.c_str(), aside.c_str()) != 0) {
            aside.clear();
        }
    }
    // Connections already accepted stay.
    server_->close();
    if (!aside.empty()) {
        (void)::rename(aside.c_str(), socketPath_.c_str());
    } else if (listening_ && socketFileIsOurs()) {
        std::error_code ec;
        fs::remove(socketPath_, ec);
    }
    listening_ = false;
    // A sender whose message was not read whole hears the connection close before "taken": it
    // may send again, and does so to the next instance.
    for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        if (stageOf(*socket) == ConnectionStage::reading) socket->abort();
    }
}

void InstanceServer::close() {
    stopListening();
    if (!server_) return;
    const std::string notAdded = std::string(unsavedReplyPrefix) +
                                 "Fetchwell quit before it added the arguments; nothing was added, so send them "
                                 "again once it has ended\n";
    const auto until = std::chrono::steady_clock::now() + answersOutPatience;
    for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        // Told "taken" and "go" may be on its way: only this answer tells the sender that
        // nothing of its message was acted on.
        if (stageOf(*socket) == ConnectionStage::awaitingGo && socket->state() == QLocalSocket::ConnectedState) {
            socket->write(notAdded.data(), static_cast<qint64>(notAdded.size()));
            setStage(*socket, ConnectionStage::committed);
        }
        // Without an event loop nothing else sends what the answers wrote.
        while (socket->bytesToWrite() > 0 && socket->state() == QLocalSocket::ConnectedState) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !socket->waitForBytesWritten(static_cast<int>(left.count()))) break;
        }
    }
    // Connections are the server's children and go with it.
    server_.reset();
}

bool InstanceServer::isListening() const { return server_ && server_->isListening(); }

bool InstanceServer::socketFileIsOurs() const {
    struct stat info {};
    return ::lstat(socketPath_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           static_cast<unsigned long long>(info.st_ino) == socketInode_;
}

bool InstanceServer::restoreSocket(std::string* error) {
    if (!server_ || !listening_) return false;
    if (socketFileIsOurs()) return true;
    // A socket someone else made there (a start that found ours gone) is theirs: closing ours or
    // clearing the name would delete it, so only a name that is gone or holds no socket is taken.
    struct stat found {};
    if (::lstat(socketPath_.c_str(), &found) == 0) {
        if (S_ISSOCK(found.st_mode)) {
            if (error) *error = socketPath_.string() + " is another socket now; it is left alone";
            return false;
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        if (error) *error = describeErrno("cannot look at " + socketPath_.string(), errno);
        return false;
    }
    // A cleaner of old files (or a user) took the socket or its folder, or cleared the whole
    // cache: a later start would find nobody to hand its links to and stop. Connections already
    // accepted stay.
    try {
        zanth::createPrivateDirectories(socketPath_.parent_path().parent_path());
    } catch (const std::exception&) {
        // ensurePrivateFolder below says why.
    }
    const PrivateFolder folder = ensurePrivateFolder(socketPath_.parent_path());
    if (!folder.path) {
        if (error) *error = folder.error;
        return false;
    }
    const QString name = QString::fromStdString(socketPath_.string());
    server_->close();
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        if (error) *error = "cannot listen on " + socketPath_.string() + ": " + server_->errorString().toStdString();
        return false;
    }
    struct stat info {};
    socketInode_ = ::lstat(socketPath_.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
    return true;
}

void InstanceServer::acceptPending() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        setStage(*socket, ConnectionStage::reading);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timer->start(options_.timeout);

        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        // A confirming sender's message, read and told "taken", until its "go" comes.
        auto awaitingGo = std::make_shared<std::optional<InstanceMessage>>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, timer, buffer, done, awaitingGo] {
            if (*done && awaitingGo->has_value()) {
                buffer->append(socket->read(static_cast<qint64>(goWord.size()) - buffer->size()));
                if (buffer->size() < static_cast<qsizetype>(goWord.size())) return;
                const bool go = std::string_view(buffer->constData(), goWord.size()) == goWord;
                InstanceMessage message = std::move(**awaitingGo);
                awaitingGo->reset();
                buffer->clear();
                if (!go) {
                    socket->abort();
                    return;
                }
                commit(socket, timer, std::move(message));
                return;
            }
            if (*done) {
                socket->readAll();
                return;
            }
            // Never more than the bound plus the newline is held.
            const qint64 room = static_cast<qint64>(options_.maxBytes) + 1 - buffer->size();
            buffer->append(socket->read(room));
            const qsizetype newline = buffer->indexOf('\n');
            if (newline < 0) {
                if (static_cast<std::size_t>(buffer->size()) > options_.maxBytes) {
                    *done = true;
                    socket->write(badReply.data(), static_cast<qint64>(badReply.size()));
                    socket->disconnectFromServer();
                }
                return;
            }
            *done = true;
            auto message =
                decodeInstanceMessage(std::string_view(buffer->constData(), static_cast<std::size_t>(newline)));
            buffer->clear();
            if (!message) {
                socket->write(badReply.data(), static_cast<qint64>(badReply.size()));
                socket->disconnectFromServer();
                timer->start(options_.timeout);
                return;
            }
            // The answer waits for the save: the sender ends on it, and a kill right after must
            // not lose what it handed over.
            socket->write(takenReply.data(), static_cast<qint64>(takenReply.size()));
            // Out now, not at the next turn of the loop: a quit or kill before then would leave the
            // sender thinking nothing was taken, and it would send the links again.
            socket->flush();
            timer->start(options_.replyLimit);
            if (message->confirms) {
                // Read late (this process was stopped or swapped out), the sender may have given
                // up and said nothing was added: only its "go" makes the message ours. One that
                // left is dropped with its connection.
                *awaitingGo = std::move(*message);
                setStage(*socket, ConnectionStage::awaitingGo);
                return;
            }
            commit(socket, timer, std::move(*message));
        });
    }
}

struct InstanceReply::State {
    QPointer<QLocalSocket> socket;
    QPointer<QTimer> timer;
    std::chrono::milliseconds lingering{};
    std::chrono::milliseconds replyLimit{};
    bool answered = false;
    std::size_t added = 0;
    std::size_t total = 0;

    // The last words on the connection; the timer then ends it, should the sender stay.
    void finish(const std::string& text, std::chrono::milliseconds linger) {
        answered = true;
        if (!socket) return;
        socket->write(text.data(), static_cast<qint64>(text.size()));
        // Out now as far as the socket takes it: a quit's answer comes with no event loop left.
        socket->flush();
        socket->disconnectFromServer();
        if (timer) timer->start(linger);
    }
};

void InstanceReply::operator()(std::optional<InstanceUnsaved> unsaved) const {
    if (state_->answered) return;
    if (!unsaved) {
        state_->finish(std::string(okReply), state_->lingering);
        return;
    }
    const auto oneLine = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        return text;
    };
    std::string reason = oneLine(unsaved->reason);
    if (reason.size() > maxInstanceReplyBytes / 2) reason.resize(maxInstanceReplyBytes / 2);
    // The reason first, on a line of its own; then every link not saved, one a line, so the
    // sender can tell them all however many there are.
    std::size_t size = unsavedReplyPrefix.size() + reason.size() + 1;
    for (const std::string& link : unsaved->links) size += link.size() + 1;
    std::string text;
    text.reserve(size);
    text += unsavedReplyPrefix;
    text += reason;
    text += '\n';
    for (const std::string& link : unsaved->links) {
        text += oneLine(link);
        text += '\n';
    }
    // A long list takes the sender a while to read.
    state_->finish(text, unsaved->links.empty() ? state_->lingering : state_->replyLimit);
}

void InstanceReply::progress(std::size_t added, std::size_t total) const {
    if (state_->answered || !state_->socket) return;
    state_->added = added;
    state_->total = total;
    const std::string line =
        std::string(progressReplyPrefix) + std::to_string(added) + " " + std::to_string(total) + "\n";
    state_->socket->write(line.data(), static_cast<qint64>(line.size()));
    if (state_->timer) state_->timer->start(state_->replyLimit);
}

void InstanceReply::held(const fs::path& heldFile) const {
    if (state_->answered) return;
    std::string path = heldFile.string();
    std::replace(path.begin(), path.end(), '\n', ' ');
    state_->finish(std::string(heldReplyPrefix) + path + "\n", state_->lingering);
}

void InstanceServer::commit(QLocalSocket* socket, QTimer* timer, InstanceMessage message) {
    setStage(*socket, ConnectionStage::committed);
    auto state = std::make_shared<InstanceReply::State>();
    state->socket = socket;
    state->timer = timer;
    state->lingering = options_.timeout;
    state->replyLimit = options_.replyLimit;
    // A message whose list has not come further within the reply limit is answered with how far
    // it came: the sender must neither wait without end nor hear that it ended.
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, state] {
        if (state->answered) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        state->finish(
            std::string(pendingReplyPrefix) + std::to_string(state->added) + " " + std::to_string(state->total) + "\n",
            state->lingering);
    });
    const InstanceReply reply(state);
    if (handler_) {
        handler_(std::move(message), reply);
    } else {
        reply(std::nullopt);
    }
}

// --- The view model's side --------------------------------------------------------------------

namespace {

// Why the running one could not save what a later start handed it: the sender says how many
// links first, then this, then the links. It has them, from memory only.
std::string notTakenByStateFolder(const FetchwellViewModel& model) {
    // The window's word for it may not be out yet when the first batch is refused.
    const std::optional<std::string> problem =
        model.stateSaveProblem() ? model.stateSaveProblem() : model.coordinator().stateSaveProblem();
    return "its state folder takes no writes" + (problem ? " (" + *problem + ")" : std::string()) +
           "; they are kept in memory only until it takes writes again, so do not send them again";
}

// Quitting came first: none lacking, saved; all in the held-links file, taken up at the next
// start; else each file that has some, and the links in neither.
void answerAtQuit(const InstanceReply& reply, const FetchwellViewModel::HandOverAtQuit& kept) {
    if (kept.notSaved == 0) {
        reply(std::nullopt);
        return;
    }
    if (kept.inHeldFile == kept.notSaved) {
        reply.held(kept.heldFile);
        return;
    }
    std::string reason = std::string(kept.lost.empty() ? "the running Fetchwell quit" : "it quit") +
                         " before it added the arguments and could not keep them in " + kept.heldFile.string() + " (" +
                         kept.problem + ")";
    if (kept.inListFile > 0 && kept.listFile) {
        reason += "; " + std::to_string(kept.inListFile) + " link(s) are listed in " + kept.listFile->string();
    }
    if (kept.inHeldFile > 0) {
        reason += "; " + std::to_string(kept.inHeldFile) + " link(s) are kept there as it was written before";
    }
    reply(InstanceUnsaved(std::move(reason), kept.lost));
}

}  // namespace

void handOverToViewModel(FetchwellViewModel& model, InstanceMessage message, InstanceReply reply) {
    model.handOverExternal(
        std::move(message.urls), std::move(message.files),
        [reply, &model](std::vector<std::string> unsaved) {
            if (unsaved.empty()) {
                reply(std::nullopt);
                return;
            }
            reply(InstanceUnsaved(notTakenByStateFolder(model), std::move(unsaved)));
        },
        {.progress = [reply](std::size_t added, std::size_t total) { reply.progress(added, total); },
         .keptForNextStart = {},
         .atQuit = [reply](const FetchwellViewModel::HandOverAtQuit& kept) { answerAtQuit(reply, kept); }});
}

}  // namespace fetchwell
