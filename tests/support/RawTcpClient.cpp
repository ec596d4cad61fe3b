#include "tests/support/RawTcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <mutex>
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
        // errno is copied first because close() may overwrite it. The close is needed here since
        // the destructor does not run when a constructor throws.
        const int error = errno;
        if (fd_ >= 0) ::close(fd_);
        throw std::system_error(error, std::generic_category(), "connect");
    }
}

RawTcpClient::~RawTcpClient() { ::close(fd_); }

void RawTcpClient::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
        // test process.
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
    // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The check on `left` comes first because poll() takes a negative timeout as "wait for
        // ever".
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            if (closed) *closed = false;
            return out;
        }
        char buffer[65536];
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        // An orderly end (0) and a reset (-1) both count as closed.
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
    // The kernel hands out ports for a bind to port 0 from its local range, where every test
    // server of a parallel run takes its own; ports a child binds later come from below that range,
    // and each is claimed for this process's life by an abstract socket name that a parallel test
    // process cannot bind again, so no two tests are given one port.
    unsigned localLow = 32768;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%u", &localLow) != 1) localLow = 32768;
        std::fclose(range);
    }
    const unsigned first = 10000;
    // With a local range from 32768 the span is 22768, giving ports 10000 to 32767. When the range
    // starts at 11000 or lower, the fixed span gives 10000 to 29999.
    const unsigned span = localLow > first + 1000 ? localLow - first : 20000;
    static std::mutex guard;
    // Seeding from the process id makes parallel processes start their search at different ports.
    static unsigned next = static_cast<unsigned>(::getpid()) * 7919u;
    std::lock_guard lock(guard);
    for (unsigned tries = 0; tries < span; ++tries) {
        const auto port = static_cast<std::uint16_t>(first + next++ % span);
        const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        // Byte 0 of sun_path stays zero, which is what makes the name abstract: no file is created
        // and the name goes with its last descriptor.
        const int length = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "fetchwell-test-port-%u",
                                         static_cast<unsigned>(port));
        // The size counts the leading zero byte and the text but no terminator, as each byte
        // within it is part of an abstract name.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        if (claim < 0 || ::bind(claim, reinterpret_cast<sockaddr*>(&name), size) != 0) {
            if (claim >= 0) ::close(claim);
            continue;
        }
        // The claim stays open until the process ends, taken or not.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        // The claim binds only processes using this scheme, so a real bind checks that no other
        // program has the port.
        const bool free = probe >= 0 && ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (free) return port;
    }
    throw std::runtime_error("no free loopback port");
}

HeldLoopbackPort::HeldLoopbackPort()
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(freeLoopbackPort()) {
    const sockaddr_in address = loopback(port_);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close();
        throw std::system_error(error, std::generic_category(), "bind");
    }
}

HeldLoopbackPort::~HeldLoopbackPort() { close(); }

std::string HeldLoopbackPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HeldLoopbackPort::listen() const { ::listen(fd_, 16); }

void HeldLoopbackPort::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 lets the destructor follow an explicit close() without closing a reused
    // number.
    fd_ = -1;
}

}  // namespace fetchwell::test
