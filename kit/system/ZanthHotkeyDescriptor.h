#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kit/platform/JsonSupport.h"

namespace zanth {

// A system-wide key combination: the X11 keycode of the key and a modifier mask in the suite's
// shared encoding (Command 256, Shift 512, Option 2048), which the backends map to Ctrl, Shift and
// Alt.
struct ZanthHotkeyDescriptor {
    static constexpr std::uint32_t commandFlag = 256;
    static constexpr std::uint32_t shiftFlag = 512;
    static constexpr std::uint32_t optionFlag = 2048;
    static constexpr std::uint32_t cmdShiftFlag = commandFlag | shiftFlag;    // 768
    static constexpr std::uint32_t cmdOptionFlag = commandFlag | optionFlag;  // 2304

    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    bool operator==(const ZanthHotkeyDescriptor&) const = default;

    // {"carbonModifiers": n, "keyCode": n}; both keys are required when reading.
    json::Json toJson() const;
    static ZanthHotkeyDescriptor fromJson(const json::Json& object);
};

}  // namespace zanth

template <>
struct std::hash<zanth::ZanthHotkeyDescriptor> {
    std::size_t operator()(const zanth::ZanthHotkeyDescriptor& d) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{d.keyCode} << 32) | d.carbonModifiers);
    }
};
