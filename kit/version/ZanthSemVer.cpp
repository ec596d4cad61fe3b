/*
 * Parses, compares, bumps and serializes three-part versions, and judges whether one version may
 * follow another. Text goes through parsing, which splits it and checks each part with
 * parseComponent. The bumped and validateTransition methods share checkedBump, so a transition is
 * accepted exactly when it matches what a bump would produce. Refusals of a text or transition
 * leave as ZanthSemVerError, whose message is composed once at construction, while JSON problems
 * use JsonReadError.
 */
#include "kit/version/ZanthSemVer.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kit/platform/JsonSupport.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

constexpr std::int64_t kMaxComponent = std::numeric_limits<std::int64_t>::max();

// One component: an optional sign, then ASCII digits only, as a whole; 0 or more.
std::optional<std::int64_t> parseComponent(std::string_view piece) {
    bool negative = false;
    // Only one sign is taken off: "+7" gives 7, while "+-7" leaves "-7" and fails the digit test.
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // Catches a lone sign as well as the empty parts of texts such as "1..3".
    if (piece.empty()) return std::nullopt;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The digit test has already run, so what can still fail here is a number too large for 64
    // unsigned bits.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (negative) {
        // "-0" and "-000" are zero; any other negative value is refused.
        if (value != 0) return std::nullopt;
        return 0;
    }
    // Values between the signed and the unsigned limit parse without error above:
    // 9223372036854775808 is one past the signed maximum and is refused here instead of turning
    // negative in the cast.
    if (value > static_cast<std::uint64_t>(kMaxComponent)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// b - a for b > a, which always fits in 64 unsigned bits.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    // The subtraction is done unsigned because components set directly or read from JSON can be
    // negative, and a signed difference could overflow. For a = -1 and b = 1 the wrapped result is
    // 2.
    return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// Returns nullopt when the component to be moved is at its maximum, before the addition could
// overflow. This lets bumped throw while validateTransition carries on to classify the transition.
std::optional<ZanthSemVer> checkedBump(const ZanthSemVer& v, ZanthVersionBumpKind kind) {
    ZanthSemVer next = v;
    switch (kind) {
        // A build bump leaves the version as it is, so validateTransition accepts this kind only
        // when both versions are equal.
        case ZanthVersionBumpKind::build: return next;
        case ZanthVersionBumpKind::patch:
            if (v.patch == kMaxComponent) return std::nullopt;
            next.patch = v.patch + 1;
            return next;
        case ZanthVersionBumpKind::minor:
            if (v.minor == kMaxComponent) return std::nullopt;
            next.minor = v.minor + 1;
            // Lower components restart at zero: a minor bump of 1.4.7 gives 1.5.0, and a major one
            // gives 2.0.0.
            next.patch = 0;
            return next;
        case ZanthVersionBumpKind::major:
            if (v.major == kMaxComponent) return std::nullopt;
            next.major = v.major + 1;
            next.minor = 0;
            next.patch = 0;
            return next;
    }
    return std::nullopt;
}

std::int64_t readComponent(const nlohmann::json& j, std::string_view key) {
    return json::readRequired<std::int64_t>(j, key);
}

}  // namespace

std::string_view toString(ZanthVersionBumpKind kind) {
    switch (kind) {
        case ZanthVersionBumpKind::build: return "build";
        case ZanthVersionBumpKind::patch: return "patch";
        case ZanthVersionBumpKind::minor: return "minor";
        case ZanthVersionBumpKind::major: return "major";
    }
    return "build";
}

std::optional<ZanthVersionBumpKind> versionBumpKindFromString(std::string_view text) {
    // Searching through toString keeps the spelling of the names in one place; a new kind must
    // also be added to allVersionBumpKinds to be found.
    for (auto kind : allVersionBumpKinds()) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

const std::array<ZanthVersionBumpKind, 4>& allVersionBumpKinds() {
    static const std::array<ZanthVersionBumpKind, 4> kinds{ZanthVersionBumpKind::build, ZanthVersionBumpKind::patch,
                                                           ZanthVersionBumpKind::minor, ZanthVersionBumpKind::major};
    return kinds;
}

void to_json(nlohmann::json& j, ZanthVersionBumpKind kind) { j = std::string(toString(kind)); }

void from_json(const nlohmann::json& j, ZanthVersionBumpKind& kind) {
    if (!j.is_string()) throw json::JsonReadError("bump kind is not a string");
    auto parsed = versionBumpKindFromString(j.get_ref<const std::string&>());
    if (!parsed) throw json::JsonReadError("unknown bump kind \"" + j.get<std::string>() + "\"");
    // Assigned only after both checks, so a throw leaves the caller's value untouched.
    kind = *parsed;
}

// Clamping happens only in this constructor; direct assignment to the members, as in from_json,
// bypasses it.
ZanthSemVer::ZanthSemVer(std::int64_t majorValue, std::int64_t minorValue, std::int64_t patchValue)
    : major(majorValue < 0 ? 0 : majorValue),
      minor(minorValue < 0 ? 0 : minorValue),
      patch(patchValue < 0 ? 0 : patchValue) {}

std::optional<ZanthSemVer> ZanthSemVer::parsing(std::string_view text) {
    std::string trimmed = text::trimWhitespaceAndNewlines(text);
    // The pieces are views into trimmed, so that string must live until the components have been
    // parsed.
    std::string_view rest = trimmed;
    // One prefix letter is dropped at most: "vv1.2.3" leaves "v1" as its first piece, which is not
    // a number.
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);

    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = rest.find('.', start);
        if (dot == std::string_view::npos) {
            // The text after the last dot is added even when empty, so "1.2." has three pieces and
            // is refused for its empty third one, while an empty text has a single piece.
            pieces.push_back(rest.substr(start));
            break;
        }
        pieces.push_back(rest.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() != 3) return std::nullopt;

    std::array<std::int64_t, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = parseComponent(pieces[i]);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return ZanthSemVer(values[0], values[1], values[2]);
}

ZanthSemVer ZanthSemVer::parse(std::string_view text) {
    auto parsed = parsing(text);
    if (!parsed) throw ZanthSemVerError::invalidFormat(std::string(text));
    return *parsed;
}

std::string ZanthSemVer::description() const {
    return number::formatInteger(major) + "." + number::formatInteger(minor) + "." + number::formatInteger(patch);
}

ZanthSemVer ZanthSemVer::bumped(ZanthVersionBumpKind kind) const {
    auto next = checkedBump(*this, kind);
    if (!next) throw std::overflow_error("version " + description() + " cannot be bumped further");
    return *next;
}

void ZanthSemVer::validateTransition(const ZanthSemVer& from, const ZanthSemVer& to, ZanthVersionBumpKind kind) {
    // Must come first, because distance needs its second argument to be the larger one and the
    // checks below rely on that order.
    if (to < from) throw ZanthSemVerError::downgradeNotAllowed(from.description(), to.description());

    auto expected = checkedBump(from, kind);
    if (expected && *expected == to) return;

    // From here on `to` >= `from`, so every difference below is non-negative.
    auto multiStep = [&] { return ZanthSemVerError::multiStepJumpBlocked(from.description(), to.description()); };
    auto wrongKind = [&] { return ZanthSemVerError::unexpectedBumpKind(kind, from.description(), to.description()); };
    // The highest component that differs decides the error. From 1.2.3, a move to 3.0.0 is a
    // multi-step jump, and 2.0.0 with a patch requested is the wrong kind. So is 2.1.0 with a
    // major requested: major moved by one, but minor was not reset.
    if (to.major != from.major) {
        if (distance(from.major, to.major) >= 2) throw multiStep();
        throw wrongKind();
    }
    if (to.minor != from.minor) {
        if (distance(from.minor, to.minor) >= 2) throw multiStep();
        throw wrongKind();
    }
    if (to.patch != from.patch && distance(from.patch, to.patch) >= 2) throw multiStep();
    // Also reached when both versions are equal and the kind is not build, as no component has
    // moved.
    throw wrongKind();
}

void to_json(nlohmann::json& j, const ZanthSemVer& version) {
    j = nlohmann::json{{"major", version.major}, {"minor", version.minor}, {"patch", version.patch}};
}

void from_json(const nlohmann::json& j, ZanthSemVer& version) {
    json::requireObject(j, "version");
    // Filled separately and copied at the end, so a missing or mistyped key leaves the caller's
    // version unchanged.
    ZanthSemVer v;
    v.major = readComponent(j, "major");
    v.minor = readComponent(j, "minor");
    v.patch = readComponent(j, "patch");
    version = v;
}

ZanthSemVerError::ZanthSemVerError(Kind kind, std::string input, std::string from, std::string to,
                                   std::optional<ZanthVersionBumpKind> expected)
    : kind_(kind), input_(std::move(input)), from_(std::move(from)), to_(std::move(to)), expected_(expected) {
    // Uses the members because the parameters have been moved from. The comparison operator leaves
    // text_ out, as it follows entirely from the other fields.
    switch (kind_) {
        case Kind::invalidFormat:
            text_ = "Invalid SemVer 2.0.0 string: '" + input_ + "' (expected MAJOR.MINOR.PATCH).";
            break;
        case Kind::downgradeNotAllowed: text_ = "Version downgrade blocked: " + from_ + " -> " + to_ + "."; break;
        case Kind::multiStepJumpBlocked:
            text_ = "Multi-step version jump blocked by Morrowvane policy: " + from_ + " -> " + to_ +
                    ". Only +1 increments are permitted.";
            break;
        case Kind::unexpectedBumpKind:
            text_ = "Transition " + from_ + " -> " + to_ + " does not match requested '" +
                    std::string(toString(expected_.value_or(ZanthVersionBumpKind::build))) + "' bump.";
            break;
    }
}

ZanthSemVerError ZanthSemVerError::invalidFormat(std::string input) {
    return ZanthSemVerError(Kind::invalidFormat, std::move(input), {}, {}, std::nullopt);
}

ZanthSemVerError ZanthSemVerError::downgradeNotAllowed(std::string from, std::string to) {
    return ZanthSemVerError(Kind::downgradeNotAllowed, {}, std::move(from), std::move(to), std::nullopt);
}

ZanthSemVerError ZanthSemVerError::multiStepJumpBlocked(std::string from, std::string to) {
    return ZanthSemVerError(Kind::multiStepJumpBlocked, {}, std::move(from), std::move(to), std::nullopt);
}

// The one factory that sets the expected kind; the fallback to build in the constructor only
// covers an absent value.
ZanthSemVerError ZanthSemVerError::unexpectedBumpKind(ZanthVersionBumpKind expected, std::string from, std::string to) {
    return ZanthSemVerError(Kind::unexpectedBumpKind, {}, std::move(from), std::move(to), expected);
}

}  // namespace zanth

std::size_t std::hash<zanth::ZanthSemVer>::operator()(const zanth::ZanthSemVer& v) const noexcept {
    // Multiplying before each XOR makes the position of a component count; a plain XOR would give
    // 1.2.3 and 3.2.1 the same hash. The product may wrap, which is well defined for unsigned
    // values. The same three fields decide equality, so equal versions hash alike.
    std::size_t h = std::hash<std::int64_t>{}(v.major);
    h = h * 1000003u ^ std::hash<std::int64_t>{}(v.minor);
    h = h * 1000003u ^ std::hash<std::int64_t>{}(v.patch);
    return h;
}
