#!/usr/bin/env bash
# Checks that each changed C++ file compiles on its own, as a build without unity batches compiles
# it: a file that leans on what an earlier file of its batch included passes the unity build of CI
# and fails everyone else's. Each .cpp is parsed alone (-fsyntax-only) with its target's flags from
# the build folder's compile_commands.json (a unity build's batches are followed back to their
# sources); each .h is parsed as the only include of an empty file, with the flags of a source
# beside it.
#
# The files checked are those changed since the base commit, in the working tree and untracked:
# the base is FETCHWELL_CHECK_BASE, else where the branch left main (when HEAD is not on main),
# else the commit before HEAD, as scripts/check-format.sh compares. A clone without an earlier
# commit (a shallow one of depth 1) has nothing to compare with: then only the uncommitted files
# are checked, and it says so; --all checks every file (the length of a full build).
#
#   scripts/check-includes.sh [--build DIR] [--all | FILE...]
# DIR defaults to FETCHWELL_TEST_BUILD_DIR, else build/test; it must be configured. python3 comes
# with yt-dlp (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${FETCHWELL_TEST_BUILD_DIR:-build/test}
all=0
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir=$2; shift 2 ;;
    --all) all=1; shift ;;
    -*) echo "usage: scripts/check-includes.sh [--build DIR] [--all | FILE...]" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check-includes: $build_dir/compile_commands.json is missing (configure that build first)" >&2
  exit 1
fi

list_files() {
  if [ "$all" -eq 1 ]; then
    git ls-files -- '*.cpp' '*.h'
    return
  fi
  if [ ${#files[@]} -gt 0 ]; then
    printf '%s\n' "${files[@]}"
    return
  fi
  git rev-parse --git-dir >/dev/null 2>&1 || return 0
  local base=${FETCHWELL_CHECK_BASE:-}
  if [ -z "$base" ]; then
    local main
    for main in main origin/main; do
      if git rev-parse -q --verify "$main^{commit}" >/dev/null; then
        base=$(git merge-base HEAD "$main" 2>/dev/null || true)
        [ "$base" = "$(git rev-parse HEAD)" ] && base=""
        break
      fi
    done
  fi
  [ -n "$base" ] || base=$(git rev-parse -q --verify HEAD~1 || true)
  if [ -n "$base" ]; then
    git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h'
  else
    echo "check-includes: no earlier commit to compare with; only uncommitted files are checked (--all checks every file)" >&2
  fi
  git diff --name-only --diff-filter=ACMR HEAD -- '*.cpp' '*.h' 2>/dev/null || true
  git ls-files --others --exclude-standard -- '*.cpp' '*.h'
}

# The file list comes on standard input, so the checker comes as an argument.
checker=$(
  cat <<'PYTHON'
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

build_dir, jobs = sys.argv[1], int(sys.argv[2])
root = os.getcwd()
entries = json.load(open(os.path.join(build_dir, "compile_commands.json")))

# Source path -> (directory, argument list), batches of a unity build followed to their sources.
commands = {}
for entry in entries:
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    sources = [source]
    if re.search(r"/Unity/unity_[^/]*\.cxx$", source):
        with open(source) as batch:
            sources = [os.path.normpath(m) for m in re.findall(r'^#include "([^"]+)"', batch.read(), re.M)]
    for s in sources:
        commands.setdefault(s, (entry["directory"], args, source))


def syntax_only(args, compiled, replacement):
    """The compile command parsing `replacement` instead of `compiled`, writing nothing."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-c", "-MD", "-MMD") or os.path.normpath(a) == compiled:
            pass
        else:
            out.append(a)
    return out + ["-fsyntax-only"] + replacement


texts = {}


def source_text(source):
    if source not in texts:
        try:
            with open(source, errors="replace") as f:
                texts[source] = f.read()
        except OSError:
            texts[source] = ""
    return texts[source]


def command_for(path):
    absolute = os.path.join(root, path)
    if path.endswith(".cpp"):
        if absolute not in commands:
            return None
        directory, args, compiled = commands[absolute]
        return directory, syntax_only(args, compiled, [absolute]), None
    # A header: the flags of its own .cpp, else of a source that includes it, else of a source in
    # its folder, else of its tree.
    stem = os.path.splitext(absolute)[0]
    folder = os.path.dirname(absolute)
    top = os.path.join(root, path.split("/")[0]) + "/"
    spelled = '"%s"' % path
    for pick in (lambda s: os.path.splitext(s)[0] == stem,
                 lambda s: s.startswith(root + "/") and spelled in source_text(s),
                 lambda s: os.path.dirname(s) == folder,
                 lambda s: s.startswith(top)):
        found = sorted(s for s in commands if pick(s))
        if found:
            directory, args, compiled = commands[found[0]]
            return directory, syntax_only(args, compiled, ["-x", "c++", "-"]), '#include "%s"\n' % absolute
    return None


def check(path):
    picked = command_for(path)
    if picked is None:
        return path, None
    directory, args, stdin = picked
    result = subprocess.run(args, cwd=directory, input=stdin, capture_output=True, text=True)
    return path, result


paths = [p for p in sys.stdin.read().split("\n") if p and os.path.isfile(p)]
failed, skipped = [], []
with concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
    for path, result in pool.map(check, paths):
        if result is None:
            skipped.append(path)
        elif result.returncode != 0:
            failed.append(path)
            sys.stderr.write("check-includes: %s does not compile on its own:\n%s%s\n" % (path, result.stdout, result.stderr))
if skipped and len(paths) <= 50:
    for path in skipped:
        sys.stderr.write("check-includes: %s is compiled by no target of %s, not checked\n" % (path, build_dir))
sys.exit(1 if failed else 0)
PYTHON
)
list_files | sort -u | python3 -c "$checker" "$build_dir" "$(nproc)"
