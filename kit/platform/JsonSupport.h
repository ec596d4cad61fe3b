#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <map>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/platform/ZanthUUID.h"

// JSON conventions shared by every record: keys sorted (nlohmann's object is ordered by key),
// absent optionals have no key, integers stay integers, dates are seconds since 2001-01-01.
namespace zanth::json {

using Json = nlohmann::json;

// A record could not be read: a missing required key, a value of the wrong type, an unknown
// enumeration text or a number out of range.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DumpOptions {
    bool pretty = false;         // two-space indentation
    bool escapeSlashes = false;  // write "/" as "\/"
};

// Sorted keys; UTF-8 kept as is; invalid UTF-8 replaced rather than throwing.
std::string dump(const Json& value, DumpOptions options = {});

// Parses a whole text; throws JsonReadError on malformed input.
Json parse(std::string_view text);

using SystemTime = std::chrono::system_clock::time_point;
// 2001-01-01T00:00:00Z.
SystemTime referenceDate();
double secondsSinceReferenceDate(SystemTime t);
SystemTime dateFromReferenceSeconds(double seconds);

// --- Checked conversions ---------------------------------------------------------------------

// An integer JSON value, or a float holding a whole number (5.0), converted to T when in range.
template <typename T>
std::optional<T> integerValue(const Json& v) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return std::nullopt;
        } else {
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::nullopt;
        }
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 and 2^64 are exact doubles; comparisons against them are exact.
        if (!std::isfinite(d)) return std::nullopt;
        if constexpr (std::is_unsigned_v<T>) {
            if (d < 0.0 || d >= 18446744073709551616.0) return std::nullopt;
            if (d != static_cast<double>(static_cast<std::uint64_t>(d))) return std::nullopt;
            auto u = static_cast<std::uint64_t>(d);
            if (u > std::numeric_limits<T>::max()) return std::nullopt;
            return static_cast<T>(u);
        } else {
            if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            auto i = static_cast<std::int64_t>(d);
            if (static_cast<double>(i) != d) return std::nullopt;
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::nullopt;
            return static_cast<T>(i);
        }
    }
    return std::nullopt;
}

// --- Field readers ---------------------------------------------------------------------------
// Both kinds throw JsonReadError for a present value of the wrong type. A strict reader also
// throws for an absent (or null) key; a lenient one leaves `out` unchanged (its default).

template <typename T>
struct FieldCodec;  // specialised below and by records for their own types

template <>
struct FieldCodec<std::string> {
    static std::string read(const Json& v, std::string_view key) {
        if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
        return v.get<std::string>();
    }
    static Json write(const std::string& s) { return s; }
};

template <>
struct FieldCodec<bool> {
    static bool read(const Json& v, std::string_view key) {
        if (!v.is_boolean()) throw JsonReadError("\"" + std::string(key) + "\" is not a Boolean");
        return v.get<bool>();
    }
    static Json write(bool b) { return b; }
};

template <>
struct FieldCodec<double> {
    static double read(const Json& v, std::string_view key) {
        if (!v.is_number()) throw JsonReadError("\"" + std::string(key) + "\" is not a number");
        return v.get<double>();
    }
    static Json write(double d) { return d; }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct FieldCodec<T> {
    static T read(const Json& v, std::string_view key) {
        auto r = integerValue<T>(v);
        if (!r) throw JsonReadError("\"" + std::string(key) + "\" is not an integer in range");
        return *r;
    }
    static Json write(T i) { return i; }
};

// A UUID is its 36-character text; either case reads.
template <>
struct FieldCodec<ZanthUUID> {
    static ZanthUUID read(const Json& v, std::string_view key) {
        if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
        auto parsed = ZanthUUID::parse(v.get_ref<const std::string&>());
        if (!parsed) throw JsonReadError("\"" + std::string(key) + "\" is not a UUID");
        return *parsed;
    }
    static Json write(const ZanthUUID& id) { return id.uuidString(); }
};

// A date is a number of seconds since 2001-01-01T00:00:00Z.
template <>
struct FieldCodec<SystemTime> {
    static SystemTime read(const Json& v, std::string_view key) {
        if (!v.is_number()) throw JsonReadError("\"" + std::string(key) + "\" is not a number");
        return dateFromReferenceSeconds(v.get<double>());
    }
    static Json write(SystemTime t) { return secondsSinceReferenceDate(t); }
};

// Lists and string-keyed maps of any readable value; one bad element fails the whole value.
template <typename T>
struct FieldCodec<std::vector<T>> {
    static std::vector<T> read(const Json& v, std::string_view key) {
        if (!v.is_array()) throw JsonReadError("\"" + std::string(key) + "\" is not an array");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) out.push_back(FieldCodec<T>::read(element, key));
        return out;
    }
    static Json write(const std::vector<T>& items) {
        Json out = Json::array();
        for (const auto& item : items) out.push_back(FieldCodec<T>::write(item));
        return out;
    }
};

template <typename T>
struct FieldCodec<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Json& v, std::string_view key) {
        if (!v.is_object()) throw JsonReadError("\"" + std::string(key) + "\" is not an object");
        std::map<std::string, T> out;
        for (const auto& [k, element] : v.items()) out.emplace(k, FieldCodec<T>::read(element, key));
        return out;
    }
    static Json write(const std::map<std::string, T>& items) {
        Json out = Json::object();
        for (const auto& [k, item] : items) out[k] = FieldCodec<T>::write(item);
        return out;
    }
};

// Writes any codec-backed value.
template <typename T>
Json encode(const T& value) {
    return FieldCodec<T>::write(value);
}

// Requires `object` to be a JSON object; throws otherwise.
void requireObject(const Json& object, std::string_view what);

// `Codec` reads the value (FieldCodec<T> unless a record table names another).
template <typename T, typename Codec = FieldCodec<T>>
T readRequired(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw JsonReadError("missing key \"" + std::string(key) + "\"");
    return Codec::read(*it, key);
}

template <typename T, typename Codec = FieldCodec<T>>
void readLenient(const Json& object, std::string_view key, T& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    out = Codec::read(*it, key);
}

template <typename T, typename Codec = FieldCodec<T>>
void readOptional(const Json& object, std::string_view key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    out = Codec::read(*it, key);
}

// Writes the key only when the optional holds a value.
template <typename T>
void writeOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = FieldCodec<T>::write(*value);
}

}  // namespace zanth::json
