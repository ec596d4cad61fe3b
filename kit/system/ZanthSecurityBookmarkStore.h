#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kit/platform/ZanthDefaults.h"

namespace zanth {

// A bookmark could not be saved: the path is relative or missing, or the value stored under the
// key is not a map of bookmarks (it is left as it is).
class ZanthBookmarkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Folders and files the user chose, kept across restarts under one key of the defaults: an object
// from standardized absolute path to bookmark data. A bookmark is a plain path record, base64 of
// {"path": <standardized absolute path>}, that resolves while that path exists; the process reads
// the path with its own rights. Usable from any thread; every store over the same defaults file
// and key shares one lock.
class ZanthSecurityBookmarkStore {
public:
    ZanthSecurityBookmarkStore(std::string storageKey, ZanthDefaults& defaults);

    // Adds or replaces the bookmark of `path` (dot and dot-dot resolved, symbolic links not
    // followed). Throws ZanthBookmarkError.
    void saveBookmark(const std::filesystem::path& path);
    // Every stored bookmark whose path still exists, sorted by path. Entries that cannot be read
    // are skipped and stay stored.
    std::vector<std::filesystem::path> resolveAllBookmarks() const;
    // Deletes the entry whose key is exactly `path` (not standardized).
    void removeBookmark(const std::string& path);

    // Runs the operation and hands back its result or its exception; the path needs no access
    // opened around it.
    template <typename Operation>
    decltype(auto) withScopedAccess(const std::filesystem::path& /*path*/, Operation&& operation) const {
        return std::forward<Operation>(operation)();
    }

    // The standardized form of a path: absolute, dot and dot-dot components resolved without
    // following symbolic links, no trailing separator.
    static std::filesystem::path standardizedPath(const std::filesystem::path& path);

private:
    std::string storageKey_;
    ZanthDefaults& defaults_;
    std::shared_ptr<std::mutex> lock_;
};

}  // namespace zanth
