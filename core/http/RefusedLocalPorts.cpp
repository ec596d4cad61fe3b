#include "core/http/RefusedLocalPorts.h"

#include <algorithm>
#include <mutex>

namespace fetchwell::RefusedLocalPorts {
namespace {

struct RefusedLocalPortList {
    std::mutex mutex;
    std::vector<std::uint16_t> ports;  // one entry per add: two servers may share a port in turn
};

RefusedLocalPortList& refusedLocalPortList() {
    static RefusedLocalPortList list;
    return list;
}

}  // namespace

void add(std::uint16_t port) {
    auto& list = refusedLocalPortList();
    std::lock_guard lock(list.mutex);
    list.ports.push_back(port);
}

void remove(std::uint16_t port) {
    auto& list = refusedLocalPortList();
    std::lock_guard lock(list.mutex);
    if (auto found = std::find(list.ports.begin(), list.ports.end(), port); found != list.ports.end()) {
        list.ports.erase(found);
    }
}

std::vector<std::uint16_t> current() {
    auto& list = refusedLocalPortList();
    std::lock_guard lock(list.mutex);
    return list.ports;
}

}  // namespace fetchwell::RefusedLocalPorts
