/*
 * Turns names from bundles, processes and JSON into application identities and back. One table of
 * raw values, indexed by the enum, serves both directions. resolve() accepts loose spellings: it
 * reduces a name to its bare lower-case form, tries the legacy names and then the raw values.
 * current() feeds it one candidate after another until one is recognised, while the JSON codec
 * takes exact raw values only.
 */
#include "kit-ui/emblems/ZanthAppIdentity.h"

#include <errno.h>

#include <unicode/uchar.h>

#include "kit/platform/UnicodeText.h"

namespace zanth {
namespace {

// The order must be that of ZanthAppIdentity::Value: rawValue() uses the value as an index here,
// and fromRawValue() casts the index back. An entry out of place would give an application another
// one's name.
constexpr std::array<std::string_view, ZanthAppIdentity::caseCount> kRawValues{
    "zanthdesk",   "snipwright",        "tagscour",       "neatbench",    "monikerly",   "stashrail",    "zanthlaunch",
    "zanthclip",   "zanthpad",          "zanthnoteplus",  "zanthfind",    "zanthflow",   "zanthstage",   "zanthtab",
    "zanthpop",    "zanthnotch",        "zanthfocus",     "zanthtask",    "zanthwake",   "zanthtweak",   "zanthtools",
    "zanthupdate", "zanthzip",          "zanthmind",      "zanthmail",    "zanthsheet",  "zanthfinder",  "zanthview",
    "zanthshot",   "zanthcam",          "zanthstudio",    "zanthcut",     "zanthplay",   "zanthconvert", "zanthpdf",
    "zanthread",   "zanthmixer",        "zanthmusic",     "zanthvoice",   "zanthwave",   "zanthcanvas",  "zanthdesign",
    "zanthphoto",  "zanthclean",        "zanthram",       "zanthpulse",   "zanthkill",   "zanthvolt",    "zanthdisplay",
    "zanthinput",  "zanthagentbrowser", "zanthremote",    "zanthlink",    "zanthbeam",   "zanthnet",     "zanthdns",
    "zanthproxy",  "zanthtor",          "fetchwell",      "zanthtorrent", "zanthman",    "zanthterm",    "zanthdb",
    "zanthserve",  "zanthpass",         "zanthcontainer", "zanthdisk",    "zanthgit",    "zanthwall",    "zanthvm",
    "zanthphone",  "zanthrescue",       "zanthsmart",     "zanthvpn",     "zanthbackup", "zanthshield"};

struct LegacyName {
    std::string_view name;
    ZanthAppIdentity::Value identity;
};
// Names are compared after resolve() has reduced them, so an entry must be in lower case without
// spaces or punctuation, or it can never match. This table is searched before the raw values and
// wins over an equal one.
constexpr std::array<LegacyName, 5> kLegacyNames{{
    {"zanthbrowser", ZanthAppIdentity::zanthAgentBrowser},
    {"tagscourplus", ZanthAppIdentity::tagscour},
    {"tagscourlens", ZanthAppIdentity::tagscour},
    {"snipcraft", ZanthAppIdentity::snipwright},
    {"zanthnote", ZanthAppIdentity::zanthNotePlus},
}};

// Letters, marks and digits of any script: what an application name keeps of its spelling.
bool isNameCharacter(char32_t c) {
    // The number mask takes in more than decimal digits, Roman numeral characters for instance.
    // Spaces, hyphens, underscores and plus signs fall outside all three masks.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Picks the application's part of a dotted identifier: "org.example.ZanthPad" gives "ZanthPad",
// and so does the same text with a dot at the end, as empty parts are passed over. A name with
// nothing but dots comes back whole.
std::string_view lastNonEmptyPart(std::string_view name) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        if (dot > start) last = name.substr(start, dot - start);
        start = dot + 1;
    }
    return last.empty() ? name : last;
}

// The type is checked first because get_ref throws when the value is not a string; a bundle entry
// of another type simply counts as no match.
std::optional<ZanthAppIdentity> fromText(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return ZanthAppIdentity::resolve(value.get_ref<const std::string&>());
}

}  // namespace

std::string_view ZanthAppIdentity::rawValue() const { return kRawValues[value_]; }

// The match is exact, including case: "zanthpad" is found and "ZanthPad" is not.
std::optional<ZanthAppIdentity> ZanthAppIdentity::fromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (kRawValues[i] == text) return ZanthAppIdentity(static_cast<Value>(i));
    }
    return std::nullopt;
}

const std::array<ZanthAppIdentity, ZanthAppIdentity::caseCount>& ZanthAppIdentity::allCases() {
    // Built on the first call and kept for the rest of the run, so callers may hold on to the
    // reference.
    static const auto cases = [] {
        std::array<ZanthAppIdentity, caseCount> out{};
        for (std::size_t i = 0; i < caseCount; ++i) out[i] = ZanthAppIdentity(static_cast<Value>(i));
        return out;
    }();
    return cases;
}

std::optional<ZanthAppIdentity> ZanthAppIdentity::resolve(std::string_view name) {
    // Broken UTF-8 is turned away before the text is lowercased and read character by character.
    if (!text::isValidUtf8(name)) return std::nullopt;
    const std::string lowered = text::lowercased(lastNonEmptyPart(name));
    std::string kept;
    kept.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        const std::size_t start = i;
        // nextCodePoint moves i past the character it reads, and nothing else advances the loop.
        // The bytes from start to i are then kept or dropped together: "Zanth Mail" ends as
        // "zanthmail".
        auto c = text::nextCodePoint(lowered, i);
        if (c && isNameCharacter(*c)) kept.append(lowered, start, i - start);
    }
    for (const auto& legacy : kLegacyNames) {
        if (legacy.name == kept) return ZanthAppIdentity(legacy.identity);
    }
    return fromRawValue(kept);
}

// An entry that is missing, is not a string or names no known application does not end the search;
// the next key gets its turn, and the process name comes last.
std::optional<ZanthAppIdentity> ZanthAppIdentity::current(const ZanthBundle& bundle, std::string_view processName) {
    const auto& info = bundle.infoDictionary;
    if (info.is_object()) {
        for (const char* key : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName"}) {
            auto found = info.find(key);
            if (found == info.end()) continue;
            if (auto identity = fromText(*found)) return identity;
        }
    }
    return resolve(processName);
}

// The C library supplies the short program name; the check is there because a string_view must not
// be built from a null pointer.
std::optional<ZanthAppIdentity> ZanthAppIdentity::current() {
    return current(ZanthBundle::main(), program_invocation_short_name ? program_invocation_short_name : "");
}

namespace json {
// Uses fromRawValue() rather than resolve(), so legacy names and other spellings are refused. Both
// errors name the key, to show which field was at fault.
ZanthAppIdentity FieldCodec<ZanthAppIdentity>::read(const Json& v, std::string_view key) {
    if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" is not a string");
    auto identity = ZanthAppIdentity::fromRawValue(v.get_ref<const std::string&>());
    if (!identity) throw JsonReadError("\"" + std::string(key) + "\" is not a suite app identity");
    return *identity;
}
}  // namespace json

}  // namespace zanth
