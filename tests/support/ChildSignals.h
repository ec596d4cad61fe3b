#pragma once

#include <cstdint>
#include <string_view>

// What a started program got of its starter's signal state, read from /proc/<pid>/status.
namespace fetchwell::test {

// Blocks SIGINT and SIGTERM on the calling thread, as the application's threads do: a program
// started from it shows whether it inherits that mask.
void blockInterruptAndTerminate();

// The mask named `name` ("SigBlk", "SigIgn", ...) in the text of a /proc/<pid>/status file;
// every bit set when the text has none.
std::uint64_t statusMask(std::string_view status, std::string_view name);

// Signals 1 to 31 of a mask. The C library keeps its two internal signals (32 and 33) ignored in
// any child it starts; every ordinary one must come through clean.
constexpr std::uint64_t kOrdinarySignals = 0x7FFF'FFFF;

}  // namespace fetchwell::test
