#include "kit/platform/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "kit/platform/UniqueFd.h"

extern char** environ;

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace zanth {

int pidfdOpen(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int signal) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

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

// System calls only: called between a fork and an exec, or in a fork that never execs.
void closeDescriptorRange(unsigned first, unsigned last) {
    if (first > last || ::syscall(SYS_close_range, first, last, 0U) == 0) return;
    rlimit limit{};
    const unsigned most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                              ? static_cast<unsigned>(limit.rlim_cur)
                              : 65536U;
    for (unsigned fd = first; fd <= last && fd < most; ++fd) (void)::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 up but `keep` and `alsoKeep` (-1: none).
void closeAllFromThreeBut(int keep, int alsoKeep) {
    int kept[2] = {keep < alsoKeep ? keep : alsoKeep, keep < alsoKeep ? alsoKeep : keep};
    unsigned from = 3;
    for (const int fd : kept) {
        if (fd < static_cast<int>(from)) continue;
        if (fd > static_cast<int>(from)) closeDescriptorRange(from, static_cast<unsigned>(fd) - 1);
        from = static_cast<unsigned>(fd) + 1;
    }
    closeDescriptorRange(from, ~0U);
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
    closeAllFromThreeBut(report, -1);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, environment);
    failInChild(report);
}

std::pair<UniqueFd, UniqueFd> closeOnExecPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// A line whose far end may be gone when we write (a watchdog that ended with its program, a
// caller that died): a socket pair, so the write says EPIPE through send's MSG_NOSIGNAL instead
// of raising SIGPIPE, which would end the whole program.
std::pair<UniqueFd, UniqueFd> closeOnExecLine() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void sendByteOnLine(int line) noexcept {
    const char token = 1;
    while (::send(line, &token, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

// Forks with every signal blocked, so that no handler of ours runs in the child before it resets
// them all; `inChild` never returns.
template <typename InChild>
pid_t forkBlockingSignals(const InChild& inChild) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) inChild();
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) throw std::system_error(forkError, std::generic_category(), "fork");
    return pid;
}

pid_t startAdoptingOrphans(const std::string& program, char* const* argv, char* const* environment,
                           const ChildStartOptions& options) {
    auto [readEnd, writeEnd] = closeOnExecPipe();
    const std::function<void()> become = [&, writeFd = writeEnd.get()] {
        becomeProgram(program.c_str(), argv, environment, options, writeFd);
    };
    const pid_t pid =
        options.watchdog ? options.watchdog->launch(become, options.watchdogGrace) : forkBlockingSignals(become);
    writeEnd.reset();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(readEnd.get(), &error, sizeof error)) < 0 && errno == EINTR) {}
    if (got == static_cast<ssize_t>(sizeof error)) {
        if (options.watchdog) {
            options.watchdog->finish();
        } else {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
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

// ---------------------------------------------------------------------------------------------
// The watchdog: a fork that never execs, so system calls only, no allocation, no locks.

namespace {

constexpr std::size_t kWatchedMost = 512;

char* appendDecimal(char* at, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 24);
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
    return at;
}

char* appendText(char* at, const char* text) {
    while (*text != '\0') *at++ = *text++;
    *at = '\0';
    return at;
}

// The program and what it started that still runs, from the kernel's lists of each thread's
// children; the program comes first. Without those lists, only the program.
std::size_t programTree(pid_t root, pid_t* pids, std::size_t capacity) {
    std::size_t count = 0;
    pids[count++] = root;
    for (std::size_t next = 0; next < count; ++next) {
        char path[96];
        char* end = appendDecimal(appendText(path, "/proc/"), pids[next]);
        appendText(end, "/task");
        const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks < 0) continue;
        alignas(8) char entries[4096];
        long got = 0;
        while ((got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0) {
            for (long offset = 0; offset < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                char childrenPath[128];
                appendText(appendText(appendText(appendText(childrenPath, path), "/"), entry->d_name), "/children");
                const int children = ::open(childrenPath, O_RDONLY | O_CLOEXEC);
                if (children < 0) continue;
                char text[4096];
                const ssize_t length = ::read(children, text, sizeof text - 1);
                ::close(children);
                long value = -1;
                for (ssize_t i = 0; i <= length; ++i) {
                    const char c = i < length ? text[i] : ' ';
                    if (c >= '0' && c <= '9') {
                        value = (value < 0 ? 0 : value * 10) + (c - '0');
                    } else if (value > 0) {
                        if (count < capacity) pids[count++] = static_cast<pid_t>(value);
                        value = -1;
                    }
                }
            }
        }
        ::close(tasks);
    }
    return count;
}

long monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1'000'000L;
}

// What the watchdog tells its caller over their line.
struct WatchdogReport {
    enum Kind : int { programStarted = 1, programNotStarted = 2, programEnded = 3 };
    int kind = 0;
    int value = 0;  // the program's pid, the fork's errno, or the program's wait status
};

void sendReport(int line, WatchdogReport report) noexcept {
    while (::send(line, &report, sizeof report, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

// A report whole, or none when the line ended first.
bool readReport(int line, WatchdogReport& report) noexcept {
    auto* into = reinterpret_cast<char*>(&report);
    std::size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = ::read(line, into + got, sizeof report - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Whether a process has ended: gone, or a zombie, which holds nothing open.
bool processEnded(pid_t pid) {
    char path[64];
    appendText(appendDecimal(appendText(path, "/proc/"), pid), "/stat");
    const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
    if (stat < 0) return true;
    char text[512];
    const ssize_t length = ::read(stat, text, sizeof text);
    ::close(stat);
    // "pid (name) S ...": the name may hold spaces and parentheses, the last ')' ends it.
    ssize_t close = -1;
    for (ssize_t i = 0; i < length; ++i) {
        if (text[i] == ')') close = i;
    }
    return close < 0 || close + 2 >= length || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// Whether all below the watchdog has ended. The group is not asked: the program stays in it,
// unreaped, so it would never read as empty.
bool programAllEnded() {
    pid_t tree[kWatchedMost];
    const std::size_t count = programTree(::getpid(), tree, kWatchedMost);
    for (std::size_t i = 1; i < count; ++i) {
        if (!processEnded(tree[i])) return false;
    }
    return true;
}

void signalProgramTree(const int* pidfds, std::size_t count, pid_t group, int signal) {
    ::kill(-group, signal);
    for (std::size_t i = 0; i < count; ++i) {
        if (pidfds[i] >= 0) pidfdSendSignal(pidfds[i], signal);
    }
}

// The caller is gone: all below the watchdog goes too, the program's group with it, gently first.
// Each process is held by a pidfd: one that ended meanwhile and whose pid was given out again is
// never hit.
void endAbandonedProgram(pid_t program, long graceMs) {
    pid_t tree[kWatchedMost];
    int pidfds[kWatchedMost];
    const std::size_t count = programTree(::getpid(), tree, kWatchedMost);
    for (std::size_t i = 0; i < count; ++i) pidfds[i] = i == 0 ? -1 : pidfdOpen(tree[i]);
    signalProgramTree(pidfds, count, program, SIGTERM);
    const long deadline = monotonicMilliseconds() + graceMs;
    while (!programAllEnded() && monotonicMilliseconds() < deadline) {
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    signalProgramTree(pidfds, count, program, SIGKILL);
    for (std::size_t i = 0; i < count; ++i) {
        if (pidfds[i] >= 0) ::close(pidfds[i]);
    }
}

// Kills what the ended program left: its group, and every process below the watchdog but the
// program, which stays unreaped. The watchdog's children are its own to kill and reap, so no pid
// given out again is hit; what they started comes to the watchdog as they die, for the next round.
void endLeftovers(pid_t program) {
    for (int round = 0; round < 1000; ++round) {
        ::kill(-program, SIGKILL);
        pid_t tree[kWatchedMost];
        const std::size_t count = programTree(::getpid(), tree, kWatchedMost);
        bool any = false;
        for (std::size_t i = 1; i < count; ++i) {
            if (tree[i] == program) continue;
            ::kill(tree[i], SIGKILL);
            any = true;
        }
        // Reaps the children that died; one that is not ours (a grandchild) answers ECHILD.
        for (std::size_t i = 1; i < count; ++i) {
            if (tree[i] == program) continue;
            while (::waitpid(tree[i], nullptr, 0) < 0 && errno == EINTR) {}
        }
        if (!any) return;
    }
}

// The program's end as a wait status, read without reaping it.
int endedStatus(pid_t program) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    switch (info.si_code) {
        case CLD_EXITED: return (info.si_status & 0xff) << 8;
        case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
        default: return info.si_status & 0x7f;
    }
}

bool programHasEnded(pid_t program) {
    siginfo_t info{};
    info.si_pid = 0;
    return ::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

[[noreturn]] void runWatchdog(int line, const std::function<void()>& becomeProgram, long graceMs) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &standard, nullptr);
    // Out of the caller's session: a terminal's hang-up or interrupt that ends the caller must not
    // end its watchdog too. The adopter of all below it, so nothing the program starts leaves it.
    (void)::setsid();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) {
        sendReport(line, {WatchdogReport::programNotStarted, errno});
        ::_exit(0);
    }
    // Every signal is still blocked (see forkBlockingSignals): the program unblocks its own.
    const pid_t program = ::fork();
    if (program == 0) becomeProgram();
    if (program < 0) {
        sendReport(line, {WatchdogReport::programNotStarted, errno});
        ::_exit(0);
    }
    const int programFd = pidfdOpen(program);
    // The program's streams and its start report are the program's alone now.
    closeAllFromThreeBut(line, programFd);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3 && null >= 0; ++fd) (void)::dup2(null, fd);
    sendReport(line, {WatchdogReport::programStarted, program});
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    bool abandoned = false;
    for (;;) {
        pollfd watched[2] = {{line, POLLIN, 0}, {programFd, POLLIN, 0}};
        // Without a pidfd the program's end is looked for every 20 ms.
        const int ready = ::poll(watched, programFd >= 0 ? 2 : 1, programFd >= 0 ? -1 : 20);
        if (ready < 0 && errno != EINTR) break;
        if (watched[0].revents != 0) {
            char told = 0;
            const ssize_t got = ::read(line, &told, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                abandoned = true;
                break;
            }
        }
        if (programFd >= 0 ? (watched[1].revents & POLLIN) != 0 : programHasEnded(program)) break;
    }
    if (abandoned) {
        endAbandonedProgram(program, graceMs);
        endLeftovers(program);
    } else {
        endLeftovers(program);
        sendReport(line, {WatchdogReport::programEnded, endedStatus(program)});
        // The caller lets go of the program's pid (no signal of its may reach it any more) before
        // it is reaped: a byte, or the line's end should the caller die meanwhile.
        char told = 0;
        while (::read(line, &told, 1) < 0 && errno == EINTR) {}
    }
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {}
    ::_exit(0);
}

}  // namespace

pid_t ProgramWatchdog::launch(const std::function<void()>& becomeProgram, std::chrono::milliseconds grace) {
    finish();
    status_.reset();
    auto [callerEnd, watchdogEnd] = closeOnExecLine();
    const pid_t watchdog = forkBlockingSignals(
        [&, end = watchdogEnd.get()] { runWatchdog(end, becomeProgram, static_cast<long>(grace.count())); });
    watchdogEnd.reset();
    WatchdogReport report;
    if (!readReport(callerEnd.get(), report) || report.kind != WatchdogReport::programStarted) {
        while (::waitpid(watchdog, nullptr, 0) < 0 && errno == EINTR) {}
        const int error = report.kind == WatchdogReport::programNotStarted ? report.value : ECHILD;
        throw std::system_error(error, std::generic_category(), "fork");
    }
    watchdog_ = watchdog;
    line_ = callerEnd.release();
    return static_cast<pid_t>(report.value);
}

std::optional<int> ProgramWatchdog::finish() noexcept {
    if (watchdog_ < 0) return status_;
    WatchdogReport report;
    if (readReport(line_, report) && report.kind == WatchdogReport::programEnded) status_ = report.value;
    sendByteOnLine(line_);
    ::close(line_);
    line_ = -1;
    while (::waitpid(watchdog_, nullptr, 0) < 0 && errno == EINTR) {}
    watchdog_ = -1;
    return status_;
}

void ProgramWatchdog::abandon() noexcept {
    if (watchdog_ < 0) return;
    // All below it has been ended: a watchdog left stopped would stay behind, stopped, after we
    // are gone. Still our unreaped child, so the pid is its own.
    ::kill(watchdog_, SIGKILL);
    ::close(line_);
    line_ = -1;
    watchChild(watchdog_, std::chrono::milliseconds(0));
    watchdog_ = -1;
    status_.reset();
}

ProgramWatchdog::~ProgramWatchdog() {
    if (watchdog_ < 0) return;
    // Never finished with: the line's end tells the watchdog to end the program and all below it.
    ::close(line_);
    line_ = -1;
    while (::waitpid(watchdog_, nullptr, 0) < 0 && errno == EINTR) {}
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
