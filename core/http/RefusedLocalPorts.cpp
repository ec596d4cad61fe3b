/*
 * Keeps a process-wide list of local ports that downloads must not reach and tests URLs against
 * it. Servers add and remove their port from any thread under one mutex; the check works on a copy
 * of the list, so the lock is not held while a URL is parsed. A URL is refused only when its port
 * is listed and its host leads to the loopback listener.
 */
#include "core/http/RefusedLocalPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/model/DownloadError.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"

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

// An IPv4 address in host order that connects to a socket bound to 127.0.0.1: itself, and the
// unspecified address, which Linux connects to the machine itself.
bool reachesLoopbackListener(in_addr_t hostOrder) { return hostOrder == INADDR_LOOPBACK || hostOrder == INADDR_ANY; }

std::string lowerASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool hostReachesListener(std::string_view host) {
    // An IPv6 host in a URL stands in brackets, which inet_pton does not accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string lower = lowerASCII(host);
    if (lower == "localhost" || lower == "localhost." || lower.ends_with(".localhost") ||
        lower.ends_with(".localhost.")) {
        return true;
    }
    // inet_aton reads every spelling a resolver takes: "127.1", "0x7f000001", "2130706433", "0".
    in_addr v4{};
    if (::inet_aton(lower.c_str(), &v4) != 0) return reachesLoopbackListener(ntohl(v4.s_addr));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, lower.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr_t mapped = 0;
        std::memcpy(&mapped, &v6.s6_addr[12], sizeof mapped);
        return reachesLoopbackListener(ntohl(mapped));
    }
    return false;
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
    // Only one entry goes, so a port added twice stays refused until it is removed twice; an
    // unknown port changes nothing.
    if (auto found = std::find(list.ports.begin(), list.ports.end(), port); found != list.ports.end()) {
        list.ports.erase(found);
    }
}

std::vector<std::uint16_t> current() {
    auto& list = refusedLocalPortList();
    std::lock_guard lock(list.mutex);
    return list.ports;
}

bool reachesRefusedListener(const std::string& url) {
    const std::vector<std::uint16_t> ports = current();
    if (ports.empty()) return false;
    zanth::CurlURL parsed;
    if (!parsed.parse(url)) return false;
    const auto host = parsed.part(CURLUPART_HOST);
    const auto port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port) return false;
    const auto number = zanth::number::parseInt64(*port);
    if (!number || std::find(ports.begin(), ports.end(), *number) == ports.end()) return false;
    return hostReachesListener(*host);
}

void refuseLinkToRefusedListener(const std::string& url) {
    if (reachesRefusedListener(url)) {
        throw DownloadError::invalidURL(url + " \xE2\x80\x94 it leads to Fetchwell's own browser bridge");
    }
}

}  // namespace fetchwell::RefusedLocalPorts
