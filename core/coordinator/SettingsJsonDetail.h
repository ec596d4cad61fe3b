/*
 * Turns parsed JSON members into UUIDs, dates and vectors, and vectors back into JSON arrays. The
 * readers fill a caller's field by reference and assign it only once the whole value has
 * converted, so a throw leaves the field as it was. List elements go through the kit's FieldCodec
 * for their type in both directions.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

// Readers shared by the settings records for the field kinds the kit has no codec for
// (UUIDs, dates, lists). Same rules as the kit's readers: absent or null leaves the default,
// a present value of the wrong type throws JsonReadError.
namespace fetchwell::settings_detail {

using zanth::json::Json;
using zanth::json::JsonReadError;

// `key` serves only the error text; the caller has already found the value.
inline zanth::ZanthUUID uuidValue(const Json& v, std::string_view key) {
    if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
    auto parsed = zanth::ZanthUUID::parse(v.get_ref<const std::string&>());
    if (!parsed) throw JsonReadError("\"" + std::string(key) + "\" is not a UUID");
    return *parsed;
}

inline void readUUIDLenient(const Json& object, std::string_view key, zanth::ZanthUUID& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    out = uuidValue(*it, key);
}

// Unlike readUUIDLenient, an absent or null key clears `out`, so a value set beforehand does not
// survive.
inline void readOptionalUUID(const Json& object, std::string_view key, std::optional<zanth::ZanthUUID>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    out = uuidValue(*it, key);
}

inline void readOptionalDate(const Json& object, std::string_view key,
                             std::optional<std::chrono::system_clock::time_point>& out) {
    std::optional<double> seconds;
    zanth::json::readOptional(object, key, seconds);
    if (seconds) out = zanth::json::dateFromReferenceSeconds(*seconds);
    else out.reset();
}

// An empty array empties `out`, while an absent key keeps its items; one element that throws
// rejects the whole list.
template <typename T>
void readListLenient(const Json& object, std::string_view key, std::vector<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_array()) throw JsonReadError("\"" + std::string(key) + "\" is not an array");
    std::vector<T> items;
    items.reserve(it->size());
    for (const auto& element : *it) items.push_back(zanth::json::FieldCodec<T>::read(element, key));
    out = std::move(items);
}

template <typename T>
Json writeList(const std::vector<T>& items) {
    // Starts as an array, not a default null: an empty list must be written as [], since
    // readListLenient takes null as absent.
    Json array = Json::array();
    for (const auto& item : items) array.push_back(zanth::json::FieldCodec<T>::write(item));
    return array;
}

}  // namespace fetchwell::settings_detail
