#include "cli/LoopbackHttpClient.h"

#include "kit/net/LoopbackPeerOwner.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>

namespace zanthdl {
namespace {

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A socket that is closed unless handed on.
struct OwnedSocket {
    int fd = -1;
    OwnedSocket() = default;
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket() {
        if (fd >= 0) ::close(fd);
    }
};

// Connects fd's socket to 127.0.0.1:port within timeout; false with the reason in errorText.
bool connectLoopback(OwnedSocket& socket, std::uint16_t port, std::chrono::milliseconds timeout,
                     std::string& errorText) {
    const std::string where = "127.0.0.1 port " + std::to_string(port);
    socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0) {
        errorText = std::string("Could not open a socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    int error = errno;
    if (error == EINPROGRESS) {
        pollfd wait{socket.fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            errorText = "Connection to " + where + " timed out";
            return false;
        }
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0) return true;
    }
    errorText = "Failed to connect to " + where + ": " + std::strerror(error);
    return false;
}

// Whether every socket at the other end of the connection belongs to our user: throws when one
// belongs to another user; false when whose it is cannot be told (yet). The peer is looked up
// after connecting, so a listener that appears or goes between a look and the connect cannot be
// sent anything.
bool isOurPeer(int fd, std::uint16_t port, std::chrono::steady_clock::time_point askUntil) {
    const std::optional<std::vector<uid_t>> owners = zanth::connectedPeerUids(fd, askUntil);
    if (!owners || owners->empty()) return false;
    for (const uid_t uid : *owners) {
        if (uid != ::getuid()) {
            throw ForeignListenerError("The listener on 127.0.0.1:" + std::to_string(port) +
                                       " belongs to another user (uid " + std::to_string(uid) + "); nothing was sent.");
        }
    }
    return true;
}

// A busy listener closes a connection it cannot serve yet before a byte of it is read: that one is
// asked again with a new connection, while the time lasts.
bool closedUnread(CURLcode code) {
    return code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR;
}

// libcurl gets the checked connection instead of making one of its own, and never a second one.
curl_socket_t handOverSocket(void* user, curlsocktype, curl_sockaddr*) {
    auto* socket = static_cast<OwnedSocket*>(user);
    const int fd = socket->fd;
    socket->fd = -1;
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int alreadyConnected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// One connection's try; true when the listener let it go before it could be served: its owner
// could not be told yet (errorText empty: nothing was sent), or it closed a request without a body
// unanswered.
bool oneLoopbackRequest(std::uint16_t port, const std::string& path, std::chrono::steady_clock::time_point deadline,
                        const std::optional<std::string>& jsonBody, HttpReply& reply) {
    OwnedSocket socket;
    const auto left = [&deadline] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    if (!connectLoopback(socket, port, left(), reply.errorText)) return false;
    // Links carry tokens and proxies passwords: another user's program on the port must not see them.
    if (!isOurPeer(socket.fd, port, deadline)) return true;
    reply.connected = true;
    // 0 would mean no limit at all.
    const long timeLeft = static_cast<long>(left().count());

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        reply.errorText = "Could not start an HTTP request.";
        return false;
    }
    CURL* h = easy.get();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // The bridge is on loopback: a proxy from the environment must never see the request.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeLeft);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &handOverSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &socket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &alreadyConnected);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (jsonBody) {
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
        if (list) list = curl_slist_append(list, "Expect:");
        headers.reset(list);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, jsonBody->data());
    }

    const CURLcode code = curl_easy_perform(h);
    curl_off_t uploaded = 0;
    if (jsonBody && curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
        reply.bodySent = uploaded == static_cast<curl_off_t>(jsonBody->size());
    }
    if (code != CURLE_OK) {
        reply.errorText = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        reply.body.clear();
        // A request with a body is never sent twice: the first may have been acted on.
        return !jsonBody && closedUnread(code);
    }
    reply.transportOk = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return false;
}

}  // namespace

HttpReply loopbackRequest(std::uint16_t port, const std::string& path, std::chrono::milliseconds timeout,
                          const std::optional<std::string>& jsonBody) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool connected = false;
    while (true) {
        HttpReply reply;
        const bool tryAgain = oneLoopbackRequest(port, path, deadline, jsonBody, reply);
        // A listener that took an earlier try of ours runs, whatever became of the last one.
        connected = connected || reply.connected;
        reply.connected = connected;
        if (!tryAgain || std::chrono::steady_clock::now() >= deadline) {
            if (tryAgain && reply.errorText.empty()) {
                throw ForeignListenerError("Could not tell which user listens on 127.0.0.1:" + std::to_string(port) +
                                           "; nothing was sent.");
            }
            return reply;
        }
        const timespec moment{0, 10'000'000};
        ::nanosleep(&moment, nullptr);
    }
}

}  // namespace zanthdl
