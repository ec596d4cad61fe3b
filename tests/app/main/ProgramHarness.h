/*
 * Gives end-to-end tests the means to start a program, speak HTTP to it and look at what it left
 * on disk. UserFolders makes the environment that ChildProcess lays over the inherited one, and
 * the port put there has to be the one later passed to the bridge functions. An absent answer,
 * file or record comes back as status 0, null or an empty string, so tests can poll while the
 * program starts or after it was killed.
 */
#pragma once

// Runs the built fetchwell as a child process in folders of its own and talks to its bridge.

#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fetchwell::test::program {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto kPatience = kStatePatience;

// HOME, the XDG folders and TMPDIR of one simulated user, inside the test's sandbox.
struct UserFolders {
    // The initializer of root runs before this body, although the member is declared last, so the
    // sandbox folder is already there.
    UserFolders() {
        for (const char* sub : {"home/Downloads", "data", "config", "cache", "runtime", "tmp"}) {
            fs::create_directories(root / sub);
        }
        // The XDG rules want the runtime folder open to its owner alone; replace sets exactly
        // that, whatever the umask left.
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path home() const { return root / "home"; }
    fs::path downloads() const { return root / "home" / "Downloads"; }
    // Has to agree with XDG_DATA_HOME in environment(), or tests would read a file the program
    // does not write.
    fs::path stateFile() const { return root / "data" / "Fetchwell" / "state.json"; }

    std::vector<std::string> environment(std::uint16_t bridgePort) const {
        return {"HOME=" + (root / "home").string(),
                "XDG_DATA_HOME=" + (root / "data").string(),
                "XDG_CONFIG_HOME=" + (root / "config").string(),
                "XDG_CACHE_HOME=" + (root / "cache").string(),
                "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                "TMPDIR=" + (root / "tmp").string(),
                "FETCHWELL_BRIDGE_PORT=" + std::to_string(bridgePort)};
    }

    fs::path root = makeTempDir("user");
};

// The inherited environment with `overrides` ("NAME=value") put in place of the same names.
inline std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Names are compared whole, up to the first '=', so an override of HOME leaves a variable
        // like HOMEPAGE alone and a value may itself contain '='.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
        // No display: the program must not care either way, and a test must not reach one.
        if (!replaced && name != "DISPLAY" && name != "WAYLAND_DISPLAY") env.push_back(entry);
    }
    // Appended after the filter, so a display that a test names in its overrides still reaches the
    // child.
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// One child process; stdout and stderr go to a log file. Killed when still running at the end.
class ChildProcess {
public:
    ChildProcess(const fs::path& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 std::optional<fs::path> workingDirectory = std::nullopt)
        : log_(makeTempDir("child-log") / "output.txt") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Sharing one open file also shares its write position, so the two streams do not
        // overwrite each other. It has to follow the open of stdout above.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Comes after the log is opened, so a relative log path still counts from the parent's
        // folder. A relative binary path, however, is resolved in the new one.
        if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());

        std::vector<std::string> words{binary.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so that vector has to be complete before
        // this loop and stay unchanged until the spawn.
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> merged = mergedEnvironment(env);
        std::vector<char*> envp;
        for (auto& e : merged) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // Throwing here keeps the destructor from running with pid_ at -1, which kill would take
        // as every process it may signal.
        if (rc != 0) throw std::runtime_error("cannot start " + binary.string());
    }

    ~ChildProcess() {
        // A set exit code means the child was already reaped and its pid may have passed to
        // another process, so neither kill nor waitpid may run then.
        if (!exitCode_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // Not a mere query: it reaps a child that has ended and stores its exit code.
    bool isRunning() {
        poll();
        return !exitCode_;
    }

    // The exit code (128 + signal when killed), or none when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = kPatience) {
        // The result of the wait can be dropped, since exitCode_ stays empty exactly when the
        // child was not seen to end.
        waitUntil([this] { return !isRunning(); }, limit);
        return exitCode_;
    }

    std::string output() const {
        try {
            return readFile(log_);
        } catch (const std::exception&) {
            // A log that cannot be read gives an empty text, so a failure message built from it
            // does not throw.
            return {};
        }
    }

private:
    void poll() {
        if (exitCode_) return;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // With WNOHANG, waitpid returns 0 while the child runs, which leaves the code unset. A
        // child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
        if (done == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path log_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_{};
};

struct HttpReply {
    long status = 0;  // 0: no answer
    std::string body{};
    // Bad JSON gives a discarded value instead of an exception, so callers test is_object() before
    // they look inside.
    Json json() const { return Json::parse(body, nullptr, false); }
};

// libcurl may call this several times for one body, and takes a returned count other than the one
// it passed as an error that ends the transfer.
inline std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// One request to the bridge on 127.0.0.1; `body` set: a JSON POST.
inline HttpReply bridgeRequest(std::uint16_t port, const std::string& path, std::optional<Json> body = std::nullopt) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    // Has to live until the request is done: CURLOPT_POSTFIELDS keeps the pointer and copies
    // nothing.
    const std::string text = body ? body->dump() : std::string();
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps proxy variables in the tester's environment from diverting a loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    // Tests send requests from several threads, where timeouts built on signals would be unsafe.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    }
    // An HTTP error such as 404 still counts as CURLE_OK and sets its status. After a timeout the
    // status stays 0, though body may hold a part of the answer.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

inline bool bridgeIsHealthy(std::uint16_t port) {
    const HttpReply reply = bridgeRequest(port, "/api/v1/health");
    if (reply.status != 200) return false;
    const Json health = reply.json();
    // The name is checked as well, since another server on this port could also answer 200.
    return health.is_object() && health.value("app", "") == "Fetchwell";
}

// The task with this id as the bridge lists it; null when absent.
inline Json bridgeTask(std::uint16_t port, const std::string& id) {
    const Json tasks = bridgeRequest(port, "/api/v1/tasks").json();
    if (!tasks.is_object() || !tasks.contains("tasks") || !tasks["tasks"].is_array()) return nullptr;
    for (const Json& task : tasks["tasks"]) {
        if (task.value("id", "") == id) return task;
    }
    return nullptr;
}

// Empty when the bridge is silent or the task is unknown, so a loop waiting for a certain status
// simply goes on.
inline std::string bridgeTaskStatus(std::uint16_t port, const std::string& id) {
    const Json task = bridgeTask(port, id);
    return task.is_object() ? task.value("status", "") : std::string();
}

// The record with this id in a state file; null when the file or the record is missing.
inline Json stateRecord(const fs::path& stateFile, const std::string& id) {
    std::string text;
    try {
        text = readFile(stateFile);
    } catch (const std::exception&) {
        return nullptr;
    }
    // A file cut off in the middle is discarded by the parser and ends as null, like a missing
    // one.
    const Json state = Json::parse(text, nullptr, false);
    if (!state.is_object() || !state.contains("tasks") || !state["tasks"].is_array()) return nullptr;
    for (const Json& task : state["tasks"]) {
        if (task.value("id", "") == id) return task;
    }
    return nullptr;
}

// Deterministic bytes that differ at every offset of interest.
inline std::string patternBytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    // The 1 keeps seed 0 from starting at zero, a state the shifts and xors below would never
    // leave. With seed 0, x goes from 1 to 8193 to 270369, so the first byte is 0x21.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xff);
    }
    return out;
}

}  // namespace fetchwell::test::program
