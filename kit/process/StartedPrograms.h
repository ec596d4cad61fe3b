#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

// The programs ZanthProcessRunner started and has not reaped yet, and what they hold: a loopback
// server can tell a connection made by one of them (or by what they started in turn) from the
// user's own clients.
namespace zanth::StartedPrograms {

// The runner's bookkeeping: each started program leads a session of its own.
void add(pid_t pid);
void remove(pid_t pid);

// Whether a started program still running, a descendant of one, or a process of one's session
// holds the socket with this inode. Costs a listing of the process table (each process's line is
// read once, when it first shows up) and a look at those programs' sockets; nothing while no
// program runs.
bool holdSocket(std::uint64_t inode);
// The same over a process table laid out as /proc at `processes`.
bool holdSocketIn(const std::filesystem::path& processes, std::uint64_t inode);

}  // namespace zanth::StartedPrograms
