#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/bridge/BridgeHttp.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The one answer a route owes its request. Copies share that answer: the first send wins and later
// sends are ignored. When the last copy goes away unanswered (the route returned without answering
// or threw), the client still gets "500 Internal Server Error". May be used from any thread, also
// after the server is gone (then nothing is written).
class BridgeResponder {
public:
    // Both echo the request's origin as Access-Control-Allow-Origin when it had one.
    void sendJSON(std::string_view status, const zanth::json::Json& body) const;
    void sendBinary(std::string_view status, std::string_view contentType, std::string data) const;

    bool hasAnswered() const;
    const std::optional<std::string>& origin() const;

    // A responder that hands the whole response (head and body) to `deliver` once; for driving
    // routes without a socket.
    static BridgeResponder make(std::optional<std::string> origin, std::function<void(std::string)> deliver);

    struct State;
    explicit BridgeResponder(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

// Runs on a worker thread, never on the I/O thread, so it may block (a probe takes seconds).
using BridgeRouteHandler = std::function<void(const BridgeRequest&, BridgeResponder)>;

struct BridgeServerOptions {
    // A connection whose whole request (head and body) has not arrived this long after it was
    // accepted is closed, however steadily it trickles.
    std::chrono::milliseconds requestTimeout{10'000};
    // When this many are open, a new client takes the place of the oldest one still sending its
    // request; when every one is already with a route, as many again wait for a slot and further
    // clients are closed unread (they may try again). Another user's clients are closed as they come.
    std::size_t maxConnections = 64;
    // Starts a thread for routes; empty: std::thread. When the start fails (throws), the request
    // that needed the thread is answered "503 Service Unavailable" and the server serves on.
    std::function<std::thread(std::function<void()>)> startRouteThread{};
    // Whether a program this process started (or what that started) holds the client's end of a
    // connection, named by its socket's inode; empty: StartedPrograms::holdSocket, asked while any
    // such program runs. It walks those programs' trees, so it is asked on a route's thread, and
    // the connection waits for the answer unread and holding no slot.
    std::function<bool(std::uint64_t socketInode)> heldByStartedProgram{};
};

// Where the listener stands while the server keeps trying to bind its port.
struct BridgeListenState {
    bool listening = false;
    std::uint16_t port = 0;  // the bound port when listening, else the port asked for
    std::string failure{};   // why the last bind failed, while waiting
};
// Runs on the server's I/O thread: it must neither block nor start or stop the server.
using BridgeListenObserver = std::function<void(const BridgeListenState&)>;

// The loopback bridge: listens on 127.0.0.1 only, one request per connection, one I/O thread.
// Only connections owned by this process's user are served: the owner of each is looked up as it
// is accepted, and another user's is closed before it counts or a byte of it is read, as is one
// held by a program this process started through ZanthProcessRunner (or by what that started).
class BrowserExtensionBridgeServer {
public:
    static constexpr std::uint16_t defaultPort = 49271;

    explicit BrowserExtensionBridgeServer(BridgeRouteHandler router, BridgeServerOptions options = {});
    ~BrowserExtensionBridgeServer();
    BrowserExtensionBridgeServer(const BrowserExtensionBridgeServer&) = delete;
    BrowserExtensionBridgeServer& operator=(const BrowserExtensionBridgeServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and returns the bound port. A running listener is
    // stopped first. Throws std::system_error when the port cannot be bound; the server is then off.
    // Blocks until the listener is up; never call it from a route.
    std::uint16_t start(std::uint16_t port);
    // Binds like start and returns how that went; while the port is held, tries again every
    // `interval` until it binds or the server is stopped or started anew. `observer` hears the
    // outcome of every try, the first one included.
    BridgeListenState startRetrying(std::uint16_t port, std::chrono::milliseconds interval,
                                    BridgeListenObserver observer = {});
    // Stops listening; connections already accepted are still answered.
    void stop();

    std::uint16_t activePort() const;
    bool isRunning() const;
    std::size_t openConnectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fetchwell
