/*
 * Keeps the bookmarks as one JSON object inside the defaults. Saving and removing both read the
 * whole object, change one entry and write it all back, so each holds the shared lock over the
 * full cycle; otherwise two stores could overwrite each other's change. Resolving takes its copy
 * under the same lock, then decodes entries and looks at the disk after releasing it.
 */
#include "kit/system/ZanthSecurityBookmarkStore.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "kit/format/Base64.h"
#include "kit/platform/JsonSupport.h"

namespace zanth {

namespace fs = std::filesystem;

namespace {

// One lock per defaults file and key, shared by every store in the process that uses them.
std::shared_ptr<std::mutex> lockFor(const fs::path& file, const std::string& key) {
    static std::mutex registryMutex;
    // Weak pointers let a mutex die with the last store that uses it. The expired slot stays in
    // the map and gets a new mutex when the next store asks for the same pair.
    static std::map<std::pair<std::string, std::string>, std::weak_ptr<std::mutex>> registry;
    std::lock_guard guard(registryMutex);
    auto& slot = registry[{file.string(), key}];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

// Undoes the encoding done by saveBookmark: base64, then a JSON object, then its "path" text. A
// relative path is refused because it would depend on the process's working directory.
std::optional<fs::path> bookmarkedPath(const json::Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto bytes = base64Decoded(value.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    try {
        const json::Json record = json::parse(*bytes);
        if (!record.is_object()) return std::nullopt;
        const auto it = record.find("path");
        if (it == record.end() || !it->is_string()) return std::nullopt;
        fs::path path = it->get<std::string>();
        if (!path.is_absolute()) return std::nullopt;
        return path;
    } catch (const json::JsonReadError&) {
        return std::nullopt;
    }
}

}  // namespace

// The lock is looked up with storageKey_, not the parameter, which has been moved from by then;
// this relies on storageKey_ being declared before lock_. The defaults are held by reference and
// must outlive the store.
ZanthSecurityBookmarkStore::ZanthSecurityBookmarkStore(std::string storageKey, ZanthDefaults& defaults)
    : storageKey_(std::move(storageKey)), defaults_(defaults), lock_(lockFor(defaults.fileURL(), storageKey_)) {}

fs::path ZanthSecurityBookmarkStore::standardizedPath(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // lexically_normal keeps a trailing separator: "/a/./b/" becomes "/a/b/", whose file name is
    // empty, and its parent is "/a/b". The has_relative_path test leaves the root "/" alone.
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
}

void ZanthSecurityBookmarkStore::saveBookmark(const fs::path& path) {
    if (!path.is_absolute()) throw ZanthBookmarkError("A bookmark needs an absolute path: " + path.string());
    const fs::path standard = standardizedPath(path);
    std::error_code ec;
    // Looks at the link itself, so a dangling symbolic link can be bookmarked. A status that
    // cannot be read counts as missing instead of raising a filesystem error.
    if (!fs::exists(fs::symlink_status(standard, ec))) {
        throw ZanthBookmarkError("Cannot bookmark a missing file or folder: " + standard.string());
    }
    const std::string data = base64Encoded(json::dump(json::Json{{"path", standard.string()}}));

    std::lock_guard guard(*lock_);
    json::Json map = defaults_.object(storageKey_).value_or(json::Json::object());
    if (!map.is_object()) {
        throw ZanthBookmarkError("The bookmarks under \"" + storageKey_ +
                                 "\" are not a map; they were left as they are.");
    }
    map[standard.string()] = data;
    try {
        defaults_.set(storageKey_, map);
    } catch (const std::system_error& e) {
        throw ZanthBookmarkError(std::string("Cannot store the bookmark: ") + e.what());
    }
}

std::vector<fs::path> ZanthSecurityBookmarkStore::resolveAllBookmarks() const {
    std::optional<json::Json> map;
    {
        std::lock_guard guard(*lock_);
        map = defaults_.object(storageKey_);
    }
    std::vector<fs::path> resolved;
    if (!map || !map->is_object()) return resolved;
    for (const auto& [key, value] : map->items()) {
        // The path comes from the decoded record; the map key is not consulted.
        const auto path = bookmarkedPath(value);
        if (!path) continue;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(*path, ec))) resolved.push_back(*path);
    }
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return resolved;
}

void ZanthSecurityBookmarkStore::removeBookmark(const std::string& path) {
    std::lock_guard guard(*lock_);
    auto map = defaults_.object(storageKey_);
    // Nothing stored, or something this store did not write: nothing to remove.
    if (!map || !map->is_object()) return;
    // Without a matching key the defaults are not written at all.
    if (map->erase(path) == 0) return;
    try {
        defaults_.set(storageKey_, *map);
    } catch (const std::system_error&) {
        // Removal reports nothing; the entry stays until a later removal succeeds.
    }
}

}  // namespace zanth
