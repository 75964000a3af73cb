#!/usr/bin/env bash
# One end-to-end case: a short run of scripts/e2e.sh, then loose checks of its figures.
# Usage: e2e_test.sh CASE   (unconstrained | step_down | ecn | outage | sigterm)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case=$1
build=${BUILD_DIR:-$root/build}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED e2e_$case: needs root (network namespaces, TUN devices)"
  exit 0
fi
for b in src/brenso_sender src/brenso_receiver; do
  if [ ! -x "${PROGRAM_BUILD_DIR:-$build}/$b" ]; then
    echo "SKIPPED e2e_$case: $b is not built"
    exit 0
  fi
done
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
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$here/e2e_check.py" "$case" "$out" || exit 1
[ "$status" -eq 0 ] || { echo "e2e.sh ended with status $status" >&2; exit 1; }
for ns in $(sed -n 's/^namespaces=//p' "$out/run.txt"); do
  if ip netns list | grep -qw "$ns"; then echo "namespace $ns left behind" >&2; exit 1; fi
done
exit 0
