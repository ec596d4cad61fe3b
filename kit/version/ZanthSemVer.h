#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zanth {

// Which component a release moves; `build` moves only the build number.
enum class ZanthVersionBumpKind { build, patch, minor, major };

std::string_view toString(ZanthVersionBumpKind kind);
// Exact, case-sensitive case name.
std::optional<ZanthVersionBumpKind> versionBumpKindFromString(std::string_view text);
const std::array<ZanthVersionBumpKind, 4>& allVersionBumpKinds();

void to_json(nlohmann::json& j, ZanthVersionBumpKind kind);
// Throws zanth::json::JsonReadError for anything but one of the four case names.
void from_json(const nlohmann::json& j, ZanthVersionBumpKind& kind);

// A strict MAJOR.MINOR.PATCH version, ordered component by component.
struct ZanthSemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    ZanthSemVer() = default;
    // Negative components become 0.
    ZanthSemVer(std::int64_t majorValue, std::int64_t minorValue, std::int64_t patchValue);

    // "1.2.3", " v1.2.3 ", "V01.002.3"; nullopt for anything else (two or four parts,
    // pre-release or build suffixes, inner spaces, negative parts, overflow).
    static std::optional<ZanthSemVer> parsing(std::string_view text);
    // The same; throws ZanthSemVerError::invalidFormat carrying the text exactly as passed.
    static ZanthSemVer parse(std::string_view text);

    // "M.m.p" in decimal.
    std::string description() const;

    // The next version for the kind. Throws std::overflow_error when the moved component
    // already holds the largest value.
    ZanthSemVer bumped(ZanthVersionBumpKind kind) const;

    // Returns when `to` is exactly bumped(kind) of `from`; otherwise throws ZanthSemVerError.
    static void validateTransition(const ZanthSemVer& from, const ZanthSemVer& to, ZanthVersionBumpKind kind);

    friend bool operator==(const ZanthSemVer&, const ZanthSemVer&) = default;
    friend auto operator<=>(const ZanthSemVer&, const ZanthSemVer&) = default;
};

// {"major":M,"minor":m,"patch":p}; all three required, taken as they stand.
void to_json(nlohmann::json& j, const ZanthSemVer& version);
// Throws zanth::json::JsonReadError.
void from_json(const nlohmann::json& j, ZanthSemVer& version);

// A refused version text or release transition. The text is English only.
class ZanthSemVerError : public std::exception {
public:
    enum class Kind { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

    static ZanthSemVerError invalidFormat(std::string input);
    static ZanthSemVerError downgradeNotAllowed(std::string from, std::string to);
    static ZanthSemVerError multiStepJumpBlocked(std::string from, std::string to);
    static ZanthSemVerError unexpectedBumpKind(ZanthVersionBumpKind expected, std::string from, std::string to);

    Kind kind() const { return kind_; }
    // invalidFormat: the input; the other cases: empty.
    const std::string& input() const { return input_; }
    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    // Set for unexpectedBumpKind only.
    std::optional<ZanthVersionBumpKind> expected() const { return expected_; }

    const std::string& errorDescription() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const ZanthSemVerError& a, const ZanthSemVerError& b) {
        return a.kind_ == b.kind_ && a.input_ == b.input_ && a.from_ == b.from_ && a.to_ == b.to_ &&
               a.expected_ == b.expected_;
    }

private:
    ZanthSemVerError(Kind kind, std::string input, std::string from, std::string to,
                     std::optional<ZanthVersionBumpKind> expected);

    Kind kind_;
    std::string input_;
    std::string from_;
    std::string to_;
    std::optional<ZanthVersionBumpKind> expected_;
    std::string text_;
};

}  // namespace zanth

template <>
struct std::hash<zanth::ZanthSemVer> {
    std::size_t operator()(const zanth::ZanthSemVer& v) const noexcept;
};
