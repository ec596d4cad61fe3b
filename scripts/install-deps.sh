#!/usr/bin/env bash
# Installs the Debian packages Fetchwell needs: with no argument, what building and running it
# need; with --tests, also what only the tests and benchmarks use (and the tr_TR.UTF-8 locale).
# Installing needs root or sudo, and without either it says so and exits 1.
# Safe to run again: it does nothing (and says nothing) when all of them are present.
#
#   scripts/install-deps.sh [--tests]
set -euo pipefail

# Building, and what the program runs or loads: the media tools (nodejs is yt-dlp's JavaScript
# runtime) and the completion sound's theme.
packages=(
  build-essential g++ cmake ninja-build pkg-config lld
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev libpcre2-dev libsystemd-dev
  libcanberra-dev sound-theme-freedesktop
  ffmpeg yt-dlp nodejs libexpat1-dev libarchive-dev libasio-dev
  qt6-base-dev qt6-svg-dev
  libsecret-1-dev libxkbcommon-dev
  libtesseract-dev libleptonica-dev libfftw3-dev
)
# Only the tests and benchmarks: their framework, the peers and proxies they start, a private bus
# and keyring, a virtual display with its input and screenshot tools, a window manager and the
# accessibility bus a window is read through, text recognition data, the fixed font and fixed
# clock they draw and run with, the compression of the answers they serve, the format check, and
# the compiler of the sanitized test build with its sanitizer runtimes (a recommendation of clang's,
# which is not taken here).
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format faketime locales zlib1g-dev
  clang libclang-rt-14-dev
  nginx-light aria2 microsocks tinyproxy curl wrk
  dbus-daemon dbus-bin gnome-keyring
  libxtst-dev xvfb xauth x11-utils xdotool openbox at-spi2-core imagemagick fonts-dejavu-core
  tesseract-ocr-eng tesseract-ocr-tur
)

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Installing needs root: as root the commands run as they are, anyone else runs them through sudo.
# Without either, say what was to be installed and stop.
sudo_cmd=()
need_root() {
  if [ "$(id -u)" -eq 0 ]; then return; fi
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
    return
  fi
  echo "install-deps: $1 needs root, and sudo is not installed: run this script as root." >&2
  exit 1
}

if [ "${#missing[@]}" -gt 0 ]; then
  need_root "installing ${missing[*]}"
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  # nginx and tinyproxy come with system services; the tests and the benchmark start their own
  # instances on free loopback ports, so the packages' services are kept from starting at all.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  if [ "$own_policy" -eq 1 ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi
  [ "$status" -eq 0 ] || exit "$status"
fi

# The formatting tests run under a Turkish locale to prove numbers never follow it.
if [ "$tests" -eq 1 ] && ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  need_root "making the tr_TR.UTF-8 locale"
  if [ -f /etc/locale.gen ] && ! grep -q '^tr_TR.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'tr_TR.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null 2>&1 || true
fi
