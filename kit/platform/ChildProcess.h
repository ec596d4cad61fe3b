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
    // With adoptOrphans: the program is started by this watchdog, in a fork of its own, and is
    // watched from its first instruction (see ProgramWatchdog).
    ProgramWatchdog* watchdog = nullptr;
    // How long the program's tree gets to obey the watchdog's SIGTERM before it is killed.
    std::chrono::milliseconds watchdogGrace{2000};
};

// The one way this code starts a program. Whatever the calling thread blocked or the process ignores, the child starts
// with an empty signal mask and default dispositions; its standard input is /dev/null, every
// descriptor from 3 up is closed (a socket or a sleep inhibition must not live on in it), and it
// leads a session and process group of its own. The caller reaps the child (with a watchdog,
// finish() does).
// Throws std::system_error (the errno of the failed step, a failed exec included).
pid_t startChildProcess(const std::vector<std::string>& arguments, const ChildStartOptions& options = {});

// startChildProcess for a program nobody waits for: reaped in the background. False when it
// could not be started. Never throws.
bool startDetachedProcess(const std::vector<std::string>& arguments) noexcept;

// The parent of a program we wait for, and the keeper of all it starts: what the program leaves
// running when it ends, however far it went (a session of its own, a daemon), ends with it, and
// the program and all it started end when this process ends without having finished with it,
// however it ends, kill -9 included. A program we wait for must never live on writing to a file
// a later run of ours will use, or to the output its caller takes up once it has ended.
//
// The watchdog, forked here, leads a session of its own, adopts the orphans of all below it (a
// child subreaper) and forks the program. It holds one end of a socket pair whose other end only
// this process holds (close-on-exec; a program started meanwhile closes it before its exec).
// When the program ends, the watchdog kills what it left (its group, and whatever was handed to
// the watchdog as an orphan, round after round until nothing is left), then tells its status over
// the line. The program stays unreaped, so its pid and group id are not given out again, until
// finish() lets the watchdog reap it. When the line reads end-of-file first (this process is
// gone), the watchdog sends SIGTERM to all it holds and SIGKILL after the grace. It does only
// system calls: it is a fork of a process with threads and never execs.
class ProgramWatchdog {
public:
    ProgramWatchdog() = default;
    // A program never finished with is treated as abandoned: ended gently, then killed.
    ~ProgramWatchdog();
    ProgramWatchdog(const ProgramWatchdog&) = delete;
    ProgramWatchdog& operator=(const ProgramWatchdog&) = delete;

    // Starts the watchdog, which calls `becomeProgram` (system calls only, never returns) in the
    // fork that becomes the program. The program's pid; throws std::system_error when the
    // watchdog or the program's fork could not be made.
    pid_t launch(const std::function<void()>& becomeProgram, std::chrono::milliseconds grace);
    // The watchdog's pid: its tree holds the program and all the program started.
    pid_t pid() const { return watchdog_; }
    // Readable once the program has ended and what it left has been ended too.
    int endedSignal() const { return line_; }
    // Waits for that, lets the watchdog reap the program and leave, and reaps the watchdog. The
    // program's wait status; none when the watchdog ended (killed) or was let go without telling
    // it, and the program and what it started may then run on unwatched.
    std::optional<int> finish() noexcept;
    // Lets go of a watchdog that does not tell (stopped, stuck), once all below it has been
    // ended: it is killed and reaped in the background.
    void abandon() noexcept;

private:
    pid_t watchdog_ = -1;
    int line_ = -1;
    std::optional<int> status_;
};

// Watches a started child on a thread of its own: `verdict` (when given) gets the child's wait
// status once it ends within `window`, or none when it still runs then or is no longer ours to
// wait for; the child is reaped whenever it ends. Without a thread to watch on, `verdict` gets
// none at once and the child stays a zombie until we exit, which is harmless.
void watchChild(pid_t pid, std::chrono::milliseconds window,
                std::function<void(std::optional<int> waitStatus)> verdict = {}) noexcept;

}  // namespace zanth
