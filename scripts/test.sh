#!/usr/bin/env bash
# Installs what is missing, checks that no include reaches up a floor (scripts/check-floors.sh)
# and that the changed C++ files follow .clang-format (scripts/check-format.sh),
# builds everything once with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-floors.sh
scripts/check-format.sh

build_dir=${FETCHWELL_TEST_BUILD_DIR:-build/test}
jobs=$(nproc)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DFETCHWELL_SANITIZE=ON -DFETCHWELL_WERROR=ON -DFETCHWELL_TESTS=ON >/dev/null
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300
