#pragma once

#include <cstdint>
#include <optional>

namespace fetchwell::test {

// FETCHWELL_BRIDGE_PORT values and the port each names (none: not a port). Fetchwell and zanthdl
// read the variable by this one table.
struct BridgePortCase {
    const char* text;
    std::optional<std::uint16_t> port;
};
inline const BridgePortCase bridgePortCases[] = {
    {"49271", 49271},        {"0", std::nullopt},     {"1", 1},
    {"00000", std::nullopt}, {"65535", 65535},        {"00080", 80},
    {"65536", std::nullopt}, {"99999", std::nullopt}, {"", std::nullopt},
    {"+80", std::nullopt},   {"-1", std::nullopt},    {" 80", std::nullopt},
    {"80 ", std::nullopt},   {"8o", std::nullopt},    {"000080", std::nullopt},
    {"0x50", std::nullopt},  {"abc", std::nullopt},   {"70000", std::nullopt},
};

}  // namespace fetchwell::test
