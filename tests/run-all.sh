#!/usr/bin/env bash
# Checks the formatting, builds the program with warnings as errors and
# runs every test, each word kernel that this processor runs among them
# (and the AVX-512 kernel built on SIMDe, which runs on any x86-64):
# natively, then with AddressSanitizer and UndefinedBehaviorSanitizer under
# clang, which also builds the fuzzer and runs it for a minute; the
# installed program and the Debian packages; the library as other programs
# use it; the Windows program, cross-built and run under wine; the program
# for 64-bit ARM, cross-built and run under qemu; jumble.js and its page,
# built for WebAssembly and run in node and in headless Chromium; and the
# x86-64 program run by qemu as processors that choose other word kernels. As root it first
# installs what it lacks from Debian's packages. It ends with a table of
# every stage's tests, the tests skipped and why, and the word kernels
# whose tests ran natively and emulated, and fails when any stage failed.
# Usage: tests/run-all.sh [-j JOBS]; JOBS, or else the environment's
# JUMBLE_JOBS, is how many compilers and tests run at once: by default one
# for every core.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JUMBLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=${2:-}; shift 2 || shift ;;
    -j*) jobs=${1#-j}; shift ;;
    *) echo "usage: tests/run-all.sh [-j JOBS]" >&2; exit 2 ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "tests/run-all.sh: the job count must be a positive number, not '$jobs'" >&2; exit 2; }
fuzz_seconds=${JUMBLE_FUZZ_SECONDS:-60}

required=(cmake g++ make libgtest-dev googletest libsimde-dev clang libclang-rt-14-dev strace groff-base python3 dpkg-dev pkgconf lintian clang-format
  python3-dev python3-venv python3-setuptools python3-wheel python3-pytest python3-hypothesis python3-dask
  python3-distributed python3-mypy python3-numpy)
windows=(g++-mingw-w64-x86-64 wine wine64)
arm=(g++-aarch64-linux-gnu qemu-user)
other_processors=(qemu-user)
web=(emscripten chromium node-typescript)

missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done | sort -u
}
mapfile -t missing < <(missing_of "${required[@]}" "${windows[@]}" "${arm[@]}" "${other_processors[@]}" "${web[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    bash tests/apt-install.sh "${missing[@]}"
  else
    mapfile -t missing_required < <(missing_of "${required[@]}")
    mapfile -t missing_optional < <(missing_of "${windows[@]}" "${arm[@]}" "${other_processors[@]}" "${web[@]}")
    if [ ${#missing_required[@]} -gt 0 ]; then
      echo "cannot test: these required packages are missing: ${missing_required[*]}"
      [ ${#missing_optional[@]} -eq 0 ] ||
        echo "these optional ones are missing too, and their stages would be skipped: ${missing_optional[*]}"
      echo "as root, run: apt-get update && apt-get install -y ${missing[*]}"
      exit 1
    fi
    echo "skipping the stages that need these missing optional packages: ${missing_optional[*]}" \
      "(as root, apt-get install -y ${missing_optional[*]} adds them)"
  fi
fi

# What every stage leaves for the summary, in files named after its number:
# .name, .status, .seconds and .note by the stage's runner; .kernel, the
# JUnit files of its ctest runs, .checks (one line per check outside
# ctest) and .kernels (the word kernels that a check outside ctest tested,
# one a line) by the stage itself.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
stage_count=0
any_stage_failed=false

begin_stage() {
  stage_count=$((stage_count + 1))
  stage_results=$results/$stage_count
  echo "$1" >"$stage_results.name"
  echo "=== $1"
}

end_stage() {
  echo "$1" >"$stage_results.status"
  [ "$1" != failed ] || any_stage_failed=true
}

# Runs a stage in a subshell that stops at its first failing command, as
# the whole script would; the other stages still run.
run_stage() {
  local name=$1 start=$SECONDS status
  shift
  begin_stage "$name"
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  echo $((SECONDS - start)) >"$stage_results.seconds"
  if [ $status -eq 0 ]; then end_stage passed; else end_stage failed; fi
}

# A stage that cannot run here: skipped, or failed where CI demands it.
stage_not_run() {
  local name=$1 reason=$2
  begin_stage "$name"
  echo "$reason" | tee "$stage_results.note"
  if [ "${CI:-}" = true ]; then end_stage failed; else end_stage skipped; fi
}

run_ctest() {
  ctest --output-junit "$(mktemp "$stage_results.XXXXXX.xml")" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

build_and_test() {
  local folder=$1
  shift
  cmake -B "$folder" -DJUMBLE_BUILD_TESTS=ON -DJUMBLE_WARNINGS_AS_ERRORS=ON "$@"
  cmake --build "$folder" -j "$jobs"
  run_ctest --test-dir "$folder"
}

record_check() { echo "$1" >>"$stage_results.checks"; }

# A check outside ctest, counted as one test: a command, not a function, so
# that it stops at its own first failure.
run_check() {
  if "$@"; then
    record_check passed
  else
    record_check failed
    return 1
  fi
}

# The kernel that a stage's program chose, as a program built with the same
# code on the same processor prints it.
note_kernel() {
  "$@" | tr -d '\r' >"$stage_results.kernel"
}

# Every C++ file as .clang-format lays it out.
formatting() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
  run_check clang-format --dry-run --Werror "${files[@]}"
}

native() {
  # The Unicode data that the letter tables are regenerated from, for the
  # test that compares them with the committed ones: without it that test
  # says it is skipped, and fails under CI.
  if ! command -v npm >/dev/null; then
    echo "npm is missing: the letter tables will not be checked against the Unicode data"
  elif ! (cd src/unicode && npm ci --no-audit --no-fund); then
    [ "${CI:-}" != true ] || return 1
    echo "npm ci failed in src/unicode: the letter tables will not be checked against the Unicode data"
  fi
  build_and_test build -DCMAKE_BUILD_TYPE=Release
  note_kernel build/tests/kernel_choice
}

packages() {
  run_check bash tests/check-packages.sh build
}

# The library, static and shared, installed and used by a program of someone
# else's through find_package and pkg-config, and the library page's example.
library() {
  run_check env JUMBLE_JOBS="$jobs" bash tests/check-library.sh
}

# The Python module, installed as its users install it: into a virtual
# environment of Debian's Python (the python3 first on PATH may be another),
# offline, with no build isolation; then its tests against that install.
# Then its wheel, installed into a bare environment, without Debian's
# packages or a compiler, where it must convert.
python_module() {
  local environment=build-python/environment bare=build-python/bare
  rm -rf "$environment" "$bare" build-python/dist
  /usr/bin/python3 -m venv --system-site-packages "$environment"
  JUMBLE_JOBS=$jobs "$environment/bin/pip" install --no-build-isolation .
  "$environment/bin/python" -m pytest python/tests --junitxml="$(mktemp "$stage_results.XXXXXX.xml")"
  run_check env JUMBLE_JOBS="$jobs" "$environment/bin/pip" wheel -q --no-build-isolation --no-deps -w build-python/dist .
  run_check /usr/bin/python3 -m venv "$bare"
  run_check "$bare/bin/pip" install -q --no-index build-python/dist/jumble-*.whl
  run_check env -i PATH=/usr/bin:/bin "$bare/bin/python" -c 'import jumble, sys
assert jumble.jumble_text("Привет, мир") == "Пиревт, мир ", jumble.__file__
sys.exit(0 if "/bare/" in jumble.__file__ else 1)'
}

sanitizers() {
  build_and_test build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DJUMBLE_SANITIZE=ON
  note_kernel build-sanitized/tests/kernel_choice
}

# The fuzzer holds every word kernel against the whole-text model; what it
# finds new goes to a scratch corpus, never into the repository.
fuzzer() {
  local corpus=$results/fuzz-corpus log=$results/fuzz.log
  mkdir -p "$corpus"
  if build-sanitized/tests/word_loop_fuzzer -max_total_time="$fuzz_seconds" -max_len=16384 -print_final_stats=1 \
    "$corpus" tests/fuzz/corpus >"$log" 2>&1; then
    grep -E '^holding|^Done|^stat::number_of_executed_units' "$log"
    sed -n 's/^holding these word kernels against the model: //p' "$log" | tr ' ' '\n' >"$stage_results.kernels"
    record_check passed
  else
    tail -n 60 "$log"
    echo "the fuzzer found a fault"
    record_check failed
    return 1
  fi
}

# The Windows program: cross-built with MinGW-w64, its unit tests, its
# imports and its stack moves checked under wine, its ZIPs listed, then the
# end-to-end suite run against it.
windows() {
  export WINEPREFIX=$results/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # One wine server and one set of wine's own services for the whole stage,
  # started here with nothing of the tests' output: services that a test
  # started would hold its output open, and tests that start side by side
  # while a server starts or stops can fail to start at all.
  wineserver --persistent </dev/null >/dev/null 2>&1
  trap 'wineserver --kill' EXIT
  wineboot --init </dev/null >/dev/null 2>&1 || true # the first start in a new prefix is the slow one
  build_and_test build-windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine
  run_check bash tests/check-packages.sh build-windows
  cmake -B build-windows-end-to-end -DCMAKE_BUILD_TYPE=Release -DJUMBLE_WARNINGS_AS_ERRORS=ON -DJUMBLE_TARGET=windows \
    -DJUMBLE_COMMAND="wine $PWD/build-windows/jumble.exe"
  cmake --build build-windows-end-to-end -j "$jobs" --target end_to_end_tests
  run_ctest --test-dir build-windows-end-to-end -R '^EndToEnd\.'
  note_kernel wine build-windows/tests/kernel_choice.exe
}

# The program for 64-bit ARM: cross-built, and all of its tests, the
# end-to-end suite against the ARM program among them, run under qemu-user;
# then its install and Debian package. The benchmarks build too.
arm() {
  build_and_test build-arm64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DJUMBLE_BUILD_BENCHMARKS=ON
  run_check bash tests/check-packages.sh build-arm64 qemu-aarch64 -L /usr/aarch64-linux-gnu
  note_kernel qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/tests/kernel_choice
}

# The x86-64 program as another processor: qemu-x86_64 -cpu MODEL runs the
# end-to-end suite against build/jumble, and a test checks the kernel that
# the program chooses there. One build folder serves every model: a new
# JUMBLE_COMMAND relinks the suite, which lists its tests again with it.
as_processor() {
  local model=$1 kernel=$2
  cmake -B build-other-processor -DCMAKE_BUILD_TYPE=Release -DJUMBLE_WARNINGS_AS_ERRORS=ON \
    -DJUMBLE_COMMAND="qemu-x86_64 -cpu $model $PWD/build/jumble" \
    -DJUMBLE_PROCESSOR_RUNNER="qemu-x86_64 -cpu $model" -DJUMBLE_EXPECTED_KERNEL="$kernel"
  cmake --build build-other-processor -j "$jobs" --target end_to_end_tests kernel_choice
  run_ctest --test-dir build-other-processor -R '^(EndToEnd|KernelChoice)\.'
  note_kernel qemu-x86_64 -cpu "$model" build-other-processor/tests/kernel_choice
}

# jumble.js and its page: the WebAssembly build and its unit, exhaustive and
# module tests under node, then the page in headless Chromium, with
# puppeteer-core as web/package-lock.json pins it.
web() {
  (cd web && npm ci --no-audit --no-fund)
  emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DJUMBLE_WARNINGS_AS_ERRORS=ON
  cmake --build build-web -j "$jobs"
  run_ctest --test-dir build-web
  run_check env JUMBLE_SITE=build-web/site node --test web/tests/page.chromium.test.mjs
  note_kernel node --input-type=module -e "import('$PWD/build-web/site/jumble.js').then((m) => console.log(m.kernelName()))"
}

# Each model with the kernel it must choose. qemu warns on standard error,
# which the suite checks, of every feature of a model that it cannot
# emulate: those are taken off. qemu has no AVX-512.
processor_models=(
  # Intel with AVX2 and BMI2
  "Haswell-noTSX,-pcid,-x2apic,-tsc-deadline,-invpcid avx2"
  # no AVX
  "Nehalem sse2"
  # AMD Zen 1, family 0x17: AVX2 and BMI2, with pdep in microcode
  "EPYC,-rdseed,-sha-ni,-fxsr-opt,-misalignsse,-3dnowprefetch,-osvw,-topoext,-nrip-save,-xsavec sse2"
)

run_stage formatting formatting
run_stage native native
run_stage packages packages
run_stage library library
run_stage "Python module" python_module
run_stage sanitizers sanitizers
run_stage fuzzer fuzzer

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  run_stage "Windows (wine)" windows
else
  stage_not_run "Windows (wine)" "the MinGW-w64 cross compiler or wine is missing: install ${windows[*]} to test it"
fi

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  run_stage "ARM (qemu-aarch64)" arm
else
  stage_not_run "ARM (qemu-aarch64)" "the AArch64 cross compiler or qemu-user is missing: install ${arm[*]} to test it"
fi

if command -v emcmake >/dev/null && command -v chromium >/dev/null && command -v npm >/dev/null; then
  run_stage "WebAssembly (node, Chromium)" web
else
  stage_not_run "WebAssembly (node, Chromium)" "emscripten, chromium or npm is missing: install ${web[*]} (and node with npm) to test it"
fi

for entry in "${processor_models[@]}"; do
  read -r model kernel <<<"$entry"
  if command -v qemu-x86_64 >/dev/null; then
    run_stage "as ${model%%,*} (qemu-x86_64)" as_processor "$model" "$kernel"
  else
    stage_not_run "as ${model%%,*} (qemu-x86_64)" "qemu-user is missing: install ${other_processors[*]} to test it"
  fi
done

python3 - "$results" "$stage_count" <<'EOF'
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

results, stage_count = pathlib.Path(sys.argv[1]), int(sys.argv[2])

def read(path, default=""):
    return path.read_text().strip() if path.exists() else default

rows = []
kernels = {}
notes = []
# The word kernels whose tests ran, by how they ran: natively, or on an
# emulation of their instructions (the AVX-512 kernel built on SIMDe, the
# ARM program under qemu, WebAssembly under node); and what was skipped.
kernel_names = ("scalar", "sse2", "avx2", "avx512", "neon", "wasm_simd128")
kernel_tests = {}
skips = []

def kernel_of(test):
    """The kernel that a test of every kernel is parameterised by, or None."""
    if not test.startswith("EveryKernel/"):
        return None
    name = test.rsplit("/", 1)[-1].split("_byte_")[0]
    return name if name in kernel_names or name == "avx512_emulated" else None

def note_kernel_test(kernel, stage):
    if kernel == "avx512_emulated":
        kernel, how = "avx512", "emulated on SIMDe"
    elif "qemu" in stage:
        how = "emulated by qemu"
    elif "node" in stage:
        how = "under node"
    else:
        how = "natively"
    stages = kernel_tests.setdefault(how, {}).setdefault(kernel, [])
    if stage not in stages:
        stages.append(stage)

def skip_reason(case):
    """Why a JUnit test case was skipped: its own line of reason."""
    skipped = case.find("skipped")
    output = (case.findtext("system-out") or "").splitlines()
    for index, line in enumerate(output):
        if line.startswith("SKIPPED: "):
            return line[len("SKIPPED: "):]
        if line.endswith(": Skipped") and index + 1 < len(output):
            return output[index + 1]
    message = skipped.get("message", "") if skipped is not None else ""
    return message if message and message != "SKIP_REGULAR_EXPRESSION_MATCHED" else "no reason given"
for number in range(1, stage_count + 1):
    prefix = results / str(number)
    name, status = read(prefix.with_suffix(".name")), read(prefix.with_suffix(".status"))
    tests = passed = failed = skipped = 0
    for junit in sorted(results.glob(f"{number}.*.xml")):
        root = ElementTree.parse(junit).getroot()
        # ctest writes one suite; pytest wraps its suite in <testsuites>.
        for suite in [root] if root.tag == "testsuite" else root.iter("testsuite"):
            count = int(suite.get("tests", 0))
            stage_failed = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
            stage_skipped = int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
            tests += count
            failed += stage_failed
            skipped += stage_skipped
            passed += count - stage_failed - stage_skipped
            stage_skips = {}
            for case in suite.iter("testcase"):
                if case.find("skipped") is not None:
                    stage_skips.setdefault(skip_reason(case), []).append(case.get("name"))
                elif kernel_of(case.get("name", "")):
                    note_kernel_test(kernel_of(case.get("name")), name)
            for reason, names in stage_skips.items():
                skips.append((name, reason, names))
    for kernel in read(prefix.with_suffix(".kernels")).split():
        note_kernel_test(kernel, name)
    for check in read(prefix.with_suffix(".checks")).split():
        tests += 1
        passed += check == "passed"
        failed += check == "failed"
    seconds = read(prefix.with_suffix(".seconds"))
    time = f"{int(seconds) // 60}:{int(seconds) % 60:02d}" if seconds else "-"
    kernel = read(prefix.with_suffix(".kernel"), "-")
    if status == "passed" and kernel != "-":
        kernels.setdefault(kernel, []).append(name)
    if read(prefix.with_suffix(".note")):
        notes.append(f"{name}: {read(prefix.with_suffix('.note'))}")
    rows.append([name, status, str(tests), str(passed), str(failed), str(skipped), time, kernel])

header = ["stage", "result", "tests", "passed", "failed", "skipped", "time", "kernel"]
widths = [max(len(row[column]) for row in [header] + rows) for column in range(len(header))]
print()
for row in [header] + rows:
    print("  ".join(cell.ljust(width) if column in (0, 1, 7) else cell.rjust(width)
                    for column, (cell, width) in enumerate(zip(row, widths))).rstrip())
for note in notes:
    print(note)
totals = [sum(int(row[column]) for row in rows) for column in (3, 4, 5)]
print(f"all stages: {totals[0]} passed, {totals[1]} failed, {totals[2]} skipped")
for stage, reason, names in skips:
    shown = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")
    print(f"Skipped in {stage}: {shown}: {reason}")
for how, tested in kernel_tests.items():
    by_stages = {}
    for kernel, stages in tested.items():
        by_stages.setdefault(", ".join(stages), []).append(kernel)
    ran = "; ".join(f"{', '.join(kernels)} ({stages})" for stages, kernels in by_stages.items())
    print(f"Word kernels whose tests ran {how}: {ran}.")
untested = [kernel for kernel in kernel_names if not any(kernel in tested for tested in kernel_tests.values())]
if untested:
    print(f"Word kernels whose tests ran nowhere here: {', '.join(untested)}.")
ran = "; ".join(f"{kernel} ({', '.join(stages)})" for kernel, stages in kernels.items())
print(f"Word kernels that ran through the whole program here: {ran or 'none'}.")
absent = [kernel for kernel in ("avx512", "avx2", "sse2", "neon") if kernel not in kernels]
if absent:
    print(f"Not run through the whole program here: {', '.join(absent)}.")
EOF

if [ "$any_stage_failed" = true ]; then
  echo "some stages failed"
  exit 1
fi
