#include "kit/localization/LoadedLanguageCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zanth {
namespace {

TEST(CompiledTemplate, CompileTable) {
    struct Case {
        std::string source;
        std::optional<std::vector<std::string>> literals;  // nullopt: does not compile
        std::int64_t weight = 0;
    };
    const std::vector<Case> cases{
        {"abc{0}def", std::vector<std::string>{"abc", "def"}, 6},
        {"a{0}b", std::vector<std::string>{"a", "b"}, 2},
        {"{0} of {1}", std::vector<std::string>{"", " of ", ""}, 4},
        // Only the order {0}, {1}, ... is recognised; what follows a gap is literal text.
        {"{1} then {0}", std::vector<std::string>{"{1} then ", ""}, 9},
        {"a{0}b{2}c", std::vector<std::string>{"a", "b{2}c"}, 6},
        {"Grüße {0}", std::vector<std::string>{"Grüße ", ""}, 6},
        {"no placeholder", std::nullopt},
        {"{0}", std::nullopt},
        {"x{0}", std::nullopt},
        {"{0}{1}", std::nullopt},
        {"{00}ab", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = CompiledTemplate::compile(c.source, "T");
        ASSERT_EQ(t.has_value(), c.literals.has_value()) << c.source;
        if (!t) continue;
        EXPECT_EQ(t->sourceLiterals, *c.literals) << c.source;
        EXPECT_EQ(t->placeholderCount, static_cast<std::int64_t>(c.literals->size() - 1)) << c.source;
        EXPECT_EQ(t->literalWeight, c.weight) << c.source;
    }
}

TEST(CompiledTemplate, ApplyTable) {
    struct Case {
        std::string source, target, text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"abc{0}def", "uvw{0}xyz", "abc12def", "uvw12xyz"},
        {"abc{0}def", "uvw{0}xyz", "abcdef", std::nullopt},  // empty capture
        {"aba{0}aba", "x{0}", "ababa", std::nullopt},        // literals overlap
        {"abc{0}def", "uvw{0}xyz", "abX12def", std::nullopt},
        {"abc{0}def", "uvw{0}xyz", "abc12deF", std::nullopt},  // case-sensitive
        {"Copied {0} of {1} files", "{1} içinden {0} kopyalandı", "Copied 3 of 10 files", "10 içinden 3 kopyalandı"},
        // Each capture but the last is the shortest possible.
        {"{0} of {1}!", "[{0}|{1}]", "a of b of c!", "[a|b of c]"},
        {"{0} of {1}!", "[{0}|{1}]", " of b!", std::nullopt},
        {"{0} of {1}!", "[{0}|{1}]", "a of !", std::nullopt},
        {"{0} of {1}!", "[{0}|{1}]", "a and b!", std::nullopt},
        // A placeholder may repeat or be left out of the translation; unknown ones stay.
        {"Save {0}?", "{0}: {0} {2} {01}", "Save x?", "x: x {2} {01}"},
        {"Save {0}?", "Speichern?", "Save x?", "Speichern?"},
        // A captured text that looks like a placeholder is not replaced again.
        {"File {0} saved as {1}", "{1} <- {0}", "File {1} saved as x.txt", "x.txt <- {1}"},
        // Characters are grapheme clusters: a literal never ends inside one.
        {"Cafe{0}", "K{0}", "Cafe\xCC\x81 au lait", std::nullopt},
        {"Café {0}", "K {0}", "Café 👍🏽", "K 👍🏽"},
        {"ab{0}", "{0}!", "abe\xCC\x81", "e\xCC\x81!"},
    };
    for (const auto& c : cases) {
        auto t = CompiledTemplate::compile(c.source, c.target);
        ASSERT_TRUE(t) << c.source;
        EXPECT_EQ(t->apply(c.text), c.expected) << c.source << " on " << c.text;
    }
}

TEST(LoadedLanguageCatalog, FilingAndLookupOrder) {
    LocalizedStringMap strings{{"Hello", "Hallo"}, {"key.empty", ""}, {"Empty", ""}, {"key.greet", "Grüß dich"}};
    const std::map<std::string, std::string> templates{
        {"abc{0}def", "uvw{0}xyz"},
        {"a{0}b", "never"},        // both literals shorter than 2: never filed
        {"x{0}yz", "suffix {0}"},  // leading literal too short: filed by its end
        {"{0} files", "{0} Dateien"},
        {"Dow{0}", "short {0}"},                    // 3 characters of fixed text
        {"Downloading {0} files now", "long {0}"},  // 21 characters of fixed text
        {"Skip {0}", ""},                           // empty translation: left out
        {"no placeholder", "x"},
    };
    LoadedLanguageCatalog catalog(strings, templates);

    ASSERT_EQ(catalog.byPrefix().count("abc"), 1u);
    ASSERT_EQ(catalog.bySuffix().count("les"), 1u);
    EXPECT_EQ(catalog.bySuffix().count("yz"), 1u);
    EXPECT_EQ(catalog.byPrefix().count("Ski"), 0u);
    std::size_t filed = 0;
    for (const auto* index : {&catalog.byPrefix(), &catalog.bySuffix()}) {
        for (const auto& [k, list] : *index) filed += list.size();
    }
    EXPECT_EQ(filed, 5u);

    struct Case {
        std::optional<std::string> key;
        std::string en;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"key.greet", "Hello", "Grüß dich"},
        {"key.missing", "Hello", "Hallo"},
        {"key.empty", "Hello", "Hallo"},  // an empty translation is never returned
        {std::nullopt, "Empty", std::nullopt},
        {std::nullopt, "abc12def", "uvw12xyz"},
        {std::nullopt, "axb", std::nullopt},
        {std::nullopt, "x1yz", "suffix 1"},
        {std::nullopt, "7 files", "7 Dateien"},
        {std::nullopt, "Downloading 5 files now", "long 5"},  // the template with more fixed text wins
        {std::nullopt, "Download", "short nload"},
        {std::nullopt, "Skip it", std::nullopt},
        {std::nullopt, "Unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalog.lookup(c.key, c.en), c.expected) << c.en;
    }
    EXPECT_FALSE(LoadedLanguageCatalog::empty().lookup(std::string("k"), "Hello"));
}

TEST(LoadedLanguageCatalog, TemplateOrderDoesNotDependOnFilingOrder) {
    // Both sources start with "Err" and both match; the one with more fixed text must win
    // whichever comes first in the map.
    for (const auto& [heavy, light] :
         {std::pair{"Error: {0} failed twice", "Err{0}"}, std::pair{"Err: {0} failed twice", "Err: {0}"}}) {
        LoadedLanguageCatalog catalog({}, {{heavy, "heavy {0}"}, {light, "light {0}"}});
        const std::string text = std::string(heavy).replace(std::string(heavy).find("{0}"), 3, "disk");
        EXPECT_EQ(catalog.lookup(std::nullopt, text), "heavy disk") << heavy;
    }
}

}  // namespace
}  // namespace zanth
