"""The Python module against the same calls from C++ and against the
program, side by side in one run: jumble_text on 100 MiB of prose, a call on
100 bytes, 8 threads on 8 texts of 16 MiB, and convert_file on 1 GiB of
prose. Prints medians and their ratios.

Usage: python_benchmark.py BUILD_FOLDER [size factor]
Run it with the Python that has jumble installed; bench/python.sh does all
of it."""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import jumble

build = pathlib.Path(sys.argv[1]).resolve()
factor = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
library_calls = build / "bench" / "library_calls"
program = build / "jumble"
MiB = 1 << 20
ROUNDS = 11
THREADS = 8


def prose(size):
    text = b"".join(path.read_bytes() for path in sorted(pathlib.Path("/usr/share/common-licenses").iterdir())
                    if path.is_file())
    return (text * (size // len(text) + 1))[:size]


def median_seconds(call, rounds=ROUNDS):
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def from_cpp(what, path, rounds):
    printed = subprocess.run([library_calls, what, path, str(rounds)], capture_output=True, text=True, check=True)
    return {name: float(value) for name, value in (line.split() for line in printed.stdout.splitlines())}


def side_by_side(cpp, python, batches=3):
    """Medians of C++ and Python taking turns, a batch of rounds each."""
    cpp_runs, python_runs = [], []
    for _ in range(batches):
        cpp_runs.append(cpp())
        python_runs.append(python())
    return ({name: statistics.median(run[name] for run in cpp_runs) for name in cpp_runs[0]},
            statistics.median(python_runs))


def in_threads(texts):
    threads = [threading.Thread(target=jumble.jumble_text, args=(text,)) for text in texts]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def main():
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="jumble-python-bench-", dir=build))
    rows = []

    whole_size = max(int(100 * MiB * factor), MiB)
    text = prose(max(whole_size, THREADS * 16 * MiB))
    text_file = scratch / "prose.txt"
    text_file.write_bytes(text)

    whole = text[:whole_size]
    (scratch / "whole.txt").write_bytes(whole)
    cpp, python = side_by_side(lambda: from_cpp("whole", scratch / "whole.txt", ROUNDS),
                               lambda: median_seconds(lambda: jumble.jumble_text(whole)))
    gb = whole_size / 1e9
    rows.append((f"jumble_text, {whole_size / MiB:.0f} MiB of prose", f"{gb / cpp['jumble_text']:.2f} GB/s",
                 f"{gb / python:.2f} GB/s", f"{cpp['jumble_text'] / python:.2f}"))
    rows.append((f"jumble_text_into (C++) against jumble_text (Python)", f"{gb / cpp['jumble_text_into']:.2f} GB/s",
                 f"{gb / python:.2f} GB/s", f"{cpp['jumble_text_into'] / python:.2f}"))

    small = text[:100]
    calls = 200_000
    cpp, python = side_by_side(lambda: from_cpp("small", text_file, calls),
                               lambda: median_seconds(lambda: [jumble.jumble_text(small) for _ in range(1000)],
                                                      calls // 1000) / 1000)
    rows.append(("a call on 100 bytes", f"{cpp['small'] * 1e6:.3f} µs", f"{python * 1e6:.3f} µs",
                 f"{cpp['small'] / python:.2f}"))

    texts = [text[i * 16 * MiB:(i + 1) * 16 * MiB] for i in range(THREADS)]
    thread_rounds = 5
    cpp_runs, python_alone, python_together = [], [], []
    for _ in range(3):
        cpp_runs.append(from_cpp("threads", text_file, thread_rounds))
        python_alone.append(median_seconds(lambda: [jumble.jumble_text(t) for t in texts], thread_rounds))
        python_together.append(median_seconds(lambda: in_threads(texts), thread_rounds))
    cpp_speedup = statistics.median(run["one_thread"] / run["threads"] for run in cpp_runs)
    python_speedup = statistics.median(python_alone) / statistics.median(python_together)
    rows.append((f"{THREADS} threads on {THREADS} texts of 16 MiB: speed-up over one thread",
                 f"{cpp_speedup:.2f}x", f"{python_speedup:.2f}x", f"{python_speedup / cpp_speedup:.2f}"))
    del texts

    file_size = max(int(1024 * MiB * factor), MiB)
    big = scratch / "input.txt"
    with open(big, "wb") as out:
        for start in range(0, file_size, len(text)):
            out.write(text[:min(len(text), file_size - start)])
    del text, whole
    program_seconds, python_seconds = [], []
    output = scratch / "output.txt"
    for round in range(2 * 7):
        # Each into a new output.txt, each first in turn.
        for who in ("program", "python") if round % 2 == 0 else ("python", "program"):
            output.unlink(missing_ok=True)
            start = time.perf_counter()
            if who == "program":
                subprocess.run([program], cwd=scratch, check=True)
                program_seconds.append(time.perf_counter() - start)
            else:
                jumble.convert_file(big, output)
                python_seconds.append(time.perf_counter() - start)
    program_median, python_median = statistics.median(program_seconds), statistics.median(python_seconds)
    rows.append((f"convert_file, {file_size / MiB:.0f} MiB of prose, against the program",
                 f"{program_median:.3f} s", f"{python_median:.3f} s", f"{program_median / python_median:.2f}"))
    for path in scratch.iterdir():
        path.unlink()
    scratch.rmdir()

    print(f"kernel {jumble.kernel_name()}, {os.cpu_count()} cores; medians, the two sides taking turns")
    print("| call | C++ (the program for convert_file) | Python | Python speed / C++ speed |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


main()
