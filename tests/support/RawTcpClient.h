#pragma once
// A plain TCP connection to a loopback port, for talking to servers beneath any HTTP client:
// half requests, pipelined bytes, idle and trickling peers.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace fetchwell::test {

class RawTcpClient {
public:
    // Connects to 127.0.0.1:port; throws std::system_error when nothing accepts.
    explicit RawTcpClient(std::uint16_t port);
    ~RawTcpClient();
    RawTcpClient(const RawTcpClient&) = delete;
    RawTcpClient& operator=(const RawTcpClient&) = delete;

    // Sends every byte; throws std::system_error when the peer is gone.
    void send(std::string_view bytes) const;
    // The client's own port.
    std::uint16_t localPort() const;
    // No more bytes from this side; the answer can still be read.
    void halfClose() const;
    // Everything until the peer closes or `timeout` passes; `closed` tells which.
    std::string receiveAll(std::chrono::milliseconds timeout, bool* closed = nullptr) const;

private:
    int fd_ = -1;
};

// `bytes` on a fresh connection and everything answered until the peer closes; "<still open>"
// is appended when it has not closed within `limit`, "<connect failed>" returned when nothing
// accepts.
std::string rawExchange(std::uint16_t port, std::string_view bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

// Whether something accepts connections on the loopback port.
bool acceptsConnections(std::uint16_t port);

// A loopback port nothing listens on, for a child process to bind later or for a link that must
// reach nobody: no other test of a parallel run is given it. Throws when none can be had.
std::uint16_t freeLoopbackPort();

// A socket bound to a port freeLoopbackPort gave, for the scope: nothing accepts on it until
// listen(), so a link to it is refused, and no other test can take the port, even after close().
class HeldLoopbackPort {
public:
    HeldLoopbackPort();
    ~HeldLoopbackPort();
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // http://127.0.0.1:<port><path>
    std::string url(std::string_view path) const;
    void listen() const;
    void close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace fetchwell::test
