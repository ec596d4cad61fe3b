#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// A stand-in service on a bus: a connection of its own that owns `name` and hands each message
// sent to `path` (and, with `subtree`, the paths below it) to `handler`, on a thread of its own
// with mutex() held. running() is false when the bus refused any of it.
class StandInBusService {
public:
    using Handler = std::function<int(sd_bus_message*)>;
    StandInBusService(const std::string& address, const char* name, const char* path, bool subtree, Handler handler);
    ~StandInBusService();
    StandInBusService(const StandInBusService&) = delete;
    StandInBusService& operator=(const StandInBusService&) = delete;

    bool running() const { return bus_ != nullptr; }
    // Held while the handler runs; hold it to use bus() from elsewhere, then wake() the loop.
    std::mutex& mutex() { return mutex_; }
    sd_bus* bus() const { return bus_; }
    void wake();

private:
    static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);

    std::mutex mutex_;
    Handler handler_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int wakeFd_ = -1;
    std::jthread thread_;
};

}  // namespace fetchwell::test
