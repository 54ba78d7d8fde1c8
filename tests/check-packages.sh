#!/usr/bin/env bash
# Checks what a build installs and packages: `cmake --install` and the
# Debian package (what it holds, its architecture, and that the program in
# it converts the sample as committed), or for a Windows build the ZIP.
# Usage: tests/check-packages.sh BUILD-FOLDER [COMMAND THAT RUNS A PROGRAM, such as qemu]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
runner=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package check: $*" >&2
  exit 1
}

# Runs a jumble on the sample in a folder of its own and compares.
converts_sample() {
  local program=$1 folder="$scratch/run-$RANDOM"
  mkdir "$folder"
  cp sample/input.txt "$folder/"
  (cd "$folder" && "${runner[@]}" "$program") || fail "$program exited with $?"
  cmp -s "$folder/output.txt" sample/output.txt || fail "$program does not convert the sample as committed"
}

if [ -f "$build/jumble.exe" ]; then
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(ls "$build"/jumble-*.zip)
  listing=$(python3 -m zipfile -l "$zip")
  for member in jumble.exe README.txt; do
    grep -q "/$member " <<<"$listing" || fail "$zip lacks $member"
  done
  echo "$zip holds:"
  echo "$listing"
  exit 0
fi

cmake --install "$build" --prefix "$scratch/installed" >/dev/null
for file in bin/jumble share/man/man1/jumble.1; do
  [ -f "$scratch/installed/$file" ] || fail "cmake --install did not install $file"
done
converts_sample "$scratch/installed/bin/jumble"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/jumble_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/jumble ./usr/share/man/man1/jumble.1; do
  grep -qx "$file" <<<"$contents" || fail "$deb lacks $file"
done
architecture=$(dpkg-deb -f "$deb" Architecture)
program_machine=$(od -An -t x2 -j 18 -N 2 "$scratch/installed/bin/jumble" | tr -d ' ')
case "$program_machine" in
  003e) expected=amd64 ;;
  00b7) expected=arm64 ;;
  *) fail "jumble is built for an unknown machine ($program_machine)" ;;
esac
[ "$architecture" = "$expected" ] || fail "$deb says Architecture $architecture for an $expected program"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$deb has no description"
dpkg-deb -x "$deb" "$scratch/unpacked"
converts_sample "$scratch/unpacked/usr/bin/jumble"
echo "$deb ($architecture) holds:"
dpkg-deb -c "$deb"
