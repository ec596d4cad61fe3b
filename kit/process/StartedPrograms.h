#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// The programs ZanthProcessRunner started and has not reaped yet, and what they hold: a loopback
// server can tell a connection made by one of them (or by what they started in turn) from the
// user's own clients.
namespace zanth::StartedPrograms {

// The runner's bookkeeping: each started program leads a session of its own.
void add(pid_t pid);
void remove(pid_t pid);

// A start under way. The program may run, and connect, before its pid is known here: until the
// start is recorded or has failed, anyRunning says so, and holdSocket first waits for the starts
// begun before it was asked.
class Start {
public:
    Start();
    ~Start();
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;
    // The program runs as `pid`: it counts as started from now on.
    void recorded(pid_t pid);

private:
    std::uint64_t ticket_;
    bool open_ = true;
};

// Whether any started program has not been reaped yet: while none has, no socket is held by one
// and holdSocket walks nothing.
bool anyRunning();

// Whether a started program still running or a descendant of one (it adopts its descendants'
// orphans) holds the socket with this inode. Costs a walk of those programs' trees and a look at
// their sockets; nothing while no program runs. Where the kernel keeps no lists of a process's
// children, a listing of the process table stands in (each process's line read once, when it
// first shows up), and a member of a started program's session counts too.
bool holdSocket(std::uint64_t inode);
// The same over a process table laid out as /proc at `processes`.
bool holdSocketIn(const std::filesystem::path& processes, std::uint64_t inode);

// What `pid` started that still runs, its orphans included when it adopts them; none where the
// kernel keeps no lists of a process's children.
std::vector<pid_t> descendantsOf(pid_t pid);

}  // namespace zanth::StartedPrograms
