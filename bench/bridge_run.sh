#!/usr/bin/env bash
# The bridge under wrk on loopback, in one run on one machine.
#
#   bench/bridge_run.sh     builds a Release tree (-O2, no sanitizers) and runs every case
#
# Cases, each `wrk -t2 -c32 -d10s --latency`: GET /api/v1/health and GET /api/v1/tasks with 1,000
# tasks in the coordinator; then GET /api/v1/health again while a POST /api/v1/probe waits on a
# stand-in extractor that sleeps 30 s. Prints requests per second and p99 latency for each, after
# a 2 s warm-up whose figures are printed apart.
# Everything it makes lives in one temporary folder, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
duration=${FETCHWELL_BRIDGE_BENCH_SECONDS:-10}

for tool in wrk curl cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done

echo "bench: building $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFETCHWELL_BENCH=ON -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF >/dev/null
cmake --build "$build" --target bridge_bench >/dev/null
bench_bin=$build/bench/bridge_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchwell-bridge-bench.XXXXXX")
server_pid=
probe_pid=
cleanup() {
  if [ -n "$probe_pid" ]; then kill "$probe_pid" 2>/dev/null || true; wait "$probe_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then
    # The stand-in tool is the server's child; it would outlive a killed server by up to 30 s.
    local tools
    tools=$(pgrep -P "$server_pid" || true)
    kill "$server_pid" 2>/dev/null || true
    # A route still waiting on the slow tool keeps the server from ending at once.
    for _ in $(seq 1 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    for pid in $tools; do kill "$pid" 2>/dev/null || true; done
  fi
  if [ -z "${FETCHWELL_BENCH_KEEP:-}" ]; then rm -rf "$work"; else echo "bench: kept $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$bench_bin" "$work/server" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port=\([0-9]*\).*/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; echo "bench: the server ended" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "bench: the server did not start" >&2; exit 1; }
base=http://127.0.0.1:$port

say() { echo "$*"; }

# $1 label, $2 path. Prints the label's figures and wrk's own summary lines.
run_wrk() {
  local label=$1 path=$2 out=$work/wrk-$1.txt
  wrk -t2 -c32 -d"${duration}s" --latency "$base$path" >"$out" 2>&1
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  p99=$(awk '$1 == "99%" { print $2 }' "$out")
  errors=$(grep -E 'Socket errors|Non-2xx' "$out" | tr -s ' ' | paste -sd ';' - || true)
  say "$label: requests_per_second=$rps p99=$p99${errors:+ ($errors)}"
  grep -E '^\s+(Latency|Req/Sec)|requests in' "$out" | sed 's/^/    /'
}

say "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), $(wrk -v 2>&1 | head -n 1 | awk '{print $1, $2}')"
say "load before: $(uptime)"
say "server: $(cat "$work/server.out")"
curl -sS --noproxy '*' "$base/api/v1/health" >"$work/health.json"
say "health body: $(head -c 300 "$work/health.json")"

# The first seconds after start pay for the route threads and the allocator's first growth; they
# are shown, but apart from the measured cases.
wrk -t2 -c32 -d2s --latency "$base/api/v1/health" >"$work/wrk-warm-up.txt" 2>&1
say "warm-up (2 s, not counted): requests_per_second=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk-warm-up.txt") p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk-warm-up.txt")"

run_wrk health /api/v1/health
run_wrk tasks /api/v1/tasks

curl -sS --noproxy '*' -m 60 -X POST -H 'Content-Type: application/json' \
  --data '{"url":"https://videos.example/watch?v=slow"}' "$base/api/v1/probe" >"$work/probe.out" 2>&1 &
probe_pid=$!
sleep 0.5
if pgrep -P "$server_pid" >/dev/null; then
  say "probe: waiting on the slow tool (pid $(pgrep -P "$server_pid" | paste -sd ' ' -))"
else
  say "note: the slow tool was not seen running"
fi
run_wrk health-during-probe /api/v1/health
if kill -0 "$probe_pid" 2>/dev/null; then
  say "probe: still waiting on the slow tool when wrk ended (as intended)"
else
  say "probe: ended before wrk did: $(head -c 200 "$work/probe.out")"
fi
say "load after: $(uptime)"
