"""The conversion by letters against the conversion by bytes: jumble_text_into
on each text, medians of several calls, the two units taking turns, on the
core the script runs on. Usage: letters.py BUILD_FOLDER SIZE_FACTOR"""
import os
import pathlib
import subprocess
import sys

MiB = 1 << 20
ROUNDS = 11


def seconds(library_calls, path, unit):
    extra = ["letters"] if unit == "letters" else []
    printed = subprocess.run([library_calls, "whole", str(path), str(ROUNDS)] + extra, capture_output=True,
                             text=True, check=True).stdout
    return dict(line.split() for line in printed.splitlines())["jumble_text_into"]


def main():
    build, factor = pathlib.Path(sys.argv[1]), float(sys.argv[2])
    size = max(int(100 * MiB * factor), MiB)
    texts = build / "letter-texts"
    if not (texts / "mixed.txt").exists() or (texts / "russian.txt").stat().st_size != size:
        subprocess.run([sys.executable, pathlib.Path(__file__).with_name("letter_texts.py"), texts, str(size)],
                       check=True)
    library_calls = build / "bench" / "library_calls"
    # One core, the same for both units.
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    print(f"jumble_text_into, {size / MiB:.0f} MiB each, median of {ROUNDS} calls, one core")
    print(f"{'text':<28}{'bytes':>12}{'letters':>12}{'letters / bytes':>18}")
    for name, title in (("english", "English prose"), ("russian", "Russian prose (UTF-8)"),
                        ("mixed", "English and Russian"), ("heavy", "emoji, Indic, marks")):
        path = texts / f"{name}.txt"
        by_bytes = float(seconds(library_calls, path, "bytes"))
        by_letters = float(seconds(library_calls, path, "letters"))
        print(f"{title:<28}{size / by_bytes / 1e9:>8.2f} GB/s{size / by_letters / 1e9:>8.2f} GB/s"
              f"{by_bytes / by_letters:>18.2f}")
    # The same number of one-letter words, by letters: runs of ASCII too
    # short for the word kernel should cost about what Cyrillic words do.
    ascii_runs = float(seconds(library_calls, texts / "ascii-runs.txt", "letters"))
    cyrillic_runs = float(seconds(library_calls, texts / "cyrillic-runs.txt", "letters"))
    words = (texts / "ascii-runs.txt").read_bytes().count(b" ")
    print(f"one-letter words by letters: in short runs of ASCII {ascii_runs / words * 1e9:.2f} ns a word, "
          f"of Cyrillic {cyrillic_runs / words * 1e9:.2f} ns; ASCII / Cyrillic {ascii_runs / cyrillic_runs:.2f}")


main()
