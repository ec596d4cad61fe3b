#!/usr/bin/env bash
# A long list handed by a second start to the windowless program: `fetchwell --headless`, then
# `fetchwell LIST` with a file of N links, while the bridge's health is asked every 0.1 s.
#
#   bench/bulk_queue_run.sh [LINKS...]     (default 100000; a Release tree as for the other benches)
#
# Prints per list: how long the second start took to answer and its exit status, links queued a
# second, the CPU seconds the running program used meanwhile, the tasks in the state file after it
# answered, and the slowest and the number of health answers meanwhile (a health answer that took
# over 2 s counts as missed). FETCHWELL_BENCH_BUILD_DIR with FETCHWELL_BENCH_NO_BUILD=1 measures a
# tree built before (another revision's).
# Everything it makes lives in one temporary folder, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
sizes=${*:-100000}

for tool in curl cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
if [ -z "${FETCHWELL_BENCH_NO_BUILD:-}" ]; then
  echo "bench: building $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF >/dev/null
  cmake --build "$build" --target fetchwell >/dev/null
fi
fetchwell=$build/app/fetchwell

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchwell-bulk-queue-bench.XXXXXX")
app_pid=
poll_pid=
cleanup() {
  [ -n "$poll_pid" ] && kill "$poll_pid" 2>/dev/null || true
  if [ -n "$app_pid" ]; then kill -TERM "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$p/"; then echo "$p"; return 0; fi
  done
  return 1
}

echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
for links in $sizes; do
  case=$work/case-$links
  mkdir -p "$case"/{home/Downloads,data,config,cache,runtime,tmp,logs}
  chmod 700 "$case/runtime"
  export HOME=$case/home XDG_DATA_HOME=$case/data XDG_CONFIG_HOME=$case/config XDG_CACHE_HOME=$case/cache
  export XDG_RUNTIME_DIR=$case/runtime TMPDIR=$case/tmp
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  port=$(free_port)
  export FETCHWELL_BRIDGE_PORT=$port
  "$fetchwell" --headless >"$case/logs/first.txt" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 200); do
    curl -sf --max-time 1 "http://127.0.0.1:$port/api/v1/health" >/dev/null && break
    sleep 0.05
  done
  seq -f "https://files.example/d/%07.0f.bin" 1 "$links" >"$case/list.txt"
  # Health every 0.1 s: one line of seconds per answer, 2.000 for none within 2 s.
  (
    while :; do
      curl -s -o /dev/null --max-time 2 -w '%{time_total}\n' "http://127.0.0.1:$port/api/v1/health" || echo 2.000
      sleep 0.1
    done
  ) >"$case/health.txt" 2>/dev/null &
  poll_pid=$!
  cpu_before=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
  started=$(date +%s.%N)
  status=0
  "$fetchwell" "$case/list.txt" >"$case/logs/second.txt" 2>&1 || status=$?
  ended=$(date +%s.%N)
  cpu_after=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
  kill "$poll_pid" 2>/dev/null || true
  wait "$poll_pid" 2>/dev/null || true
  poll_pid=
  state=$(find "$case/data" -name state.json | head -1)
  in_file=$( [ -n "$state" ] && grep -o '"urlString"' "$state" | wc -l || echo 0)
  cpu=$(awk -v a="$cpu_before" -v b="$cpu_after" -v h="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / h }')
  awk -v a="$started" -v b="$ended" -v n="$links" -v s="$status" -v f="$in_file" -v h="$case/health.txt" -v c="$cpu" 'BEGIN {
    t = b - a; worst = 0; count = 0
    while ((getline line < h) > 0) { count++; if (line + 0 > worst) worst = line + 0 }
    printf "second_start links=%d answered_s=%.2f exit=%d links_per_s=%.0f cpu_s=%s in_state_file=%d health_answers=%d slowest_health_s=%.3f\n", n, t, s, n / t, c, f, count, worst
  }'
  kill -TERM "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
done
