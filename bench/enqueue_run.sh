#!/usr/bin/env bash
# Enqueue bursts through the bridge of `fetchwell --headless`: reply latency, total time against
# the task count, and memory after the burst.
#
#   bench/enqueue_run.sh     builds a Release tree (-O2, no sanitizers) and measures
#
# Each enqueue adds a 1 KiB file from nginx on loopback (so tasks run and finish during the
# burst, as they would for a user). Cases, each on a fresh instance with empty folders:
#   1. bursts of 500, 1,000 and 2,000 enqueues at concurrency 50: total time, p50/p99/max reply,
#      the time each quarter of the burst took; VmRSS once every task has finished and 3 s
#      passed; for 2,000, VmRSS again after a restart with the same tasks.
#   2. three bursts of 1,000 one after another on one instance.
# Targets: p99 under 100 ms, total time growing no faster than the task count, RSS after the
# 2,000 burst under 80 MiB.
# Everything it makes lives in one temporary folder, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
concurrency=${FETCHWELL_BENCH_CONCURRENCY:-50}
sizes=${FETCHWELL_BENCH_BURSTS:-"500 1000 2000"}

for tool in nginx curl cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

echo "bench: building $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFETCHWELL_BENCH=ON -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF >/dev/null
cmake --build "$build" --target fetchwell enqueue_burst >/dev/null
fetchwell=$build/app/fetchwell
burst=$build/bench/enqueue_burst

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchwell-enqueue-bench.XXXXXX")
nginx_pid=
app_pid=
stop_app() {
  [ -n "$app_pid" ] || return 0
  kill -TERM "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
cleanup() {
  stop_app
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ -z "${FETCHWELL_BENCH_KEEP:-}" ]; then rm -rf "$work"; else echo "bench: kept $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
mkdir -p "$work"/{files,logs,nginx}
chmod 755 "$work" "$work/files"
head -c 1024 /dev/urandom >"$work/files/f.bin"

# Below the ephemeral range: the burst's own client connections linger there in TIME_WAIT, and
# a bridge port picked among them may fail to bind.
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 12000))
    if ! curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$p/"; then echo "$p"; return 0; fi
  done
  return 1
}

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/logs/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { }
  default_type application/octet-stream;
  server { listen 127.0.0.1:$nginx_port; root $work/files; }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/logs/nginx-error.log" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 1 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/f.bin" && break; sleep 0.1; done

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$app_pid/status"; }
say() { echo "$*"; }

# $1: the user's folder. Starts fetchwell there and waits for its bridge.
start_app() {
  local user=$1
  mkdir -p "$user"/{home/Downloads,data,config,cache,runtime,tmp}
  chmod 700 "$user/runtime"
  bridge_port=$(free_port)
  HOME=$user/home XDG_DATA_HOME=$user/data XDG_CONFIG_HOME=$user/config XDG_CACHE_HOME=$user/cache \
    XDG_RUNTIME_DIR=$user/runtime TMPDIR=$user/tmp FETCHWELL_BRIDGE_PORT=$bridge_port \
    "$fetchwell" --headless >>"$user/fetchwell.txt" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 200); do
    curl -sf --max-time 1 "http://127.0.0.1:$bridge_port/api/v1/health" >/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || { cat "$user/fetchwell.txt" >&2; exit 1; }
    sleep 0.05
  done
  echo "bench: the bridge did not answer" >&2
  exit 1
}

# Waits until no task is queued or running (at most 300 s); prints the seconds it took.
settle() {
  local begin unfinished
  begin=$(date +%s.%N)
  for _ in $(seq 1 3000); do
    unfinished=$(curl -sf --max-time 20 "http://127.0.0.1:$bridge_port/api/v1/tasks" |
      grep -oE '"status":"(queued|probing|downloading|verifying)"' | wc -l || true)
    [ "$unfinished" = 0 ] && break
    sleep 0.1
  done
  awk -v a="$begin" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'
}

# $1 label, $2 count, $3 user folder.
run_burst() {
  local label=$1 count=$2 user=$3 line
  line=$("$burst" "$bridge_port" "$count" "$concurrency" "http://127.0.0.1:$nginx_port/f.bin?$label-" \
    "$user/home/Downloads") || true
  say "$label: $line VmHWM_MiB=$(mib "$(kib VmHWM)")"
}

say "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg), nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///')"

say "case 1: one burst per fresh instance, concurrency $concurrency"
for n in $sizes; do
  user=$work/user-$n
  start_app "$user"
  say "start-up $n: VmRSS $(mib "$(kib VmRSS)") MiB"
  run_burst "burst-$n" "$n" "$user"
  waited=$(settle)
  sleep 3
  say "after burst $n: every task finished ${waited} s after the last reply; 3 s later VmRSS $(mib "$(kib VmRSS)") MiB, VmHWM $(mib "$(kib VmHWM)") MiB"
  stop_app
  start_app "$user"
  sleep 2
  say "restart with the same $n tasks: VmRSS $(mib "$(kib VmRSS)") MiB"
  stop_app
done

say "case 2: three bursts of 1000 on one instance, concurrency $concurrency"
user=$work/user-repeat
start_app "$user"
for round in 1 2 3; do
  run_burst "round-$round" 1000 "$user"
  settle >/dev/null
done
sleep 3
say "after three bursts: VmRSS $(mib "$(kib VmRSS)") MiB, VmHWM $(mib "$(kib VmHWM)") MiB"
stop_app
