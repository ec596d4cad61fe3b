/*
 * Answers text lookups from the override map, the caller's own wording and catalogs merged from
 * pack files, in that order. resolve drives the lookup, and catalog reads a language's folders on
 * the first request and keeps the result by language code. One mutex guards the overrides, the
 * catalogs, the registered folders and a generation counter. Disk work runs between two short
 * locked sections, so the counter tells a finished read whether the cache was emptied in the
 * meantime.
 */
#include "kit/localization/ZanthLocalizationStore.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "kit/localization/ZanthLocalizationPack.h"
#include "kit/platform/BuildInfo.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthBundle.h"

namespace fs = std::filesystem;

namespace zanth {
namespace {

// equivalent follows symbolic links, so two names for one real folder match. When it gives no
// match, as for folders that do not exist, the normalised spelling decides: "/a/./b" equals
// "/a/b".
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return a.lexically_normal() == b.lexically_normal();
}

void mergeNonEmpty(const std::map<std::string, std::string>& from, LocalizedStringMap& into) {
    for (const auto& [k, v] : from) {
        // An empty translation is skipped, so an unfinished entry in a higher-priority pack does
        // not blank out the text a lower-priority pack has already put in.
        if (!v.empty()) into.insert_or_assign(k, v);
    }
}

void mergeNonEmpty(const std::map<std::string, std::string>& from, std::map<std::string, std::string>& into) {
    for (const auto& [k, v] : from) {
        if (!v.empty()) into.insert_or_assign(k, v);
    }
}

// Merges one file into the maps; false when the file is not usable, so the next name is tried.
bool mergePackFile(const fs::path& file, LocalizedStringMap& strings, std::map<std::string, std::string>& templates) {
    auto bytes = readFileIfPresent(file);
    if (!bytes) return false;
    nlohmann::json document;
    try {
        document = json::parse(packFileText(file, std::move(*bytes)));
    } catch (const std::exception&) {
        return false;
    }
    try {
        // The pack form comes first, but a flat map such as {"Save": "Sichern"} also reads as a
        // pack, one with no strings and no templates. An empty pack therefore falls through to the
        // flat form below instead of counting as success.
        auto pack = ZanthLocalizationPack::fromJson(document);
        if (!pack.strings.empty() || !pack.templates.empty()) {
            mergeNonEmpty(pack.strings, strings);
            mergeNonEmpty(pack.templates, templates);
            return true;
        }
    } catch (const json::JsonReadError&) {}
    if (auto flat = ZanthLocalizationPack::flatMap(document)) {
        mergeNonEmpty(*flat, strings);
        return true;
    }
    return false;
}

}  // namespace

ZanthLocalizationStore& ZanthLocalizationStore::shared() {
    static ZanthLocalizationStore store;
    return store;
}

ZanthLocalizationStore::ZanthLocalizationStore(std::vector<fs::path> searchDirectories)
    : extraSearchDirectories_(std::move(searchDirectories)) {}

// The leading false switches off the main bundle lookup in candidateDirectories, which then uses
// just the two folders given here. Custom and the shared suite folder are still searched.
ZanthLocalizationStore::ZanthLocalizationStore(std::vector<fs::path> searchDirectories,
                                               std::optional<fs::path> bundleLocalizationsDirectory,
                                               std::optional<fs::path> developmentLocalizationsDirectory)
    : folders_{false, std::move(bundleLocalizationsDirectory), std::move(developmentLocalizationsDirectory)},
      extraSearchDirectories_(std::move(searchDirectories)) {}

fs::path ZanthLocalizationStore::sharedSuiteLocalizationsDirectory() {
    return xdg::applicationSupportDirectory() / "Morrowvane" / "Localizations";
}

fs::path ZanthLocalizationStore::customLanguagePacksDirectory() {
    return sharedSuiteLocalizationsDirectory() / "Custom";
}

void ZanthLocalizationStore::registerSearchDirectory(const fs::path& directory) {
    std::lock_guard lock(lock_);
    // The comparison is by path spelling. A folder that is already registered keeps its place
    // instead of moving to the front, but the cache is emptied in either case, so its files are
    // read again.
    if (std::find(extraSearchDirectories_.begin(), extraSearchDirectories_.end(), directory) ==
        extraSearchDirectories_.end()) {
        // Appended and rotated to the front: GCC 12 sees a null pointer inside vector::insert at
        // begin() (-Wnull-dereference) that cannot happen.
        extraSearchDirectories_.push_back(directory);
        // With [A, B] registered, adding C gives [A, B, C] and the rotation turns that into [C, A,
        // B], so the newest folder has the highest priority.
        std::rotate(extraSearchDirectories_.begin(), extraSearchDirectories_.end() - 1, extraSearchDirectories_.end());
    }
    loadedCatalogs_.clear();
    ++cacheGeneration_;
}

void ZanthLocalizationStore::loadJSONPack(const fs::path& file) {
    // Everything that can throw on a bad file runs before the lock and before customOverrides_ is
    // touched.
    std::string text = packFileText(file, readFileContents(file));
    nlohmann::json document = json::parse(text);
    std::map<std::string, std::string> entries;
    if (auto flat = ZanthLocalizationPack::flatMap(document)) {
        entries = std::move(*flat);
    } else {
        // fromJson comes last so that its exception reaches the caller when neither form fits. The
        // pack's templates are left out, because overrides match whole texts only.
        entries = ZanthLocalizationPack::fromJson(document).strings;
    }
    LocalizedStringMap overrides(entries.begin(), entries.end());
    std::lock_guard lock(lock_);
    customOverrides_ = std::move(overrides);
}

void ZanthLocalizationStore::clearCustomPack() {
    std::lock_guard lock(lock_);
    customOverrides_.clear();
}

void ZanthLocalizationStore::reloadCatalogs() {
    std::lock_guard lock(lock_);
    // A caller that still holds a catalog keeps it alive through its shared_ptr; the next request
    // for that language reads the disk again.
    loadedCatalogs_.clear();
    ++cacheGeneration_;
}

void ZanthLocalizationStore::preloadIfNeeded(ZanthLanguage language) {
    // resolve answers these two languages before it reaches the catalogs, so reading one for them
    // would gain nothing.
    if (language == ZanthLanguage::en || language == ZanthLanguage::tr) return;
    (void)catalog(language);
}

bool ZanthLocalizationStore::hasInstalledTexts(ZanthLanguage language) const {
    if (language == ZanthLanguage::en || language == ZanthLanguage::tr) return true;
    std::vector<std::string> codes{std::string(language.rawValue())};
    if (auto parent = language.fallbackParent()) codes.emplace_back(parent->rawValue());
    std::vector<std::string> unread;
    {
        // What the texts already read says what the screens show, even when files came or went
        // since (until the catalogs are reloaded).
        std::lock_guard lock(lock_);
        for (const std::string& code : codes) {
            auto it = loadedCatalogs_.find(code);
            if (it == loadedCatalogs_.end()) {
                unread.push_back(code);
                continue;
            }
            // A cached catalog without texts settles its code: it is not added to unread, so no
            // file is looked for on its behalf.
            const LoadedLanguageCatalog& read = *it->second;
            if (!read.strings().empty() || !read.byPrefix().empty() || !read.bySuffix().empty()) return true;
        }
    }
    if (unread.empty()) return false;
    for (const fs::path& folder : candidateDirectories()) {
        for (const std::string& code : unread) {
            // These are the same two names that readCatalog tries. If the lists differed, a menu
            // could report texts that a lookup never finds, or the reverse.
            for (const char* extension : {".json.lzfse", ".json"}) {
                std::error_code ec;
                if (fs::is_regular_file(folder / (code + extension), ec)) return true;
            }
        }
    }
    return false;
}

// Takes lock_ itself, and std::mutex is not recursive, so callers must not hold the lock when they
// call this.
std::vector<fs::path> ZanthLocalizationStore::candidateDirectories() const {
    std::vector<fs::path> out;
    {
        std::lock_guard lock(lock_);
        out = extraSearchDirectories_;
    }
    out.push_back(customLanguagePacksDirectory());
    std::optional<fs::path> bundle = folders_.bundle;
    std::optional<fs::path> development = folders_.development;
    // The main bundle is asked on each call instead of at construction, so the result follows its
    // current resources directory.
    if (folders_.useMainBundle) {
        if (const auto& resources = ZanthBundle::main().resourcesDirectory) bundle = *resources / "Localizations";
        development = fs::path(build::kSourceResourcesDir) / "Localizations";
    }
    if (bundle) out.push_back(*bundle);
    out.push_back(sharedSuiteLocalizationsDirectory());
    if (development) {
        std::error_code ec;
        // From a build tree the bundle's resources are the source tree's, and one folder is
        // read once.
        if (fs::is_directory(*development, ec) && !(bundle && sameFolder(*bundle, *development))) {
            out.push_back(*development);
        }
    }
    return out;
}

LoadedLanguageCatalog ZanthLocalizationStore::readCatalog(std::string_view code, const std::vector<fs::path>& folders) {
    LocalizedStringMap strings;
    std::map<std::string, std::string> templates;
    const std::string base(code);
    // Lowest priority first, so each later folder overwrites what it shares with earlier ones.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        for (const char* extension : {".json.lzfse", ".json"}) {
            // Within one folder the compressed file wins. The plain one is read only when the
            // compressed one is absent or unusable, so the two are never merged with each other.
            if (mergePackFile(*folder / (base + extension), strings, templates)) break;
        }
    }
    if (strings.empty() && templates.empty()) return LoadedLanguageCatalog();
    return LoadedLanguageCatalog(std::move(strings), templates);
}

std::shared_ptr<const LoadedLanguageCatalog> ZanthLocalizationStore::catalog(ZanthLanguage language) {
    const std::string code(language.rawValue());
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        if (auto it = loadedCatalogs_.find(code); it != loadedCatalogs_.end()) return it->second;
        generation = cacheGeneration_;
    }
    // Runs unlocked, so two threads may read the same language at once. Each gets a usable
    // catalog, and the later one to finish replaces the other's cache entry.
    auto loaded = std::make_shared<const LoadedLanguageCatalog>(readCatalog(code, candidateDirectories()));
    std::lock_guard lock(lock_);
    // If the read began at generation 4 and a reload raised it to 5, the caller still gets this
    // catalog but it is not cached. An empty catalog is cached too, which saves a language without
    // packs from a disk search for each text.
    if (generation == cacheGeneration_) loadedCatalogs_.insert_or_assign(code, loaded);
    return loaded;
}

std::optional<std::string> ZanthLocalizationStore::overrideText(const std::optional<std::string>& key,
                                                                std::string_view en) const {
    std::lock_guard lock(lock_);
    if (customOverrides_.empty()) return std::nullopt;
    if (key) {
        auto it = customOverrides_.find(std::string_view(*key));
        // An empty override counts as none, and the search goes on with the English wording as the
        // key.
        if (it != customOverrides_.end() && !it->second.empty()) return it->second;
    }
    auto it = customOverrides_.find(en);
    if (it != customOverrides_.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

std::string ZanthLocalizationStore::resolve(const std::optional<std::string>& key, std::string_view en,
                                            std::string_view tr, ZanthLanguage language) {
    // Overrides are checked before the language, so they also replace English and Turkish wording,
    // and one override serves every language.
    if (auto overridden = overrideText(key, en)) return *overridden;
    if (language == ZanthLanguage::en) return std::string(en);
    if (language == ZanthLanguage::tr) return std::string(tr.empty() ? en : tr);
    if (auto found = catalog(language)->lookup(key, en)) return *found;
    // The parent is asked per text, so one screen can mix both languages. Only one step is taken:
    // a parent of the parent is not consulted.
    if (auto parent = language.fallbackParent()) {
        if (auto found = catalog(*parent)->lookup(key, en)) return *found;
    }
    return std::string(en);
}

std::string ZanthLocalizationStore::string(const std::string& key, std::string_view en, std::string_view tr,
                                           ZanthLanguage language) {
    return resolve(key, en, tr, language);
}

}  // namespace zanth
