/*
 * Exercises the lookup of translated texts through pack files on disk, override packs and the
 * fallback to the texts given in the call. A typical test writes JSON or compressed packs into
 * folders, builds a store over them and compares what it resolves. A language's catalog is read at
 * its first lookup and then kept, so file changes show only after a reload or a folder
 * registration; many tests depend on that order. The fixture gives each test new temporary folders
 * and empties the shared folder, which lies outside them.
 */
#include "kit/localization/ZanthLocalizationStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/localization/Lzfse.h"
#include "kit/localization/ZanthLocalizationPack.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using fetchwell::test::makeTempDir;
using fetchwell::test::readFile;
using fetchwell::test::testFixture;
using fetchwell::test::writeFile;
using Json = nlohmann::json;

const ZanthLanguage kDe = ZanthLanguage::de;

// Builds the text through the pack type, so the layout follows its own toJson. Only string values
// pass the conversion to maps, which is why tests of wrongly typed packs write raw JSON instead.
// The code stays "de" even where the text is saved as pt-BR.json, and those tests still expect it
// under the language of the file name.
std::string packText(const Json& strings, const Json& templates = Json::object()) {
    ZanthLocalizationPack pack;
    pack.code = "de";
    pack.strings = strings.get<std::map<std::string, std::string>>();
    pack.templates = templates.get<std::map<std::string, std::string>>();
    return pack.toJson().dump();
}

class LocalizationStoreTest : public ::testing::Test {
protected:
    // The shared folder is emptied here as well as in TearDown, since packs left there by a run
    // that stopped halfway would otherwise join the lookups.
    void SetUp() override {
        clearSharedFolders();
        root_ = makeTempDir("l10n");
        bundle_ = root_ / "bundle";
        development_ = root_ / "development";
        fs::create_directories(development_);
    }
    void TearDown() override { clearSharedFolders(); }

    static void clearSharedFolders() { fs::remove_all(ZanthLocalizationStore::sharedSuiteLocalizationsDirectory()); }

    // The bundle and development folders are always passed, so a test adds a layer simply by
    // writing a file there; only the registered folders vary.
    std::unique_ptr<ZanthLocalizationStore> makeStore(std::vector<fs::path> registered = {}) {
        return std::make_unique<ZanthLocalizationStore>(std::move(registered), bundle_, development_);
    }

    // Passes no key and an empty Turkish text, so a missing translation comes back as the English
    // text itself. Tests use that to tell "not found" from "found".
    static std::string de(ZanthLocalizationStore& store, const std::string& en) {
        return store.resolve(std::nullopt, en, "", kDe);
    }

    fs::path root_, bundle_, development_;
};

// Each layer's pack holds the common key "Settings" plus one key of its own. The loop checks the
// topmost remaining layer, deletes its file and reloads, so the next one must win, until only the
// English text is left.
TEST_F(LocalizationStoreTest, FolderPriorityRegisteredCustomBundleSharedDevelopment) {
    const fs::path registered = root_ / "registered";
    const std::vector<std::pair<std::string, fs::path>> layers{
        {"registered", registered},    {"custom", ZanthLocalizationStore::customLanguagePacksDirectory()},
        {"bundle", bundle_},           {"shared", ZanthLocalizationStore::sharedSuiteLocalizationsDirectory()},
        {"development", development_},
    };
    for (const auto& [name, folder] : layers) {
        writeFile(folder / "de.json", packText({{"Settings", name}, {"Only " + name, name + "!"}}));
    }
    auto store = makeStore({registered});
    const auto folders = store->candidateDirectories();
    ASSERT_EQ(folders.size(), layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(folders[i], layers[i].second);

    for (const auto& [name, folder] : layers) {
        EXPECT_EQ(de(*store, "Settings"), name);
        // Lower layers keep contributing the keys nobody above overrides.
        EXPECT_EQ(de(*store, "Only development"), "development!");
        // Deleted after the checks, because "Only development" must still resolve in the final
        // round, when the development pack is the only one left.
        fs::remove(folder / "de.json");
        store->reloadCatalogs();
    }
    EXPECT_EQ(de(*store, "Settings"), "Settings");
}

TEST_F(LocalizationStoreTest, RegisteringFoldersMostRecentFirstAndReregisteringOnlyReloads) {
    const fs::path a = root_ / "a", b = root_ / "b";
    writeFile(a / "de.json", packText({{"Pause", "A"}}));
    writeFile(b / "de.json", packText({{"Pause", "B"}}));
    // No bundle or development folder here, so the two registered folders hold the only packs this
    // test writes.
    ZanthLocalizationStore store({}, std::nullopt, std::nullopt);
    store.registerSearchDirectory(a);
    store.registerSearchDirectory(b);
    EXPECT_EQ(de(store, "Pause"), "B");

    // The new key exists only in a, so it reveals a reload, while "Pause" exists in both and
    // reveals the order. After a is registered again "Resume" is found but "Pause" is still B: the
    // folder was reloaded, not moved to the front.
    writeFile(a / "de.json", packText({{"Pause", "A"}, {"Resume", "A2"}}));
    EXPECT_EQ(de(store, "Resume"), "Resume");  // cached
    store.registerSearchDirectory(a);
    EXPECT_EQ(de(store, "Resume"), "A2");
    EXPECT_EQ(de(store, "Pause"), "B");
    const auto folders = store.candidateDirectories();
    // Registering a folder twice must leave one entry, not two.
    EXPECT_EQ(std::count(folders.begin(), folders.end(), a), 1);
    EXPECT_EQ(folders[0], b);
}

TEST_F(LocalizationStoreTest, ReloadCatalogsPicksUpNewFiles) {
    const fs::path dir = root_ / "packs";
    auto store = makeStore({dir});
    // This lookup is part of the setup: it makes the store read German while no pack exists, and
    // that empty catalog is what the later lookup still sees.
    EXPECT_EQ(de(*store, "Pause All"), "Pause All");
    writeFile(dir / "de.json", packText({{"Pause All", "Alle pausieren"}}));
    EXPECT_EQ(de(*store, "Pause All"), "Pause All");  // empty result is cached too
    store->reloadCatalogs();
    EXPECT_EQ(de(*store, "Pause All"), "Alle pausieren");
}

TEST_F(LocalizationStoreTest, InstalledTextsFollowThePackFilesOfTheLanguageOrItsParent) {
    const fs::path dir = root_ / "packs";
    auto store = makeStore({dir});
    // One pack file at most is present per case. English and Turkish count as installed without
    // any, as their texts come with the call. European Portuguese is served by the Brazilian pack,
    // but not the other way round.
    struct Case {
        const char* file;  // nullptr: no pack anywhere
        ZanthLanguage language;
        bool installed;
    };
    const Case cases[] = {
        {nullptr, ZanthLanguage::en, true},         {nullptr, ZanthLanguage::tr, true},
        {nullptr, ZanthLanguage::de, false},        {nullptr, ZanthLanguage::ar, false},
        {"ar.json", ZanthLanguage::ar, true},       {"ar.json", ZanthLanguage::fa, false},
        {"de.json.lzfse", ZanthLanguage::de, true}, {"pt-BR.json", ZanthLanguage::ptPT, true},
        {"pt-PT.json", ZanthLanguage::ptBR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "none") + " / " + std::string(c.language.rawValue()));
        // The same store is used throughout without a reload, so these answers must come from the
        // files as they are now. No text is resolved in the loop; a lookup would read the catalog
        // and fix the answer.
        fs::remove_all(dir);
        if (c.file) writeFile(dir / c.file, "{}");
        EXPECT_EQ(store->hasInstalledTexts(c.language), c.installed);
    }
    // The shared folder under the user's data counts as installed too.
    fs::remove_all(dir);
    // An empty object is enough while Hebrew has not been read, since only the presence of the
    // file counts so far.
    writeFile(ZanthLocalizationStore::sharedSuiteLocalizationsDirectory() / "he.json", "{}");
    EXPECT_TRUE(store->hasInstalledTexts(ZanthLanguage::he));

    // Once read, the catalog decides, as it decides what the screens show: a pack that came
    // after German was read counts from the next reload on; an empty one never counts.
    EXPECT_EQ(de(*store, "Pause"), "Pause");
    writeFile(dir / "de.json", packText({{"Pause", "Pausieren"}}));
    // The German catalog was read as empty by the lookup above, so the file written since does not
    // count yet.
    EXPECT_FALSE(store->hasInstalledTexts(ZanthLanguage::de));
    store->reloadCatalogs();
    EXPECT_TRUE(store->hasInstalledTexts(ZanthLanguage::de));
    EXPECT_EQ(de(*store, "Pause"), "Pausieren");
    EXPECT_TRUE(store->hasInstalledTexts(ZanthLanguage::de));
    // This lookup reads the empty Hebrew pack, which turns the true seen earlier into the false
    // checked next.
    EXPECT_EQ(store->resolve(std::nullopt, "Pause", "", ZanthLanguage::he), "Pause");
    EXPECT_FALSE(store->hasInstalledTexts(ZanthLanguage::he));
}

TEST_F(LocalizationStoreTest, EmptyOrUnreadableHigherPackDoesNotHideLowerTranslation) {
    const fs::path high = root_ / "high", low = root_ / "low", broken = root_ / "broken";
    writeFile(low / "de.json",
              packText({{"Pause", "Pausieren"}, {"Stop", "Anhalten"}}, {{"Got {0} files", "{0} Dateien"}}));
    // An empty value counts as no translation, for strings and templates alike, so "Pause" falls
    // through to the lower folder while "Stop" is taken from here.
    writeFile(high / "de.json", packText({{"Pause", ""}, {"Stop", "Stopp"}}, {{"Got {0} files", ""}}));
    // A present key of the wrong type makes the file unreadable as a pack, and it is no flat map.
    writeFile(broken / "de.json", R"({"isRTL": "no", "strings": {"Stop": "Broken"}})");
    // Both files of the first folder are unusable, so the store has to pass over the whole folder
    // rather than stop at it.
    writeFile(broken / "de.json.lzfse", "not lzfse at all");
    auto store = makeStore({broken, high, low});
    EXPECT_EQ(de(*store, "Pause"), "Pausieren");
    EXPECT_EQ(de(*store, "Stop"), "Stopp");
    // The text matches the template "Got {0} files" with {0} = 3, and the captured 3 goes into the
    // translated form.
    EXPECT_EQ(de(*store, "Got 3 files"), "3 Dateien");
}

TEST_F(LocalizationStoreTest, CompressedPackBeforePlainOne) {
    const fs::path dir = root_ / "packs";
    writeFile(dir / "de.json", packText({{"Settings", "Plain"}, {"Only plain", "P"}}));
    auto store = makeStore({dir});

    // "Only plain" tells whether the plain file was read: it turns into "P" only if it was, and
    // otherwise returns as the English text.
    struct Case {
        std::string name;
        std::string compressed;  // contents of de.json.lzfse
        std::string settings;    // expected translation of "Settings"
        std::string onlyPlain;   // expected translation of "Only plain"
    };
    // Cutting the stream to its first 40 bytes makes it undecodable, and the store then falls back
    // to the plain file beside it.
    const std::string damaged = readFile(testFixture("lzfse/de.json.lzfse")).substr(0, 40);
    const std::vector<Case> cases{
        {"pack", readFile(testFixture("lzfse/de.json.lzfse")), "Einstellungen", "Only plain"},
        {"damaged", damaged, "Plain", "P"},
        // A compressed empty object still counts as used: the plain file is not read.
        {"empty", readFile(testFixture("lzfse/empty.json.lzfse")), "Settings", "Only plain"},
    };
    for (const auto& c : cases) {
        writeFile(dir / "de.json.lzfse", c.compressed);
        // Needed in each round, since the catalog read in the round before would otherwise answer
        // for the new file.
        store->reloadCatalogs();
        EXPECT_EQ(de(*store, "Settings"), c.settings) << c.name;
        EXPECT_EQ(de(*store, "Only plain"), c.onlyPlain) << c.name;
    }

    writeFile(dir / "de.json.lzfse", readFile(testFixture("lzfse/de.json.lzfse")));
    store->reloadCatalogs();
    EXPECT_EQ(de(*store, "Queued 12 link(s) from Bulk Import"), "12 Link(s) aus dem Massenimport eingereiht");

    // The expected word is Turkish although German is asked for: the texts count as German because
    // they are saved under de.json.lzfse.
    writeFile(dir / "de.json.lzfse", readFile(testFixture("lzfse/flat.json.lzfse")));
    store->reloadCatalogs();
    EXPECT_EQ(de(*store, "Resume"), "Devam");
}

// The asked language's own pack is tried first, by key and then by English text, and only then the
// parent's pack. So "key.close" with "Close" gives the European "Fechar (PT)", although the
// Brazilian pack has that very key; with "Shut" the own pack has nothing and the parent's key is
// used.
TEST_F(LocalizationStoreTest, ResolutionOrderAndFallbackParent) {
    const fs::path dir = root_ / "packs";
    writeFile(dir / "pt-BR.json", packText({{"Open", "Abrir (BR)"}, {"key.close", "Fechar por chave"}}));
    writeFile(dir / "pt-PT.json", packText({{"Close", "Fechar (PT)"}}));
    // Must never show up: English requests return the English text of the call, even with an
    // English pack in the folder.
    writeFile(dir / "en.json", packText({{"Open", "Never for English"}}));
    auto store = makeStore({dir});
    struct Case {
        std::optional<std::string> key;
        std::string en, tr;
        ZanthLanguage language;
        std::string expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, "Open", "Aç", ZanthLanguage::ptPT, "Abrir (BR)"},
        {std::nullopt, "Close", "Kapat", ZanthLanguage::ptPT, "Fechar (PT)"},
        {"key.close", "Close", "Kapat", ZanthLanguage::ptPT, "Fechar (PT)"},
        {"key.close", "Shut", "Kapat", ZanthLanguage::ptPT, "Fechar por chave"},
        {std::nullopt, "Close", "Kapat", ZanthLanguage::ptBR, "Close"},
        {std::nullopt, "Open", "Aç", ZanthLanguage::de, "Open"},
        {std::nullopt, "Open", "Aç", ZanthLanguage::en, "Open"},
        {std::nullopt, "Open", "Aç", ZanthLanguage::tr, "Aç"},
        {std::nullopt, "Open", "", ZanthLanguage::tr, "Open"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store->resolve(c.key, c.en, c.tr, c.language), c.expected) << c.en << " in " << c.language.rawValue();
    }
    // The string method takes the key as its first plain argument and must reach the same result
    // as resolve.
    EXPECT_EQ(store->string("key.close", "Shut", "Kapat", ZanthLanguage::ptBR), "Fechar por chave");

    // Overrides come first, for every language, by key before English text.
    const fs::path overrides = root_ / "override.json";
    // "Open" and "key.x" can both match one request, which shows that the key goes first. The
    // blank value is treated as absent, so the call falls back to its own Turkish or English text.
    writeFile(overrides, R"({"Open": "Mine", "key.x": "By key", "Blank": ""})");
    store->loadJSONPack(overrides);
    for (ZanthLanguage l : {ZanthLanguage::en, ZanthLanguage::tr, ZanthLanguage::ptPT}) {
        EXPECT_EQ(store->resolve(std::nullopt, "Open", "Aç", l), "Mine");
        EXPECT_EQ(store->resolve(std::string("key.x"), "Open", "Aç", l), "By key");
        EXPECT_EQ(store->resolve(std::nullopt, "Blank", "Boş", l), l == ZanthLanguage::tr ? "Boş" : "Blank");
    }
    // Takes effect at the next lookup without a reload, as overrides are kept apart from the
    // folder catalogs.
    store->clearCustomPack();
    EXPECT_EQ(store->resolve(std::nullopt, "Open", "Aç", ZanthLanguage::en), "Open");
}

TEST_F(LocalizationStoreTest, LoadJSONPackFailuresKeepEarlierOverrides) {
    auto store = makeStore();
    const fs::path good = root_ / "good.json";
    // The German word is returned even for English and Turkish requests, because an override pack
    // is not tied to a language.
    writeFile(good, packText({{"Hello", "Hallo"}}, {{"Hi {0}", "Moin {0}"}}));
    store->loadJSONPack(good);
    EXPECT_EQ(store->resolve(std::nullopt, "Hello", "Merhaba", ZanthLanguage::en), "Hallo");
    EXPECT_EQ(store->resolve(std::nullopt, "Hi Bob", "", ZanthLanguage::en), "Hi Bob");  // templates ignored

    const fs::path malformed = root_ / "malformed.json", wrongType = root_ / "wrong.json",
                   damaged = root_ / "damaged.json.lzfse";
    writeFile(malformed, "{\"Hello\": ");
    // Unlike a bad pack in a search folder, which is passed over silently, a bad file loaded
    // explicitly is reported by an exception.
    writeFile(wrongType, R"({"strings": {"Hello": 1}})");
    writeFile(damaged, readFile(testFixture("lzfse/flat.json.lzfse")).substr(0, 20));
    EXPECT_THROW(store->loadJSONPack(malformed), json::JsonReadError);
    EXPECT_THROW(store->loadJSONPack(wrongType), json::JsonReadError);
    EXPECT_THROW(store->loadJSONPack(damaged), lzfse::LzfseError);
    EXPECT_THROW(store->loadJSONPack(root_ / "missing.json"), std::system_error);
    // Four failed loads later the first overrides still answer, so a load must read and check the
    // whole file before it replaces anything.
    EXPECT_EQ(store->resolve(std::nullopt, "Hello", "Merhaba", ZanthLanguage::tr), "Hallo");

    // The extension is compared ignoring case.
    const fs::path upper = root_ / "FLAT.JSON.LZFSE";
    writeFile(upper, readFile(testFixture("lzfse/flat.json.lzfse")));
    store->loadJSONPack(upper);
    EXPECT_EQ(store->resolve(std::nullopt, "Pause", "", ZanthLanguage::en), "Duraklat");
    // A successful load replaces the earlier set instead of merging with it: "Hello" is gone and
    // the Turkish text of the call returns.
    EXPECT_EQ(store->resolve(std::nullopt, "Hello", "Merhaba", ZanthLanguage::tr), "Merhaba");
}

TEST_F(LocalizationStoreTest, ZanthTextUsesTheSharedStoreAndItsSharedFolder) {
    writeFile(ZanthLocalizationStore::sharedSuiteLocalizationsDirectory() / "zh-Hans.json",
              R"({"Shared only text": "共享", "key.shared": "按键"})");
    // The shared store outlives single tests and may have read Chinese already, so it has to
    // forget that before the new file can count.
    ZanthLocalizationStore::shared().reloadCatalogs();
    // Traditional Chinese has no pack here and takes the text from the Simplified one, its parent.
    EXPECT_EQ(zanthText("Shared only text", "Paylaşılan", ZanthLanguage::zhHant), "共享");
    EXPECT_EQ(zanthText("Other", "Diğer", std::string("key.shared"), ZanthLanguage::zhHans), "按键");
    EXPECT_EQ(zanthText("Shared only text", "", ZanthLanguage::tr), "Shared only text");
    // Drops the texts of this test from the shared store; TearDown then deletes the file, so later
    // tests do not find them.
    ZanthLocalizationStore::shared().reloadCatalogs();
}

// Three threads look up a string and a template while the main thread empties the cache 200 times.
// The pack file never changes, so an answer other than the German one means a reader saw a
// half-built or emptied catalog.
TEST_F(LocalizationStoreTest, LookupsStaySoundWhileTheCacheIsEmptied) {
    const fs::path dir = root_ / "packs";
    writeFile(dir / "de.json", packText({{"Settings", "Einstellungen"}}, {{"Got {0} files", "{0} Dateien"}}));
    auto store = makeStore({dir});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // The threads capture local variables by reference, so they must be joined before the test
        // ends. They only count mismatches; the main thread checks the count after the join.
        readers.emplace_back([&] {
            while (!stop) {
                if (de(*store, "Settings") != "Einstellungen" || de(*store, "Got 2 files") != "2 Dateien") ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Alternates the two ways to drop the cache. The folder is already registered, so
        // registering it again only reloads.
        if (i % 2)
            store->reloadCatalogs();
        else
            store->registerSearchDirectory(dir);
    }
    // Must be set before the joins, or the readers would loop forever and the test would hang.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zanth
