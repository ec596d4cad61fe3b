#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kit/platform/ObserverList.h"

namespace zanth {

// In-process notifications by name, delivered synchronously on the posting thread.
struct ZanthNotification {
    std::string name;
    std::any object;
};

class ZanthNotificationCenter {
public:
    using Token = std::uint64_t;
    using Callback = std::function<void(const ZanthNotification&)>;

    static ZanthNotificationCenter& shared();

    Token addObserver(const std::string& name, Callback callback);
    void removeObserver(Token token);
    void post(const std::string& name, std::any object = {});

private:
    std::mutex mutex_;
    ObserverList<ZanthNotification> observers_;
    std::unordered_map<Token, std::string> names_;
};

// System-wide notifications: a D-Bus signal on the session bus (path /com/morrowvane/Notifications,
// interface com.morrowvane.Notifications, member Posted, arguments: name and object text).
// Without a session bus posting does nothing.
namespace distributed {
// Returns true when the signal was sent.
bool post(const std::string& name, const std::string& object);
}  // namespace distributed

}  // namespace zanth
