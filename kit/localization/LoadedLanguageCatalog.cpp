/*
 * Finds the translation of an English text, either as an exact entry or by matching it against
 * patterns with placeholders. Building a catalog compiles each pattern into its literal pieces and
 * files it under a few characters of its first or last literal. A look-up then tries only the
 * patterns filed under the start or end of the text, captures what stands between the literals and
 * puts it into the translated pattern. Grapheme boundaries are computed once per look-up and
 * shared by all the patterns tried.
 */
#include "kit/localization/LoadedLanguageCatalog.h"

#include <algorithm>
#include <charconv>

#include "kit/platform/UnicodeText.h"

namespace zanth {
namespace {

std::string placeholder(std::int64_t index) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, index);
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    std::string out = "{";
    out.append(digits, result.ptr);
    out += '}';
    return out;
}

// The boundaries must be in ascending order for the binary search.
bool isBoundary(const std::vector<std::size_t>& boundaries, std::size_t offset) {
    return std::binary_search(boundaries.begin(), boundaries.end(), offset);
}

// The first occurrence of `needle` in text[from, limit) that starts and ends on character
// boundaries, so a literal never matches half of an accented letter or an emoji sequence.
std::size_t findWholeCharacters(std::string_view text, std::string_view needle, std::size_t from, std::size_t limit,
                                const std::vector<std::size_t>& boundaries) {
    while (from <= limit) {
        std::size_t found = text.find(needle, from);
        // The limit is where the trailing literal begins, so an inner literal can't use any of its
        // bytes.
        if (found == std::string_view::npos || found + needle.size() > limit) return std::string_view::npos;
        if (isBoundary(boundaries, found) && isBoundary(boundaries, found + needle.size())) return found;
        // Moves on by one byte only, so a later match overlapping the rejected one is still found.
        from = found + 1;
    }
    return std::string_view::npos;
}

// Replaces each placeholder {i} of the target with capture i in a single pass, so a captured
// text that itself looks like a placeholder (a file called "{1}") is left as it is.
std::string substitute(std::string_view target, const std::vector<std::string_view>& captures) {
    std::string out;
    out.reserve(target.size() + 32);
    std::size_t i = 0;
    while (i < target.size()) {
        if (target[i] == '{') {
            std::size_t j = i + 1;
            while (j < target.size() && target[j] >= '0' && target[j] <= '9') ++j;
            const std::size_t digitCount = j - i - 1;
            // At most 18 digits always fit a 64-bit index. "{01}", "{}" and an index without a
            // capture stay in the output as plain text.
            const bool wellFormed = digitCount > 0 && digitCount <= 18 && j < target.size() && target[j] == '}' &&
                                    (digitCount == 1 || target[i + 1] != '0');
            if (wellFormed) {
                std::size_t index = 0;
                std::from_chars(target.data() + i + 1, target.data() + j, index);
                if (index < captures.size()) {
                    // With the captures "3" and "10", the target "{1} / {0}" becomes "10 / 3".
                    out.append(captures[index]);
                    i = j + 1;
                    continue;
                }
            }
        }
        // Copies one byte and resumes right after it, so in "{{0}" the second brace can still open
        // a placeholder.
        out.push_back(target[i]);
        ++i;
    }
    return out;
}

}  // namespace

std::optional<CompiledTemplate> CompiledTemplate::compile(std::string_view source, std::string_view target) {
    CompiledTemplate t;
    std::size_t position = 0;
    std::int64_t n = 0;
    for (;;) {
        // Each search starts after the previous placeholder. "Copied {0} of {1}" is cut into
        // "Copied ", " of " and an empty last literal, with a weight of 7 + 4 = 11.
        const std::string marker = placeholder(n);
        const std::size_t found = source.find(marker, position);
        if (found == std::string_view::npos) break;
        t.sourceLiterals.emplace_back(source.substr(position, found - position));
        position = found + marker.size();
        ++n;
    }
    if (n == 0) return std::nullopt;
    t.sourceLiterals.emplace_back(source.substr(position));
    t.placeholderCount = n;
    for (const auto& literal : t.sourceLiterals) {
        t.literalWeight += static_cast<std::int64_t>(text::graphemeCount(literal));
    }
    // A pattern such as "{0}%" has one fixed character and would match far too many texts.
    if (t.literalWeight < 2) return std::nullopt;
    t.targetTemplate = std::string(target);
    return t;
}

std::optional<std::string> CompiledTemplate::apply(std::string_view text) const {
    return apply(text, text::graphemeBoundaries(text));
}

std::optional<std::string> CompiledTemplate::apply(std::string_view text,
                                                   const std::vector<std::size_t>& boundaries) const {
    // A default-constructed template has no literals; front() and back() below need them.
    if (sourceLiterals.size() < 2) return std::nullopt;
    // The boundaries include both 0 and the end of the text, hence one more entry than characters.
    const auto characters = static_cast<std::int64_t>(boundaries.size()) - 1;
    if (characters < literalWeight) return std::nullopt;

    const std::string& first = sourceLiterals.front();
    const std::string& last = sourceLiterals.back();
    if (!first.empty() && (text.substr(0, first.size()) != first || !isBoundary(boundaries, first.size()))) {
        return std::nullopt;
    }
    if (!last.empty()) {
        if (last.size() > text.size()) return std::nullopt;
        const std::size_t lastStart = text.size() - last.size();
        if (text.substr(lastStart) != last || !isBoundary(boundaries, lastStart)) return std::nullopt;
    }
    const std::size_t start = first.size();
    const std::size_t end = text.size() - last.size();
    // Keeps the first and last literal from sharing bytes of the text, and end - start from
    // wrapping around.
    if (end < start) return std::nullopt;

    std::vector<std::string_view> captures;
    captures.reserve(static_cast<std::size_t>(placeholderCount));
    std::size_t current = start;
    // Each inner literal is taken at its first occurrence, without going back to try a later one.
    // "Moved {0} to {1}" applied to "Moved a to b to c" therefore captures "a" and "b to c".
    for (std::size_t i = 1; i + 1 < sourceLiterals.size(); ++i) {
        const std::string& inner = sourceLiterals[i];
        // Two adjacent placeholders leave nothing to show where one capture ends and the next
        // begins, so such a pattern never matches.
        if (inner.empty()) return std::nullopt;
        const std::size_t found = findWholeCharacters(text, inner, current, end, boundaries);
        if (found == std::string_view::npos || found == current) return std::nullopt;
        captures.push_back(text.substr(current, found - current));
        current = found + inner.size();
    }
    if (current >= end) return std::nullopt;
    captures.push_back(text.substr(current, end - current));
    return substitute(targetTemplate, captures);
}

// Files each pattern in one index at most, preferring the leading literal. "Copied {0}" goes under
// "Cop", while a literal of just two characters is its own key. A pattern with fewer than two
// characters at both ends, such as "{0}: {1}", is not filed, so lookup() doesn't reach it.
LoadedLanguageCatalog::LoadedLanguageCatalog(LocalizedStringMap strings,
                                             const std::map<std::string, std::string>& templates)
    : strings_(std::move(strings)) {
    for (const auto& [source, target] : templates) {
        if (target.empty()) continue;
        auto compiled = CompiledTemplate::compile(source, target);
        if (!compiled) continue;
        const std::string& first = compiled->sourceLiterals.front();
        const std::string& last = compiled->sourceLiterals.back();
        if (text::graphemeCount(first) >= 2) {
            byPrefix_[std::string(text::graphemePrefix(first, 3))].push_back(std::move(*compiled));
        } else if (text::graphemeCount(last) >= 2) {
            bySuffix_[std::string(text::graphemeSuffix(last, 3))].push_back(std::move(*compiled));
        }
    }
    // The pattern with the most fixed text is tried first, so a specific one wins over a general
    // one. The stable sort leaves equal weights in the source order of the map.
    auto heaviestFirst = [](const CompiledTemplate& a, const CompiledTemplate& b) {
        return a.literalWeight > b.literalWeight;
    };
    for (auto* index : {&byPrefix_, &bySuffix_}) {
        for (auto& entry : *index) std::stable_sort(entry.second.begin(), entry.second.end(), heaviestFirst);
    }
}

const LoadedLanguageCatalog& LoadedLanguageCatalog::empty() {
    // Built once, on first use, and shared by all callers; the reference stays valid until static
    // objects are destroyed at exit.
    static const LoadedLanguageCatalog catalog;
    return catalog;
}

std::optional<std::string> LoadedLanguageCatalog::lookup(const std::optional<std::string>& key,
                                                         std::string_view en) const {
    if (key) {
        auto it = strings_.find(std::string_view(*key));
        // An empty translation counts as absent, and the search goes on with the English text.
        if (it != strings_.end() && !it->second.empty()) return it->second;
    }
    if (auto it = strings_.find(en); it != strings_.end() && !it->second.empty()) return it->second;
    if (byPrefix_.empty() && bySuffix_.empty()) return std::nullopt;

    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(en);
    const std::size_t characters = boundaries.size() - 1;
    // The keys below need three characters, and a match needs at least two literal characters plus
    // a non-empty capture.
    if (characters <= 2) return std::nullopt;

    auto tryList = [&](const TemplateIndex& index, std::string_view filingKey) -> std::optional<std::string> {
        auto it = index.find(filingKey);
        if (it == index.end()) return std::nullopt;
        for (const auto& t : it->second) {
            if (auto translated = t.apply(en, boundaries)) return translated;
        }
        return std::nullopt;
    };
    if (!byPrefix_.empty()) {
        // Three characters are tried before two because a two-character literal is filed under a
        // two-character key. Boundaries turn the character count into a byte offset.
        for (std::size_t n : {3u, 2u}) {
            if (auto r = tryList(byPrefix_, en.substr(0, boundaries[n]))) return r;
        }
    }
    if (!bySuffix_.empty()) {
        for (std::size_t n : {3u, 2u}) {
            // For "10 files", with 8 characters, n = 3 starts at offset 5 and gives the key "les".
            if (auto r = tryList(bySuffix_, en.substr(boundaries[characters - n]))) return r;
        }
    }
    return std::nullopt;
}

}  // namespace zanth
