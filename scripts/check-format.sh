#!/usr/bin/env bash
# Checks that the C++ files changed in the working tree and in the last commit follow
# .clang-format. FETCHWELL_FORMAT_BASE names another commit to compare with.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 1; }
git rev-parse --git-dir >/dev/null 2>&1 || exit 0

base=${FETCHWELL_FORMAT_BASE:-$(git rev-parse -q --verify HEAD~1 || true)}
{
  if [ -n "$base" ]; then git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h'; fi
  git diff --name-only --diff-filter=ACMR HEAD -- '*.cpp' '*.h' 2>/dev/null || true
  git ls-files --others --exclude-standard -- '*.cpp' '*.h'
} | sort -u | while read -r file; do
  [ -f "$file" ] && printf '%s\0' "$file"
done | xargs -0 -r clang-format --dry-run --Werror
