"""The Python module against the same calls from C++ and against the
program, side by side in one run: jumble_text on 100 MiB of prose, a call on
100 bytes, 8 threads on 8 texts of 16 MiB, and convert_file on 1 GiB of
prose; then jumble_texts against a list comprehension of jumble_text on a
million texts of about 100 bytes, convert_file by letters on 1 GiB of
Russian UTF-8 against the program on the same file, and convert_file by
either unit against the page-aligned C copy loop, the floor of any
conversion of a file. Prints medians and their ratios.

Usage: python_benchmark.py BUILD_FOLDER [size factor]
Run it with the Python that has jumble installed; bench/python.sh does all
of it."""
import os
import pathlib
import random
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
copy_loop = build / "bench" / "copy_loop_c"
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
        result = call()
        seconds.append(time.perf_counter() - start)
        # Outside the time: freeing a million results is no part of a call.
        del result
    return statistics.median(seconds)


RUSSIAN = ("Утром над рекой стоял густой туман, и рыбаки, не дожидаясь солнца, уже сидели в лодках. Старик "
           "рассказывал внуку, как в молодости ходил пешком до самого города, ночуя в стогах и на чужих сеновалах. "
           "В библиотеке пахло клеем и старой бумагой; читатели переговаривались шёпотом, перелистывая журналы. "
           "Поезд опаздывал на сорок минут, и пассажиры, кутаясь в шарфы, обсуждали погоду, цены и последние новости.")


def russian(size):
    """About `size` bytes of Russian prose in UTF-8, the sentences shuffled."""
    generator = random.Random(251)
    sentences = [sentence.strip() + "." for sentence in RUSSIAN.split(".") if sentence.strip()]
    block = " ".join(generator.choice(sentences) for _ in range(4000)).encode()
    return (block * (size // len(block) + 1))[:size]


def short_texts(source, count):
    """`count` texts of 80 to 120 bytes cut from `source` at spaces."""
    generator = random.Random(100)
    texts, at = [], 0
    while len(texts) < count:
        end = source.find(b" ", at + generator.randrange(80, 120))
        if end < 0:
            at = 0
            continue
        texts.append(source[at:end])
        at = end + 1
    return texts


def alternating(first, second, rounds):
    """Medians of `rounds` runs each of first() and second(), taking turns,
    each first in turn."""
    seconds = ([], [])
    for round in range(2 * rounds):
        which = round % 2 if round // 2 % 2 == 0 else 1 - round % 2
        seconds[which].append(median_seconds((first, second)[which], 1))
    return statistics.median(seconds[0]), statistics.median(seconds[1])


def the_program_against(call, source, scratch, rounds, against=program):
    """Medians of the program (or `against`) on `source` and of
    call(source, output), each into a new output, each first in turn."""
    program_seconds, python_seconds = [], []
    output = scratch / "output.txt"
    for round in range(2 * rounds):
        for who in ("program", "python") if round % 2 == 0 else ("python", "program"):
            output.unlink(missing_ok=True)
            start = time.perf_counter()
            if who == "program":
                subprocess.run([against], cwd=scratch, check=True)
                program_seconds.append(time.perf_counter() - start)
            else:
                call(source, output)
                python_seconds.append(time.perf_counter() - start)
    output.unlink(missing_ok=True)
    return statistics.median(program_seconds), statistics.median(python_seconds)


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
    program_median, python_median = the_program_against(jumble.convert_file, big, scratch, 7)
    rows.append((f"convert_file, {file_size / MiB:.0f} MiB of prose, against the program",
                 f"{program_median:.3f} s", f"{python_median:.3f} s", f"{program_median / python_median:.2f}"))
    floor_rows = []
    copy_median, python_median = the_program_against(jumble.convert_file, big, scratch, 7, copy_loop)
    floor_rows.append((f"convert_file, {file_size / MiB:.0f} MiB of prose", f"{copy_median:.3f} s",
                       f"{python_median:.3f} s", f"{python_median / copy_median:.2f}x the time"))

    speed_rows = []
    count = max(int(1_000_000 * factor), 20_000)
    english = prose(16 * MiB)
    for name, texts in (("bytes", short_texts(english, count)),
                        ("ASCII str", [text.decode("latin-1") for text in short_texts(english, count)]),
                        ("Russian str", [text.decode() for text in short_texts(russian(16 * MiB), count)])):
        one_by_one, together = alternating(lambda: [jumble.jumble_text(text) for text in texts],
                                           lambda: jumble.jumble_texts(texts), 7)
        speed_rows.append((f"jumble_texts on {count:,} {name} of about 100 bytes, against a list comprehension of "
                           "jumble_text", f"{one_by_one:.3f} s", f"{together:.3f} s", f"{one_by_one / together:.2f}x"))
    del english, texts

    with open(big, "wb") as out:
        block = russian(64 * MiB)
        for start in range(0, file_size, len(block)):
            out.write(block[:min(len(block), file_size - start)])
    del block
    program_median, letters_median = the_program_against(
        lambda source, output: jumble.convert_file(source, output, unit="letters"), big, scratch, 5)
    speed_rows.append((f"convert_file(unit=\"letters\"), {file_size / MiB:.0f} MiB of Russian UTF-8, against the "
                       "program (bytes) on the same file", f"{program_median:.3f} s", f"{letters_median:.3f} s",
                       f"{letters_median / program_median:.2f}x the time"))
    copy_median, letters_median = the_program_against(
        lambda source, output: jumble.convert_file(source, output, unit="letters"), big, scratch, 7, copy_loop)
    floor_rows.append((f"convert_file(unit=\"letters\"), {file_size / MiB:.0f} MiB of Russian UTF-8",
                       f"{copy_median:.3f} s", f"{letters_median:.3f} s", f"{letters_median / copy_median:.2f}x the time"))

    for path in scratch.iterdir():
        path.unlink()
    scratch.rmdir()

    print(f"kernel {jumble.kernel_name()}, {len(os.sched_getaffinity(0))} cores; medians, the two sides taking turns")
    print("| call | C++ (the program for convert_file) | Python | Python speed / C++ speed |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("| measure | the other | Python | ratio |")
    print("|---|---|---|---|")
    for row in speed_rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("| file | page-aligned C copy loop | Python | ratio |")
    print("|---|---|---|---|")
    for row in floor_rows:
        print("| " + " | ".join(row) + " |")


main()
