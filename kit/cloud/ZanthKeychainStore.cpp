#include "kit/cloud/ZanthKeychainStore.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

const SecretSchema* keychainSchema() {
    static const SecretSchema schema = {
        "com.morrowvane.ZanthKeychain",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// No session bus at all, or a bus on which nothing owns or can start the service's name.
bool meansNoService(const GError* error) {
    if (error == nullptr) return false;
    if (error->domain == G_DBUS_ERROR) {
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
               error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_FILE_NOT_FOUND ||
               error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_ADDRESS_IN_USE;
    }
    // g_bus_get without DBUS_SESSION_BUS_ADDRESS or a reachable socket.
    return error->domain == G_IO_ERROR;
}

// Each call opens a service of its own on the current session bus and lets it go after: no
// connection outlives the call, so a bus that goes away takes nothing of ours with it.
struct Connection {
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;
    Connection(const std::string& serviceName, const std::string& account, GError** error) {
        service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error);
        attributes = secret_attributes_build(keychainSchema(), "service", serviceName.c_str(), "account",
                                             account.c_str(), nullptr);
    }
    ~Connection() {
        if (attributes) g_hash_table_unref(attributes);
        if (service) g_object_unref(service);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

std::string messageOf(const GError* error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace

void ZanthKeychainStore::save(const std::string& secret, const std::string& service, const std::string& account) {
    GError* raw = nullptr;
    Connection connection(service, account, &raw);
    if (connection.service && connection.attributes) {
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // The service replaces an item with the same attributes as it creates the new one, so
        // the old secret stays when the creation fails.
        const bool stored = secret_service_store_sync(connection.service, keychainSchema(), connection.attributes,
                                                      SECRET_COLLECTION_DEFAULT, service.c_str(), value, nullptr, &raw);
        secret_value_unref(value);  // its memory is wiped as it goes
        // A prompt that was dismissed fails without an error of its own.
        if (!stored && !raw) {
            throw ZanthKeychainError(ZanthKeychainError::Kind::failed,
                                     "The Secret Service did not save the secret: the request was dismissed.");
        }
    } else if (!raw && !connection.attributes) {
        throw ZanthKeychainError(ZanthKeychainError::Kind::failed, "The service or account name is no valid text.");
    }
    ErrorPtr error(raw);
    if (!error) return;
    if (meansNoService(error.get())) {
        throw ZanthKeychainError(ZanthKeychainError::Kind::noSecretService,
                                 "No Secret Service (org.freedesktop.secrets) is running on the session bus, so the "
                                 "secret could not be saved; start a keyring such as gnome-keyring-daemon (" +
                                     messageOf(error.get()) + ").");
    }
    throw ZanthKeychainError(ZanthKeychainError::Kind::failed,
                             "The Secret Service did not save the secret: " + messageOf(error.get()));
}

std::optional<std::string> ZanthKeychainStore::load(const std::string& service, const std::string& account) {
    GError* raw = nullptr;
    Connection connection(service, account, &raw);
    ErrorPtr openError(raw);
    if (!connection.service || !connection.attributes) return std::nullopt;
    raw = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(connection.service, keychainSchema(), connection.attributes, nullptr, &raw);
    ErrorPtr error(raw);
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> result;
    if (bytes && text::isValidUtf8(std::string_view(bytes, length))) result.emplace(bytes, length);
    secret_value_unref(value);
    return result;
}

void ZanthKeychainStore::remove(const std::string& service, const std::string& account) {
    GError* raw = nullptr;
    Connection connection(service, account, &raw);
    ErrorPtr openError(raw);
    if (!connection.service || !connection.attributes) return;
    raw = nullptr;
    secret_service_clear_sync(connection.service, keychainSchema(), connection.attributes, nullptr, &raw);
    ErrorPtr error(raw);
}

}  // namespace zanth
