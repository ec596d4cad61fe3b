#!/usr/bin/env bash
# Builds Fetchwell (Release) and opens its window. A display is needed (X11, or Wayland with
# XWayland); without one this script says so and stops.
#
#   scripts/run.sh [links or files to open]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TEXT'
scripts/run.sh opens Fetchwell's window, and this terminal has no display (neither DISPLAY nor
WAYLAND_DISPLAY is set). Run it from a desktop session, or over ssh -X. Without any display,
build/release/app/fetchwell still runs windowless: the bridge, the queues and the timers work,
driven by build/release/app/zanthdl.
TEXT
  exit 1
fi

scripts/install-deps.sh

build_dir=${FETCHWELL_RUN_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFETCHWELL_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target fetchwell

app=$build_dir/app
port=${FETCHWELL_BRIDGE_PORT:-49271}
cat <<TEXT

Fetchwell is opening its window. Closing the window keeps it running (with its tray icon where
the desktop has a tray); Ctrl+Q in the window, or Ctrl+C here, pauses every download, saves and
quits. Add downloads in the window, or from another terminal:
  $app/zanthdl <url>                 (zanthdl --help lists its options)
  curl -s -X POST -H 'Content-Type: application/json' \\
       -d '{"url":"<url>"}' http://127.0.0.1:$port/api/v1/enqueue
Starting $app/fetchwell again brings the window back.

TEXT
exec "$app/fetchwell" "$@"
