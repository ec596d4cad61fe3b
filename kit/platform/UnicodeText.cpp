/*
 * Unicode helpers for UTF-8 text: classifying code points, trimming, case and name matching,
 * percent and host name encoding, checking and repairing UTF-8, and cutting by visible character.
 * Scanning goes through next and previous, which step over one code point and report ill-formed
 * bytes as negative. Case mapping and normalization convert to ICU's UTF-16 string and back.
 * Positions and lengths are byte offsets, except that the grapheme functions count user-visible
 * characters. Two ICU objects outlive a call: one IDNA instance for the process and one break
 * iterator per thread.
 */
#include "kit/platform/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace zanth::text {
namespace {

// ICU's UTF-8 macros cast in the C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif

// Decodes one code point at i; returns a negative value for an invalid sequence.
UChar32 next(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t idx = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(idx);
    return c;
}

// Mirror of next: moves i back over one code point and returns it, negative if ill-formed. i must
// be above 0.
UChar32 previous(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t idx = static_cast<int32_t>(i);
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, idx, c);
    i = static_cast<std::size_t>(idx);
    return c;
}

#pragma GCC diagnostic pop

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

// Uses the Unicode White_Space property, so the no-break space U+00A0 counts too.
bool isWhitespaceOrNewline(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Beyond line feed and carriage return: vertical tab, form feed, next line, and the Unicode line
// and paragraph separators.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trims spaces and tabs but stops at line breaks: "  \n a " gives "\n a". The result is a view
// into s, so the caller must keep those bytes alive.
std::string_view trimWhitespace(std::string_view s) {
    std::size_t first = s.size();
    std::size_t last = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        const auto c = nextCodePoint(s, i);
        // Ill-formed bytes count as content and are kept. first stays at the earliest content,
        // while last moves to the end of the latest.
        if (!(c && isWhitespaceOrNewline(*c) && !isLineBreak(*c))) {
            first = std::min(first, at);
            last = i;
        }
    }
    return first >= last ? std::string_view{} : s.substr(first, last - first);
}

// Tests the general category against the letter and number groups. Combining marks belong to
// neither, so a separate accent does not count.
bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isControlOrFormat(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Gives nullopt for an ill-formed sequence but still moves i past it, so a loop over the text
// always advances. i must be below s.size().
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i) {
    UChar32 c = next(s, i);
    if (c < 0) return std::nullopt;
    return static_cast<char32_t>(c);
}

// Picks the sequence length by range, then puts six bits in each following byte. U+20AC takes the
// three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, which is E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Unlike trimWhitespace, this removes line breaks as well and returns a copy. Ill-formed bytes
// stop the trimming on either side.
std::string trimWhitespaceAndNewlines(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t i = begin;
        UChar32 c = next(s, i);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    std::size_t end = s.size();
    // begin is the lower limit, so text of whitespace alone ends up empty instead of being scanned
    // past its start.
    while (end > begin) {
        std::size_t i = end;
        UChar32 c = previous(s, i);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string lowercased(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result independent of the user's language: "I" becomes "i" even
    // under a Turkish locale.
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string uppercased(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

// Compares by full case folding, so "STRASSE" equals "straße". Nothing is normalized: a
// precomposed "é" differs from "e" with a combining accent, which namesMatch treats as equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

std::string composed(std::string_view s) {
    // Text of ASCII letters alone is composed as it stands, and most names are: a long list of
    // them is not taken through the library letter by letter.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // If the normalizer is unavailable, its pointer must not be used; the text then comes back
    // unchanged.
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString result = compose->normalize(u, status);
    return U_FAILURE(status) ? std::string(s) : toUtf8(result);
}

// A key for comparing names without regard to case or to how accents are encoded. "É" as one code
// point and "E" followed by U+0301 both decompose to the pair, fold to "e" with U+0301 and compose
// to "é".
std::string nameMatchKey(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // Without normalization the key still ignores case, but differently encoded accents no longer
    // match.
    if (U_FAILURE(status)) return toUtf8(u.foldCase(U_FOLD_CASE_DEFAULT));
    // Folding a decomposed text folds every letter under its marks; composing afterwards gives
    // one form for canonically equal texts.
    icu::UnicodeString key = decompose->normalize(u, status);
    key.foldCase(U_FOLD_CASE_DEFAULT);
    key = compose->normalize(key, status);
    if (U_FAILURE(status)) return toUtf8(u.foldCase(U_FOLD_CASE_DEFAULT));
    return toUtf8(key);
}

bool namesMatch(std::string_view a, std::string_view b) { return nameMatchKey(a) == nameMatchKey(b); }

// Undoes %XX escapes and leaves other characters, "+" included, as they are. The result is raw
// bytes and need not be valid UTF-8. One malformed escape rejects the whole text.
std::optional<std::string> percentDecodedBytes(std::string_view s) {
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both hex digits must lie inside the text: "%41" passes, "%4" does not.
        if (i + 2 >= s.size()) return std::nullopt;
        const int high = hexValue(s[i + 1]);
        const int low = hexValue(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment skips the "%".
        i += 2;
    }
    return out;
}

// Converts a host name to its ASCII form under UTS #46, with non-ASCII labels in "xn--" form. An
// empty name or one that breaks the rules gives nullopt.
std::optional<std::string> asciiHostName(std::string_view host) {
    UErrorCode status = U_ZERO_ERROR;
    // Created on the first call and shared by later ones; if creation fails, each call returns
    // nullopt.
    static const std::unique_ptr<icu::IDNA> idna(
        icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, status));
    if (!idna || host.empty()) return std::nullopt;
    std::string ascii;
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    // ICU functions do nothing when handed a failed status, so it starts afresh here.
    status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())), sink, info, status);
    // Faults in the name itself are reported through info, while status covers failures of the
    // call, so both are checked.
    if (U_FAILURE(status) || info.hasErrors() || ascii.empty()) return std::nullopt;
    return ascii;
}

// Works on bytes, so a multi-byte character becomes several escapes: "é" gives "%C3%A9".
// Characters in alsoKept pass through, as a "/" would for a path.
std::string percentEncoded(std::string_view bytes, std::string_view alsoKept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || alsoKept.find(c) != std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        // char may be signed; without the cast a byte above 0x7F could give a negative index into
        // kHex.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (next(s, i) < 0) return false;
    }
    return true;
}

// Valid text is copied unchanged. Otherwise each ill-formed sequence that next reports is replaced
// by U+FFFD, and the valid parts around it keep their bytes.
std::string decodeUtf8Lossy(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t start = i;
        UChar32 c = next(bytes, i);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    return out;
}

// Returns how many bytes at the end to hold back until more arrive, 0 if none. For text ending in
// E2 82, the first step sees a continuation byte and the second finds a lead that needs 3 bytes
// but has 2, so the result is 2.
std::size_t incompleteUtf8Tail(std::string_view bytes) {
    // A lead byte within the last three bytes whose sequence runs past the end, followed only
    // by continuation bytes that are legal for it, is an unfinished character.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        auto lead = static_cast<unsigned char>(bytes[n - back]);
        if ((lead & 0xC0) == 0x80) continue;
        std::size_t need = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            need = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            need = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            need = 4;
        // Covers a finished character, such as C3 A9 with need 2 and back 2, and also ASCII and
        // illegal lead bytes, whose need stays 0.
        if (need <= back) return 0;
        for (std::size_t k = 1; k < back; ++k) {
            auto c = static_cast<unsigned char>(bytes[n - back + k]);
            unsigned char lo = 0x80, hi = 0xBF;
            // Only the byte right after the lead has narrower limits. They exclude overlong forms
            // (E0, F0), surrogates (ED) and values above U+10FFFF (F4), so E0 80 counts as
            // invalid, not unfinished.
            if (k == 1) {
                if (lead == 0xE0)
                    lo = 0xA0;
                else if (lead == 0xED)
                    hi = 0x9F;
                else if (lead == 0xF0)
                    lo = 0x90;
                else if (lead == 0xF4)
                    hi = 0x8F;
            }
            if (c < lo || c > hi) return 0;
        }
        return back;
    }
    return 0;
}

// Returns byte offsets that start with 0 and end with s.size(), one visible character between each
// pair. Empty text gives just the 0.
std::vector<std::size_t> graphemeBoundaries(std::string_view s) {
    std::vector<std::size_t> out;
    out.push_back(0);
    if (s.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    // An iterator carries its text and position, so threads cannot share one; each keeps its own
    // instead of creating one per call.
    static thread_local std::unique_ptr<icu::BreakIterator> prototype;
    if (!prototype) {
        UErrorCode st = U_ZERO_ERROR;
        prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
        if (U_FAILURE(st)) prototype.reset();
    }
    if (U_FAILURE(status) || !prototype) {
        if (ut) utext_close(ut);
        // Without ICU's iterator fall back to code points.
        std::size_t i = 0;
        while (i < s.size()) {
            next(s, i);
            out.push_back(i);
        }
        return out;
    }
    prototype->setText(ut, status);
    // Because the text was opened as UTF-8, the positions are byte offsets.
    for (int32_t p = prototype->next(); p != icu::BreakIterator::DONE; p = prototype->next()) {
        out.push_back(static_cast<std::size_t>(p));
    }
    utext_close(ut);
    // graphemeSuffix counts back from the last entry, so that entry has to be the end of the text.
    if (out.back() != s.size()) out.push_back(s.size());
    return out;
}

std::size_t graphemeCount(std::string_view s) { return graphemeBoundaries(s).size() - 1; }

// For "abc" the boundaries are 0, 1, 2, 3; with n = 2 the cut is at b[2] = 2, giving "ab". Text
// with no more than n characters comes back whole.
std::string_view graphemePrefix(std::string_view s, std::size_t n) {
    auto b = graphemeBoundaries(s);
    if (n + 1 >= b.size()) return s;
    return s.substr(0, b[n]);
}

// For "abc" and n = 2 the cut is at b[4 - 1 - 2] = 1, giving "bc". The result is a view into s, as
// in graphemePrefix.
std::string_view graphemeSuffix(std::string_view s, std::size_t n) {
    auto b = graphemeBoundaries(s);
    if (n + 1 >= b.size()) return s;
    return s.substr(b[b.size() - 1 - n]);
}

// Returns a negative number, 0 or a positive number, in the sorting order of the given locale or,
// without one, ICU's default. If no collator can be made, case-folded text is compared instead,
// without language rules.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(loc, status));
    if (U_FAILURE(status) || !coll) {
        icu::UnicodeString ua =
            icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
        icu::UnicodeString ub =
            icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
        return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
    }
    // Secondary strength ignores case but still tells accents apart: "a" equals "A" but not "ä".
    coll->setStrength(icu::Collator::SECONDARY);
    UCollationResult r = coll->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                           icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace zanth::text
