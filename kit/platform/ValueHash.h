#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zanth {

// Feeds values one after another into one hash, so that records equal field by field hash
// equally. An absent optional feeds a marker no present value feeds; a list feeds its length
// first, so [["a"], []] and [[], ["a"]] differ; 0.0 and -0.0, which compare equal, hash alike.
class ValueHasher {
public:
    template <typename T>
    ValueHasher& feed(const T& value) {
        if constexpr (requires {
                          value.has_value();
                          *value;
                      }) {
            mix(value.has_value() ? 1 : 0);
            if (value) feed(*value);
        } else if constexpr (requires {
                                 value.size();
                                 value.begin();
                             } &&
                             !std::is_convertible_v<const T&, std::string_view>) {
            mix(value.size());
            for (const auto& item : value) feed(item);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            mix(std::hash<std::string_view>{}(std::string_view(value)));
        } else if constexpr (std::is_floating_point_v<T>) {
            // The library hashes -0.0 as 0.0 already; this keeps it so for any library.
            mix(std::hash<T>{}(value == 0 ? T(0) : value));
        } else if constexpr (std::is_enum_v<T>) {
            mix(std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
        } else {
            mix(std::hash<T>{}(value));
        }
        return *this;
    }

    std::size_t value() const { return state_; }

private:
    void mix(std::size_t h) { state_ ^= h + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2); }
    std::size_t state_ = 0;
};

}  // namespace zanth
