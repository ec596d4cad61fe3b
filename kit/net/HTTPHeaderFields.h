#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanth {

// HTTP header names are ASCII tokens, so ASCII folding is the protocol's own rule here.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

// False when the name is empty or the name or the value holds a carriage return or a line feed
// (header injection). Such a field is never sent.
bool isSendableHeaderField(std::string_view name, std::string_view value);

// An ordered list of header fields; names compare without regard to ASCII case.
class HTTPHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces every field of that name; the new one takes the place of the first it replaced.
    void set(std::string name, std::string value);
    // Appends, keeping earlier fields of the same name (responses may repeat a name).
    void add(std::string name, std::string value);
    // Removes every field of that name; true when one was there.
    bool remove(std::string_view name);

    // The first value of that name.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

    friend bool operator==(const HTTPHeaderFields&, const HTTPHeaderFields&) = default;

private:
    std::vector<Field> fields_;
};

}  // namespace zanth
