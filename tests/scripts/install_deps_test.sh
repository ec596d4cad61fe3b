#!/usr/bin/env bash
# shellcheck disable=SC2016  # the stand-ins' text is expanded when they run
# scripts/install-deps.sh over stand-in commands: what it runs, and how it stops when installing
# needs root that it does not have. Nothing is installed: every program it calls is a stand-in
# that writes its call to a log.
# Usage: install_deps_test.sh <install-deps.sh>
set -uo pipefail

script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

stub() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}

# bin/ holds the only programs the script can reach; with_sudo adds sudo.
make_bin() {
    rm -rf "${work:?}/bin"
    mkdir -p "$work/bin"
    ln -s "$(command -v grep)" "$work/bin/grep"
    stub id 'echo "$STUB_UID"'
    # dpkg-query -W -f='${Status}' <package>: STUB_MISSING is not installed.
    stub dpkg-query 'for last; do :; done; [ "$last" = "$STUB_MISSING" ] && exit 1; printf "install ok installed"'
    stub locale '[ -n "$STUB_LOCALE" ] && echo tr_TR.utf8; exit 0'
    for logged in apt-get chmod rm locale-gen tee; do
        stub "$logged" "echo \"$logged \$*\" >>\"\$STUB_LOG\"; [ \"$logged\" = tee ] && while read -r _; do :; done; exit 0"
    done
    if [[ $1 == with_sudo ]]; then
        stub sudo 'echo "sudo $*" >>"$STUB_LOG"; [ "$1" = tee ] && while read -r _; do :; done; exit 0'
    fi
}

# name | arguments | uid | sudo | missing package | tr_TR locale present | exit status | stderr must hold |
# log must hold | log must not hold
cases=(
    "a user without sudo and a package to install||1000|no_sudo|ffmpeg|yes|1|installing ffmpeg needs root, and sudo is not installed||"
    "a user without sudo and the locale to make for the tests|--tests|1000|no_sudo|||1|making the tr_TR.UTF-8 locale needs root||"
    "a user without sudo and nothing to do||1000|no_sudo||yes|0|||"
    "a user with sudo and a package to install||1000|with_sudo|ffmpeg|yes|0||sudo apt-get install -y -qq --no-install-recommends ffmpeg|"
    "root without sudo and a package to install||0|no_sudo|ffmpeg|yes|0||apt-get install -y -qq --no-install-recommends ffmpeg|"
    "a user with sudo and the locale to make for the tests|--tests|1000|with_sudo|||0||sudo locale-gen|"
    # Running needs the media tools and the JavaScript runtime; the tests' tools only the tests.
    "a runtime tool missing for the tests||1000|with_sudo|nodejs|yes|0||sudo apt-get install -y -qq --no-install-recommends nodejs|"
    "the peer downloader missing, only running||1000|with_sudo|aria2|yes|0|||apt-get"
    "the peer downloader missing, for the tests|--tests|1000|with_sudo|aria2|yes|0||sudo apt-get install -y -qq --no-install-recommends aria2|"
    "the virtual display missing, only running||1000|with_sudo|xvfb|yes|0|||apt-get"
    "the virtual display missing, for the tests|--tests|1000|with_sudo|xvfb|yes|0||sudo apt-get install -y -qq --no-install-recommends xvfb|"
    "the test framework missing, only running||1000|with_sudo|libgtest-dev|yes|0|||apt-get"
    "the test build's compiler missing, for the tests|--tests|1000|with_sudo|clang|yes|0||sudo apt-get install -y -qq --no-install-recommends clang|"
    "the sanitizer runtimes missing, for the tests|--tests|1000|with_sudo|libclang-rt-14-dev|yes|0||sudo apt-get install -y -qq --no-install-recommends libclang-rt-14-dev|"
    "the sanitizer runtimes missing, only running||1000|with_sudo|libclang-rt-14-dev|yes|0|||apt-get"
    "the locale missing, only running||1000|no_sudo|||0|||"
    "an argument it does not know|--test|1000|with_sudo|||2|usage: scripts/install-deps.sh [--tests]||"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name arguments uid sudo missing locale status expected_err expected_log absent_log <<<"$c"
    locale=${locale/yes/1}
    make_bin "$sudo"
    : >"$work/log"
    err=$(env -i PATH="$work/bin" STUB_UID="$uid" STUB_MISSING="$missing" STUB_LOCALE="$locale" \
        STUB_LOG="$work/log" "$BASH" "$script" ${arguments:+"$arguments"} 2>&1 >/dev/null)
    rc=$?
    if [[ $rc -ne $status ]]; then
        fail "$name: exit status $rc, not $status: $err"
    fi
    if [[ -n $expected_err ]] && ! grep -qF "$expected_err" <<<"$err"; then
        fail "$name: standard error does not say '$expected_err': $err"
    fi
    if [[ -z $expected_err && -n $err ]]; then
        fail "$name: said on standard error: $err"
    fi
    if [[ -n $expected_log ]] && ! grep -qxF "$expected_log" "$work/log"; then
        fail "$name: ran no '$expected_log': $(cat "$work/log")"
    fi
    if [[ -n $absent_log ]] && grep -qF "$absent_log" "$work/log"; then
        fail "$name: ran '$absent_log': $(cat "$work/log")"
    fi
    if [[ $status -ne 0 && -s $work/log ]]; then
        fail "$name: ran something before it stopped: $(cat "$work/log")"
    fi
done

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "install-deps: all cases pass"
