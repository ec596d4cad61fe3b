/*
 * Keeps preferences in a JSON file per application name, with a parsed copy in memory. Reads and
 * writes both go through load(), which checks the file's stamp before trusting that copy. The
 * store's mutex is held from load() to the end of a write, so threads changing different keys of
 * one store don't undo each other.
 */
#include "kit/platform/ZanthDefaults.h"

#include <sys/stat.h>

#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"

namespace fs = std::filesystem;

namespace zanth {
namespace {

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}

std::string& standardName() {
    static std::string name = "Fetchwell";
    return name;
}

}  // namespace

ZanthDefaults::ZanthDefaults(std::string appName) : appName_(std::move(appName)) {}

ZanthDefaults& ZanthDefaults::standard() {
    // One store per name; the standard one follows the name set at start-up.
    static std::mutex storesMutex;
    // The pointers keep each store at a fixed address while the map grows, so references handed
    // out earlier stay valid after a name change.
    static std::map<std::string, std::unique_ptr<ZanthDefaults>> stores;
    std::string name = standardAppName();
    std::lock_guard lock(storesMutex);
    auto& slot = stores[name];
    if (!slot) slot = std::make_unique<ZanthDefaults>(name);
    return *slot;
}

void ZanthDefaults::setStandardAppName(const std::string& name) {
    std::lock_guard lock(nameMutex());
    standardName() = name;
}

std::string ZanthDefaults::standardAppName() {
    std::lock_guard lock(nameMutex());
    return standardName();
}

std::filesystem::path ZanthDefaults::fileURL() const { return xdg::configHome() / appName_ / "defaults.json"; }

nlohmann::json ZanthDefaults::load() const {
    // The language is read on every text lookup without a language; a stat is far cheaper than
    // parsing, and a change by another process shows up as a new inode, size or time.
    fs::path path = fileURL();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        cache_.reset();
        return nlohmann::json::object();
    }
    // The stamp is taken before the read. If the file is replaced in between, the new content is
    // cached under the old stamp, and the next call sees a mismatch and reads again.
    CacheStamp stamp{path.string(), st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (cache_ && cache_->first == stamp) return cache_->second;
    auto text = readFileIfPresent(path);
    if (!text) return nlohmann::json::object();
    // Malformed text yields a discarded value, which is not an object, so it becomes an empty one
    // and is cached like any other result.
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    cache_ = std::make_pair(stamp, parsed);
    return parsed;
}

std::optional<nlohmann::json> ZanthDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto all = load();
    auto it = all.find(key);
    if (it == all.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> ZanthDefaults::string(const std::string& key) const {
    // object() takes mutex_, which is not recursive, so it must not be held here.
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> ZanthDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

void ZanthDefaults::set(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    auto all = load();
    all[key] = value;
    // The replace handler writes invalid UTF-8 as U+FFFD where dump would otherwise throw. cache_
    // is left alone; the next load() notices the changed stamp.
    writeFileAtomically(fileURL(), all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void ZanthDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto all = load();
    // An absent key leaves the file untouched.
    if (all.erase(key) == 0) return;
    writeFileAtomically(fileURL(), all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace zanth
