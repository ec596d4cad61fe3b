#!/usr/bin/env bash
# Memory and CPU of the windowless program: `fetchwell --headless` idle, then during one 16-lane
# download of a 1 GiB file from nginx on loopback, added through the bridge.
#
#   bench/headless_run.sh     builds a Release tree (-O2, no sanitizers) and measures
#
# Prints: RSS after start-up and after the idle period (VmRSS, VmHWM from /proc), CPU seconds used
# while idle (utime + stime of /proc/<pid>/stat), the peak RSS during the download (VmHWM and
# the largest VmRSS sampled every 0.1 s), the download time, and whether the bytes are right.
# Targets: idle under 40 MiB RSS and about 0 CPU; under 64 MiB during the download.
# Everything it makes lives in one temporary folder, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
big_mib=${FETCHWELL_BENCH_BIG_MIB:-1024}
idle_seconds=${FETCHWELL_BENCH_IDLE_SECONDS:-20}
lanes=16

for tool in nginx curl cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

echo "bench: building $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF >/dev/null
cmake --build "$build" --target fetchwell >/dev/null
fetchwell=$build/app/fetchwell

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchwell-headless-bench.XXXXXX")
nginx_pid=
app_pid=
cleanup() {
  for pid in $app_pid $nginx_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -z "${FETCHWELL_BENCH_KEEP:-}" ]; then rm -rf "$work"; else echo "bench: kept $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A user of its own: nothing of the real one is read or changed.
mkdir -p "$work"/{home/Downloads,data,config,cache,runtime,tmp,files,logs,nginx}
chmod 700 "$work/runtime"
chmod 755 "$work" "$work/files"  # nginx's workers run as another user when started by root
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

echo "bench: writing a ${big_mib} MiB file in $work" >&2
head -c "$((big_mib * 1048576))" /dev/urandom >"$work/files/big.bin"
cat "$work/files/big.bin" >/dev/null  # into the page cache

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$p/"; then echo "$p"; return 0; fi
  done
  return 1
}

kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$app_pid/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
seconds_of_ticks() { awk -v t="$1" -v h="$ticks_per_second" 'BEGIN { printf "%.2f", t / h }'; }

results=$work/results.txt
: >"$results"
say() { echo "$*" | tee -a "$results"; }

say "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg), nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///')"

# 1. Start and stay idle.
bridge_port=$(free_port)
export FETCHWELL_BRIDGE_PORT=$bridge_port
"$fetchwell" --headless >"$work/logs/fetchwell.txt" 2>&1 &
app_pid=$!
started=$(date +%s.%N)
for _ in $(seq 1 200); do
  curl -sf --max-time 1 "http://127.0.0.1:$bridge_port/api/v1/health" >/dev/null && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/logs/fetchwell.txt" >&2; exit 1; }
  sleep 0.05
done
ready=$(date +%s.%N)
say "start-up: bridge answered after $(awk -v a="$started" -v b="$ready" 'BEGIN { printf "%.2f", b - a }') s"
sleep 2  # the start-up work (media-tool look-up, first schedule pass) settles
say "after start-up: VmRSS $(mib "$(kib VmRSS)") MiB, VmHWM $(mib "$(kib VmHWM)") MiB, threads $(kib Threads)"
t0=$(cpu_ticks)
sleep "$idle_seconds"
t1=$(cpu_ticks)
idle_rss=$(kib VmRSS)
idle_cpu=$(seconds_of_ticks "$((t1 - t0))")
say "idle ${idle_seconds} s: VmRSS $(mib "$idle_rss") MiB, VmHWM $(mib "$(kib VmHWM)") MiB, CPU $idle_cpu s (target under 40 MiB and about 0 s)"

# 2. One 16-lane download from nginx on loopback.
for _ in $(seq 1 30); do
  nginx_port=$(free_port)
  cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes auto;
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
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/files;
  }
}
EOF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/logs/nginx-error.log" </dev/null >/dev/null 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port/big.bin" && break 2
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[ -n "$nginx_pid" ] || { echo "bench: nginx did not start" >&2; exit 1; }

body="{\"url\":\"http://127.0.0.1:$nginx_port/big.bin\",\"segmentCount\":$lanes,\"baseDestinationDirectory\":\"$HOME/Downloads\"}"
c0=$(cpu_ticks)
begin=$(date +%s.%N)
reply=$(curl -sf -X POST -H 'Content-Type: application/json' -d "$body" "http://127.0.0.1:$bridge_port/api/v1/enqueue")
id=$(echo "$reply" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
[ -n "$id" ] || { echo "bench: enqueue failed: $reply" >&2; exit 1; }
max_rss=0
status=
while :; do
  rss=$(kib VmRSS)
  [ "$rss" -gt "$max_rss" ] && max_rss=$rss
  task=$(curl -sf --max-time 5 "http://127.0.0.1:$bridge_port/api/v1/tasks" | tr '{' '\n' | grep "\"id\":\"$id\"" || true)
  status=$(echo "$task" | sed -n 's/.*"status":"\([a-zA-Z]*\)".*/\1/p')
  case "$status" in completed | failed | cancelled) break ;; esac
  if [ "$(awk -v a="$begin" -v b="$(date +%s.%N)" 'BEGIN { print (b - a > 600) }')" = 1 ]; then status=timeout; break; fi
  sleep 0.1
done
end=$(date +%s.%N)
c1=$(cpu_ticks)
hwm=$(kib VmHWM)
duration=$(echo "$task" | sed -n 's/.*"durationSeconds":\([0-9.e+-]*\).*/\1/p')
say "download ${big_mib} MiB, $lanes lanes: $status, $(awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s from enqueue to seen complete (task's own time ${duration:-?} s), CPU $(seconds_of_ticks "$((c1 - c0))") s"
say "during the download: peak VmRSS sampled $(mib "$max_rss") MiB, VmHWM $(mib "$hwm") MiB (target under 64 MiB)"
file=$(find "$HOME/Downloads" -type f -name 'big*.bin' | head -n 1)
if [ -n "$file" ] && cmp -s "$file" "$work/files/big.bin"; then say "bytes: equal"; else say "bytes: WRONG ($file)"; fi

# 3. Idle again after the download, then the quit path.
sleep 3
say "after the download, 3 s idle: VmRSS $(mib "$(kib VmRSS)") MiB"
kill -TERM "$app_pid"
wait "$app_pid" && code=0 || code=$?
app_pid=
say "SIGTERM: exit code $code"
