#pragma once

// Who holds the bridge port: the owners of the listening sockets that take connections to
// 127.0.0.1:<port>, read from the kernel's socket tables, so that nothing is sent to a listener of
// another local user. zanthdl's own small copy: it links none of the application's libraries.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zanthdl {

// The uids of the listeners in one table (the text of /proc/net/tcp or /proc/net/tcp6) bound to
// 127.0.0.1:port or to the same port on every address (0.0.0.0, ::, ::ffff:127.0.0.1). Empty when
// none listens there; nullopt when the text is not such a table or a line of it does not read.
std::optional<std::vector<uid_t>> listenerUidsInTable(std::string_view table, std::uint16_t port);

// The same from both of the kernel's tables; nullopt when one cannot be read (a missing tcp6 table
// means no IPv6 and so no IPv6 listener).
std::optional<std::vector<uid_t>> loopbackListenerUids(std::uint16_t port);

}  // namespace zanthdl
