#!/usr/bin/env bash
# Sourced helpers for throw-away network namespaces of one run (names unique to the run).

# netns_remove NS...: stops whatever still runs inside each namespace (only this run's own
# processes live there) and deletes it; safe for a namespace that does not exist.
netns_remove() {
  local ns pid
  for ns in "$@"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

# netns_private NS: creates NS with its loopback up and removes it again when the script exits,
# also after a failure or an interrupt.
netns_private() {
  NETNS_PRIVATE=$1
  trap 'netns_remove "$NETNS_PRIVATE"' EXIT
  trap 'exit 130' INT TERM
  ip netns add "$NETNS_PRIVATE"
  ip -n "$NETNS_PRIVATE" link set lo up
}
