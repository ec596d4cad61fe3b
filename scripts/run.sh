#!/usr/bin/env bash
# Builds Fetchwell (Release) and starts it. There is no window yet: it runs windowless in this
# terminal, with the loopback bridge, the coordinator and the timers, until Ctrl+C.
#
#   scripts/run.sh [links or files to open]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=${FETCHWELL_RUN_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFETCHWELL_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target fetchwell

app=$build_dir/app
port=${FETCHWELL_BRIDGE_PORT:-49271}
cat <<TEXT

Fetchwell is starting windowless (no window, tray icon or dock progress yet).
Add a download from another terminal:
  $app/zanthdl <url>                 (zanthdl --help lists its options)
  curl -s -X POST -H 'Content-Type: application/json' \\
       -d '{"url":"<url>"}' http://127.0.0.1:$port/api/v1/enqueue
See what it does: $app/zanthdl status
Ctrl+C pauses every download and saves. After the next start they wait, paused; resume one with
  curl -s -X POST -H 'Content-Type: application/json' \\
       -d '{"id":"<task id>"}' http://127.0.0.1:$port/api/v1/resume
(task ids: curl -s http://127.0.0.1:$port/api/v1/tasks)

TEXT
exec "$app/fetchwell" "$@"
