#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zanth {

// A thread-safe list of callbacks. Callbacks run on the notifying thread, outside the lock, so
// a callback may subscribe or cancel (itself included) without deadlock. A callback cancelled
// while a notification is being delivered may still receive that one notification.
template <typename... Args>
class ObserverList {
public:
    using Callback = std::function<void(const Args&...)>;
    using Token = std::uint64_t;

    Token subscribe(Callback callback) {
        std::lock_guard lock(mutex_);
        Token token = ++lastToken_;
        entries_.push_back({token, std::make_shared<Callback>(std::move(callback))});
        return token;
    }

    void unsubscribe(Token token) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
    }

    void notify(const Args&... args) const {
        std::vector<std::shared_ptr<Callback>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot.reserve(entries_.size());
            for (const auto& e : entries_) snapshot.push_back(e.callback);
        }
        for (const auto& cb : snapshot) (*cb)(args...);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Token token;
        std::shared_ptr<Callback> callback;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Token lastToken_ = 0;
};

}  // namespace zanth
