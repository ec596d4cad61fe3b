#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace zanth {

// Why a secret was not saved.
class ZanthKeychainError : public std::runtime_error {
public:
    enum class Kind {
        noSecretService,  // nothing on the session bus answers as the Secret Service
        failed,           // the service refused (locked, dismissed, out of space...)
    };
    ZanthKeychainError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// One text secret per (service, account) pair in the desktop's Secret Service (libsecret), in
// the default collection, as an item with the attributes "service" and "account". The store
// keeps no copy: every secret it handles is wiped from its own memory after use.
struct ZanthKeychainStore {
    // Stores the secret, replacing the pair's item in one step: a save that fails leaves the old
    // secret in place. Throws ZanthKeychainError.
    static void save(const std::string& secret, const std::string& service, const std::string& account);
    // The pair's secret; nothing when there is none, the collection is locked, the service is
    // missing or the bytes are no UTF-8. Never throws.
    static std::optional<std::string> load(const std::string& service, const std::string& account);
    // Removes the pair's items; silent when there are none or the service is missing.
    static void remove(const std::string& service, const std::string& account);
};

}  // namespace zanth
