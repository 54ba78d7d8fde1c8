"""Times jumble, a plain copy loop, cat and the iostream converter on three
inputs it makes itself, alternately, and prints one table of medians,
ratios and jumble's peak memory; then the processor time of one run on a
small file and on an empty one, where starting the program is all there is,
against copy loops in C and in C++ and cat. Writes the throughput in GB/s
to throughput.tsv in the build folder for the charts. The inputs stay in
the build folder's bench-data, for the next run to use again."""
import contextlib
import glob
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 7
GIB = 1 << 30
SMALL_SIZE = 2048
# Runs of each program on a small file at full size, in batches whose
# medians are taken; a smaller factor makes fewer, down to 100.
SMALL_RUNS = 10_000
SMALL_BATCHES = 10


def prose_seed():
    texts = []
    for pattern in ("/usr/share/common-licenses/*", "/usr/share/doc/*/copyright"):
        for name in sorted(glob.glob(pattern)):
            if os.path.isfile(name):
                with open(name, "rb") as f:
                    texts.append(f.read())
        if sum(map(len, texts)) > 200_000:
            break
    seed = b"".join(texts)
    if not seed:
        sys.exit("no text files found to make prose from")
    return seed


def short_words_seed():
    # One- and two-letter words, single spaces: the most words per byte.
    words = [b"a", b"to", b"I", b"of", b"in", b"is", b"x", b"at"]
    state, out = 12345, []
    for _ in range(100_000):
        state = (state * 1103515245 + 12345) % (1 << 31)
        out.append(words[state >> 16 & 7])
    return b" ".join(out) + b" "


def make_input(path, seed, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = seed[:left]
            f.write(piece)
            left -= len(piece)


def timed(command, folder):
    """Wall time of one run."""
    start = time.perf_counter()
    subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_memory_kib(command, folder):
    """Peak resident memory of one run. A child of this process would report
    this process's own size, so GNU time starts it."""
    report = os.path.join(folder, "peak-memory")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=folder,
                   stdin=subprocess.DEVNULL, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def processor_seconds(argv, stdout_path=None):
    """User plus system time of one run, as the kernel accounts the child.
    Wall time would be mostly this process starting it."""
    actions = []
    if stdout_path is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed on a small file")
    return usage.ru_utime + usage.ru_stime


def small_file_medians(programs, folder, per_batch):
    """Median over batches of the mean processor time of one run, the programs
    taking turns run by run."""
    means = {name: [] for name in programs}
    with contextlib.chdir(folder):
        for argv, stdout_path in programs.values():
            processor_seconds(argv, stdout_path)
        for _ in range(SMALL_BATCHES):
            totals = dict.fromkeys(programs, 0.0)
            for _ in range(per_batch):
                for name, (argv, stdout_path) in programs.items():
                    totals[name] += processor_seconds(argv, stdout_path)
            for name, total in totals.items():
                means[name].append(total / per_batch)
    return {name: statistics.median(values) for name, values in means.items()}


def measure_small_files(jumble, copy_loop_c, copy_loop, data, prose, factor):
    per_batch = max(100, round(SMALL_RUNS * factor)) // SMALL_BATCHES
    programs = {
        "jumble": ([jumble], None),
        "C copy loop": ([copy_loop_c], None),
        "C++ copy loop": ([copy_loop], None),
        "cat": ([shutil.which("cat"), "input.txt"], "output.txt"),
    }
    rows = []
    for name, text in ((f"{SMALL_SIZE // 1024} KiB of prose", prose[:SMALL_SIZE]), ("empty", b"")):
        folder = os.path.join(data, "small-" + name.replace(" ", "-"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "input.txt"), "wb") as f:
            f.write(text)
        rows.append((name, small_file_medians(programs, folder, per_batch)))

    print(f"processor time of one run (user + system), median of {SMALL_BATCHES} batches, "
          f"{per_batch * SMALL_BATCHES} alternating runs of each program ({SMALL_RUNS} at factor 1: "
          "the count scales with the factor)")
    print()
    print("| input | jumble | C copy loop | C++ copy loop | cat | jumble / C copy loop | jumble / cat |")
    print("|---|---|---|---|---|---|---|")
    for name, medians in rows:
        print(f"| {name} | {medians['jumble'] * 1e6:.0f} µs | {medians['C copy loop'] * 1e6:.0f} µs "
              f"| {medians['C++ copy loop'] * 1e6:.0f} µs | {medians['cat'] * 1e6:.0f} µs "
              f"| {medians['jumble'] / medians['C copy loop']:.2f} | {medians['jumble'] / medians['cat']:.2f} |")


def write_throughput(path, rows, programs):
    """GB/s (decimal) of each program on each input, NaN where it did not run."""
    with open(path, "w") as f:
        f.write("\t".join(["input"] + programs) + "\n")
        for name, size, medians, _ in rows:
            rates = [size / medians[program] / 1e9 if program in medians else math.nan for program in programs]
            f.write("\t".join([name] + [f"{rate:.4f}" for rate in rates]) + "\n")


def main():
    build, factor = sys.argv[1], float(sys.argv[2])
    jumble = os.path.abspath(os.path.join(build, "jumble"))
    iostream = os.path.abspath(os.path.join(build, "bench", "iostream_jumble"))
    copy_loop = os.path.abspath(os.path.join(build, "bench", "copy_loop"))
    copy_loop_c = os.path.abspath(os.path.join(build, "bench", "copy_loop_c"))
    data = os.path.abspath(os.path.join(build, "bench-data"))
    os.makedirs(data, exist_ok=True)

    inputs = [
        ("English prose", prose_seed(), int(GIB * factor), True),
        ("1-2 letter words", short_words_seed(), int(GIB / 4 * factor), True),
        ("one word", b"w" * (1 << 20), int(GIB * factor), False),
    ]
    # The inputs, and beside them the largest output while it is timed.
    inputs_size = sum(size for _, _, size, _ in inputs)
    print(f"the inputs take {inputs_size / GIB:.2f} GiB in {data}, and stay there for the next run; "
          f"a run needs {(inputs_size + max(size for _, _, size, _ in inputs)) / GIB:.2f} GiB free at most")
    print()
    commands = {
        "jumble": [jumble],
        "copy loop": [copy_loop],
        "cat": ["sh", "-c", "cat input.txt > output.txt"],
        "iostream": [iostream],
    }
    rows = []
    for name, seed, size, with_iostream in inputs:
        folder = os.path.join(data, name.replace(" ", "-"))
        os.makedirs(folder, exist_ok=True)
        make_input(os.path.join(folder, "input.txt"), seed, size)
        subprocess.run(["cat", "input.txt"], cwd=folder, stdout=subprocess.DEVNULL, check=True)

        programs = ["jumble", "copy loop", "cat"] + (["iostream"] if with_iostream else [])
        if with_iostream:
            timed(commands["iostream"], folder)
            with open(os.path.join(folder, "output.txt"), "rb") as f:
                expected = f.read()
            timed(commands["jumble"], folder)
            with open(os.path.join(folder, "output.txt"), "rb") as f:
                if f.read() != expected:
                    sys.exit(f"{name}: jumble and the iostream converter disagree")
            del expected
        peak = peak_memory_kib(commands["jumble"], folder)
        times = {program: [] for program in programs}
        output = os.path.join(folder, "output.txt")
        for run in range(RUNS):
            # Each program in turn first, and none left to truncate the one
            # before: the write-back of its gigabyte would be timed with it.
            for program in programs[run % len(programs):] + programs[:run % len(programs)]:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(output)
                times[program].append(timed(commands[program], folder))
        medians = {program: statistics.median(values) for program, values in times.items()}
        rows.append((name, size, medians, peak))
        os.remove(os.path.join(folder, "output.txt"))

    print(f"median of {RUNS} alternating runs, wall time, output to a new file on the same disk")
    print()
    print("| input | size | jumble | copy loop | cat | iostream | jumble / copy loop | jumble / cat "
          "| iostream / jumble | jumble peak memory |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, size, medians, peak in rows:
        iostream_time = medians.get("iostream")
        print(
            f"| {name} | {size / (1 << 20):.0f} MiB | {medians['jumble']:.3f} s | {medians['copy loop']:.3f} s "
            f"| {medians['cat']:.3f} s | "
            + (f"{iostream_time:.3f} s" if iostream_time else "—")
            + f" | {medians['jumble'] / medians['copy loop']:.2f} | {medians['jumble'] / medians['cat']:.2f} | "
            + (f"{iostream_time / medians['jumble']:.1f}" if iostream_time else "—")
            + f" | {peak / 1024:.1f} MiB |"
        )
    write_throughput(os.path.join(build, "throughput.tsv"), rows, list(commands))

    print()
    measure_small_files(jumble, copy_loop_c, copy_loop, data, inputs[0][1], factor)


if __name__ == "__main__":
    main()
