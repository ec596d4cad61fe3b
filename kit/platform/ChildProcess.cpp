#include "kit/platform/ChildProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "kit/platform/UniqueFd.h"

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

// A bare name's file in PATH (the caller's), found before the fork: the child may call nothing
// but system calls.
std::string programInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    throw std::system_error(ENOENT, std::generic_category(), "posix_spawn " + name);
}

[[noreturn]] void failInChild(int report) {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// What posix_spawn does for every start, done by hand so that the child can be made a subreaper
// before its exec. Only system calls between the fork and the exec; a failed step's errno goes
// back through `report`, which the exec closes.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, char* const* environment,
                                const ChildStartOptions& options, int report) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &standard, nullptr);
    if (::setsid() < 0) failInChild(report);
    const auto wire = [&](int target, const std::optional<int>& source, int flags) {
        const int from = source ? *source : ::open("/dev/null", flags | O_CLOEXEC);
        if (from < 0 || ::dup2(from, target) < 0) failInChild(report);
        // dup2 onto itself keeps close-on-exec.
        if (from == target && ::fcntl(target, F_SETFD, 0) < 0) failInChild(report);
    };
    wire(STDIN_FILENO, std::nullopt, O_RDONLY);
    wire(STDOUT_FILENO, options.standardOutput, O_WRONLY);
    wire(STDERR_FILENO, options.standardError, O_WRONLY);
    if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) < 0) failInChild(report);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) failInChild(report);
    // Everything from 3 up is closed now, so that the report's end at the exec (close-on-exec)
    // tells the parent that nothing else is left open.
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first > last || ::syscall(SYS_close_range, first, last, 0U) == 0) return;
        rlimit limit{};
        const unsigned most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                  ? static_cast<unsigned>(limit.rlim_cur)
                                  : 65536U;
        for (unsigned fd = first; fd <= last && fd < most; ++fd) (void)::close(static_cast<int>(fd));
    };
    if (report > 3) closeRange(3, static_cast<unsigned>(report) - 1);
    closeRange(static_cast<unsigned>(report) + 1, ~0U);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, environment);
    failInChild(report);
}

pid_t startAdoptingOrphans(const std::string& program, char* const* argv, char* const* environment,
                           const ChildStartOptions& options) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    // No handler of ours may run in the child before it resets them all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) becomeProgram(program.c_str(), argv, environment, options, writeEnd.get());
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) throw std::system_error(forkError, std::generic_category(), "fork");
    writeEnd.reset();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(readEnd.get(), &error, sizeof error)) < 0 && errno == EINTR) {}
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
    }
    return pid;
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

    char* const* environment = options.environment ? options.environment : environ;
    if (options.adoptOrphans) {
        const std::string program = options.searchPath ? programInPath(arguments.front()) : arguments.front();
        return startAdoptingOrphans(program, argv.data(), environment, options);
    }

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
