#!/usr/bin/env bash
# Checks what a build installs and packages: `cmake --install` and the
# Debian packages jumble and libjumble-dev (what they hold, their
# architecture, their copyright file and changelog, that lintian finds no
# error and no warning in them, and that the program converts the sample
# as committed), or for a Windows build its two ZIPs, the program's and the
# library's, and exactly what each holds.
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

# The files of a ZIP under its top folder, one a line, sorted.
zip_files() {
  python3 -c 'import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
print("\n".join(sorted(name.split("/", 1)[1] for name in names if not name.endswith("/"))))' "$1"
}

# Fails unless the ZIP holds exactly the files that the patterns name, one
# file to a pattern.
holds_exactly() {
  local zip=$1 file pattern matched
  shift
  mapfile -t files < <(zip_files "$zip")
  [ ${#files[@]} -eq $# ] || fail "$zip holds ${#files[@]} files, not $#: ${files[*]}"
  for pattern in "$@"; do
    matched=0
    for file in "${files[@]}"; do
      # shellcheck disable=SC2053 # the pattern is a glob on purpose
      [[ $file == $pattern ]] && matched=$((matched + 1))
    done
    [ $matched -eq 1 ] || fail "$zip holds $matched files like $pattern, not one: ${files[*]}"
  done
}

if [ -f "$build/jumble.exe" ]; then
  rm -f "$build"/*.zip
  (cd "$build" && cpack -G ZIP >/dev/null)
  program_zip=$(ls "$build"/jumble-[0-9]*.zip)
  library_zip=$(ls "$build"/jumble-dev-[0-9]*.zip)
  holds_exactly "$program_zip" jumble.exe README.txt LICENSE.txt
  headers=()
  for header in include/jumble/*.hpp; do headers+=("$header"); done
  holds_exactly "$library_zip" LICENSE.txt "${headers[@]}" lib/libjumble.a lib/pkgconfig/jumble.pc \
    lib/cmake/jumble/jumbleConfig.cmake lib/cmake/jumble/jumbleConfigVersion.cmake \
    lib/cmake/jumble/jumbleTargets.cmake 'lib/cmake/jumble/jumbleTargets-*.cmake'
  for zip in "$program_zip" "$library_zip"; do
    rm -rf "$scratch/unzipped"
    python3 -m zipfile -e "$zip" "$scratch/unzipped"
    top=$(basename "$zip" .zip)
    folders=$(ls "$scratch/unzipped")
    [ "$folders" = "$top" ] || fail "$zip unpacks into $folders, not into $top alone"
    sed 's/$/\r/' LICENSE | cmp -s - "$scratch/unzipped/$top/LICENSE.txt" ||
      fail "LICENSE.txt in $zip is not LICENSE with CR LF line ends"
    if [ "$zip" = "$program_zip" ]; then
      version=$(sed -n 's/^project(jumble VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
      sed "s/@PROJECT_VERSION@/$version/; s/\$/\r/" packaging/README-windows.txt |
        cmp -s - "$scratch/unzipped/$top/README.txt" ||
        fail "README.txt in $zip is not packaging/README-windows.txt of version $version with CR LF line ends"
    fi
    echo "$zip holds:"
    zip_files "$zip"
  done
  exit 0
fi

documents=(share/man/man1/jumble.1.gz share/doc/jumble/copyright share/doc/jumble/changelog.gz)
library_files=(include/jumble/jumble.hpp 'lib/*libjumble.a' 'lib/*cmake/jumble/jumbleConfig.cmake'
               'lib/*cmake/jumble/jumbleConfigVersion.cmake' 'lib/*pkgconfig/jumble.pc'
               share/doc/libjumble-dev/copyright share/doc/libjumble-dev/changelog.gz)
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
# The library's files are patterns: they lie under lib/ or, as Debian lays
# out architectures, under lib/TRIPLET/.
for file in bin/jumble "${documents[@]}" "${library_files[@]}"; do
  [ -n "$(find "$scratch/installed" -path "$scratch/installed/$file" -print -quit)" ] ||
    fail "cmake --install did not install $file"
done
converts_sample "$scratch/installed/bin/jumble"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/jumble_*.deb)
library_deb=$(ls "$build"/libjumble-dev_*.deb)
holds() {
  local package=$1 file=$2
  dpkg-deb -c "$package" | awk '{print $6}' | grep -qx "\./usr/${file//\*/.*}" || fail "$package lacks /usr/$file"
}
for file in bin/jumble "${documents[@]}"; do holds "$deb" "$file"; done
for file in "${library_files[@]}"; do holds "$library_deb" "$file"; done
program_machine=$(od -An -t x2 -j 18 -N 2 "$scratch/installed/bin/jumble" | tr -d ' ')
case "$program_machine" in
  003e) expected=amd64 ;;
  00b7) expected=arm64 ;;
  *) fail "jumble is built for an unknown machine ($program_machine)" ;;
esac
for package in "$deb" "$library_deb"; do
  architecture=$(dpkg-deb -f "$package" Architecture)
  [ "$architecture" = "$expected" ] || fail "$package says Architecture $architecture for an $expected program"
  [ -n "$(dpkg-deb -f "$package" Description)" ] || fail "$package has no description"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
dpkg-deb -x "$library_deb" "$scratch/unpacked"
gzip -dc "$scratch/unpacked/usr/share/man/man1/jumble.1.gz" | cmp -s - man/jumble.1 ||
  fail "the manual page in $deb is not man/jumble.1"

for name in jumble libjumble-dev; do
  doc="$scratch/unpacked/usr/share/doc/$name"
  # The copyright file carries the terms of LICENSE, a line of them to a
  # line, blank lines written " .".
  sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$scratch/terms"
  sed -n '/^Permission is hereby granted/,$p' LICENSE | cmp -s - "$scratch/terms" ||
    fail "the copyright file of $name does not carry the terms of LICENSE"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$doc/copyright" ||
    fail "the copyright file of $name does not name the holder in LICENSE"

  # The latest entry of the changelog is the version packaged, and
  # CHANGELOG.md tells of it too.
  version=$(dpkg-deb -f "$deb" Version)
  changelog_version=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
  [ "$changelog_version" = "$version" ] ||
    fail "the changelog of $name ends at $changelog_version, the package is $version"
done
grep -q "^## $version " CHANGELOG.md || fail "CHANGELOG.md has no entry for $version"

command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
for package in "$deb" "$library_deb"; do
  lintian --fail-on error,warning --display-info --pedantic "$package" ||
    fail "lintian finds errors or warnings in $package"
done

converts_sample "$scratch/unpacked/usr/bin/jumble"
for package in "$deb" "$library_deb"; do
  echo "$package ($expected) holds:"
  dpkg-deb -c "$package"
done
