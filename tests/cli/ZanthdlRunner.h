/*
 * Runs the command-line tool for tests and gathers its exit status, output and error text into one
 * result. One runner spawns the built binary, with its own argument and environment lists, and
 * drains both pipes until they close or a deadline passes. The other calls the tool's main inside
 * the test process while the buffers of cout and cerr are swapped for string buffers. The
 * remaining helpers shape the bridge's side: they build JSON replies, install a health answer on a
 * test server and check the token of a received enqueue body.
 */
#pragma once

#include <gtest/gtest.h>

// Runs the built zanthdl as a child process with an argument vector and captures what it says.

#include "cli/ZanthDLCLI.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zanthdl::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct RunResult {
    int exitCode = -1;
    std::string out{};
    std::string err{};
    // Only the child-process runner measures this; a run inside the test process leaves it at
    // zero.
    std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
    fs::path binary = ZANTHDL_PATH;
    std::optional<fs::path> workingDirectory{};
    std::vector<std::string> environment{};  // "NAME=value" entries that replace inherited ones
    // A name listed here and in environment still reaches the child with the new value, because
    // this list filters only what is inherited.
    std::vector<std::string> unset{};        // names of inherited variables left out
};

// A command that fails is an ordinary result with its status in exitCode; a pipe or a spawn that
// fails throws instead.
inline RunResult runZanthdl(const std::vector<std::string>& args, const RunOptions& options = {}) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec matters when two threads run the tool at once: a child that inherited the
    // other run's write end would hold that pipe open and delay its end of output. The dup2 copies
    // made below do not carry the flag, so the child keeps its stdout and stderr.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    std::vector<std::string> words{options.binary.string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must stay unchanged until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Names are compared up to the first '=', so "A=2" here drops an inherited "A=1" and the
        // child sees a single A.
        for (const auto& o : options.environment) replaced = replaced || o.substr(0, o.find('=')) == name;
        for (const auto& u : options.unset) replaced = replaced || u == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent must also give up its write ends now, or the reads below would never see the end
    // of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("posix_spawn zanthdl failed");
    }

    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    const auto deadline = start + std::chrono::seconds(90);
    // Both pipes are drained together, since a child blocked on a full stderr would never finish
    // its stdout. The loop waits for both streams to close, not for the child to exit.
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips a negative descriptor, and the cleanup after the loop skips it too,
                // so nothing is closed twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A child ended by a signal reports 128 plus its number, as shells do: the SIGKILL at the
    // deadline gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// zanthdl's whole program run in this process, asking the bridge at `port` ("--port" goes last,
// so it is the one read).
inline RunResult runZanthdlReportingAt(std::vector<std::string> args, std::uint16_t port) {
    // The member order matters: text must exist before previous is initialized with its buffer.
    // The destructor puts the old buffer back before text goes away, even when the call throws.
    struct Capture {
        std::ostream& stream;
        std::ostringstream text{};
        std::streambuf* previous = stream.rdbuf(text.rdbuf());
        ~Capture() { stream.rdbuf(previous); }
    };
    RunResult result;
    Capture out{std::cout};
    Capture err{std::cerr};
    args.insert(args.end(), {"--port", std::to_string(port)});
    result.exitCode = ZanthDLCLI::main(args);
    result.out = out.text.str();
    result.err = err.text.str();
    return result;
}

inline std::string portWord(std::uint16_t port) { return std::to_string(port); }

inline fetchwell::test::HttpResponse jsonReply(int status, const Json& body) {
    return fetchwell::test::HttpResponse::text(status, body.dump(), "application/json; charset=utf-8");
}

// An enqueue body without its request token, which must be one run's own: 32 hex digits.
inline Json enqueueBodyWithoutToken(const std::string& body) {
    Json sent = Json::parse(body);
    // A missing token becomes an empty string and fails the length check, rather than throwing.
    const std::string token = sent.value("requestToken", "");
    EXPECT_EQ(token.size(), 32u) << body;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << body;
    sent.erase("requestToken");
    return sent;
}

inline Json fetchwellHealth(std::uint16_t port) {
    return Json{{"app", "Fetchwell"},       {"version", "2.0.1"},     {"port", port},
                {"activeCount", 2},         {"totalTasks", 5},        {"totalSpeedBytesPerSec", 0},
                {"defaultSegmentCount", 8}, {"ytDlpAvailable", true}, {"ffmpegAvailable", false}};
}

// A bridge whose health route says it is Fetchwell.
inline void answerHealth(fetchwell::test::TestHttpServer& server) {
    const std::uint16_t port = server.port();
    server.setHandler("/api/v1/health",
                      [port](const fetchwell::test::HttpRequest&) { return jsonReply(200, fetchwellHealth(port)); });
}

inline fs::path stateFilePath() { return fetchwell::test::sandboxRoot() / "data" / "Fetchwell" / "state.json"; }

}  // namespace zanthdl::test
