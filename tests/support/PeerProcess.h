#pragma once

// Real programs a test runs beside it on loopback (a SOCKS5 proxy, an HTTP proxy, a web server):
// finding them and running one for the length of a test. Header-only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace fetchwell::test {

// The program's full path when it is installed; the system folders count even when PATH
// leaves them out (nginx lives in /usr/sbin).
inline std::optional<std::string> findProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');) {
            if (!folder.empty()) folders.push_back(folder);
        }
    }
    for (const char* extra : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) folders.emplace_back(extra);
    for (const auto& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A program run for the length of a test, its output in a file; ended and reaped on
// destruction (SIGTERM, then SIGKILL if it lingers).
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits until the program listens on `port`, or has ended; a sanitized build starting on a
    // loaded machine takes its time, so the shared patience applies.
    bool waitUntilListening(std::uint16_t port) {
        using namespace std::chrono_literals;
        bool listening = false;
        waitUntil([&] { return !alive() || (listening = acceptsConnections(port)); }, kStatePatience, 20ms);
        return listening;
    }

    void stop() {
        using namespace std::chrono_literals;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (waitUntil([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 2s, 20ms)) {
            pid_ = -1;
            return;
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// microsocks on a free loopback port with a user and password, listening when returned; none
// when the program is not installed or does not start. `proxyURL` is its socks5h:// address.
struct MicrosocksPeer {
    std::unique_ptr<PeerProcess> process;
    std::string proxyURL;

    static std::optional<MicrosocksPeer> start(const std::filesystem::path& folder, const std::string& user = "fetch",
                                               const std::string& password = "w3ll") {
        const auto program = findProgram("microsocks");
        if (!program) return std::nullopt;
        const std::uint16_t port = freeLoopbackPort();
        auto process =
            std::make_unique<PeerProcess>(std::vector<std::string>{*program, "-i", "127.0.0.1", "-p",
                                                                   std::to_string(port), "-u", user, "-P", password},
                                          folder / "microsocks.out");
        if (!process->waitUntilListening(port)) return std::nullopt;
        return MicrosocksPeer{std::move(process),
                              "socks5h://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port)};
    }
};

}  // namespace fetchwell::test
