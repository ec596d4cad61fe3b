// The tests' X server must take every client while others come and go: window tests connect
// xdotool, import and the program under test one after another and side by side.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VirtualDisplay.h"

namespace {

// Opens an X connection the way a client library does (the path socket, then the protocol's
// set-up request without authorisation) and leaves again; true when the server accepted it.
bool xClientAccepted(const std::string& display) {
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool accepted = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        // Little-endian byte order mark, protocol 11.0, no authorisation name or data.
        const std::array<unsigned char, 12> setup{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char status = 0;
        accepted = ::write(fd, setup.data(), setup.size()) == static_cast<ssize_t>(setup.size()) &&
                   ::read(fd, &status, 1) == 1 && status == 1;
    }
    ::close(fd);
    return accepted;
}

TEST(VirtualDisplayTest, ClientsThatComeAndGoSideBySideAreAllTakenIn) {
    fetchwell::test::VirtualDisplay display("320x240x24");
    if (display.name().empty()) GTEST_SKIP() << "Xvfb could not start";

    // Each client leaves at once, so the server is often left with none: the moment a server
    // that resets on its last client's exit turns the next one away.
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                if (!xClientAccepted(display.name())) ++refused;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(refused.load(), 0);
}

}  // namespace
