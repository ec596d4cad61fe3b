#!/usr/bin/env bash
# scripts/check-includes.sh on a small git tree whose unity batch compiles while one of its files
# does not on its own: the file is caught whether named, changed in the last commit, changed
# anywhere since the branch left main, or not yet committed; files that compile alone pass.
# Usage: check_includes_test.sh <check-includes.sh>
set -uo pipefail

check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/kit" "$tree/build/kit/Unity"
cp "$check" "$tree/scripts/check-includes.sh"
cd "$tree" || exit 1
git init -q -b main .
commit() { git add -A && git -c user.name=t -c user.email=t@t commit -qm "$1"; }

# A.cpp includes <string>; B.cpp uses it without: only the batch, A first, compiles.
printf '#include <string>\nstd::string a() { return "a"; }\n' >kit/A.cpp
printf '#include <string>\nstd::string b() { return "b"; }\n' >kit/B.cpp
printf '#pragma once\n#include <string>\nstd::string b();\n' >kit/B.h
printf '#include "%s/kit/A.cpp"\n#include "%s/kit/B.cpp"\n' "$tree" "$tree" >build/kit/Unity/unity_0_cxx.cxx
cat >build/compile_commands.json <<EOF
[{"directory": "$tree/build", "file": "$tree/build/kit/Unity/unity_0_cxx.cxx",
  "command": "c++ -std=c++20 -I$tree -o kit/unity_0.o -c $tree/build/kit/Unity/unity_0_cxx.cxx"}]
EOF
echo 'build/' >.gitignore
commit "start"

runs() { bash scripts/check-includes.sh --build build "$@" 2>&1; }

# Only uncommitted files count in a tree with one commit, and it says so.
sed -i '1d' kit/B.cpp
out=$(runs) && fail "one commit: an uncommitted broken file passed: $out"
[[ $out == *"no earlier commit"* ]] || fail "one commit: no note that only uncommitted files are checked: $out"
[[ $out == *"kit/B.cpp does not compile on its own"* ]] || fail "one commit: B.cpp not named: $out"
c++ -std=c++20 -I"$tree" -fsyntax-only build/kit/Unity/unity_0_cxx.cxx || fail "the batch itself does not compile"

# The last commit's files, on main.
commit "B leans on A"
out=$(runs) && fail "last commit: broken B.cpp passed: $out"
[[ $out == *"kit/B.cpp does not compile on its own"* ]] || fail "last commit: B.cpp not named: $out"
[[ $out == *"kit/A.cpp"* ]] && fail "last commit: A.cpp named: $out"

# Named files: each alone; a header as the only include of an empty file.
runs kit/A.cpp >/dev/null || fail "A.cpp refused"
runs kit/B.h >/dev/null || fail "B.h refused"
printf '#pragma once\nstd::string b();\n' >kit/B.h
out=$(runs kit/B.h) && fail "a header without its include passed: $out"
git checkout -q kit/B.h

printf '#include <string>\nstd::string b() { return "b"; }\n' >kit/B.cpp
commit "B includes what it uses"
runs >/dev/null || fail "mended: still refused"

# On a branch: everything since it left main, not only its last commit.
git checkout -q -b topic
printf '#pragma once\nstd::string b();\n' >kit/B.h
commit "B.h leans on its includer"
printf '#include <string>\nstd::string a() { return "A"; }\n' >kit/A.cpp
commit "A changes"
out=$(runs) && fail "branch: B.h from an earlier commit of the branch passed: $out"
[[ $out == *"kit/B.h does not compile on its own"* ]] || fail "branch: B.h not named: $out"
FETCHWELL_CHECK_BASE=HEAD~1 runs >/dev/null || fail "an explicit base still checked B.h"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "check-includes: all cases passed"
