#!/usr/bin/env bash
# Runs one live case of the receiver (receiver_live.py) inside a network namespace of its own, so
# that the fixed ports and the second loopback address touch nothing else on the machine.
#   receiver_live.sh BINARY CASE
set -euo pipefail
bin=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ "$case_name" = usage ]; then
  # The command line opens no socket: no namespace and no root needed.
  exec python3 "$here/receiver_live.py" "$bin" usage
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP receiver live test '$case_name': needs root to create a network namespace"
  exit 0
fi
# shellcheck source=scripts/netns.sh
source "$here/../../scripts/netns.sh"
ns=$(netns_name "brx_${case_name}")
netns_private "$ns"
ip netns exec "$ns" python3 "$here/receiver_live.py" "$bin" "$case_name"
