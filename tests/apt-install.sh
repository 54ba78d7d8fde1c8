#!/usr/bin/env bash
# Installs Debian packages, as root, after saying what that brings: every
# package with what it needs, and how large they are, by apt's own figures.
# Usage: tests/apt-install.sh PACKAGE...
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
mapfile -t brought < <(apt-get install -s "$@" | awk '/^Inst / {print $2}')
if [ ${#brought[@]} -gt 0 ]; then
  apt-cache show --no-all-versions "${brought[@]}" | awk -v count=${#brought[@]} -v asked="$*" '
    /^Size:/ {download += $2}
    /^Installed-Size:/ {unpacked += $2}
    END {
      printf "installing %s: %d packages with what they need,", asked, count
      printf " about %.1f MiB to download and %.1f MiB once installed:\n", download / 1048576, unpacked / 1024
    }'
  echo "${brought[*]}" | fold -s -w 100 | sed 's/^/  /'
fi
apt-get install -y "$@"
