#pragma once

#include <cstdint>
#include <vector>

namespace fetchwell::RefusedLocalPorts {

// The loopback ports of this process's own servers (the browser bridge). Every request of the
// engines refuses them, on its first hop and on every redirect, so a download link can never
// fetch the bridge's answers as a "file". Any thread.
void add(std::uint16_t port);
// Undoes one add of `port`.
void remove(std::uint16_t port);
std::vector<std::uint16_t> current();

}  // namespace fetchwell::RefusedLocalPorts
