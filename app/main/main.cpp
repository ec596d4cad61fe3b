#include <malloc.h>

#include "app/main/FetchwellProgram.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: the window's libraries keep process-lifetime allocations that the leak
// check reports at exit (libdbus's shared connection data, fontconfig's caches).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv) {
    // Bridge routes and download lanes each run on a thread of their own; with an allocator
    // arena per thread, memory freed after a burst of requests stays spread over dozens of
    // arenas and is never given back. Two arenas keep it in one place (the threads allocate
    // little: the hot paths do not buffer).
    ::mallopt(M_ARENA_MAX, 2);
    return fetchwell::runFetchwell(argc, argv);
}
