#include "tests/support/PrivateDBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <systemd/sd-bus.h>

#include "tests/support/TestSupport.h"

namespace fetchwell::test {

// Blocks until the daemon prints its address or the pipe closes. If exec fails, the child exits
// with 127 and the address stays empty, while pid_ is still set so the destructor reaps it.
PrivateDBusDaemon::PrivateDBusDaemon(std::optional<std::filesystem::path> configFile) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string configArgument = configFile ? "--config-file=" + configFile->string() : "--session";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // When the write end already is 3, dup2 would change nothing and the close would shut the
        // only copy.
        if (fds[1] != 3) {
            ::dup2(fds[1], 3);
            ::close(fds[1]);
        }
        // It reports that it may not raise its descriptor limit, which is harmless here.
        if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", configArgument.c_str(), "--nofork", "--print-address=3",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    // The parent's write end is closed by now, so a child that dies early ends this loop with end
    // of file instead of hanging it.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    address_ = line;
}

PrivateDBusDaemon::~PrivateDBusDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
}

// Among matching rules in a policy the later one wins, so a deny in extraRules overrides the allow
// rules above it.
std::filesystem::path PrivateDBusDaemon::writeBareSessionConfig(const std::filesystem::path& folder,
                                                                std::string_view extraRules) {
    const auto path = folder / "bare-session.conf";
    writeFile(path, std::string(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
)") + std::string(extraRules) +
                        R"(
  </policy>
</busconfig>
)");
    return path;
}

bool PrivateDBusDaemon::reloadConfig() const {
    if (address_.empty()) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    // Being a bus client makes sd-bus send the Hello that a bus requires first. The chain stops at
    // the first failure, and the connection is released either way.
    bool ok = sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
              sd_bus_start(bus) >= 0 &&
              sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "ReloadConfig", nullptr, nullptr, "") >= 0;
    sd_bus_flush_close_unref(bus);
    return ok;
}

StandInBusService::StandInBusService(const std::string& address, const char* name, const char* path, bool subtree,
                                     Handler handler)
    : handler_(std::move(handler)) {
    if (sd_bus_new(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    auto* callback = &StandInBusService::onMessage;
    // The path is registered before the name is requested, so whoever can reach the name finds a
    // handler. On failure bus_ returns to null and no thread starts.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        (subtree ? sd_bus_add_fallback(bus_, &slot_, path, callback, this)
                 : sd_bus_add_object(bus_, &slot_, path, callback, this)) < 0 ||
        sd_bus_request_name(bus_, name, 0) < 0) {
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
        slot_ = nullptr;
        bus_ = nullptr;
        return;
    }
    // Non-blocking, because the loop reads it after every poll, even when no wake came.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            int fd = -1;
            short events = 0;
            {
                // The lock covers dispatching, and so the handler, but not the poll, which leaves
                // bus() usable by others during the wait.
                std::lock_guard lock(mutex_);
                while (sd_bus_process(bus_, nullptr) > 0) {}
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
            }
            // The events were computed before the wait, so output queued by another thread needs
            // wake() to be noticed promptly; otherwise the loop looks again after at most 200 ms.
            pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, 200);
            std::uint64_t drained = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
        }
    });
}

StandInBusService::~StandInBusService() {
    if (thread_.joinable()) {
        thread_.request_stop();
        wake();
        thread_.join();
    }
    // Released only after the join, since the thread uses the bus and wakeFd_ until it ends.
    sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void StandInBusService::wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

int StandInBusService::onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<StandInBusService*>(userdata)->handler_(m);
}

}  // namespace fetchwell::test
