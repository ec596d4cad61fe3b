// Linked into every program of a sanitizer build.
//
// The GCC 12 sanitizer runtime guesses the layout of a thread's dynamic TLS block from its address
// (a header of old glibc releases) and, when a block lands at the guessed offset by chance, hands
// the leak checker a range that is not mapped: its tracer then crashes at exit and the program
// ends with "LeakSanitizer has encountered a fatal error" instead of its own status. clang 14's
// runtime watches __tls_get_addr with the same code. Not watching it takes that guess away; static
// TLS and every stack are still scanned.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
