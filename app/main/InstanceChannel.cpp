#include "app/main/InstanceChannel.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/handover/InstanceFolder.h"
#include "app/handover/InstanceWire.h"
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

void InstanceServer::close() {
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
    // Connections are the server's children and go with it.
    server_->close();
    server_.reset();
    if (!aside.empty()) {
        (void)::rename(aside.c_str(), socketPath_.c_str());
    } else if (listening_ && socketFileIsOurs()) {
        std::error_code ec;
        fs::remove(socketPath_, ec);
    }
    listening_ = false;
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

void InstanceServer::commit(QLocalSocket* socket, QTimer* timer, InstanceMessage message) {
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

}  // namespace fetchwell
