#!/usr/bin/env bash
# What the windowless program writes to its state file beside a long list:
#   downloads  a list of TASKS failed entries (nothing starts by itself), then three one-lane
#              downloads added through the bridge from nginx on loopback at 100 KB/s each; counted for
#              10 s from 3 s after the last add;
#   storm      a list of TASKS queued links to a port where nothing listens, so every start
#              fails at once; counted for 20 s (FETCHWELL_BENCH_STORM_SECONDS) from the bridge's
#              first health answer.
#   adds       a list of TASKS failed entries, then ten adds in a row through the bridge (one-lane
#              downloads from nginx at 100 KB/s), each sent once the one before was answered, and
#              answered once its task is in the state file: the seconds each took, so the wait
#              behind the writer's rest after the write before shows from the second add on; run
#              quiet and then beside one busy loop per core the program may use.
#
#   bench/state_writes_run.sh [TASKS...]        (default: 1000 100000)
#
# FETCHWELL_BENCH_CASES: the cases to run (default: downloads storm adds); FETCHWELL_BENCH_CORES:
# the cores the program runs on (taskset's list; default: any).
# FETCHWELL_BENCH_BUILD_DIR: a Release tree holding app/fetchwell (built here unless
# FETCHWELL_BENCH_NO_BUILD is set); FETCHWELL_BENCH_MAKER: the state_file_maker program (built
# from this checkout with -DFETCHWELL_BENCH=ON; the file format is the same before and after).
# Prints per case: write_bytes (what the process sent to the disk, /proc/PID/io) and wchar (every
# write call) a second, the CPU seconds the program used, how many times state.json was replaced
# (its inode, looked at every 20 ms), and for the storm how many failed tasks the file held at
# the end of the 20 s and 5 s later. The download bytes themselves are 0.3 MB/s of write_bytes.
# Everything it makes lives in one temporary folder on the disk (not tmpfs), removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
maker=${FETCHWELL_BENCH_MAKER:-$build/bench/state_file_maker}
sizes=${*:-1000 100000}
cases=${FETCHWELL_BENCH_CASES:-downloads storm adds}
cores=${FETCHWELL_BENCH_CORES:-}

for tool in nginx curl; do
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

work=$(mktemp -d "${FETCHWELL_BENCH_TMP:-/var/tmp}/fetchwell-state-writes.XXXXXX")
app_pid=
nginx_pid=
watch_pid=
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
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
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
io() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$app_pid/io"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# nginx on loopback: 8 MiB files served at 100 KB/s a connection.
mkdir -p "$work"/{files,nginx,logs}
chmod 755 "$work" "$work/files"
for n in $(seq 1 10); do head -c 8388608 /dev/urandom >"$work/files/slow-$n.bin"; done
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
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port/slow-1.bin" && break 2
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[ -n "$nginx_pid" ] || { echo "bench: nginx did not start" >&2; exit 1; }

echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $fetchwell"

# Starts the program over CASE's state; returns once the bridge answers.
start_app() {
  local case=$1
  mkdir -p "$case"/{home,config,cache,runtime,tmp,logs}
  chmod 700 "$case/runtime"
  export HOME=$case/home XDG_DATA_HOME=$case/data XDG_CONFIG_HOME=$case/config XDG_CACHE_HOME=$case/cache
  export XDG_RUNTIME_DIR=$case/runtime TMPDIR=$case/tmp
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  bridge_port=$(free_port)
  export FETCHWELL_BRIDGE_PORT=$bridge_port
  if [ -n "$cores" ]; then
    taskset -c "$cores" "$fetchwell" --headless >"$case/logs/fetchwell.txt" 2>&1 &
  else
    "$fetchwell" --headless >"$case/logs/fetchwell.txt" 2>&1 &
  fi
  app_pid=$!
  for _ in $(seq 1 1200); do
    curl -sf --max-time 1 "http://127.0.0.1:$bridge_port/api/v1/health" >/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || { cat "$case/logs/fetchwell.txt" >&2; exit 1; }
    sleep 0.05
  done
  echo "bench: the bridge did not answer" >&2
  exit 1
}

# Counts the state file's replacements (a new inode each) into FILE until killed.
watch_state() {
  local state=$1 out=$2
  (
    last=$(stat -c %i "$state" 2>/dev/null || echo 0)
    count=0
    while :; do
      now=$(stat -c %i "$state" 2>/dev/null || echo "$last")
      if [ "$now" != "$last" ]; then count=$((count + 1)); last=$now; echo "$count" >"$out"; fi
      sleep 0.02
    done
  ) &
  watch_pid=$!
  echo 0 >"$out"
}

# Prints one line for a window of SECONDS seconds.
measure() {
  local name=$1 tasks=$2 seconds=$3 state=$4 case=$5
  local w0 c0 t0 w1 c1 t1 replaced
  watch_state "$state" "$case/replaced"
  w0=$(io write_bytes); c0=$(io wchar); t0=$(cpu_ticks)
  sleep "$seconds"
  w1=$(io write_bytes); c1=$(io wchar); t1=$(cpu_ticks)
  kill "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  watch_pid=
  replaced=$(cat "$case/replaced")
  awk -v n="$name" -v t="$tasks" -v s="$seconds" -v w="$((w1 - w0))" -v c="$((c1 - c0))" \
    -v cpu="$((t1 - t0))" -v h="$ticks_per_second" -v r="$replaced" -v f="$(stat -c %s "$state")" 'BEGIN {
    printf "%s tasks=%d seconds=%d state_file_mb=%.1f write_bytes_mb_per_s=%.2f wchar_mb_per_s=%.2f cpu_s=%.2f state_file_replaced=%d", \
      n, t, s, f / 1e6, w / s / 1e6, c / s / 1e6, cpu / h, r
  }'
}

# One busy loop per core the program may use.
start_busy() {
  local list range core
  list=$(taskset -c "${cores:-0-$(($(nproc) - 1))}" grep Cpus_allowed_list /proc/self/status | awk '{ print $2 }')
  IFS=, read -ra ranges <<<"$list"
  for range in "${ranges[@]}"; do
    for core in $(seq "${range%-*}" "${range#*-}"); do
      taskset -c "$core" sh -c 'while :; do :; done' &
      busy_pids+=($!)
    done
  done
  sleep 2
}

enqueue_slow() {
  local n=$1 case=$2
  local body="{\"url\":\"http://127.0.0.1:$nginx_port/slow-$n.bin\",\"segmentCount\":1,\"baseDestinationDirectory\":\"$case/data/downloads\"}"
  curl -sf --max-time 120 -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' -d "$body" \
    "http://127.0.0.1:$bridge_port/api/v1/enqueue" || { echo "bench: enqueue failed" >&2; exit 1; }
}

runs() { [[ " $cases " == *" $1 "* ]]; }

for tasks in $sizes; do
  # 1. Three downloads at 100 KB/s beside the list.
  if runs downloads; then
    case=$work/downloads-$tasks
    "$maker" "$tasks" "$case/data" idle >/dev/null
    start_app "$case"
    sleep 3
    for n in 1 2 3; do enqueue_slow "$n" "$case" >/dev/null; done
    sleep 3
    measure downloads "$tasks" 10 "$case/data/Fetchwell/state.json" "$case"
    echo
    stop_app
  fi

  # 2. A storm of failures: every queued link's start is refused.
  if runs storm; then
    case=$work/storm-$tasks
    "$maker" "$tasks" "$case/data" dead "$(free_port)" >/dev/null
    start_app "$case"
    measure storm "$tasks" "${FETCHWELL_BENCH_STORM_SECONDS:-20}" "$case/data/Fetchwell/state.json" "$case"
    at_end=$(grep -c '"status": "failed"' "$case/data/Fetchwell/state.json" || true)
    sleep 5  # the failures of the last seconds reach the file
    later=$(grep -c '"status": "failed"' "$case/data/Fetchwell/state.json" || true)
    echo " failed_in_file=$at_end failed_in_file_5s_later=$later"
    stop_app
    rm -rf "$case"
  fi

  # 3. Ten adds in a row, quiet and beside busy loops.
  if runs adds; then
    for load in quiet busy; do
      case=$work/adds-$load-$tasks
      "$maker" "$tasks" "$case/data" idle >/dev/null
      start_app "$case"
      sleep 5  # the start-up's writes are over
      [ "$load" = busy ] && start_busy
      printf 'adds tasks=%d load=%s loadavg=%s seconds=' "$tasks" "$load" "$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"
      for n in $(seq 1 10); do
        printf '%s%s' "$([ "$n" = 1 ] || echo ,)" "$(enqueue_slow "$n" "$case")"
      done
      echo
      stop_busy
      stop_app
      rm -rf "$case"
    done
  fi
done
