#include "core/bridge/BrowserExtensionBridgeServer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

// GCC 12 at -O3 sees a null thread record inside asio's epoll reactor (-Wnull-dereference)
// where asio has just found it on the thread's call stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#pragma GCC diagnostic pop

#include "core/http/RefusedLocalPorts.h"
#include "kit/net/LoopbackPeerOwner.h"
#include "kit/process/StartedPrograms.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

namespace {

constexpr std::size_t kReceiveBytes = 32'768;
// After the answer, unread request bytes are drained for a moment so closing does not reset the
// connection under the client before it has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1 << 20;

// Lets responders outlive the server: they post only while the I/O context still exists.
struct Hub {
    std::mutex mutex;
    asio::io_context* io = nullptr;
};

// Routes get threads of their own: a slow probe must never hold up a quick health check, and the
// connection limit bounds how many run at once. So does a connection's wait for the walk of the
// programs we started.
class RoutePool {
public:
    explicit RoutePool(std::function<std::thread(std::function<void()>)> startThread)
        : startThread_(std::move(startThread)) {}
    ~RoutePool() { shutdown(); }

    // False, with the job dropped unrun, when it needed a thread that could not be started.
    bool post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() <= idle_) {
            wake_.notify_one();
            return true;
        }
        try {
            threads_.push_back(startThread_ ? startThread_([this] { run(); }) : std::thread([this] { run(); }));
        } catch (const std::exception&) {
            // No worker has taken it: the lock has been held since it was queued.
            jobs_.pop_back();
            return false;
        }
        return true;
    }

    // Lets queued and running routes finish, then joins every worker.
    void shutdown() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& t : threads) {
            t.join();
        }
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            while (jobs_.empty() && !stopping_) {
                ++idle_;
                wake_.wait(lock);
                --idle_;
            }
            if (jobs_.empty()) {
                return;
            }
            {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
            }  // the job (and any responder it holds) is gone before the lock is retaken
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::function<std::thread(std::function<void()>)> startThread_;
};

zanth::LoopbackSocketAddress toLoopbackAddress(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    if (address.is_v4()) {
        return zanth::LoopbackSocketAddress::ipv4(address.to_v4().to_bytes(), endpoint.port());
    }
    zanth::LoopbackSocketAddress result;
    result.address = address.to_v6().to_bytes();
    result.port = endpoint.port();
    return result;
}

const zanth::json::Json& internalErrorBody() {
    static const zanth::json::Json body{{"error", "Internal error"}};
    return body;
}

}  // namespace

struct BridgeResponder::State {
    std::optional<std::string> origin;
    std::function<void(std::string)> deliver;  // posts the bytes to the I/O thread
    std::atomic<bool> answered{false};

    bool claim() { return !answered.exchange(true); }

    ~State() {
        if (claim()) {
            deliver(formatJSONResponse("500 Internal Server Error", origin, internalErrorBody()));
        }
    }
};

BridgeResponder::BridgeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}

BridgeResponder BridgeResponder::make(std::optional<std::string> origin, std::function<void(std::string)> deliver) {
    auto state = std::make_shared<State>();
    state->origin = std::move(origin);
    state->deliver = std::move(deliver);
    return BridgeResponder(std::move(state));
}

void BridgeResponder::sendJSON(std::string_view status, const zanth::json::Json& body) const {
    if (state_->claim()) {
        state_->deliver(formatJSONResponse(status, state_->origin, body));
    }
}

void BridgeResponder::sendBinary(std::string_view status, std::string_view contentType, std::string data) const {
    if (state_->claim()) {
        state_->deliver(formatBinaryResponse(status, contentType, data, state_->origin));
    }
}

bool BridgeResponder::hasAnswered() const { return state_->answered.load(); }

const std::optional<std::string>& BridgeResponder::origin() const { return state_->origin; }

struct BrowserExtensionBridgeServer::Impl {
    struct Connection {
        Connection(asio::ip::tcp::socket s, std::uint16_t port)
            : socket(std::move(s)), timer(socket.get_executor()), parser(port) {}

        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        BridgeRequestParser parser;
        std::array<char, kReceiveBytes> buffer{};
        std::uint64_t id = 0;
        std::uint64_t timerArm = 0;
        std::size_t lingered = 0;
        bool requestDone = false;  // handed to a route or answered: no longer reading its request
        bool answering = false;
        bool closed = false;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    Impl(BridgeRouteHandler r, BridgeServerOptions o)
        : router(std::move(r)), options(std::move(o)), routes(options.startRouteThread) {
        hub->io = &io;
        ioThread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        stop();
        routes.shutdown();
        {
            std::lock_guard lock(hub->mutex);
            hub->io = nullptr;
        }
        asio::post(io, [this] {
            waiting.clear();
            judging.clear();
            for (auto& [id, connection] : std::map(connections)) {
                closeConnection(connection);
            }
            retryTimer.cancel();
            bindTimer.cancel();
        });
        work.reset();
        ioThread.join();
    }

    // Runs `fn` on the I/O thread and waits for it.
    template <typename Fn>
    auto onIOThread(Fn fn) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    std::uint16_t start(std::uint16_t port) {
        std::lock_guard lock(controlMutex);
        stopLocked();
        const auto [error, bound] = onIOThread([this, port] { return bindNow(port); });
        if (error) {
            throw std::system_error(error,
                                    "The bridge could not listen on 127.0.0.1:" + zanth::number::formatInteger(port));
        }
        activePort.store(bound);
        running.store(true);
        return bound;
    }

    BridgeListenState startRetrying(std::uint16_t port, std::chrono::milliseconds interval,
                                    BridgeListenObserver observer) {
        std::lock_guard lock(controlMutex);
        stopLocked();
        return onIOThread([this, port, interval, observer = std::move(observer)]() mutable {
            return attemptBind(port, interval, std::move(observer), bindGeneration);
        });
    }

    void stop() {
        std::lock_guard lock(controlMutex);
        stopLocked();
    }

    void stopLocked() {
        onIOThread([this] {
            ++acceptorGeneration;
            ++bindGeneration;
            accepting = false;
            retryTimer.cancel();
            bindTimer.cancel();
            if (acceptor) {
                asio::error_code ignored;
                acceptor->close(ignored);
                acceptor.reset();
            }
            releaseRefusedPort();
            return 0;
        });
        activePort.store(0);
        running.store(false);
    }

    // I/O thread from here on.

    // One bind of 127.0.0.1:port; on success the listener is in place and accepting.
    std::pair<std::error_code, std::uint16_t> bindNow(std::uint16_t port) {
        auto candidate = std::make_unique<asio::ip::tcp::acceptor>(io);
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        asio::error_code ec;
        candidate->open(endpoint.protocol(), ec);
        // Our own connections in TIME-WAIT from an earlier run do not hold the port; Linux never lets
        // this take a port another socket listens on.
        if (!ec) {
            candidate->set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            candidate->bind(endpoint, ec);
        }
        if (!ec) {
            candidate->listen(asio::socket_base::max_listen_connections, ec);
        }
        std::uint16_t boundPort = 0;
        if (!ec) {
            boundPort = candidate->local_endpoint(ec).port();
        }
        if (ec) {
            return {ec, 0};
        }
        acceptor = std::move(candidate);
        releaseRefusedPort();
        RefusedLocalPorts::add(boundPort);
        refusedPort = boundPort;
        ++acceptorGeneration;
        accepting = false;
        beginAccept();
        return {{}, boundPort};
    }

    // The downloads never fetch the port while it is ours.
    void releaseRefusedPort() {
        if (refusedPort != 0) RefusedLocalPorts::remove(std::exchange(refusedPort, 0));
    }

    // A port held by another socket (a listener that goes away, a connection's TIME-WAIT) frees
    // itself in time: try again until it binds or the server is stopped or started anew.
    BridgeListenState attemptBind(std::uint16_t port, std::chrono::milliseconds interval, BridgeListenObserver observer,
                                  std::uint64_t generation) {
        BridgeListenState state;
        if (generation != bindGeneration) {
            return state;
        }
        const auto [error, bound] = bindNow(port);
        if (!error) {
            activePort.store(bound);
            running.store(true);
            state = {true, bound, {}};
        } else {
            state = {false, port, error.message()};
            bindTimer.expires_after(interval);
            bindTimer.async_wait([this, port, interval, observer, generation](asio::error_code waitError) {
                if (!waitError) {
                    attemptBind(port, interval, observer, generation);
                }
            });
        }
        if (observer) {
            observer(state);
        }
        return state;
    }

    // The oldest connection still sending its request, the one to give up when the limit is reached.
    ConnectionPtr oldestReading() const {
        for (const auto& [id, connection] : connections) {
            if (!connection->requestDone) {
                return connection;
            }
        }
        return nullptr;
    }

    // Accepting never pauses: a connection left in the kernel's queue holds a place there that the
    // owner's next connection needs, and another user could fill it. Each one is judged as it is
    // taken up, and what the owner's own connections hold is bounded where they are placed.
    void beginAccept() {
        if (!acceptor || accepting) {
            return;
        }
        accepting = true;
        const std::uint64_t generation = acceptorGeneration;
        acceptor->async_accept([this, generation](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (generation != acceptorGeneration) {
                return;
            }
            accepting = false;
            if (!ec) {
                openConnection(std::move(socket));
                beginAccept();
            } else if (ec != asio::error::operation_aborted) {
                // Out of descriptors or similar: try again shortly instead of spinning.
                retryTimer.expires_after(std::chrono::milliseconds(100));
                retryTimer.async_wait([this, generation](asio::error_code waitError) {
                    if (!waitError && generation == acceptorGeneration) {
                        beginAccept();
                    }
                });
            }
        });
    }

    void openConnection(asio::ip::tcp::socket socket) {
        asio::error_code localError;
        asio::error_code remoteError;
        const auto local = socket.local_endpoint(localError);
        const auto remote = socket.remote_endpoint(remoteError);
        // Looked up at once, while the client's socket surely exists. Another user's connection, or
        // one whose owner cannot be found (it reset meanwhile), is closed before it takes a slot.
        const auto peer = localError || remoteError
                              ? std::nullopt
                              : zanth::loopbackPeer(toLoopbackAddress(local), toLoopbackAddress(remote));
        if (!peer || peer->uid != ::getuid()) {
            asio::error_code ignored;
            socket.close(ignored);
            return;
        }
        // So is one a program we started holds (the media tool and what it runs): a page it was
        // sent to can redirect it here, whatever the link we checked said.
        if (!options.heldByStartedProgram && !zanth::StartedPrograms::anyRunning()) {
            place(std::move(socket));
            return;
        }
        judge(std::move(socket), peer->inode);
    }

    // Finding a started program that holds the socket walks their trees, which takes a while: it
    // is done on a route's thread, and until it is done the connection is neither read nor counted.
    void judge(asio::ip::tcp::socket socket, std::uint64_t inode) {
        if (judging.size() >= options.maxConnections) {
            asio::error_code ignored;
            socket.close(ignored);  // as many walks as slots: a further client tries again
            return;
        }
        const std::uint64_t id = nextJudgingId++;
        judging.emplace(id, std::move(socket));
        std::function<bool(std::uint64_t)> held = options.heldByStartedProgram;
        if (!held) held = zanth::StartedPrograms::holdSocket;
        auto refuses = [held, inode] {
            try {
                return held(inode);
            } catch (const std::exception&) {
                return true;  // not known to be the user's own client
            }
        };
        const bool posted = routes.post([this, hubRef = hub, refuses, id] {
            const bool refused = refuses();
            std::lock_guard lock(hubRef->mutex);
            if (hubRef->io != nullptr) {
                asio::post(*hubRef->io, [this, id, refused] { judged(id, refused); });
            }
        });
        // No thread for it: found here, still before anything is read.
        if (!posted) judged(id, refuses());
    }

    void judged(std::uint64_t id, bool refused) {
        const auto found = judging.find(id);
        if (found == judging.end()) {
            return;  // closed with the server
        }
        asio::ip::tcp::socket socket = std::move(found->second);
        judging.erase(found);
        if (refused) {
            asio::error_code ignored;
            socket.close(ignored);
        } else {
            place(std::move(socket));
        }
    }

    // An owner's client takes a free slot, else the place of the oldest one still sending; when
    // every slot is with a route, it waits (after any waiting already) for the first to end.
    void place(asio::ip::tcp::socket socket) {
        if (connections.size() >= options.maxConnections || !waiting.empty()) {
            auto oldest = waiting.empty() ? oldestReading() : nullptr;
            if (!oldest) {
                if (waiting.size() < options.maxConnections) {
                    waiting.push_back(std::move(socket));
                } else {
                    asio::error_code ignored;
                    socket.close(ignored);  // as many waiting as slots: a further client tries again
                }
                return;
            }
            closeConnection(oldest);
        }
        asio::error_code ec;
        const auto local = socket.local_endpoint(ec);
        if (!ec) {
            admit(std::move(socket), local.port());
        }
    }

    void admit(asio::ip::tcp::socket socket, std::uint16_t port) {
        auto connection = std::make_shared<Connection>(std::move(socket), port);
        connection->id = nextConnectionId++;
        connections.emplace(connection->id, connection);
        connectionCount.store(connections.size());
        // One deadline for the whole request, not one per read: a trickle cannot hold the slot.
        armTimer(connection, options.requestTimeout);
        readMore(connection);
    }

    void armTimer(const ConnectionPtr& connection, std::chrono::steady_clock::duration after) {
        const std::uint64_t arm = ++connection->timerArm;
        connection->timer.expires_after(after);
        connection->timer.async_wait([this, connection, arm](asio::error_code ec) {
            if (!ec && arm == connection->timerArm) {
                closeConnection(connection);
            }
        });
    }

    void disarmTimer(const ConnectionPtr& connection) {
        ++connection->timerArm;
        connection->timer.cancel();
    }

    void readMore(const ConnectionPtr& connection) {
        const std::size_t missing = connection->parser.missingBodyBytes();
        const std::size_t want = missing > 0 ? std::min(missing, kReceiveBytes) : kReceiveBytes;
        connection->socket.async_read_some(
            asio::buffer(connection->buffer.data(), want), [this, connection](asio::error_code ec, std::size_t n) {
                if (connection->closed) {
                    return;
                }
                BridgeRequestParser::Step step;
                if (!ec) {
                    step = connection->parser.feed(std::string_view(connection->buffer.data(), n));
                } else if (ec == asio::error::eof) {
                    step = connection->parser.finish();
                } else {
                    closeConnection(connection);
                    return;
                }
                advance(connection, step);
            });
    }

    void advance(const ConnectionPtr& connection, BridgeRequestParser::Step step) {
        using Step = BridgeRequestParser::Step;
        switch (step) {
            case Step::needMore: readMore(connection); return;
            case Step::drop: closeConnection(connection); return;
            case Step::reply:
                finishRequest(connection);
                write(connection, formatReply(connection->parser.reply()));
                return;
            case Step::request:
                finishRequest(connection);
                dispatch(connection);
                return;
        }
    }

    void finishRequest(const ConnectionPtr& connection) {
        disarmTimer(connection);
        connection->requestDone = true;
    }

    void dispatch(const ConnectionPtr& connection) {
        auto deliver = [hubRef = hub, weak = std::weak_ptr<Connection>(connection), this](std::string bytes) {
            std::lock_guard lock(hubRef->mutex);
            if (hubRef->io == nullptr) {
                return;
            }
            asio::post(*hubRef->io, [this, weak, bytes = std::move(bytes)]() mutable {
                if (auto c = weak.lock()) {
                    write(c, std::move(bytes));
                }
            });
        };
        auto responder = BridgeResponder::make(connection->parser.request().origin, std::move(deliver));
        const bool posted = routes.post([handler = router, request = connection->parser.request(), responder] {
            try {
                if (handler) {
                    handler(request, responder);
                } else {
                    responder.sendJSON("404 Not Found", {{"error", "Not found"}});
                }
            } catch (...) {
                responder.sendJSON("500 Internal Server Error", internalErrorBody());
            }
        });
        if (!posted) responder.sendJSON("503 Service Unavailable", {{"error", "Service unavailable"}});
    }

    void write(const ConnectionPtr& connection, std::string bytes) {
        if (connection->closed || connection->answering) {
            return;
        }
        connection->answering = true;
        auto data = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(connection->socket, asio::buffer(*data),
                          [this, connection, data](asio::error_code ec, std::size_t) {
                              if (ec || connection->closed) {
                                  closeConnection(connection);
                                  return;
                              }
                              asio::error_code ignored;
                              connection->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                              armTimer(connection, kLingerTime);
                              linger(connection);
                          });
    }

    void linger(const ConnectionPtr& connection) {
        connection->socket.async_read_some(asio::buffer(connection->buffer),
                                           [this, connection](asio::error_code ec, std::size_t n) {
                                               connection->lingered += n;
                                               if (ec || connection->closed || connection->lingered > kLingerBytes) {
                                                   closeConnection(connection);
                                               } else {
                                                   linger(connection);
                                               }
                                           });
    }

    void closeConnection(const ConnectionPtr& connection) {
        if (connection->closed) {
            return;
        }
        connection->closed = true;
        disarmTimer(connection);
        asio::error_code ignored;
        connection->socket.close(ignored);
        connections.erase(connection->id);
        connectionCount.store(connections.size());
        while (!waiting.empty() && connections.size() < options.maxConnections) {
            asio::ip::tcp::socket next = std::move(waiting.front());
            waiting.pop_front();
            asio::error_code ec;
            const auto local = next.local_endpoint(ec);
            if (!ec) {
                admit(std::move(next), local.port());
            }
        }
    }

    // Declared first so that it is destroyed last.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    BridgeRouteHandler router;
    BridgeServerOptions options;
    RoutePool routes;
    std::mutex controlMutex;
    std::atomic<std::uint16_t> activePort{0};
    std::atomic<bool> running{false};
    std::atomic<std::size_t> connectionCount{0};
    // Touched on the I/O thread only.
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    asio::steady_timer retryTimer{io};
    asio::steady_timer bindTimer{io};
    std::uint64_t acceptorGeneration = 0;
    std::uint64_t bindGeneration = 0;
    std::uint16_t refusedPort = 0;  // the listening port, registered with RefusedLocalPorts
    bool accepting = false;
    std::uint64_t nextConnectionId = 1;
    std::map<std::uint64_t, ConnectionPtr> connections;
    // Accepted clients of our own user that found every slot with a route, oldest first; at most
    // as many as there are slots.
    std::deque<asio::ip::tcp::socket> waiting;
    // Accepted clients of our own user while it is found whether a started program holds them; at
    // most as many as there are slots.
    std::map<std::uint64_t, asio::ip::tcp::socket> judging;
    std::uint64_t nextJudgingId = 1;
    std::thread ioThread;
};

BrowserExtensionBridgeServer::BrowserExtensionBridgeServer(BridgeRouteHandler router, BridgeServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), options)) {}

BrowserExtensionBridgeServer::~BrowserExtensionBridgeServer() = default;

std::uint16_t BrowserExtensionBridgeServer::start(std::uint16_t port) { return impl_->start(port); }

BridgeListenState BrowserExtensionBridgeServer::startRetrying(std::uint16_t port, std::chrono::milliseconds interval,
                                                              BridgeListenObserver observer) {
    return impl_->startRetrying(port, interval, std::move(observer));
}

void BrowserExtensionBridgeServer::stop() { impl_->stop(); }

std::uint16_t BrowserExtensionBridgeServer::activePort() const { return impl_->activePort.load(); }

bool BrowserExtensionBridgeServer::isRunning() const { return impl_->running.load(); }

std::size_t BrowserExtensionBridgeServer::openConnectionCount() const { return impl_->connectionCount.load(); }

}  // namespace fetchwell
