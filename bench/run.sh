#!/usr/bin/env bash
# Compares the engine with aria2c and curl on loopback, in one run on one machine.
#
#   bench/run.sh            builds a Release tree (-O2, no sanitizers) and runs every case
#
# Cases: a 1 GiB file from nginx without a cap (engine 16 lanes verifying the file's SHA-256
# against the expected one, the same with the SHA-256 setting off and no digest expected, aria2c
# -x16 -s16 -k1M, curl);
# a 256 MiB file with nginx's limit_rate 8m per connection (engine 16 and 32 lanes, aria2c
# -x16 -s16 -k1M and plain -x16, curl; the engine computes the SHA-256, as by default, and runs
# again with the setting off); and the engine stopped half way through the capped file
# and run again, with the bytes nginx sent for it as a share of the file's size; and the crash
# cost: the capped file at a lower cap (limit_rate 1m) interrupted ten times on one schedule
# (every 1.5 s of a run), once by stops and once by kill -9, then run to its end, with the bytes
# nginx sent as a multiple of the file's size and the bytes fetched again per interruption
# (kill-sha256: the kills with the SHA-256 computed, as by default, so the lanes take pieces in
# file order); and the cost of one kill: 4 lanes at limit_rate 2m killed once after 3 s and run to
# their end, with the SHA-256 and without, the bytes nginx sent again as a share of the file beside
# what it had sent since the last resume-map save the kill left.
#
#   FETCHWELL_BENCH_ONLY_CRASH=1 bench/run.sh     the crash cost alone
#   FETCHWELL_BENCH_ROUNDS=3 bench/run.sh         cases 1 and 2 three times, clients interleaved
#                                                 in each round, then the median of each client
#                                                 (curl runs in the first round only)
#   FETCHWELL_BENCH_BASELINE=/path/fetchwell_bench  also runs another build's engine beside this
#                                                 one in cases 1 and 2, labelled "base-..." (a
#                                                 build older than the digest options ignores them)
#   FETCHWELL_BENCH_CRASH_RATE (1m), _CRASH_AFTER (1.5), _CRASH_COUNT (10) change its schedule
#   FETCHWELL_BENCH_KILL_RUNS (3): how many single kills each way
#
# Everything it makes lives in one temporary folder, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FETCHWELL_BENCH_BUILD_DIR:-$root/build-bench-release}
big_mib=${FETCHWELL_BENCH_BIG_MIB:-1024}
capped_mib=${FETCHWELL_BENCH_CAPPED_MIB:-256}
only_crash=${FETCHWELL_BENCH_ONLY_CRASH:-}
rounds=${FETCHWELL_BENCH_ROUNDS:-1}
baseline_bin=${FETCHWELL_BENCH_BASELINE:-}
[ -n "$only_crash" ] && big_mib=1

for tool in nginx aria2c curl cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

echo "bench: building $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFETCHWELL_BENCH=ON -DFETCHWELL_TESTS=OFF -DFETCHWELL_SANITIZE=OFF -DFETCHWELL_WERROR=OFF >/dev/null
cmake --build "$build" --target fetchwell_bench >/dev/null
bench_bin=$build/bench/fetchwell_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/fetchwell-bench.XXXXXX")
nginx_pids=()
cleanup() {
  for pid in "${nginx_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -z "${FETCHWELL_BENCH_KEEP:-}" ]; then rm -rf "$work"; else echo "bench: kept $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/files" "$work/out" "$work/logs"
chmod 755 "$work" "$work/files"  # nginx's workers run as another user when started by root
echo "bench: writing ${big_mib} MiB and ${capped_mib} MiB files in $work" >&2
head -c "$((big_mib * 1048576))" /dev/urandom >"$work/files/big.bin"
head -c "$((capped_mib * 1048576))" /dev/urandom >"$work/files/capped.bin"
cat "$work/files/big.bin" "$work/files/capped.bin" >/dev/null  # into the page cache for every client alike

# Starts nginx in the foreground of a background job on a free loopback port. $1: name,
# $2: limit_rate ("0" for none), $3 (optional): the socket's send buffer and the largest piece
# one sendfile call sends, e.g. 64k. Sets $port.
start_nginx() {
  local name=$1 rate=$2 chunk=${3:-} conf pid listen_extra="" chunk_line=""
  if [ -n "$chunk" ]; then listen_extra=" sndbuf=$chunk"; chunk_line="sendfile_max_chunk $chunk;"; fi
  for _ in $(seq 1 "${FETCHWELL_BENCH_PORT_TRIES:-30}"); do
    port=$((20000 + RANDOM % 40000))
    conf=$work/nginx-$name.conf
    mkdir -p "$work/nginx-$name"
    cat >"$conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx-$name/nginx.pid;
error_log $work/logs/$name-error.log warn;
events { worker_connections 1024; }
http {
  log_format bench '\$request_method \$uri \$status \$body_bytes_sent "\$http_range"';
  access_log $work/logs/$name-access.log bench;
  client_body_temp_path $work/nginx-$name/body;
  proxy_temp_path $work/nginx-$name/proxy;
  fastcgi_temp_path $work/nginx-$name/fastcgi;
  uwsgi_temp_path $work/nginx-$name/uwsgi;
  scgi_temp_path $work/nginx-$name/scgi;
  sendfile on;
  $chunk_line
  tcp_nopush on;
  keepalive_requests 10000;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port$listen_extra;
    root $work/files;
    limit_rate $rate;
  }
}
EOF
    "$nginx_bin" -p "$work/nginx-$name" -c "$conf" -e "$work/logs/$name-error.log" </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
      if curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/capped.bin"; then
        nginx_pids+=("$pid")
        : >"$work/logs/$name-access.log"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "bench: nginx did not start" >&2
  return 1
}

results=$work/results.txt
: >"$results"
say() { echo "$*" | tee -a "$results"; }

# One client run: $1 label, rest: the command. Prints the measured line and keeps the seconds.
run_case() {
  local label=$1
  shift
  rm -rf "$work/out"/* "$work/out"/.[!.]* 2>/dev/null || true
  sync
  # The engine's own line (when the last byte was written, how long "verifying" lasted), then
  # the measured one.
  local output
  output=$("$bench_bin" measure "$label" -- "$@" | tail -n 2)
  say "$output"
  local file
  file=$(find "$work/out" -maxdepth 1 -type f ! -name '.*' | head -n 1)
  if [ -z "$file" ] || ! cmp -s "$file" "$work/files/$expected"; then say "$label: WRONG BYTES"; fi
}

# The median of a client's times over the rounds (the one time when it ran once).
seconds_of() {
  grep "^$1 " "$results" | sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
all_seconds_of() { grep "^$1 " "$results" | sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' | paste -sd' '; }
# One line per client of a case: its median and every time, in the order they ran.
say_medians() {
  local label
  for label in "$@"; do
    [ -n "$(all_seconds_of "$label")" ] && say "median: $label $(seconds_of "$label") s of $(all_seconds_of "$label")"
  done
  return 0
}
rss_of() { grep "^$1 " "$results" | sed -n 's/.* peak_rss_kib=\([0-9]*\).*/\1/p' | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# $1 label, $2 URL, $3 lanes, rest: options of "fetchwell_bench download".
engine() {
  local label=$1 url=$2 lanes=$3
  shift 3
  [ -n "$baseline_bin" ] && run_case "base-$label" "$baseline_bin" download "$url" "$lanes" "$work/out" "$@"
  run_case "$label" "$bench_bin" download "$url" "$lanes" "$work/out" "$@"
}
aria() { local label=$1 url=$2; shift 2
  run_case "$label" aria2c "$@" --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
    --console-log-level=warn --summary-interval=0 -q -d "$work/out" -o "$(basename "$url")" "$url"; }
curl_get() { run_case "$1" curl -sS -f -o "$work/out/$(basename "$2")" "$2"; }

say "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r), nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///'), aria2c $(aria2c --version | head -n 1 | awk '{print $3}'), curl $(curl --version | head -n 1 | awk '{print $2}')"

if [ -z "$only_crash" ]; then
# 1. No cap.
start_nginx open 0
url=http://127.0.0.1:$port/big.bin
expected=big.bin
big_sha256=$(sha256sum "$work/files/big.bin" | cut -d' ' -f1)
say "case 1: ${big_mib} MiB, no server cap (fetchwell-16 verifies the expected SHA-256; fetchwell-16-without-sha256 has the setting off)"
for round in $(seq 1 "$rounds"); do
  engine fetchwell-16 "$url" 16 --expect "$big_sha256"
  engine fetchwell-16-without-sha256 "$url" 16 --without-sha256
  aria aria2c-x16-s16-k1M "$url" -x16 -s16 -k1M
  [ "$round" -eq 1 ] && curl_get curl "$url"
done
# Only fetchwell-16 expects a digest: its own line gives the verdict.
grep -q "verdict=verified" "$results" || say "fetchwell-16: NOT VERIFIED"
[ "$rounds" -gt 1 ] || [ -n "$baseline_bin" ] && say_medians base-fetchwell-16 fetchwell-16 \
  base-fetchwell-16-without-sha256 fetchwell-16-without-sha256 aria2c-x16-s16-k1M curl
f=$(seconds_of fetchwell-16)
say "ratio: curl/fetchwell-16 = $(ratio "$(seconds_of curl)" "$f") (above 1: the engine is faster)"
say "ratio: fetchwell-16/curl = $(ratio "$f" "$(seconds_of curl)") (goal: at most 1.15 with the digest verified)"
say "ratio: fetchwell-16/fetchwell-16-without-sha256 = $(ratio "$f" "$(seconds_of fetchwell-16-without-sha256)") (the digest's cost)"
say "ratio: aria2c/fetchwell-16 = $(ratio "$(seconds_of aria2c-x16-s16-k1M)" "$f")"
say "peak RSS fetchwell-16: $(( $(rss_of fetchwell-16) / 1024 )) MiB, without SHA-256: $(( $(rss_of fetchwell-16-without-sha256) / 1024 )) MiB (target under 48 MiB)"

# 2. 8 MiB/s per connection.
start_nginx capped 8m
url=http://127.0.0.1:$port/capped.bin
expected=capped.bin
say "case 2: ${capped_mib} MiB, limit_rate 8m per connection"
for round in $(seq 1 "$rounds"); do
  engine capped-fetchwell-16 "$url" 16
  engine capped-fetchwell-32 "$url" 32
  engine capped-fetchwell-16-without-sha256 "$url" 16 --without-sha256
  engine capped-fetchwell-32-without-sha256 "$url" 32 --without-sha256
  aria capped-aria2c-x16-s16-k1M "$url" -x16 -s16 -k1M
  [ "$round" -eq 1 ] && aria capped-aria2c-x16 "$url" -x16
  [ "$round" -eq 1 ] && curl_get capped-curl "$url"
done
[ "$rounds" -gt 1 ] || [ -n "$baseline_bin" ] && say_medians base-capped-fetchwell-16 capped-fetchwell-16 \
  base-capped-fetchwell-32 capped-fetchwell-32 capped-fetchwell-16-without-sha256 \
  capped-fetchwell-32-without-sha256 capped-aria2c-x16-s16-k1M capped-aria2c-x16 capped-curl
a=$(seconds_of capped-aria2c-x16-s16-k1M)
say "ratio: aria2c(-x16 -s16 -k1M)/fetchwell-16 = $(ratio "$a" "$(seconds_of capped-fetchwell-16)") (target at least 0.95)"
say "ratio: aria2c(-x16 -s16 -k1M)/fetchwell-32 = $(ratio "$a" "$(seconds_of capped-fetchwell-32)") (target at least 1.6)"
say "ratio: aria2c(-x16)/fetchwell-16 = $(ratio "$(seconds_of capped-aria2c-x16)" "$(seconds_of capped-fetchwell-16)")"
say "ratio: curl/fetchwell-32 = $(ratio "$(seconds_of capped-curl)" "$(seconds_of capped-fetchwell-32)")"
say "ratio: fetchwell-16/fetchwell-16-without-sha256 = $(ratio "$(seconds_of capped-fetchwell-16)" "$(seconds_of capped-fetchwell-16-without-sha256)"), 32 lanes $(ratio "$(seconds_of capped-fetchwell-32)" "$(seconds_of capped-fetchwell-32-without-sha256)") (the digest's cost when capped)"

# 3. Stopped half way, run again; FETCHWELL_BENCH_RESUME_RUNS times (the share varies with
# where the stop falls in the server's bursts), the largest share last.
resume_runs=${FETCHWELL_BENCH_RESUME_RUNS:-1}
say "case 3: ${capped_mib} MiB, limit_rate 8m, 16 lanes stopped at half way and run again ($resume_runs time(s))"
size=$(stat -c %s "$work/files/capped.bin")
largest=0
for _ in $(seq 1 "$resume_runs"); do
  rm -rf "$work/out"/* "$work/out"/.[!.]* 2>/dev/null || true
  : >"$work/logs/capped-access.log"
  "$bench_bin" download "$url" 16 "$work/out" --stop-at-half | tee -a "$results"
  file=$(find "$work/out" -maxdepth 1 -type f ! -name '.*' | head -n 1)
  if [ -z "$file" ] || ! cmp -s "$file" "$work/files/capped.bin"; then say "resume: WRONG BYTES"; fi
  sleep 0.5  # nginx writes a request's log line when it has finished with it
  sent=$(awk '$2 == "/capped.bin" { s += $4 } END { printf "%d", s }' "$work/logs/capped-access.log")
  share=$(awk -v s="$sent" -v t="$size" 'BEGIN { printf "%.2f", 100 * s / t }')
  largest=$(awk -v a="$share" -v b="$largest" 'BEGIN { print (a > b) ? a : b }')
  say "resume: nginx sent $sent bytes for a $size-byte file = $share% (target at most 102%)"
done
[ "$resume_runs" -gt 1 ] && say "resume: largest share in $resume_runs runs = $largest% (target at most 102%)"
fi

# 4. Crash cost: the same schedule of interruptions by stop and by kill -9.
crash_rate=${FETCHWELL_BENCH_CRASH_RATE:-1m}
crash_after=${FETCHWELL_BENCH_CRASH_AFTER:-1.5}
crash_count=${FETCHWELL_BENCH_CRASH_COUNT:-10}
crash_lanes=16
# Small socket buffers and sendfile pieces: what nginx counts as sent is then close to what the
# client received, so the bytes a kill costs are not hidden under what an interrupted
# connection's buffers held (a stop cannot drain those either).
start_nginx paced "$crash_rate" 64k
url=http://127.0.0.1:$port/capped.bin
size=$(stat -c %s "$work/files/capped.bin")
say "case 4: ${capped_mib} MiB, limit_rate $crash_rate, $crash_lanes lanes, interrupted $crash_count times after $crash_after s of each run, then run to its end"
for mode in stop kill kill-sha256; do
  digest=()
  [ "$mode" = kill-sha256 ] && digest=(--sha256)
  rm -rf "$work/out"/* "$work/out"/.[!.]* 2>/dev/null || true
  : >"$work/logs/paced-access.log"
  id=$(tr 'a-f' 'A-F' </proc/sys/kernel/random/uuid)
  hits=0
  for _ in $(seq 1 "$crash_count"); do
    if [ "$mode" = stop ]; then
      code=0
      "$bench_bin" interrupt "$url" "$crash_lanes" "$work/out" "$id" "$crash_after" >>"$work/logs/crash.txt" || code=$?
      [ "$code" -eq 3 ] && hits=$((hits + 1))
    else
      "$bench_bin" interrupt "$url" "$crash_lanes" "$work/out" "$id" "${digest[@]}" >>"$work/logs/crash.txt" &
      pid=$!
      sleep "$crash_after"
      kill -9 "$pid" 2>/dev/null && hits=$((hits + 1))
      wait "$pid" 2>/dev/null || true
    fi
  done
  "$bench_bin" interrupt "$url" "$crash_lanes" "$work/out" "$id" "${digest[@]}" >>"$work/logs/crash.txt"
  file=$(find "$work/out" -maxdepth 1 -type f ! -name '.*' | head -n 1)
  if [ -z "$file" ] || ! cmp -s "$file" "$work/files/capped.bin"; then say "crash-$mode: WRONG BYTES"; fi
  sleep 1  # nginx writes a request's log line when it has finished with it
  sent=$(awk '$2 == "/capped.bin" { s += $4 } END { printf "%d", s }' "$work/logs/paced-access.log")
  rate_bytes=$(awk -v r="$crash_rate" 'BEGIN { n = r + 0; u = substr(r, length(r)); if (u == "m") n *= 1048576; else if (u == "k") n *= 1024; print n }')
  say "crash-$mode: $hits interruptions, nginx sent $sent bytes for a $size-byte file = $(awk -v s="$sent" -v t="$size" 'BEGIN { printf "%.2fx", s / t }'), fetched again per interruption $(awk -v s="$sent" -v t="$size" -v h="$hits" 'BEGIN { if (h > 0) printf "%.1f MiB", (s - t) / h / 1048576; else print "n/a" }') = $(awk -v s="$sent" -v t="$size" -v h="$hits" -v r="$rate_bytes" -v l="$crash_lanes" 'BEGIN { if (h > 0) printf "%.2f s", (s - t) / h / (r * l); else print "n/a" }') of transfer per lane (a kill: at most about 1.5 s, the save interval)"
done

# 5. One kill a few seconds into a run of a few lanes, then the run to its end.
kill_runs=${FETCHWELL_BENCH_KILL_RUNS:-3}
start_nginx single 2m 64k
url=http://127.0.0.1:$port/capped.bin
say "case 5: ${capped_mib} MiB, limit_rate 2m, 4 lanes killed once after 3 s, then run to its end ($kill_runs time(s) each way)"
for _ in $(seq 1 "$kill_runs"); do
  for mode in kill-sha256 kill-without-sha256; do
    digest=()
    [ "$mode" = kill-sha256 ] && digest=(--sha256)
    rm -rf "$work/out"/* "$work/out"/.[!.]* 2>/dev/null || true
    : >"$work/logs/single-access.log"
    id=$(tr 'a-f' 'A-F' </proc/sys/kernel/random/uuid)
    "$bench_bin" interrupt "$url" 4 "$work/out" "$id" "${digest[@]}" >>"$work/logs/crash.txt" &
    pid=$!
    sleep 3
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 1  # nginx writes a request's log line when it has finished with it
    before=$(awk '$2 == "/capped.bin" { s += $4 } END { printf "%d", s }' "$work/logs/single-access.log")
    saved=$(cat "$work/out"/.*.meta.json 2>/dev/null | grep -o '"downloadedBytes":[0-9]*' | cut -d: -f2 | awk '{ s += $1 } END { printf "%d", s }')
    "$bench_bin" interrupt "$url" 4 "$work/out" "$id" "${digest[@]}" >>"$work/logs/crash.txt"
    file=$(find "$work/out" -maxdepth 1 -type f ! -name '.*' | head -n 1)
    if [ -z "$file" ] || ! cmp -s "$file" "$work/files/capped.bin"; then say "once-$mode: WRONG BYTES"; fi
    sleep 1
    sent=$(awk '$2 == "/capped.bin" { s += $4 } END { printf "%d", s }' "$work/logs/single-access.log")
    say "once-$mode: nginx sent $before bytes before the kill, the map counted ${saved:-0}; fetched again $(awk -v s="$sent" -v t="$size" 'BEGIN { printf "%.2f%%", 100 * (s - t) / t }') of the file, sent since the last save $(awk -v b="$before" -v m="${saved:-0}" -v t="$size" 'BEGIN { printf "%.2f%%", 100 * (b - m) / t }')"
  done
done
exit 0
