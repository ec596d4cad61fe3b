#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kit/platform/JsonSupport.h"

namespace zanth {

// The case names of an enumeration, as JSON and every text form write them. Specialise next to
// the enumeration:
//   template <> struct EnumCases<DownloadStatus> {
//       static constexpr std::array<std::pair<DownloadStatus, std::string_view>, 8> values{{...}};
//   };
template <typename E>
struct EnumCases;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumCases<E>::values;
};

template <NamedEnum E>
constexpr std::string_view enumName(E value) {
    for (const auto& [v, name] : EnumCases<E>::values) {
        if (v == value) return name;
    }
    return {};
}

// Exact, case-sensitive.
template <NamedEnum E>
constexpr std::optional<E> parseEnum(std::string_view text) {
    for (const auto& [v, name] : EnumCases<E>::values) {
        if (name == text) return v;
    }
    return std::nullopt;
}

template <NamedEnum E>
constexpr auto allEnumCases() {
    std::array<E, EnumCases<E>::values.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EnumCases<E>::values[i].first;
    return out;
}

namespace json {

// Enumerations read and write their case names; an unknown name fails the record.
template <NamedEnum E>
struct FieldCodec<E> {
    static E read(const Json& v, std::string_view key) {
        if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
        auto parsed = parseEnum<E>(v.get_ref<const std::string&>());
        if (!parsed) throw JsonReadError("\"" + std::string(key) + "\" has an unknown case name");
        return *parsed;
    }
    static Json write(E value) { return std::string(enumName(value)); }
};

}  // namespace json
}  // namespace zanth
