/*
 * Sets up a thread's signal mask for a child to inherit, and reads such masks back from the text
 * of a status file.
 */
#include "tests/support/ChildSignals.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <string>

namespace fetchwell::test {

void blockInterruptAndTerminate() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

std::uint64_t statusMask(std::string_view status, std::string_view name) {
    const std::string key = std::string(name) + ":\t";
    const auto at = status.find(key);
    std::uint64_t mask = ~0ULL;
    if (at == std::string_view::npos) return mask;
    // Takes up to 16 hex digits, 64 bits; text that does not start with a digit gives the full
    // mask.
    const std::string_view hex = status.substr(at + key.size(), 16);
    if (std::from_chars(hex.data(), hex.data() + hex.size(), mask, 16).ec != std::errc{}) return ~0ULL;
    return mask;
}

}  // namespace fetchwell::test
