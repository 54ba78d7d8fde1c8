"""The layout kept against the layout of words: jumble_text_into's conversion
of each text, by bytes and by letters, medians of several calls, the two
layouts taking turns, on the core the script runs on; through the word
kernel that the library picks, or the one named.
Usage: layout.py BUILD_FOLDER SIZE_FACTOR [KERNEL]"""
import os
import pathlib
import statistics
import subprocess
import sys

MiB = 1 << 20
ROUNDS = 5
TURNS = 5


def seconds(layout_kernels, path, kernel, unit, layout):
    return float(subprocess.run([layout_kernels, str(path), str(ROUNDS), kernel, unit, layout], capture_output=True,
                                text=True, check=True).stdout)


def main():
    build, factor = pathlib.Path(sys.argv[1]), float(sys.argv[2])
    kernel = sys.argv[3] if len(sys.argv) > 3 else "default"
    size = max(int(100 * MiB * factor), MiB)
    texts = build / "letter-texts"
    if not (texts / "mixed.txt").exists() or (texts / "russian.txt").stat().st_size != size:
        subprocess.run([sys.executable, pathlib.Path(__file__).with_name("letter_texts.py"), texts, str(size)],
                       check=True)
    layout_kernels = build / "bench" / "layout_kernels"
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    print(f"jumble_text_into, {size / MiB:.0f} MiB each, median of {TURNS} turns of {ROUNDS} calls, one core, "
          f"the {kernel} kernel")
    print(f"{'text':<24}{'unit':<9}{'words':>12}{'kept':>12}{'kept / words':>14}")
    for name, title in (("english", "English prose"), ("russian", "Russian prose (UTF-8)"),
                        ("mixed", "English and Russian"), ("heavy", "emoji, Indic, marks")):
        path = texts / f"{name}.txt"
        for unit in ("bytes", "letters"):
            turns = {"words": [], "kept": []}
            for _ in range(TURNS):
                for layout in turns:
                    turns[layout].append(seconds(layout_kernels, path, kernel, unit, layout))
            words, kept = statistics.median(turns["words"]), statistics.median(turns["kept"])
            print(f"{title:<24}{unit:<9}{size / words / 1e9:>8.2f} GB/s{size / kept / 1e9:>8.2f} GB/s"
                  f"{words / kept:>14.2f}")


main()
