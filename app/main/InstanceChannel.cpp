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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/XdgDirectories.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view okReply = "ok\n";
constexpr std::string_view badReply = "bad\n";
// Followed by the reason on the same line.
constexpr std::string_view unsavedReplyPrefix = "unsaved ";
// Sent as soon as a message is read, before its answer: a sender that hears it knows the message
// was taken and must not send it again; one that hears nothing may.
constexpr std::string_view takenReply = "taken\n";
// A confirming sender's answer to "taken": it still waits, so the message may be acted on.
constexpr std::string_view goWord = "go\n";
// Told while a long list is added: "added <n> <total>".
constexpr std::string_view progressReplyPrefix = "added ";
// Said when a list made no progress within the reply limit: "pending <n> <total>".
constexpr std::string_view pendingReplyPrefix = "pending ";
// The longest line a client reads before the answer: the reason is one short line.
constexpr std::size_t maxInstanceReplyBytes = 4096;
// The most of the unsaved links a client reads: every link a message and its files can carry.
constexpr std::size_t maxUnsavedLinksBytes = std::size_t{64} << 20;
// At most this much of unsaved links is said on standard error; more go to a file.
constexpr std::size_t unsavedLinksSaidBytes = 1024;

bool isPrivateStat(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string notPrivateError(const fs::path& folder) {
    return folder.string() + " is not a folder of this user closed to everyone else (mode 0700); remove it or fix it";
}

// The peer's user, from the kernel.
bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1'000'000'000)) : 0;
}

// How often a sender waiting for the running instance's answer asks whether it should stop.
constexpr std::chrono::milliseconds replyWaitSlice{200};

// "<n> <total>" of a progress or pending line.
std::optional<std::pair<std::size_t, std::size_t>> parseCounts(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        std::size_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    };
    const auto added = number(text.substr(0, blank));
    const auto total = number(text.substr(blank + 1));
    if (!added || !total) return std::nullopt;
    return std::pair{*added, *total};
}

std::string progressNote(const std::optional<std::pair<std::size_t, std::size_t>>& progress) {
    if (!progress) return {};
    return " (" + std::to_string(progress->first) + " of " + std::to_string(progress->second) + " links added so far)";
}

// The links in a new file of ours in `folder`, one a line; none, with why, when it cannot be.
std::optional<fs::path> writeUnsavedLinksFile(const fs::path& folder, const std::vector<std::string>& links,
                                              std::string& why) {
    if (!isPrivateFolderOfOurs(folder)) {
        why = folder.string() + " is not a private folder of this user";
        return std::nullopt;
    }
    std::string text;
    for (const std::string& link : links) {
        text += link;
        text += '\n';
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path file = folder / ("unsaved-links-" + std::to_string(::getpid()) +
                                        (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".txt");
        zanth::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            why = describeErrno("cannot write " + file.string(), errno);
            return std::nullopt;
        }
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = describeErrno("cannot write " + file.string(), n < 0 ? errno : ENOSPC);
                ::unlink(file.c_str());
                return std::nullopt;
            }
            written += static_cast<std::size_t>(n);
        }
        return file;
    }
    why = "no free name for the list in " + folder.string();
    return std::nullopt;
}

// How many links the running instance could not save and why, first; then the links, whole:
// on the following lines when they are few, else in a file this names.
std::string describeUnsavedLinks(const std::string& reason, const std::vector<std::string>& links, bool cut,
                                 const fs::path& folder) {
    if (links.empty() && !cut) return reason;
    std::string text = "the running Fetchwell could not save " + std::to_string(links.size()) +
                       (cut ? " or more" : "") + " link(s): " + reason;
    std::size_t bytes = 0;
    for (const std::string& link : links) bytes += link.size() + 3;
    std::string why;
    if (bytes > unsavedLinksSaidBytes) {
        if (auto file = writeUnsavedLinksFile(folder, links, why)) {
            return text + "; " + (cut ? "those read are" : "they are") + " listed in " + file->string();
        }
    }
    text += cut ? "; those read:" : "; the links:";
    if (!why.empty()) text = text.substr(0, text.size() - 1) + " (no list file: " + why + "):";
    for (const std::string& link : links) text += "\n  " + link;
    return text;
}

}  // namespace

// --- Shared with the state folder -----------------------------------------------------------

std::string describeErrno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// 0, or the errno of a failed non-blocking exclusive flock.
int flockExclusiveNow(int fd) {
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    return rc == 0 ? 0 : errno;
}

std::string nothingAddedNote(const InstanceMessage& message, const std::string& lastError) {
    const bool said = lastError.find("nothing was added") != std::string::npos;
    return said || (message.urls.empty() && message.files.empty()) ? std::string() : "; nothing was added";
}

// --- Folders ---------------------------------------------------------------------------------

bool isPrivateFolderOfOurs(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return isPrivateStat(info);
}

PrivateFolder ensurePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {std::nullopt, describeErrno("cannot create " + folder.string(), errno)};
    }
    // Checked through the opened folder, so a swap after the check changes nothing we use.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, notPrivateError(folder)};
    zanth::UniqueFd guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !isPrivateStat(info)) return {std::nullopt, notPrivateError(folder)};
    return {folder, {}};
}

PrivateFolder instanceFolder() {
    if (auto runtime = zanth::xdg::runtimeDir(); runtime && isPrivateFolderOfOurs(*runtime)) {
        return ensurePrivateFolder(*runtime / "fetchwell");
    }
    // Without a runtime folder (cron, su, some ssh sessions): a name in the shared temporary
    // folder could be taken first by any other user, the cache folder only by this one.
    const fs::path own = zanth::xdg::cacheHome() / "Fetchwell" / "instance";
    if ((own / std::string(instanceSocketName)).string().size() < sizeof(sockaddr_un::sun_path)) {
        try {
            zanth::createPrivateDirectories(own.parent_path());
        } catch (const std::exception& error) {
            return {std::nullopt, error.what()};
        }
        return ensurePrivateFolder(own);
    }
    fs::path temporary = "/tmp";
    if (const char* value = std::getenv("TMPDIR"); value && value[0] == '/') temporary = value;
    const std::string name = "fetchwell-" + std::to_string(::getuid());
    const fs::path usualPath = temporary / name;
    if (PrivateFolder usual = ensurePrivateFolder(usualPath); usual.path) return usual;
    // Another user put something at that name first. A name of our own, made by mkdir (which
    // never takes over what is there) and written down in the user's own cache folder: every
    // later start looks here in the same order and finds it.
    const fs::path record = own.parent_path() / "instance-folder";
    try {
        zanth::createPrivateDirectories(own.parent_path());
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
    if (zanth::UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); fd) {
        struct stat info {};
        char buffer[512];
        const ssize_t n = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                                  (info.st_mode & (S_IWGRP | S_IWOTH)) == 0
                              ? ::read(fd.get(), buffer, sizeof buffer)
                              : -1;
        const fs::path recorded = n > 0 ? fs::path(std::string(buffer, static_cast<std::size_t>(n))) : fs::path();
        // Made again where a cleaner of old files took it, unless someone else took the name since.
        if (recorded.parent_path() == usualPath.parent_path() && recorded.filename().string().starts_with(name + "-")) {
            if (PrivateFolder found = ensurePrivateFolder(recorded); found.path) return found;
        }
    }
    std::string pattern = usualPath.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {std::nullopt, describeErrno("cannot create a folder in " + temporary.string(), errno)};
    }
    const fs::path made(pattern);
    try {
        zanth::writeFileAtomically(record, made.string(), 0600);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(made, ignored);
        return {std::nullopt, error.what()};
    }
    return ensurePrivateFolder(made);
}

// --- Messages --------------------------------------------------------------------------------

std::string encodeInstanceMessage(const InstanceMessage& message) {
    zanth::json::Json object = zanth::json::Json::object();
    object["urls"] = zanth::json::Json::array();
    for (const auto& url : message.urls) object["urls"].push_back(url);
    object["files"] = zanth::json::Json::array();
    for (const auto& file : message.files) object["files"].push_back(file.string());
    if (message.activate) object["activate"] = true;
    if (message.confirms) object["confirms"] = true;
    return zanth::json::dump(object) + "\n";
}

std::optional<InstanceMessage> decodeInstanceMessage(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    zanth::json::Json object;
    try {
        object = zanth::json::parse(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    auto strings = [&object](const char* key) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> out;
        const auto found = object.find(key);
        if (found == object.end()) return out;
        if (!found->is_array()) return std::nullopt;
        for (const auto& item : *found) {
            if (!item.is_string()) return std::nullopt;
            const auto& text = item.get_ref<const std::string&>();
            if (text.find('\0') != std::string::npos) return std::nullopt;
            out.push_back(text);
        }
        return out;
    };
    auto urls = strings("urls");
    auto files = strings("files");
    if (!urls || !files) return std::nullopt;
    InstanceMessage message;
    for (auto [key, flag] : {std::pair{"activate", &message.activate}, std::pair{"confirms", &message.confirms}}) {
        const auto found = object.find(key);
        if (found == object.end()) continue;
        if (!found->is_boolean()) return std::nullopt;
        *flag = found->get<bool>();
    }
    message.urls = std::move(*urls);
    for (auto& file : *files) {
        fs::path path(std::move(file));
        // The sender resolved relative paths against its own folder; ours would differ.
        if (!path.is_absolute()) return std::nullopt;
        message.files.push_back(std::move(path));
    }
    return message;
}

// --- Lock ------------------------------------------------------------------------------------

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const fs::path& lockFile, std::string* error) {
    zanth::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (error) *error = describeErrno("cannot open " + lockFile.string(), errno);
        return nullptr;
    }
    if (const int failure = flockExclusiveNow(fd.get()); failure != 0) {
        if (failure != EWOULDBLOCK && error) *error = describeErrno("cannot lock " + lockFile.string(), failure);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
}

InstanceLock::~InstanceLock() = default;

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

// --- Client ----------------------------------------------------------------------------------

ForwardOutcome forwardToRunningInstance(const fs::path& socketPath, const InstanceMessage& message,
                                        std::chrono::milliseconds timeout, std::string* error,
                                        std::chrono::milliseconds replyLimit,
                                        const std::function<bool()>& interrupted) {
    const auto deadline = Clock::now() + timeout;
    InstanceMessage confirming = message;
    confirming.confirms = true;
    const std::string text = encodeInstanceMessage(confirming);
    if (text.size() > maxInstanceMessageBytes) {
        if (error) *error = "too many or too long arguments to hand to the running Fetchwell";
        return ForwardOutcome::refused;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) {
        if (error) *error = "socket path too long: " + path;
        return ForwardOutcome::refused;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    zanth::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        if (error) *error = describeErrno("socket", errno);
        return ForwardOutcome::noInstance;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            if (error) *error = describeErrno("connect " + path, errno);
            return ForwardOutcome::noInstance;
        }
        pollfd waiting{fd.get(), POLLOUT, 0};
        if (::poll(&waiting, 1, remainingMilliseconds(deadline)) <= 0) {
            if (error) *error = "no answer from " + path;
            return ForwardOutcome::noInstance;
        }
        int status = 0;
        socklen_t size = sizeof status;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &status, &size) != 0 || status != 0) {
            if (error) *error = describeErrno("connect " + path, status);
            return ForwardOutcome::noInstance;
        }
    }
    // The listener must be this user's too: a socket anyone else made is never fed our paths.
    if (!peerIsThisUser(fd.get())) {
        if (error) *error = path + " belongs to another user";
        return ForwardOutcome::refused;
    }

    // Until the newline is out the instance cannot act on the message, and trying again is safe.
    std::size_t sent = 0;
    while (sent < text.size()) {
        pollfd waiting{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (error) *error = "the running Fetchwell did not read the arguments in time";
            return ForwardOutcome::noInstance;
        }
        const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (error) *error = describeErrno("send", errno);
            return ForwardOutcome::noInstance;
        }
        sent += static_cast<std::size_t>(n);
    }

    // A busy instance reads late, and a quitting one closes the connection: either ends the wait
    // for "taken". One that has not taken the message by `replyLimit` (stopped, swapped out) is
    // left: it drops a message whose sender has gone. Once taken and told "go", the message is
    // the instance's, and the answer is waited for as long as the connection stays; a long list
    // says how far it has come meanwhile. The waits are cut into slices so that a stop asked for
    // ends them.
    const auto takeDeadline = Clock::now() + replyLimit;
    std::string pending;  // read, not yet taken apart into lines
    std::optional<std::string> answer;
    std::vector<std::string> unsavedLinks;
    std::size_t unsavedBytes = 0;
    bool unsavedCut = false;
    std::optional<std::pair<std::size_t, std::size_t>> progress;
    bool taken = false;
    bool goUnheard = false;  // it left before "go" could be sent: it never acted on the message
    bool waitRanOut = false;
    bool stopped = false;
    for (;;) {
        for (std::size_t newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (answer) {
                unsavedBytes += line.size() + 1;
                if (!line.empty()) unsavedLinks.push_back(std::move(line));
            } else if (!taken && line + "\n" == takenReply) {
                taken = true;
                goUnheard =
                    ::send(fd.get(), goWord.data(), goWord.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(goWord.size());
            } else if (taken && line.starts_with(progressReplyPrefix)) {
                if (auto counts = parseCounts(std::string_view(line).substr(progressReplyPrefix.size()))) {
                    progress = counts;
                }
            } else {
                answer = std::move(line);
            }
        }
        // Only an unsaved answer goes on: with the links, until the instance closes.
        if (answer && !answer->starts_with(unsavedReplyPrefix)) break;
        if (!answer && pending.size() >= maxInstanceReplyBytes) break;
        if (answer && unsavedBytes + pending.size() > maxUnsavedLinksBytes) {
            unsavedCut = true;
            break;
        }
        if (interrupted && interrupted()) {
            stopped = true;
            break;
        }
        const int left = taken ? static_cast<int>(replyWaitSlice.count()) : remainingMilliseconds(takeDeadline);
        pollfd waiting{fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, std::min(left, static_cast<int>(replyWaitSlice.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && left > 0) continue;
        waitRanOut = ready == 0;
        if (ready <= 0) break;
        char chunk[65536];
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
    if (stopped && !answer) {
        if (!taken) {
            if (error) *error = "stopped before the running Fetchwell took the arguments; nothing was added";
            return ForwardOutcome::withdrawn;
        }
        if (error) {
            *error = "stopped while the running Fetchwell saves the arguments" + progressNote(progress) +
                     "; they are added unless it cannot save them";
        }
        return ForwardOutcome::unconfirmed;
    }
    if (goUnheard && !answer && !progress) {
        if (error) *error = "the running Fetchwell closed the connection before taking the arguments";
        return ForwardOutcome::noInstance;
    }
    if (!taken && !answer) {
        // Leaving now tells the instance that nobody waits: should it read the message later,
        // it drops it.
        if (error) {
            *error = waitRanOut
                         ? "the running Fetchwell did not take the arguments within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(replyLimit).count()) +
                               " s; nothing was added"
                         : "the running Fetchwell closed the connection before reading the arguments";
        }
        return ForwardOutcome::noInstance;
    }
    if (answer && *answer + "\n" == okReply) return ForwardOutcome::delivered;
    if (answer && *answer + "\n" == badReply) {
        if (error) *error = "the running Fetchwell refused the arguments";
        return ForwardOutcome::refused;
    }
    if (answer && answer->starts_with(unsavedReplyPrefix)) {
        // What the connection held when it ended; a link cut short is left out and counted.
        if (!pending.empty() && !unsavedCut && !stopped) {
            unsavedBytes += pending.size();
            unsavedLinks.push_back(std::move(pending));
        }
        if (error) {
            *error = describeUnsavedLinks(answer->substr(unsavedReplyPrefix.size()), unsavedLinks,
                                          unsavedCut || stopped, socketPath.parent_path());
        }
        return ForwardOutcome::refused;
    }
    if (answer && answer->starts_with(pendingReplyPrefix)) {
        progress = parseCounts(std::string_view(*answer).substr(pendingReplyPrefix.size()));
        if (error) {
            *error = "the running Fetchwell is still adding the arguments" + progressNote(progress) +
                     " but has not come further for a while; it goes on with them unless it cannot save them, "
                     "so look for them there before sending them again";
        }
        return ForwardOutcome::unconfirmed;
    }
    if (error) {
        *error = progress ? "the running Fetchwell ended while adding the arguments" + progressNote(progress) +
                                "; look for the rest there before sending them again"
                          : "the running Fetchwell took the arguments but ended before saying it saved them; look "
                            "for them there before sending them again";
    }
    return ForwardOutcome::unconfirmed;
}

InstanceClaim claimInstance(const fs::path& folder, const InstanceMessage& message, std::chrono::milliseconds patience,
                            const std::function<bool()>& interrupted) {
    const auto deadline = Clock::now() + patience;
    const fs::path lockFile = folder / std::string(instanceLockName);
    const fs::path socketPath = folder / std::string(instanceSocketName);
    InstanceClaim claim;
    std::string lastError;
    for (;;) {
        std::string lockError;
        if (auto lock = InstanceLock::tryAcquire(lockFile, &lockError)) {
            claim.lock = std::move(lock);
            return claim;
        }
        if (!lockError.empty()) {
            claim.error = lockError;
            return claim;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto attempt = std::min(left, std::chrono::milliseconds(5000));
        switch (forwardToRunningInstance(socketPath, message, std::max(attempt, std::chrono::milliseconds(1)),
                                         &lastError, instanceReplyLimit, interrupted)) {
            case ForwardOutcome::delivered: claim.forwarded = true; return claim;
            case ForwardOutcome::refused:
            case ForwardOutcome::unconfirmed:
            case ForwardOutcome::withdrawn: claim.error = lastError; return claim;
            case ForwardOutcome::noInstance: break;
        }
        if (Clock::now() >= deadline || (interrupted && interrupted())) {
            claim.error =
                "Fetchwell is running but does not answer (" + lastError + ")" + nothingAddedNote(message, lastError);
            return claim;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace fetchwell
