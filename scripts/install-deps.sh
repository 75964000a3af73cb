#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages that building, testing and the
# end-to-end run need, but only those that are missing, so a second run is quick and needs no
# network. Further packages can be asked for by callers: install-deps.sh extra1 extra2
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
read -r -a packages <<<"$(sed -n 's/^[a-z]*: *//p' "$here/packages" | tr '\n' ' ')"
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another install (an unattended upgrade, a second run) may hold the package lock for a while.
lock_wait=300
echo "install-deps: waits up to $lock_wait s for the package lock if another install holds it" >&2
apt_opts=(-o "DPkg::Lock::Timeout=$lock_wait")
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
