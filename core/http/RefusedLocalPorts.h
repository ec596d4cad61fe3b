#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fetchwell::RefusedLocalPorts {

// The loopback ports of this process's own servers (the browser bridge). Every request of the
// engines refuses them, on its first hop and on every redirect, so a download link can never
// fetch the bridge's answers as a "file". Any thread.
void add(std::uint16_t port);
// Undoes one add of `port`.
void remove(std::uint16_t port);
std::vector<std::uint16_t> current();

// Whether `url` names a refused port on an address that reaches the bridge, which listens on
// 127.0.0.1 only: localhost and its subdomains, 127.0.0.1 and 0.0.0.0 in any spelling of an IPv4
// address, or either as an IPv4-mapped IPv6 address. Another loopback address (127.0.0.2, ::1) is
// another socket. For links handed to a program whose connections we cannot watch.
bool reachesRefusedListener(const std::string& url);

// Throws DownloadError::invalidURL, as the engines' own refusal reads, when reachesRefusedListener.
void refuseLinkToRefusedListener(const std::string& url);

}  // namespace fetchwell::RefusedLocalPorts
