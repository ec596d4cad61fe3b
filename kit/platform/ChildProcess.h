#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zanth {

class ProgramWatchdog;

// The pidfd system calls (-1 with errno where the kernel has none); safe between fork and exec.
int pidfdOpen(pid_t pid) noexcept;
int pidfdSendSignal(int pidfd, int signal) noexcept;

// How a started program is wired up beyond what every start gets.
struct ChildStartOptions {
    // Descriptors that become the child's standard output and error; /dev/null when not given.
    std::optional<int> standardOutput;
    std::optional<int> standardError;
    std::optional<std::filesystem::path> workingDirectory;
    // "NAME=value" entries, null-terminated; the caller's environment when null.
    char* const* environment = nullptr;
    // The first argument is looked up in PATH unless it holds a slash; without the search a bare
    // name is a file in the working folder.
    bool searchPath = true;
    // The child adopts whatever its descendants leave behind when they end (it is made a child
    // subreaper, which outlives its exec), so nothing it starts leaves its tree while it runs:
    // a daemon it forks is still found below it.
    bool adoptOrphans = false;
    // With adoptOrphans: the program ends with us (see ProgramWatchdog). It execs only once this
    // watchdog watches over it, so it never runs unwatched; should we end before, it never runs.
    ProgramWatchdog* watchdog = nullptr;
    // How long the program's tree gets to obey the watchdog's SIGTERM before it is killed.
    std::chrono::milliseconds watchdogGrace{2000};
};

// The one way this code starts a program. Whatever the calling thread blocked or the process ignores, the child starts
// with an empty signal mask and default dispositions; its standard input is /dev/null, every
// descriptor from 3 up is closed (a socket or a sleep inhibition must not live on in it), and it
// leads a session and process group of its own. The caller reaps the child.
// Throws std::system_error (the errno of the failed step, a failed exec included).
pid_t startChildProcess(const std::vector<std::string>& arguments, const ChildStartOptions& options = {});

// startChildProcess for a program nobody waits for: reaped in the background. False when it
// could not be started. Never throws.
bool startDetachedProcess(const std::vector<std::string>& arguments) noexcept;

// Watches a started child on a thread of its own: `verdict` (when given) gets the child's wait
// status once it ends within `window`, or none when it still runs then or is no longer ours to
// wait for; the child is reaped whenever it ends. Without a thread to watch on, `verdict` gets
// none at once and the child stays a zombie until we exit, which is harmless.
// Ends a started program, its process group and what it started once this process ends without
// having released it, however it ends, kill -9 included: a program we wait for must never live on
// writing to a file a later run of ours will use.
//
// A watchdog process, forked here, leads a session of its own and holds the read end of a pipe
// whose write end only this process holds (close-on-exec; a program started meanwhile closes it
// before its exec). Nothing but the kernel closing that end for a dead process makes the pipe read
// end-of-file without a byte first: then the watchdog finds what the program started (its tree:
// the program adopts its descendants' orphans), sends SIGTERM to all of it and to the program's
// group, and SIGKILL to what is left after the grace. A release writes a byte: the watchdog leaves
// without a signal. What it signals besides the group it holds by pidfds, so a recycled pid is
// never hit. It does only system calls: it is a fork of a process with threads and never execs.
class ProgramWatchdog {
public:
    ProgramWatchdog() = default;
    ~ProgramWatchdog();
    ProgramWatchdog(const ProgramWatchdog&) = delete;
    ProgramWatchdog& operator=(const ProgramWatchdog&) = delete;

    // Starts watching `child`, which leads a process group of its own; `childPidfd` is -1 where
    // the kernel offers none. Throws std::system_error when the watchdog cannot be started.
    void watch(pid_t child, int childPidfd, std::chrono::milliseconds grace);
    // The program has ended (and was reaped): the watchdog leaves quietly and is reaped.
    void release() noexcept;

private:
    pid_t watchdog_ = -1;
    int lifeline_ = -1;  // the pipe's write end
};

void watchChild(pid_t pid, std::chrono::milliseconds window,
                std::function<void(std::optional<int> waitStatus)> verdict = {}) noexcept;

}  // namespace zanth
