/*
 * Works out how a start runs in two steps that keep no state between them. displayReachable finds
 * out by connecting: it tries the local X sockets first and goes on to the Wayland socket when
 * neither answers. planLaunch does no probing itself and only maps three answers to a plan.
 */
#include "app/main/LaunchMode.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kit/platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace fetchwell {

namespace {

// A stream socket at `path` accepts a connection; `abstract` names Linux's abstract namespace.
bool socketAnswers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // One byte is kept for the NUL, leading in an abstract name and trailing in a file path, so a
    // longer name is refused rather than cut to another socket's.
    if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is exactly the bytes counted, so a trailing NUL would become part of it.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    zanth::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    // A socket file left behind without a listener refuses the connection, so the file's presence
    // is not enough.
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

// What DISPLAY names: a local server's number, another host's display, or nothing usable.
struct DisplayName {
    bool remote = false;
    std::optional<std::string> number{};
};

// ":1.0" and "unix:1" give number "1", "box:10.0" is remote, and "box" or ":x" gives neither.
DisplayName parseDisplay(std::string_view display) {
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return {true, std::nullopt};
    std::string_view number = display.substr(colon + 1);
    if (const auto dot = number.find('.'); dot != std::string_view::npos) number = number.substr(0, dot);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return {};
    return {false, std::string(number)};
}

}  // namespace

LaunchPlan planLaunch(bool background, bool hasDisplay, bool trayAvailable) {
    // Tested first: without a display even a background start is windowless, with no tray report.
    if (!hasDisplay) return {LaunchMode::windowless, false, false};
    if (background) return {LaunchMode::background, true, !trayAvailable};
    return {LaunchMode::window, true, false};
}

bool displayReachable(const std::optional<std::string>& display, const std::optional<std::string>& waylandDisplay,
                      const std::optional<fs::path>& runtimeFolder) {
    if (display && !display->empty()) {
        const DisplayName name = parseDisplay(*display);
        // A remote display (an ssh forward) cannot be tried without speaking its protocol.
        if (name.remote) return true;
        if (name.number) {
            const std::string socket = "/tmp/.X11-unix/X" + *name.number;
            if (socketAnswers(socket, false) || socketAnswers(socket, true)) return true;
        }
    }
    if (waylandDisplay && !waylandDisplay->empty()) {
        const fs::path name(*waylandDisplay);
        if (name.is_absolute()) return socketAnswers(name.string(), false);
        // "wayland-0" in /run/user/1000 is tried as /run/user/1000/wayland-0; without a runtime
        // folder a relative name counts as unreachable.
        if (runtimeFolder) return socketAnswers((*runtimeFolder / name).string(), false);
    }
    return false;
}

}  // namespace fetchwell
