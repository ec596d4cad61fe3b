#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zanth {

// Lets the catalog maps be searched with a string_view without building a string per look-up.
struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using LocalizedStringMap = std::unordered_map<std::string, std::string, TransparentStringHash, std::equal_to<>>;

// An English pattern with placeholders {0}, {1}, ... and its translation. Characters are
// user-perceived characters (grapheme clusters) wherever they are counted.
struct CompiledTemplate {
    // The source cut at its placeholders: one more entry than placeholders; the first and the
    // last may be empty.
    std::vector<std::string> sourceLiterals;
    std::int64_t placeholderCount = 0;
    std::string targetTemplate;
    // Characters in all literals together; at least 2.
    std::int64_t literalWeight = 0;

    // Nothing when the source has no {0}, or too little fixed text to be recognised safely.
    // Placeholders are taken in the order {0}, {1}, ...; after a gap the rest is literal text.
    static std::optional<CompiledTemplate> compile(std::string_view source, std::string_view target);

    // The translation of `text` when it matches the source pattern; every capture is non-empty.
    std::optional<std::string> apply(std::string_view text) const;
    // The same, given the grapheme boundaries of `text` (see text::graphemeBoundaries).
    std::optional<std::string> apply(std::string_view text, const std::vector<std::size_t>& boundaries) const;

    friend bool operator==(const CompiledTemplate&, const CompiledTemplate&) = default;
};

// One language's merged packs, immutable once built, so look-ups need no lock.
class LoadedLanguageCatalog {
public:
    using TemplateIndex =
        std::unordered_map<std::string, std::vector<CompiledTemplate>, TransparentStringHash, std::equal_to<>>;

    LoadedLanguageCatalog() = default;
    // `templates` maps a source pattern to its translated pattern; empty translations and
    // patterns that do not compile are left out.
    LoadedLanguageCatalog(LocalizedStringMap strings, const std::map<std::string, std::string>& templates);

    static const LoadedLanguageCatalog& empty();

    // By key, by the English text, then by template; only non-empty translations.
    std::optional<std::string> lookup(const std::optional<std::string>& key, std::string_view en) const;

    const LocalizedStringMap& strings() const { return strings_; }
    // Filed under the first (at most 3) characters of the leading literal.
    const TemplateIndex& byPrefix() const { return byPrefix_; }
    // Filed under the last (at most 3) characters of the trailing literal.
    const TemplateIndex& bySuffix() const { return bySuffix_; }

private:
    LocalizedStringMap strings_;
    TemplateIndex byPrefix_;
    TemplateIndex bySuffix_;
};

}  // namespace zanth
