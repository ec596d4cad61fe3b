#!/usr/bin/env bash
# Installs what is missing, the tests' own tools included, checks that no include reaches up a
# floor (scripts/check-floors.sh), that the changed C++ files follow .clang-format
# (scripts/check-format.sh) and that each compiles on its own, outside the unity batches of this
# build (scripts/check-includes.sh), builds everything once with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, and runs the tests of schedules and daily windows
# once more at a fixed time of day.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests
scripts/check-floors.sh
scripts/check-format.sh

build_dir=${FETCHWELL_TEST_BUILD_DIR:-build/test}
jobs=$(nproc)
# Compiling is all processor work, but on a machine shared with other work each job gets a share
# of the cores like any other process: six jobs a core win the build most of its cores beside
# busy neighbours and cost nothing on idle ones. A unity batch takes up to 1.5 GiB, so the jobs
# stay within the memory available.
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / (1536 * 1024)) }' /proc/meminfo)
build_jobs=$((jobs * 6))
if [ "${memory_jobs:-0}" -lt "$build_jobs" ]; then build_jobs=$((memory_jobs > 0 ? memory_jobs : 1)); fi

# clang compiles the sanitized unity batches in about half GCC's time and a third of its memory;
# the code stays buildable by GCC, the system's c++ a plain build uses.
compilers=()
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
# Line tables are all a sanitizer report needs, and full debug information doubles the link work.
# A unity build parses the heavy headers once per batch of sources instead of once per source.
# Each batch makes tens of megabytes of assembly: it goes to the assembler through a pipe, not
# through files in /tmp, which may be small or shared.
cmake -S . -B "$build_dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG='-g1 -pipe' \
  -DFETCHWELL_SANITIZE=ON -DFETCHWELL_WERROR=ON -DFETCHWELL_TESTS=ON -DFETCHWELL_UNITY=ON >/dev/null
scripts/check-includes.sh --build "$build_dir"
cmake --build "$build_dir" -j "$build_jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The text recogniser's worker threads spin while they wait: beside a dozen other tests they
# would take the processor from everyone, so each recognition keeps to one thread.
export OMP_THREAD_LIMIT=1
# Most tests spend their time waiting on processes, sockets and timers, not on the processor; and on
# a machine shared with other work, more of the suite's tests at once win it more of the processor:
# beside six busy processes on two cores, four tests a core get the suite more than half of them.
test_jobs=$((jobs * 4))
# A failed run ends with what failed, each assertion with its first lines: whoever reads only the
# end of a long log still sees why.
run_tests() {
  local log
  log=$(mktemp)
  if "$@" 2>&1 | tee "$log"; then
    rm -f "$log"
    return 0
  fi
  echo "==== What failed, in brief (each failed test's whole output is above) ===="
  awk '/: Failure$|ERROR: (Address|Leak)Sanitizer|runtime error:|^SUMMARY: / { left = 7 }
       /^(Direct|Indirect) leak of / { left = 12 }
       /^\[  FAILED  \] [^ ]+ \(/ { left = left > 1 ? left : 1 }
       left > 0 { print substr($0, 1, 300); left-- }' "$log" | head -n 100 || true
  rm -f "$log"
  return 1
}
run_tests ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 600

# Whatever the hour CI runs at, the tests that read a time of day (the label "clock", see
# tests/CMakeLists.txt) run once more at noon, where one that follows the real clock instead of its
# own would pause or start downloads of its own accord. Only the wall clock moves (the monotonic one
# times waits and stays true); libfaketime is preloaded after the sanitizer's runtime, which that
# runtime allows when told to. The runtime's allocator reads the clock under its lock to time
# returning memory to the system, before libfaketime is set up, whose first call then allocates and
# waits on that lock for ever: such a short run returns nothing.
ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1" run_tests \
  faketime -m --exclude-monotonic '12:00' ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 600 -L clock
