#!/usr/bin/env bash
# Ten adds in a row through the bridge of `fetchwell --headless` beside a long list: how long each
# add takes to be answered (it is answered once its task is in the state file), so the wait behind
# the state writer's rest after the write before shows in the second and later adds.
#
#   bench/add_after_add_run.sh [TASKS...]        (default: 100000)
#
# The program runs pinned to FETCHWELL_BENCH_CORES (default 4-7); each case runs quiet and then
# beside one busy loop per core of those. Every add is a one-lane download from nginx on loopback
# at 100 KB/s, so the added downloads run while the next adds come.
# FETCHWELL_BENCH_BUILD_DIR: a Release tree holding app/fetchwell (built here unless
# FETCHWELL_BENCH_NO_BUILD is set); FETCHWELL_BENCH_MAKER: the state_file_maker program (the file
# format is the same before and after, so one maker serves an older build too).
# Prints per case the ten reply times in seconds, and the machine's load before it.
# Everything it makes lives in one temporary folder on the disk (not tmpfs), removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
maker=${FETCHWELL_BENCH_MAKER:-$build/bench/state_file_maker}
cores=${FETCHWELL_BENCH_CORES:-4-7}
sizes=${*:-100000}

for tool in nginx curl taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
if [ -z "${FETCHWELL_BENCH_NO_BUILD:-}" ]; then
  echo "bench: building $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF -DFETCHWELL_BENCH=ON >/dev/null
  cmake --build "$build" --target fetchwell state_file_maker >/dev/null
fi
fetchwell=$build/app/fetchwell
nginx_bin=$(command -v nginx)

work=$(mktemp -d "${FETCHWELL_BENCH_TMP:-/var/tmp}/fetchwell-add-after-add.XXXXXX")
app_pid=
nginx_pid=
busy_pids=()
stop_busy() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
stop_app() {
  if [ -n "$app_pid" ]; then kill -TERM "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  app_pid=
}
cleanup() {
  stop_busy
  stop_app
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ -z "${FETCHWELL_BENCH_KEEP:-}" ]; then rm -rf "$work"; else echo "bench: kept $work" >&2; fi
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

# nginx on loopback, off the measured cores: one 8 MiB file served at 100 KB/s a connection.
mkdir -p "$work"/{files,nginx,logs}
chmod 755 "$work" "$work/files"
head -c 8388608 /dev/urandom >"$work/files/slow.bin"
for _ in $(seq 1 30); do
  nginx_port=$(free_port)
  cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/logs/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/files;
    limit_rate 100k;
  }
}
EOF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/logs/nginx-error.log" </dev/null >/dev/null 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port/slow.bin" && break 2
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[ -n "$nginx_pid" ] || { echo "bench: nginx did not start" >&2; exit 1; }

echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, program on cores $cores, $fetchwell"

# Starts the program over CASE's state; returns once the bridge answers and the start-up's
# writes are over.
start_app() {
  local case=$1
  mkdir -p "$case"/{home,config,cache,runtime,tmp,logs}
  chmod 700 "$case/runtime"
  export HOME=$case/home XDG_DATA_HOME=$case/data XDG_CONFIG_HOME=$case/config XDG_CACHE_HOME=$case/cache
  export XDG_RUNTIME_DIR=$case/runtime TMPDIR=$case/tmp
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  bridge_port=$(free_port)
  export FETCHWELL_BRIDGE_PORT=$bridge_port
  taskset -c "$cores" "$fetchwell" --headless >"$case/logs/fetchwell.txt" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 2400); do
    curl -sf --max-time 1 "http://127.0.0.1:$bridge_port/api/v1/health" >/dev/null && { sleep 5; return 0; }
    kill -0 "$app_pid" 2>/dev/null || { cat "$case/logs/fetchwell.txt" >&2; exit 1; }
    sleep 0.05
  done
  echo "bench: the bridge did not answer" >&2
  exit 1
}

# One busy loop per core of the program's.
start_busy() {
  local list
  list=$(taskset -c "$cores" sh -c 'grep Cpus_allowed_list /proc/self/status' | awk '{ print $2 }')
  IFS=, read -ra ranges <<<"$list"
  for range in "${ranges[@]}"; do
    local from=${range%-*} to=${range#*-}
    for core in $(seq "$from" "$to"); do
      taskset -c "$core" sh -c 'while :; do :; done' &
      busy_pids+=($!)
    done
  done
  sleep 2
}

for tasks in $sizes; do
  for load in quiet busy; do
    case=$work/$load-$tasks
    "$maker" "$tasks" "$case/data" idle >/dev/null
    start_app "$case"
    [ "$load" = busy ] && start_busy
    printf '%s tasks=%d load=%s adds_s=' "$load" "$tasks" "$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"
    for n in $(seq 1 10); do
      body="{\"url\":\"http://127.0.0.1:$nginx_port/slow.bin?add=$n\",\"segmentCount\":1,\"baseDestinationDirectory\":\"$case/data/downloads\"}"
      took=$(curl -sf --max-time 120 -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' \
        -d "$body" "http://127.0.0.1:$bridge_port/api/v1/enqueue") || { echo "bench: enqueue failed" >&2; exit 1; }
      printf '%s%s' "$([ "$n" = 1 ] || echo ,)" "$took"
    done
    echo
    stop_busy
    stop_app
    rm -rf "$case"
  done
done
