/*
 * Receives Posted signals from the user's D-Bus session bus on one background thread and fans them
 * out to registered callbacks. Adding an observer stores it first and then makes sure a listener
 * runs; the listener thread pumps sd-bus, whose match handler passes the two strings to deliver,
 * which calls matching observers directly or through the main queue. Two locks split the state:
 * mutex_ guards the observers, startMutex_ the listener pointer. Callbacks run with neither held,
 * so they may add or remove observers or stop the center.
 */
#include "kit/platform/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
#include <vector>

#include <systemd/sd-bus.h>

#include "kit/platform/MainQueue.h"

namespace zanth {

namespace {
constexpr const char* kMatchRule =
    "type='signal',path='/com/morrowvane/Notifications',interface='com.morrowvane.Notifications',member='Posted'";
}

// Shared by the center and the listener thread, so the descriptor is closed only when neither can
// still poll or write it. The thread must be joined or detached before the last reference goes,
// since destroying a joinable std::thread terminates the process.
struct DistributedNotificationCenter::Listener {
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    ~Listener() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Makes the descriptor readable so that a blocked poll returns. Set stopping first: the loop
    // rereads that flag after waking. An eventfd write takes exactly eight bytes.
    void wake() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
};

namespace {

// Carries a function pointer because deliver is private: the lambda made inside ensureListening
// may call it, a free function may not.
struct MatchContext {
    DistributedNotificationCenter* center;
    void (*deliver)(DistributedNotificationCenter*, const std::string&, const std::string&);
};

int onPosted(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* object = nullptr;
    // A message that does not hold two strings is skipped, and the connection keeps running.
    if (sd_bus_message_read(message, "ss", &name, &object) < 0 || name == nullptr) return 0;
    auto* context = static_cast<MatchContext*>(userdata);
    context->deliver(context->center, name, object != nullptr ? object : "");
    return 0;
}

// Runs on the listener thread: connects, installs the match, reports readiness, then pumps
// the connection until stopped or disconnected.
void listen(std::shared_ptr<DistributedNotificationCenter::Listener> listener, MatchContext context,
            std::promise<bool> ready) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || bus == nullptr) {
        ready.set_value(false);
        return;
    }
    sd_bus_slot* slot = nullptr;
    // The handler gets the address of this function's own parameter, which stays valid because the
    // slot and bus are released before the function returns.
    if (sd_bus_add_match(bus, &slot, kMatchRule, onPosted, &context) < 0) {
        sd_bus_flush_close_unref(bus);
        ready.set_value(false);
        return;
    }
    // Set before the promise, so a caller released by it does not take a fresh listener for a dead
    // one.
    listener->running = true;
    ready.set_value(true);

    while (!listener->stopping) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;  // disconnected
        // A positive result means something was processed and more may be queued, so process again
        // before sleeping in poll.
        if (r > 0) continue;
        int events = sd_bus_get_events(bus);
        if (events < 0) break;
        std::uint64_t timeoutUsec = UINT64_MAX;
        sd_bus_get_timeout(bus, &timeoutUsec);
        int timeoutMs = -1;
        if (timeoutUsec != UINT64_MAX) {
            std::uint64_t ms = timeoutUsec / 1000;
            timeoutMs = ms > 60000 ? 60000 : static_cast<int>(ms);
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {listener->wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
    }
    listener->running = false;
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
}

}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
    static DistributedNotificationCenter center;
    return center;
}

DistributedNotificationCenter::~DistributedNotificationCenter() { stop(); }

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(const std::string& name,
                                                                                Callback callback, Delivery delivery) {
    Token token;
    {
        // The pre-increment makes the first token 1. The observer is stored before listening
        // starts, so the first signal to arrive already finds it.
        std::lock_guard lock(mutex_);
        token = ++lastToken_;
        observers_.emplace(token, Observer{name, std::make_shared<Callback>(std::move(callback)),
                                           std::make_shared<std::atomic<bool>>(true), delivery});
    }
    ensureListening();
    return token;
}

void DistributedNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    auto it = observers_.find(token);
    // An unknown or already removed token changes nothing.
    if (it == observers_.end()) return;
    *it->second.active = false;
    observers_.erase(it);
}

bool DistributedNotificationCenter::isListening() const {
    std::lock_guard lock(startMutex_);
    return listener_ && listener_->running;
}

void DistributedNotificationCenter::ensureListening() {
    std::lock_guard lock(startMutex_);
    if (listener_ && listener_->running) return;
    if (listener_) {
        // A listener that lost its connection: end it before starting anew.
        listener_->stopping = true;
        listener_->wake();
        if (listener_->thread.joinable()) listener_->thread.join();
        listener_.reset();
    }
    auto listener = std::make_shared<Listener>();
    listener->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener->wakeFd < 0) return;
    std::promise<bool> ready;
    auto started = ready.get_future();
    MatchContext context{this, [](DistributedNotificationCenter* center, const std::string& n, const std::string& o) {
                             center->deliver(n, o);
                         }};
    listener->thread = std::thread(listen, listener, context, std::move(ready));
    // Blocks until the thread reports its outcome. On failure listener_ stays empty, so a later
    // call tries again.
    if (!started.get()) {
        listener->thread.join();
        return;  // no session bus: nothing will fire
    }
    listener_ = std::move(listener);
}

void DistributedNotificationCenter::stop() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(startMutex_);
        // Taking the pointer out under the lock makes a second stop a no-op, and the join below
        // happens unlocked, so a callback waiting for startMutex_ in addObserver can finish.
        listener = std::move(listener_);
    }
    if (!listener) return;
    listener->stopping = true;
    listener->wake();
    if (!listener->thread.joinable()) return;
    if (listener->thread.get_id() == std::this_thread::get_id()) {
        // Stopped from one of its own callbacks: the loop ends once the callback returns.
        // (The thread holds its own reference to the listener.)
        listener->thread.detach();
        return;
    }
    listener->thread.join();
}

void DistributedNotificationCenter::deliver(const std::string& name, const std::string& object) {
    std::vector<Observer> matching;
    {
        // Copies are taken under the lock and called after it is released. They share the active
        // flag with the stored entry, so a removal made meanwhile still stops the call.
        std::lock_guard lock(mutex_);
        for (const auto& [token, observer] : observers_) {
            if (observer.name == name) matching.push_back(observer);
        }
    }
    for (const auto& observer : matching) {
        if (observer.delivery == Delivery::mainQueue) {
            // The task owns copies of the observer and both strings and does not touch the center;
            // the flag is checked when the task runs, not when it is posted.
            MainQueue::shared().post([observer, name, object] {
                if (*observer.active) (*observer.callback)(name, object);
            });
        } else if (*observer.active) {
            (*observer.callback)(name, object);
        }
    }
}

}  // namespace zanth
