#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zanth {

// The observing side of system-wide notifications (zanth::distributed::post sends them): one
// listener thread holds a session-bus connection with a match on the Posted signal and hands
// each signal to the observers registered for its name. Without a session bus nothing ever
// fires; a later addObserver tries to connect again.
class DistributedNotificationCenter {
public:
    using Token = std::uint64_t;
    // The notification's name and its object text (empty when the sender gave none).
    using Callback = std::function<void(const std::string& name, const std::string& object)>;

    enum class Delivery {
        listenerThread,  // on the listener thread, outside every lock; keep it short
        mainQueue,       // posted to zanth::MainQueue::shared()
    };

    DistributedNotificationCenter() = default;
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    static DistributedNotificationCenter& shared();

    // Once this returns, a notification posted afterwards reaches the callback (when a session
    // bus exists). Tokens are never 0.
    Token addObserver(const std::string& name, Callback callback, Delivery delivery = Delivery::listenerThread);
    // After this returns the callback is not called again, unless it is running right now on
    // the listener thread (a callback may remove itself).
    void removeObserver(Token token);

    // Whether the listener holds a session-bus connection now.
    bool isListening() const;

    // Ends the listener thread and drops the connection; observers stay registered and the
    // next addObserver starts listening again.
    void stop();

    struct Listener;  // the listener thread's state (internal)

private:
    struct Observer {
        std::string name;
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> active;  // cleared on removal; checked before each call
        Delivery delivery;
    };

    void ensureListening();
    void deliver(const std::string& name, const std::string& object);

    mutable std::mutex mutex_;
    std::map<Token, Observer> observers_;
    Token lastToken_ = 0;
    std::shared_ptr<Listener> listener_;
    mutable std::mutex startMutex_;  // serialises starting and stopping the listener
};

}  // namespace zanth
