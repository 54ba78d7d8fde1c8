"""python3 -m jumble: converts a file, or standard input, as the jumble
program converts input.txt, by bytes or by the letters of UTF-8 text."""
from __future__ import annotations

import argparse
import contextlib
import os
import sys
import typing

import jumble

# Pieces read at a time from a stream; a pipe gives what it has sooner.
BLOCK = 1 << 20
STANDARD = "-"


def seed_value(text: str) -> int:
    try:
        seed = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 0 <= seed < 2**32:
        raise argparse.ArgumentTypeError(f"not from 0 to {2**32 - 1}: {text}")
    return seed


def parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m jumble",
        description="Writes every word of SOURCE, each followed by one space, with up to two pairs of "
                    "neighbouring bytes inside each word exchanged, as the jumble program does; with --letters, "
                    "the letters of UTF-8 text instead of its bytes.",
        epilog="Without SOURCE or DESTINATION, or with -, standard input and standard output are used.")
    parser.add_argument("--letters", action="store_true",
                        help="move whole letters of UTF-8 text (Unicode's grapheme clusters), not bytes")
    parser.add_argument("--seed", type=seed_value, default=1, metavar="N",
                        help="start the generator from N, 0 to 2**32 - 1 (default 1, the program's output)")
    parser.add_argument("--version", action="version",
                        version=f"jumble {jumble.__version__} (Unicode {jumble.unicode_version()})")
    parser.add_argument("source", nargs="?", default=STANDARD, metavar="SOURCE")
    parser.add_argument("destination", nargs="?", default=STANDARD, metavar="DESTINATION")
    return parser


def convert_stream(source: typing.BinaryIO, destination: typing.BinaryIO, converter: jumble.Converter) -> None:
    read = getattr(source, "read1", source.read)
    while not converter.ended:
        piece = read(BLOCK)
        destination.write(converter.feed(piece) if piece else converter.finish())
        destination.flush()


def opened(path: str, mode: str, standard: typing.BinaryIO,
           stack: contextlib.ExitStack) -> typing.BinaryIO:
    if path == STANDARD:
        return standard
    return stack.enter_context(open(path, mode))


def main(arguments: list[str] | None = None) -> int:
    options = parser().parse_args(arguments)
    unit: typing.Literal["bytes", "letters"] = "letters" if options.letters else "bytes"
    try:
        if options.source != STANDARD and options.destination != STANDARD:
            jumble.convert_file(options.source, options.destination, unit=unit, seed=options.seed)
            return 0
        with contextlib.ExitStack() as stack:
            # The source first: when it cannot be opened, no destination is made.
            source = opened(options.source, "rb", sys.stdin.buffer, stack)
            destination = opened(options.destination, "wb", sys.stdout.buffer, stack)
            convert_stream(source, destination, jumble.Converter(unit=unit, seed=options.seed))
        return 0
    except jumble.SameFileError as error:
        print(f"jumble: {error.filename} and {error.filename2} are the same file", file=sys.stderr)
    except BrokenPipeError:
        # Whoever read standard output stopped: nothing more can be written.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except OSError as error:
        name = error.filename if error.filename is not None else "standard input or output"
        print(f"jumble: {os.fsdecode(name)}: {error.strerror}", file=sys.stderr)
    except KeyboardInterrupt:
        return 130
    return 1


if __name__ == "__main__":
    sys.exit(main())
