#!/usr/bin/env bash
# One end-to-end case: a short run of scripts/e2e.sh, then loose checks of its figures.
# Usage: e2e_test.sh CASE   (unconstrained | step_down | ecn | outage | sigterm)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case=$1
build=${BUILD_DIR:-$root/build}
# shellcheck source=tests/live/e2e_common.sh
source "$here/e2e_common.sh"
e2e_skip_unless_ready "e2e_$case" "$build"
out=$build/e2e-runs/$case
rm -rf "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=(--no-build --quiet --out "$out" --cameras 2)
case $case in
  unconstrained) args+=(--rate inf --duration 10) ;;
  step_down)
    printf '0 up rate=5M\n10 up rate=1M\n' >"$work/schedule"
    args+=(--rate 5M --schedule "$work/schedule" --duration 20)
    ;;
  ecn) args+=(--rate 2M --ecn 1 --ce-threshold 20ms --duration 15) ;;
  outage)
    printf '6 up outage=2s\n' >"$work/schedule"
    args+=(--rate 3M --schedule "$work/schedule" --duration 20)
    ;;
  sigterm) args+=(--rate 3M --duration 5) ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
echo "running: scripts/e2e.sh ${args[*]}"
bash "$root/scripts/e2e.sh" "${args[@]}"
status=$?
py=$(e2e_python)
"$py" "$here/e2e_check.py" "$case" "$out" || exit 1
[ "$status" -eq 0 ] || { echo "e2e.sh ended with status $status" >&2; exit 1; }
e2e_namespaces_gone "$out" || exit 1
exit 0
