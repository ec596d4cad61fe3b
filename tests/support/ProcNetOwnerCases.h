#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fetchwell::test {

// One case of tests/fixtures/proc-net/owner-cases.txt: the table text and the owners read from it,
// for the socket whose local end is `peer` and remote end `self`. Addresses in IPv6 form, IPv4 as
// ::ffff:a.b.c.d.
struct ProcNetOwnerCase {
    struct Endpoint {
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0;
    };
    std::string name;
    Endpoint peer;
    Endpoint self;
    std::optional<std::vector<uid_t>> owners;  // nullopt: the text is refused
    std::string table;
};

// Every case of the file, in order; fails the running test on a malformed file.
std::vector<ProcNetOwnerCase> procNetOwnerCases();

}  // namespace fetchwell::test
