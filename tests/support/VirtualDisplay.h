#pragma once

// An Xvfb on a display number it picks itself (-displayfd), gone with the test process whichever
// way that ends, and stopped with the object.
//
// It runs with -noreset: by default an X server resets whenever its last client leaves, and a
// client that connects during the reset is turned away ("could not connect to display"). A test's
// clients come and go (the socket check below, xdotool, import, the program under test between
// its runs), so without it the next one to connect could meet a server in reset.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace fetchwell::test {

class VirtualDisplay {
public:
    // `screen` as Xvfb's -screen 0 takes it, e.g. "1400x900x24".
    explicit VirtualDisplay(const std::string& screen) {
        // Xvfbs started at the same moment by other tests can both take one display number; the
        // one that loses its sockets would leave our program talking to nobody, or to another
        // test's server. A display counts only when its sockets answer from our Xvfb.
        for (int attempt = 0; attempt < 5 && name_.empty(); ++attempt) {
            const std::string number = start(screen);
            if (number.empty()) break;
            if (servedBy(number, pid_)) {
                name_ = ":" + number;
            } else {
                stop();
            }
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when Xvfb is missing or did not start.
    const std::string& name() const { return name_; }

private:
    // Starts Xvfb and returns the display number it took, or "" when it did not start.
    std::string start(const std::string& screen) {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // Off the test's output too: a runner waits for the output to close.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return {};
        }
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        return number;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    enum class Holder { ours, another, none };

    // Who answers on the display's socket (abstract when `abstract`, else in /tmp/.X11-unix).
    static Holder socketHolder(const std::string& number, bool abstract, pid_t server) {
        const std::string path = "/tmp/.X11-unix/X" + number;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof(address.sun_path)) return Holder::none;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Holder::none;
        Holder holder = Holder::none;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            ucred peer{};
            socklen_t size = sizeof(peer);
            const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
            holder = known && peer.pid == server ? Holder::ours : Holder::another;
        }
        ::close(fd);
        return holder;
    }

    // The path socket is ours, and the abstract one (which clients try first) is ours or absent.
    static bool servedBy(const std::string& number, pid_t server) {
        return socketHolder(number, false, server) == Holder::ours &&
               socketHolder(number, true, server) != Holder::another;
    }

    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace fetchwell::test
