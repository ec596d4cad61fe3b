#include "kit/platform/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace zanth {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnPlan {
public:
    SpawnPlan() {
        check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
        if (const int rc = posix_spawnattr_init(&attributes_); rc != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            check(rc, "posix_spawnattr_init");
        }
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    static void check(int rc, const char* what) {
        if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

void wireStream(posix_spawn_file_actions_t& actions, int target, const std::optional<int>& source) {
    if (source) {
        SpawnPlan::check(posix_spawn_file_actions_adddup2(&actions, *source, target),
                         "posix_spawn_file_actions_adddup2");
    } else {
        SpawnPlan::check(posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0),
                         "posix_spawn_file_actions_addopen");
    }
}

}  // namespace

pid_t startChildProcess(const std::vector<std::string>& arguments, const ChildStartOptions& options) {
    if (arguments.empty() || arguments.front().empty()) {
        throw std::system_error(ENOENT, std::generic_category(), "no program to start");
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnPlan plan;
    SpawnPlan::check(posix_spawn_file_actions_addopen(&plan.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                     "posix_spawn_file_actions_addopen");
    wireStream(plan.actions_, STDOUT_FILENO, options.standardOutput);
    wireStream(plan.actions_, STDERR_FILENO, options.standardError);
    if (options.workingDirectory) {
        SpawnPlan::check(posix_spawn_file_actions_addchdir_np(&plan.actions_, options.workingDirectory->c_str()),
                         "posix_spawn_file_actions_addchdir_np");
    }
    SpawnPlan::check(posix_spawn_file_actions_addclosefrom_np(&plan.actions_, 3),
                     "posix_spawn_file_actions_addclosefrom_np");

    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    SpawnPlan::check(posix_spawnattr_setsigmask(&plan.attributes_, &none), "posix_spawnattr_setsigmask");
    SpawnPlan::check(posix_spawnattr_setsigdefault(&plan.attributes_, &all), "posix_spawnattr_setsigdefault");
    SpawnPlan::check(
        posix_spawnattr_setflags(
            &plan.attributes_, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)),
        "posix_spawnattr_setflags");

    pid_t pid = -1;
    char* const* environment = options.environment ? options.environment : environ;
    // glibc's posix_spawn reports a failed exec, so a missing program is no success.
    const int rc = options.searchPath
                       ? ::posix_spawnp(&pid, argv[0], &plan.actions_, &plan.attributes_, argv.data(), environment)
                       : ::posix_spawn(&pid, argv[0], &plan.actions_, &plan.attributes_, argv.data(), environment);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + arguments.front());
    return pid;
}

bool startDetachedProcess(const std::vector<std::string>& arguments) noexcept {
    pid_t pid = -1;
    try {
        pid = startChildProcess(arguments);
    } catch (const std::exception&) {
        return false;
    }
    watchChild(pid, std::chrono::milliseconds(0));
    return true;
}

void watchChild(pid_t pid, std::chrono::milliseconds window,
                std::function<void(std::optional<int> waitStatus)> verdict) noexcept {
    auto watch = [pid, window, verdict]() {
        const auto deadline = std::chrono::steady_clock::now() + window;
        int status = 0;
        bool told = false;
        const auto tell = [&](std::optional<int> outcome) {
            if (told) return;
            told = true;
            if (!verdict) return;
            try {
                verdict(outcome);
            } catch (...) {}
        };
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return tell(status);
            if (r < 0 && errno != EINTR) return tell(std::nullopt);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        tell(std::nullopt);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    };
    try {
        std::thread(std::move(watch)).detach();
    } catch (const std::exception&) {
        if (verdict) {
            try {
                verdict(std::nullopt);
            } catch (...) {}
        }
    }
}

}  // namespace zanth
