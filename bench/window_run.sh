#!/usr/bin/env bash
# The main window's costs (bench/window_bench.cpp) on a private Xvfb display: once over an empty
# state (memory of the empty window) and once over 10,000 tasks with 32-segment records (first
# paint, paging, running downloads, a search keystroke, memory, the thumbnail cache).
# The windowless program's idle memory is bench/headless_run.sh.
#
#   bench/window_run.sh      builds a Release tree (-O2, no sanitizers) and measures
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
tasks=${FETCHWELL_BENCH_TASKS:-10000}

for tool in Xvfb cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done

echo "bench: building $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFETCHWELL_BENCH=ON -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF >/dev/null
cmake --build "$build" --target window_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchwell-window-bench.XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "bench: no free display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done

echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), load $(cut -d' ' -f1 /proc/loadavg)"
echo "case 1: empty state"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$build/bench/window_bench" 0 "$work/empty"
echo "case 2: $tasks tasks with 32-segment records"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$build/bench/window_bench" "$tasks" "$work/full"
