#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ValueHash.h"

// A record's JSON form as one table: each field listed once with its key, its member, its rule
// and (where it differs from the member's) a value codec; the same table writes and reads.
//
//   static const auto table = zanth::json::recordTable<Segment>(
//       "segment",                                           // names it in "... is not a JSON object"
//       zanth::json::required("index", &Segment::index),
//       zanth::json::lenient("status", &Segment::status),   // an enumeration: its case names
//       zanth::json::optional("eTag", &Segment::eTag),
//       zanth::json::lenient<zanth::json::ClampedInteger<int, 1, 32>>("lanes", &Segment::lanes));
//   Json j = table.write(segment);  Segment s = table.read(j);
//
// Rules (the readers of JsonSupport.h):
//   required  written always; reading fails when the key is absent or null.
//   lenient   written always; absent or null keeps the record's default.
//   optional  a std::optional member; written only with a value; absent or null reads as none.
// Every rule fails the whole record for a present value of the wrong type. Fields are read in
// table order, so the first failing field names the error. A field's default is its member's
// initialiser, or what the caller put in the record it reads onto. Enumerations read and write
// their EnumCases names (EnumText.h), the one table of case names each enumeration has.
namespace zanth::json {

enum class FieldRule { required, lenient, optional };

// The codec a field uses when the table names none: FieldCodec of the member's (inner) type.
struct DefaultCodec {};

namespace record_detail {

// The value a member holds: the member itself, or what its optional holds.
template <typename T>
struct ValueOf {
    using type = T;
};
template <typename T>
struct ValueOf<std::optional<T>> {
    using type = T;
};

template <typename Codec, typename Value>
using ResolvedCodec = std::conditional_t<std::is_same_v<Codec, DefaultCodec>, FieldCodec<Value>, Codec>;

// A codec may take the key when writing (to name it in an error) and may leave a value out.
template <typename Codec, typename Value>
Json writeValue(const Value& value, std::string_view key) {
    if constexpr (requires { Codec::write(value, key); }) {
        return Codec::write(value, key);
    } else {
        return Codec::write(value);
    }
}

template <typename Codec, typename Value>
bool leftOut(const Value& value) {
    if constexpr (requires { Codec::leftOut(value); }) {
        return Codec::leftOut(value);
    } else {
        return false;
    }
}

}  // namespace record_detail

// One row of a table; it writes with its codec and reads through JsonSupport.h's readers.
template <typename Record, typename Member, FieldRule Rule, typename Codec>
struct RecordField {
    std::string_view key;
    Member Record::*member;

    using Value =
        std::conditional_t<Rule == FieldRule::optional, typename record_detail::ValueOf<Member>::type, Member>;
    using ValueCodec = record_detail::ResolvedCodec<Codec, Value>;

    void write(Json& object, const Record& record) const {
        const Member& value = record.*member;
        if constexpr (Rule == FieldRule::optional) {
            if (!value || record_detail::leftOut<ValueCodec>(*value)) return;
            object[std::string(key)] = record_detail::writeValue<ValueCodec>(*value, key);
        } else {
            object[std::string(key)] = record_detail::writeValue<ValueCodec>(value, key);
        }
    }

    void read(const Json& object, Record& record) const {
        if constexpr (Rule == FieldRule::required) {
            record.*member = readRequired<Value, ValueCodec>(object, key);
        } else if constexpr (Rule == FieldRule::lenient) {
            readLenient<Value, ValueCodec>(object, key, record.*member);
        } else {
            readOptional<Value, ValueCodec>(object, key, record.*member);
        }
    }
};

template <typename Codec = DefaultCodec, typename Record, typename Member>
constexpr auto required(std::string_view key, Member Record::*member) {
    return RecordField<Record, Member, FieldRule::required, Codec>{key, member};
}

template <typename Codec = DefaultCodec, typename Record, typename Member>
constexpr auto lenient(std::string_view key, Member Record::*member) {
    return RecordField<Record, Member, FieldRule::lenient, Codec>{key, member};
}

template <typename Codec = DefaultCodec, typename Record, typename Member>
constexpr auto optional(std::string_view key, std::optional<Member> Record::*member) {
    return RecordField<Record, std::optional<Member>, FieldRule::optional, Codec>{key, member};
}

template <typename Record, typename... Fields>
class RecordTable {
public:
    constexpr RecordTable(std::string_view what, Fields... fields) : what_(what), fields_(fields...) {}

    // Every field (absent optionals left out) into one object.
    Json write(const Record& record) const {
        Json object = Json::object();
        std::apply([&](const auto&... field) { (field.write(object, record), ...); }, fields_);
        return object;
    }

    // Reads the fields in table order onto `record`, which holds the defaults; throws
    // JsonReadError when `object` is not an object or a field fails.
    void read(const Json& object, Record& record) const {
        requireObject(object, what_);
        std::apply([&](const auto&... field) { (field.read(object, record), ...); }, fields_);
    }

    // The same, onto a value-initialised record.
    Record read(const Json& object) const {
        Record record{};
        read(object, record);
        return record;
    }

    // Every field's value fed in table order, so records equal field by field hash alike.
    std::size_t hash(const Record& record) const {
        ValueHasher hasher;
        std::apply([&](const auto&... field) { (hasher.feed(record.*(field.member)), ...); }, fields_);
        return hasher.value();
    }

private:
    std::string_view what_;
    std::tuple<Fields...> fields_;
};

// `what` names the record in the error for a value that is not an object.
template <typename Record, typename... Fields>
constexpr auto recordTable(std::string_view what, Fields... fields) {
    return RecordTable<Record, Fields...>(what, fields...);
}

// True when `key` holds a value (present and not null): what lenient and optional fields test.
inline bool hasValue(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// --- Value codecs a table may name -----------------------------------------------------------

// An integer read as 64 bits and clamped into Lo...Hi, so a large but valid number clamps
// instead of failing; a fraction or a number beyond 64 bits still fails.
template <typename T, std::int64_t Lo, std::int64_t Hi>
struct ClampedInteger {
    static_assert(Lo <= Hi);
    static T read(const Json& v, std::string_view key) {
        return static_cast<T>(std::clamp(FieldCodec<std::int64_t>::read(v, key), Lo, Hi));
    }
    static Json write(T value) { return value; }
};

// A number JSON can hold: a NaN or an infinity is written as 0.
struct FiniteOrZero {
    static double read(const Json& v, std::string_view key) { return FieldCodec<double>::read(v, key); }
    static Json write(double d) { return std::isfinite(d) ? d : 0.0; }
};

// For an optional number: a NaN or an infinity is left out, as if absent.
struct FiniteOrLeftOut {
    static double read(const Json& v, std::string_view key) { return FieldCodec<double>::read(v, key); }
    static Json write(double d) { return d; }
    static bool leftOut(double d) { return !std::isfinite(d); }
};

// --- Tolerant reading: records from a peer that may send anything ---------------------------
// A request body is read so that no single value fails it; the reader's own checks come after.
//   tolerant  a value its codec cannot read (wrong type, unknown case name, out of range, a
//             blank TrimmedText...) counts as absent, like a missing or null key: a
//             std::optional member reads as none, another keeps its default. Never fails.
//             Written like optional (a std::optional member) or lenient (another).
//   inlined   a member record whose own table reads and writes its keys at this object's level.
//
//   static const auto table = zanth::json::recordTable<Body>(
//       "body",
//       zanth::json::tolerant("url", &Body::url),                                // std::optional<std::string>
//       zanth::json::tolerant<zanth::json::TrimmedText>("name", &Body::name),
//       zanth::json::inlined(&Body::page, pageTable));

// One tolerant read outside a table: the value, or none when absent, null or unreadable (or
// when `object` is not an object).
template <typename T, typename Codec = FieldCodec<T>>
std::optional<T> readTolerant(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return Codec::read(*it, key);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

namespace record_detail {

template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

}  // namespace record_detail

template <typename Record, typename Member, typename Codec>
struct TolerantField {
    std::string_view key;
    Member Record::*member;

    static constexpr bool holdsOptional = record_detail::isOptional<Member>;
    using Value = typename record_detail::ValueOf<Member>::type;
    using ValueCodec = record_detail::ResolvedCodec<Codec, Value>;

    void write(Json& object, const Record& record) const {
        const Member& value = record.*member;
        if constexpr (holdsOptional) {
            if (!value || record_detail::leftOut<ValueCodec>(*value)) return;
            object[std::string(key)] = record_detail::writeValue<ValueCodec>(*value, key);
        } else {
            object[std::string(key)] = record_detail::writeValue<ValueCodec>(value, key);
        }
    }

    void read(const Json& object, Record& record) const {
        Member& out = record.*member;
        if (auto value = readTolerant<Value, ValueCodec>(object, key)) {
            out = std::move(*value);
        } else if constexpr (holdsOptional) {
            out.reset();
        }
    }
};

template <typename Codec = DefaultCodec, typename Record, typename Member>
constexpr auto tolerant(std::string_view key, Member Record::*member) {
    return TolerantField<Record, Member, Codec>{key, member};
}

template <typename Record, typename Member, typename Table>
struct InlinedFields {
    Member Record::*member;
    Table table;

    void write(Json& object, const Record& record) const { object.update(table.write(record.*member)); }
    void read(const Json& object, Record& record) const { table.read(object, record.*member); }
};

// `table` is a RecordTable of Member; it is copied (a table is a few keys and member pointers).
template <typename Record, typename Member, typename Table>
constexpr auto inlined(Member Record::*member, Table table) {
    return InlinedFields<Record, Member, Table>{member, std::move(table)};
}

// A string trimmed of white space and newlines at both ends; a blank one does not read.
struct TrimmedText {
    static std::string read(const Json& v, std::string_view key) {
        std::string trimmed = text::trimWhitespaceAndNewlines(FieldCodec<std::string>::read(v, key));
        if (trimmed.empty()) throw JsonReadError("\"" + std::string(key) + "\" is blank");
        return trimmed;
    }
    static Json write(const std::string& s) { return s; }
};

// A string as sent; an empty one does not read.
struct NonEmptyText {
    static std::string read(const Json& v, std::string_view key) {
        std::string value = FieldCodec<std::string>::read(v, key);
        if (value.empty()) throw JsonReadError("\"" + std::string(key) + "\" is empty");
        return value;
    }
    static Json write(const std::string& s) { return s; }
};

}  // namespace zanth::json
