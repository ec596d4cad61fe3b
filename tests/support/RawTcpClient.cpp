#include "tests/support/RawTcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace fetchwell::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

RawTcpClient::RawTcpClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = loopback(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (fd_ >= 0) ::close(fd_);
        throw std::system_error(error, std::generic_category(), "connect");
    }
}

RawTcpClient::~RawTcpClient() { ::close(fd_); }

void RawTcpClient::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "send");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::uint16_t RawTcpClient::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return ntohs(address.sin_port);
}

void RawTcpClient::halfClose() const { ::shutdown(fd_, SHUT_WR); }

std::string RawTcpClient::receiveAll(std::chrono::milliseconds timeout, bool* closed) const {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            if (closed) *closed = false;
            return out;
        }
        char buffer[65536];
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string rawExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit) {
    try {
        RawTcpClient client(port);
        try {
            client.send(bytes);
        } catch (const std::system_error&) {
            // A server that closes before taking everything still answers; read what it sent.
        }
        bool closed = false;
        std::string answer = client.receiveAll(limit, &closed);
        if (!closed) answer += "<still open>";
        return answer;
    } catch (const std::system_error&) {
        return "<connect failed>";
    }
}

bool acceptsConnections(std::uint16_t port) {
    try {
        RawTcpClient client(port);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace fetchwell::test
