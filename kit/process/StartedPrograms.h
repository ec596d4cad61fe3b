#pragma once

#include <sys/types.h>

#include <cstdint>

// The programs ZanthProcessRunner started and has not reaped yet, and what they hold: a loopback
// server can tell a connection made by one of them (or by what they started in turn) from the
// user's own clients.
namespace zanth::StartedPrograms {

// The runner's bookkeeping: each started program leads a session of its own.
void add(pid_t pid);
void remove(pid_t pid);

// Whether a started program still running, a descendant of one, or a process of one's session
// holds the socket with this inode. Costs one pass over the process table, and nothing while no
// program runs.
bool holdSocket(std::uint64_t inode);

}  // namespace zanth::StartedPrograms
