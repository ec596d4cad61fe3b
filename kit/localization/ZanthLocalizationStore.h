#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/localization/LoadedLanguageCatalog.h"
#include "kit/localization/ZanthLanguage.h"

namespace zanth {

// Holds what the text lookup reads besides the call site's wording: one merged catalog per
// language, read from the pack folders on first use and cached, and the user's override map.
// Any thread may use a store; its lock is never held during disk access, decompression,
// decoding or template compilation.
class ZanthLocalizationStore {
public:
    // The process-wide store that zanthText uses.
    static ZanthLocalizationStore& shared();

    // Registered folders first (highest priority first), then Custom, the main bundle's
    // "Localizations" folder, the shared suite folder and the development folder.
    explicit ZanthLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {});
    // A store over another bundle's folder and development folder (nullopt: none), for
    // embedding and tests.
    ZanthLocalizationStore(std::vector<std::filesystem::path> searchDirectories,
                           std::optional<std::filesystem::path> bundleLocalizationsDirectory,
                           std::optional<std::filesystem::path> developmentLocalizationsDirectory);

    ZanthLocalizationStore(const ZanthLocalizationStore&) = delete;
    ZanthLocalizationStore& operator=(const ZanthLocalizationStore&) = delete;

    // $XDG_DATA_HOME/Morrowvane/Localizations, computed on every call.
    static std::filesystem::path sharedSuiteLocalizationsDirectory();
    static std::filesystem::path customLanguagePacksDirectory();

    // Adds the folder at the front (unless already registered) and empties the catalog cache.
    void registerSearchDirectory(const std::filesystem::path& directory);
    // Replaces the override map with the file's strings (flat map, else a pack's "strings").
    // Throws std::system_error (read), lzfse::LzfseError (decompression) or
    // json::JsonReadError (neither form); the previous overrides then stay in force.
    void loadJSONPack(const std::filesystem::path& file);
    void clearCustomPack();
    void reloadCatalogs();
    // Reads the language's catalog now unless cached; nothing for English and Turkish.
    void preloadIfNeeded(ZanthLanguage language);
    // Whether the language's interface texts are at hand: English and Turkish always; another
    // language when the catalog read for it or its fallback parent holds texts, or, not read
    // yet, when a pack for it lies in one of the folders. Reads no pack, so a menu can ask for
    // every language.
    bool hasInstalledTexts(ZanthLanguage language) const;

    // The text lookup on this store: override, English/Turkish wording, the language's
    // catalog, its fallback parent's catalog, then English.
    std::string resolve(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                        ZanthLanguage language);
    std::string string(const std::string& key, std::string_view en, std::string_view tr, ZanthLanguage language);

    // Kit-internal.
    std::shared_ptr<const LoadedLanguageCatalog> catalog(ZanthLanguage language);
    std::optional<std::string> overrideText(const std::optional<std::string>& key, std::string_view en) const;
    // The folders a disk read visits now, highest priority first.
    std::vector<std::filesystem::path> candidateDirectories() const;

    // Reads and merges a language's packs from the given folders (highest priority first).
    static LoadedLanguageCatalog readCatalog(std::string_view code, const std::vector<std::filesystem::path>& folders);

private:
    struct BundleFolders {
        bool useMainBundle = true;
        std::optional<std::filesystem::path> bundle;
        std::optional<std::filesystem::path> development;
    };

    BundleFolders folders_;
    mutable std::mutex lock_;
    LocalizedStringMap customOverrides_;
    std::unordered_map<std::string, std::shared_ptr<const LoadedLanguageCatalog>> loadedCatalogs_;
    std::vector<std::filesystem::path> extraSearchDirectories_;
    // Raised whenever the cache is emptied, so a read that began before cannot refill it with
    // what it found in the old folders.
    std::uint64_t cacheGeneration_ = 0;
};

}  // namespace zanth
