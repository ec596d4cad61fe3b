#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode-wide text operations on UTF-8 strings (ICU underneath). Never use <cctype> for these:
// they must behave the same under every locale and for every script.
namespace zanth::text {

// Removes white space and line breaks (the Unicode White_Space property) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view s);
bool isWhitespaceOrNewline(char32_t c);
// LF, CR, VT, FF, NEL and the line and paragraph separators.
bool isLineBreak(char32_t c);
// Removes white space other than line breaks (spaces and tabs of every kind, no-break spaces
// included) from both ends.
std::string_view trimWhitespace(std::string_view s);
// General categories L* or N*.
bool isLetterOrNumber(char32_t c);
// General categories Cc or Cf: controls and invisible format characters.
bool isControlOrFormat(char32_t c);

// Decodes the code point at byte offset i (< s.size()) and moves i past it. An invalid sequence gives
// nullopt, with i moved past its maximal invalid subpart (at least one byte).
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i);
// Appends the code point's UTF-8 bytes (one to four).
void appendUtf8(std::string& out, char32_t c);

// Default (locale-independent) Unicode case mapping.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Canonical composition (NFC): accents pasted as separate marks become one character.
std::string composed(std::string_view s);
// The form in which names are compared: case folded and composed (NFC), so a name typed in
// capitals or pasted with its accents as separate marks (decomposed) matches the name as stored.
std::string nameMatchKey(std::string_view s);
bool namesMatch(std::string_view a, std::string_view b);
// A host name's ASCII form (IDNA, UTS #46 without the transitional mappings, so "ß" and "ς" stay
// themselves): "straße.example" gives "xn--strae-oqa.example", an ASCII name itself in lower case.
// Nullopt for a name that has none.
std::optional<std::string> asciiHostName(std::string_view host);

bool isValidUtf8(std::string_view s);
// One round of percent-decoding to bytes, which need not be UTF-8. A "%" not followed by two hex
// digits makes the whole text undecodable (nullopt); the caller decides whether to keep it as written.
std::optional<std::string> percentDecodedBytes(std::string_view s);
// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and those in `alsoKept` as "%XX"
// with upper-case hex, as libcurl escapes.
std::string percentEncoded(std::string_view bytes, std::string_view alsoKept = {});
// Decodes invalid sequences as U+FFFD, one per maximal invalid subpart.
std::string decodeUtf8Lossy(std::string_view bytes);
// How many bytes at the end of the buffer are an incomplete (but so far valid) UTF-8 sequence
// that more bytes could finish; 0 when the buffer ends on a character boundary.
std::size_t incompleteUtf8Tail(std::string_view bytes);

// Byte offsets of the user-perceived characters (extended grapheme clusters): the first entry
// is 0 and the last is s.size(), so a text of n characters gives n + 1 offsets.
std::vector<std::size_t> graphemeBoundaries(std::string_view s);
std::size_t graphemeCount(std::string_view s);
// The first / last n user-perceived characters (the whole text when it has fewer).
std::string_view graphemePrefix(std::string_view s, std::size_t n);
std::string_view graphemeSuffix(std::string_view s, std::size_t n);

// A localized, case-insensitive comparison (ICU collation, secondary strength) in the given
// locale ("" means the process's default locale). Returns <0, 0 or >0.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, const std::string& locale = "");

}  // namespace zanth::text
