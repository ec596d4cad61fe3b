/*
 * Keeps header fields in one vector in insertion order and finds them by linear scan, folding
 * names to ASCII lower case. After add has repeated a name, value answers with the earliest field
 * and set collapses them to one. Neither set nor add runs isSendableHeaderField on what it stores.
 */
#include "kit/net/HTTPHeaderFields.h"

#include <algorithm>

namespace zanth {

namespace {

// Bytes outside A-Z pass unchanged whatever the locale.
char foldASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldASCII(a[i]) != foldASCII(b[i])) return false;
    }
    return true;
}

bool isSendableHeaderField(std::string_view name, std::string_view value) {
    constexpr std::string_view kLineBreaks = "\r\n";
    // An empty value passes; an empty name does not.
    return !name.empty() && name.find_first_of(kLineBreaks) == std::string_view::npos &&
           value.find_first_of(kLineBreaks) == std::string_view::npos;
}

void HTTPHeaderFields::set(std::string name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::move(name), std::move(value));
        return;
    }
    *first = Field{std::move(name), std::move(value)};
    // name has been moved from, so later comparisons read the stored copy. Erasing only later
    // elements keeps this reference valid.
    const std::string& kept = first->first;
    auto index = static_cast<std::size_t>(first - fields_.begin());
    // Starts one past the replaced field, which would otherwise match itself: setting X on A, X,
    // B, x leaves A, X, B.
    fields_.erase(std::remove_if(fields_.begin() + static_cast<std::ptrdiff_t>(index) + 1, fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringASCIICase(f.first, kept); }),
                  fields_.end());
}

void HTTPHeaderFields::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

bool HTTPHeaderFields::remove(std::string_view name) {
    auto before = fields_.size();
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); }),
                  fields_.end());
    return fields_.size() != before;
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equalsIgnoringASCIICase(field.first, name)) return field.second;
    }
    return std::nullopt;
}

}  // namespace zanth
