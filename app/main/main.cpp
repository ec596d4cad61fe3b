#include <malloc.h>

#include "app/main/FetchwellProgram.h"

int main(int argc, char** argv) {
    // Bridge routes and download lanes each run on a thread of their own; with an allocator
    // arena per thread, memory freed after a burst of requests stays spread over dozens of
    // arenas and is never given back. Two arenas keep it in one place (the threads allocate
    // little: the hot paths do not buffer).
    ::mallopt(M_ARENA_MAX, 2);
    return fetchwell::runFetchwell(argc, argv);
}
