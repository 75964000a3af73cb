#!/usr/bin/env bash
# Command-line behaviour of brenso_sim: exit status and message for each case.
# usage: brenso_sim_cli_test.sh BRENSO_SIM SCENARIO_DIR
set -u
sim=$1
scenarios=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'duration 1s\nlink up capacity 1M\nflow A\ncamera A\n' > "$tmp/ok.txt"
printf 'duration 1s\nlink up capacity 1M\nflow A\ncamera B\n' > "$tmp/bad.txt"
printf 'duration 1s\nlink up trace none.up\nflow A\ncamera A\n' > "$tmp/trace.txt"
printf '1\n2\nx\n' > "$tmp/broken.up"
printf 'duration 1s\nlink up trace broken.up\nflow A\ncamera A\n' > "$tmp/broken.txt"

fails=0
# name | expected status | text expected in the output | arguments
check() {
  local name=$1 status=$2 text=$3
  shift 3
  local out rc
  out=$("$sim" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: status $rc (want $status), output:"
    echo "$out"
    fails=$((fails + 1))
  fi
}

check "help" 0 "usage: brenso_sim SCENARIO" --help
check "no scenario" 2 "usage: brenso_sim SCENARIO"
check "unknown option" 2 "unknown option \"--fast\"" "$tmp/ok.txt" --fast
check "missing value" 2 "--seed needs a value" "$tmp/ok.txt" --seed
check "bad variant" 2 "unknown variant \"slow\"" "$tmp/ok.txt" --variant slow
check "two scenarios" 2 "only one scenario" "$tmp/ok.txt" "$tmp/ok.txt"
check "missing file" 1 "cannot open" "$tmp/nothing.txt"
check "bad scenario names file and line" 1 "bad.txt:4: camera of unknown flow" "$tmp/bad.txt"
check "trace scenario without traces is skipped" 0 "skipped" "$tmp/trace.txt"
check "missing trace" 1 "none.up: cannot open" "$tmp/trace.txt" --traces "$tmp"
check "broken trace names file and line" 1 "broken.up:3: not a time" "$tmp/broken.txt" --traces "$tmp"
check "run prints the seed and a summary" 0 "seed 7" "$tmp/ok.txt" --seed 7
check "run writes its files" 0 "summary scenario=" "$tmp/ok.txt" --out "$tmp/run"
for f in packets.csv intervals_200ms.csv intervals_1s.csv sender_A.log commands_A.csv summary.json; do
  [ -s "$tmp/run/$f" ] || { echo "FAIL missing $f"; fails=$((fails + 1)); }
done
check "bad deadline" 2 "bad deadline \"soon\"" "$tmp/ok.txt" --deadline soon
check "sender options are the sender's" 0 "sender options -queueage 0.2 -stepcap 1" "$tmp/ok.txt" --sender-options "-queueage 0.2 -stepcap 1"
check "a refused sender option" 2 "--sender-options: queueage must be above 0" "$tmp/ok.txt" --sender-options "-queueage 0"
check "a word that is no sender option" 2 "not a sender option: fast" "$tmp/ok.txt" --sender-options "-stepcap 1 fast"
check "a shipped scenario runs" 0 "summary scenario=\"5.1" "$scenarios/rfc8867_5_1_variable_capacity.txt" --duration 5s
exit $((fails > 0))
