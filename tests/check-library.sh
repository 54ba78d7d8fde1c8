#!/usr/bin/env bash
# Installs the jumble library, static and shared, into scratch prefixes and
# builds a program of someone else's (tests/consumer) against each install
# twice, through find_package and through pkg-config: each must convert the
# sample as committed. Then compiles the example of docs/library.md against
# the static install and checks that it prints what the page says it prints.
# Usage: tests/check-library.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JUMBLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "library check: $*" >&2
  exit 1
}

# Runs a consumer on the sample and compares with the committed output.
converts_sample() {
  local program=$1
  shift
  env "$@" "$program" sample/input.txt >"$scratch/output.txt" || fail "$program exited with $?"
  cmp -s "$scratch/output.txt" sample/output.txt || fail "$program does not convert the sample as committed"
}

for kind in static shared; do
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  prefix=$scratch/$kind
  cmake -S . -B "$scratch/build-$kind" -DCMAKE_BUILD_TYPE=Release -DJUMBLE_BUILD_TESTS=OFF \
    -DBUILD_SHARED_LIBS=$shared >/dev/null
  cmake --build "$scratch/build-$kind" -j "$jobs" >/dev/null
  cmake --install "$scratch/build-$kind" --prefix "$prefix" --component development >/dev/null
  libdir=$(dirname "$(find "$prefix" -name jumble.pc)")/..
  if [ "$kind" = shared ]; then
    [ -n "$(find "$prefix" -name 'libjumble.so.1')" ] || fail "the shared install has no libjumble.so.1"
  else
    [ -z "$(find "$prefix" -name 'libjumble.so*')" ] || fail "the static install holds a shared library"
  fi

  cmake -S tests/consumer -B "$scratch/find-package-$kind" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$scratch/find-package-$kind" >/dev/null
  converts_sample "$scratch/find-package-$kind/convert_file"

  # shellcheck disable=SC2046 # pkg-config's flags are words to split
  # No -std: the flag comes from jumble.pc, as the standard from the target.
  g++ -O2 tests/consumer/convert_file.cpp -o "$scratch/pkg-config-$kind" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs jumble)
  converts_sample "$scratch/pkg-config-$kind" LD_LIBRARY_PATH="$libdir"
  if [ "$kind" = shared ]; then
    LD_LIBRARY_PATH="$libdir" ldd "$scratch/pkg-config-$kind" | grep -q 'libjumble\.so\.1 ' ||
      fail "the pkg-config build of the shared kind does not load libjumble.so.1"
  fi
  echo "the $kind library builds and converts the sample through find_package and pkg-config"
done

# The library page's example: its first C++ block and the block after it,
# which shows what it prints.
section=$(cat docs/library.md)
awk '/^```cpp$/{inside=1; next} inside && /^```$/{exit} inside' <<<"$section" >"$scratch/example.cpp"
awk '/^```cpp$/{code=1} code && /^```$/{code=0; after=1; next} after && /^```$/{if (shown) exit; shown=1; next} shown' \
  <<<"$section" >"$scratch/expected.txt"
[ -s "$scratch/example.cpp" ] || fail "docs/library.md has no cpp block"
[ -s "$scratch/expected.txt" ] || fail "docs/library.md does not show what its example prints"
libdir=$(dirname "$(find "$scratch/static" -name jumble.pc)")/..
# shellcheck disable=SC2046
g++ "$scratch/example.cpp" -o "$scratch/example" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs jumble)
"$scratch/example" >"$scratch/printed.txt"
cmp -s "$scratch/printed.txt" "$scratch/expected.txt" || {
  diff "$scratch/expected.txt" "$scratch/printed.txt" >&2 || true
  fail "the example of docs/library.md does not print what the page shows"
}
echo "the example of docs/library.md prints what the page shows"
