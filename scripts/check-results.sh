#!/usr/bin/env bash
# Re-runs bench/evaluate as recorded in the headers of bench/results.md and
# bench/results_options.md, and fails when either file changes. A refactoring that must not
# change a decision of the controller is checked with it: every simulator figure is
# deterministic. Usage: scripts/check-results.sh [--build DIR] [--jobs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: scripts/check-results.sh [--build DIR] [--jobs N]" >&2; exit 2 ;;
  esac
done
traces=$(cd "$root/.." && pwd)/shared/traces
[ -d "$traces" ] || { echo "no traces at $traces" >&2; exit 2; }
# The option sets of results_options.md, in the order its header gives them.
mapfile -t sets < <(python3 - <<'PY'
import re
head = open("bench/results_options.md").read().split("\n", 3)[2]
for s in re.findall(r'--sender-options "([^"]*)"', head):
    print(s)
PY
)
args=()
for s in "${sets[@]}"; do args+=("--sender-options=$s"); done
echo "== bench/evaluate (results.md)"
bench/evaluate --traces "$traces" --jobs "$jobs" --build "$build" >/dev/null
echo "== bench/evaluate with ${#sets[@]} option sets (results_options.md)"
bench/evaluate --traces "$traces" --jobs "$jobs" --build "$build" "${args[@]}" >/dev/null
if git diff --quiet -- bench/results.md bench/results_options.md README.md; then
  echo "bench/results.md and bench/results_options.md reproduce byte for byte"
else
  git diff --stat -- bench/results.md bench/results_options.md README.md
  echo "the results changed (git diff bench/ shows how)" >&2
  exit 1
fi
