#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

#include <nlohmann/json.hpp>

namespace zanth {

// Per-application preferences: one JSON object in $XDG_CONFIG_HOME/<App>/defaults.json,
// re-read on every access (other processes of the suite may change it) and written atomically.
// A missing or malformed file reads as empty; it is never fatal.
class ZanthDefaults {
public:
    explicit ZanthDefaults(std::string appName);

    // The running application's store ("standard" domain).
    static ZanthDefaults& standard();
    // The name the standard store uses; "Fetchwell" unless set at start-up.
    static void setStandardAppName(const std::string& name);
    static std::string standardAppName();

    std::filesystem::path fileURL() const;  // path of the store's JSON file, not a URL

    std::optional<nlohmann::json> object(const std::string& key) const;
    // The value when it is a JSON string.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

    // Throw std::system_error when the file cannot be written.
    void set(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

private:
    // Called with mutex_ held.
    nlohmann::json load() const;

    struct CacheStamp {
        std::string path;
        ino_t inode;
        off_t size;
        long mtimeSec;
        long mtimeNsec;
        bool operator==(const CacheStamp&) const = default;
    };
    std::string appName_;
    mutable std::mutex mutex_;
    mutable std::optional<std::pair<CacheStamp, nlohmann::json>> cache_;
};

}  // namespace zanth
