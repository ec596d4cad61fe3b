#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fetchwell::test {

// A dbus-daemon of the test's own, ended (SIGTERM, then reaped) when the object goes. With no
// configuration file it runs as the standard session bus, which can start the services the
// system installs; a bare bus starts nothing.
class PrivateDBusDaemon {
public:
    explicit PrivateDBusDaemon(std::optional<std::filesystem::path> configFile = std::nullopt);
    ~PrivateDBusDaemon();
    PrivateDBusDaemon(const PrivateDBusDaemon&) = delete;
    PrivateDBusDaemon& operator=(const PrivateDBusDaemon&) = delete;

    // Empty when the daemon is not installed or did not start.
    const std::string& address() const { return address_; }

    // A session bus configuration in `folder` that lists no service directories, so no name is
    // ever activated: only what the test starts itself is on it. `extraRules` go into its
    // default policy after the rules that allow everything (e.g. a <deny .../> line). Writing it
    // again and calling reloadConfig() changes a running bus. Returns the file's path.
    static std::filesystem::path writeBareSessionConfig(const std::filesystem::path& folder,
                                                        std::string_view extraRules = {});
    // Asks the daemon to read its configuration again (org.freedesktop.DBus.ReloadConfig).
    bool reloadConfig() const;

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace fetchwell::test
