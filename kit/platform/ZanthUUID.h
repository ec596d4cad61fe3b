#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zanth {

// A 16-byte UUID. Text form: 36 upper-case characters with hyphens; parsing takes either case.
class ZanthUUID {
public:
    ZanthUUID() = default;  // all zero
    explicit ZanthUUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID from the system's secure random source.
    static ZanthUUID random();
    // Accepts exactly 8-4-4-4-12 hexadecimal digits, either case; anything else gives nullopt.
    static std::optional<ZanthUUID> parse(std::string_view text);

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const ZanthUUID&, const ZanthUUID&) = default;
    friend auto operator<=>(const ZanthUUID&, const ZanthUUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace zanth

template <>
struct std::hash<zanth::ZanthUUID> {
    std::size_t operator()(const zanth::ZanthUUID& id) const noexcept;
};
