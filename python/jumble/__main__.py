"""python3 -m jumble: converts a file, or standard input, as the jumble
program converts input.txt, by bytes or by the letters of UTF-8 text."""
from __future__ import annotations

import argparse
import codecs
import contextlib
import errno
import os
import select
import signal
import stat
import sys
import typing

import jumble

# Pieces read at a time from a stream; a pipe gives what it has sooner.
BLOCK = 1 << 20
STANDARD = "-"
SEED_LIMIT = 2**32 - 1
# The exit status of a program that Ctrl-C stopped, as the shell sets it.
INTERRUPTED = 130
END_OF_TEXT = b"\x1a"
UTF8_NOTE = ("the input looks like UTF-8, whose letters of more than one byte can be split: --letters keeps them "
             "whole (--bytes or --letters silences this)")


def seed_value(text: str) -> int:
    # Decimal digits only: int(text, 0) would refuse 010 and take 0x10.
    if not text.isascii() or not text.isdigit():
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")
    digits = text.lstrip("0") or "0"
    if len(digits) > len(str(SEED_LIMIT)) or int(digits) > SEED_LIMIT:
        raise argparse.ArgumentTypeError(f"not from 0 to {SEED_LIMIT}: {text}")
    return int(digits)


def parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m jumble",
        description="Writes every word of SOURCE, each followed by one space, with up to two pairs of "
                    "neighbouring bytes inside each word exchanged, as the jumble program does; with --letters, "
                    "the letters of UTF-8 text instead of its bytes.",
        epilog="Without SOURCE or DESTINATION, or with -, standard input and standard output are used.")
    units = parser.add_mutually_exclusive_group()
    units.add_argument("--bytes", dest="unit", action="store_const", const="bytes",
                       help="exchange bytes, as the jumble program does (the default)")
    units.add_argument("--letters", dest="unit", action="store_const", const="letters",
                       help="move whole letters of UTF-8 text (Unicode's grapheme clusters), not bytes")
    parser.add_argument("--keep-layout", dest="layout", action="store_const", const="kept", default="words",
                        help="write every separator as it was (line breaks, runs of spaces) and add no space")
    parser.add_argument("--seed", type=seed_value, default=1, metavar="N",
                        help=f"start the generator from N, 0 to {SEED_LIMIT} (default 1, the program's output)")
    parser.add_argument("--version", action="version",
                        version=f"jumble {jumble.__version__} (Unicode {jumble.unicode_version()})")
    parser.add_argument("source", nargs="?", default=STANDARD, metavar="SOURCE")
    parser.add_argument("destination", nargs="?", default=STANDARD, metavar="DESTINATION")
    return parser


class End(typing.NamedTuple):
    """An open source or destination and the name its errors are told by."""
    descriptor: int
    name: str
    status: os.stat_result


def named(error: OSError, name: str) -> OSError:
    error.filename = name
    return error


def one_file(first: os.stat_result, second: os.stat_result) -> bool:
    """Whether writing `second` would change what is read from `first`. A
    terminal, /dev/null or a socket read and written through one descriptor
    is two channels, not one file."""
    return ((first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)
            and (stat.S_ISREG(first.st_mode) or stat.S_ISFIFO(first.st_mode) or stat.S_ISBLK(first.st_mode)))


def refuse_one_file(source: End, destination_name: str) -> typing.NoReturn:
    raise jumble.SameFileError(errno.EINVAL, "one file", source.name, None, destination_name)


def standard(descriptor: int, name: str) -> End:
    try:
        return End(descriptor, name, os.fstat(descriptor))
    except OSError as error:
        raise named(error, name) from None


def opened(path: str, flags: int) -> End:
    descriptor = os.open(path, flags | os.O_NOCTTY | os.O_CLOEXEC, 0o666)
    try:
        return End(descriptor, path, os.fstat(descriptor))
    except OSError as error:
        os.close(descriptor)
        raise named(error, path) from None


def open_source(path: str) -> End:
    source = opened(path, os.O_RDONLY)
    if stat.S_ISDIR(source.status.st_mode):
        os.close(source.descriptor)
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    return source


def open_destination(path: str, source: End) -> End:
    # Checked before opening too, which waits for a reader on a FIFO; and
    # opened without emptying it, so that it stays whole if it is the source.
    with_name = None
    try:
        with_name = os.stat(path)
    except OSError:
        pass
    if with_name is not None and one_file(source.status, with_name):
        refuse_one_file(source, path)
    destination = opened(path, os.O_WRONLY | os.O_CREAT)
    if one_file(source.status, destination.status):
        os.close(destination.descriptor)
        refuse_one_file(source, path)
    if stat.S_ISREG(destination.status.st_mode) and destination.status.st_size > 0:
        try:
            os.ftruncate(destination.descriptor, 0)
        except OSError as error:
            os.close(destination.descriptor)
            raise named(error, path) from None
    return destination


class StopWaiting(Exception):
    """Ctrl-C came while the conversion waited for input."""


class Interruption:
    """The handler of SIGINT while a stream converts. The first Ctrl-C only
    asks the conversion to end, so that what was read is still written; it
    breaks off a wait for input, when nothing read is pending. A second one
    raises KeyboardInterrupt at once, as when a write is stuck."""

    def __init__(self) -> None:
        self.requested = False
        self.waiting = False

    def __call__(self, number: int, frame: object) -> None:
        if self.requested:
            raise KeyboardInterrupt
        self.requested = True
        if self.waiting:
            self.waiting = False
            raise StopWaiting

    def wait_for_input(self, descriptor: int) -> bool:
        """Waits until `descriptor` can be read; False when Ctrl-C came."""
        # The handler runs between any two steps: before `waiting` is set it
        # only sets `requested`, which is looked at before the wait; after,
        # it raises StopWaiting, which is caught here.
        try:
            self.waiting = True
            if not self.requested:
                select.select([descriptor], [], [])
            self.waiting = False
        except StopWaiting:
            pass
        return not self.requested


def read(source: End) -> bytes:
    try:
        return os.read(source.descriptor, BLOCK)
    except OSError as error:
        raise named(error, source.name) from None


def write(destination: End, data: bytes) -> None:
    # Unbuffered, so that a pipe or terminal gets each piece as it comes.
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(destination.descriptor, view):]
        except OSError as error:
            raise named(error, destination.name) from None


def holds_utf8_letters(block: bytes) -> bool:
    """Whether `block`, the first of an input, is well-formed UTF-8 with
    letters of more than one byte, which exchanged bytes would split. Its end
    may cut a letter short; what follows the end of the text does not count."""
    try:
        text = codecs.getincrementaldecoder("utf-8")().decode(block.split(END_OF_TEXT, 1)[0])
    except UnicodeDecodeError:
        return False
    return not text.isascii()


def note_if_utf8(block: bytes) -> None:
    if holds_utf8_letters(block):
        report(UTF8_NOTE)


def note_if_utf8_file(path: str) -> None:
    """note_if_utf8 for the first block of the file `path`, when it is a
    regular file: a pipe's cannot be looked at without taking it. Whatever
    fails here, the conversion reports."""
    try:
        with open(path, "rb") as file:
            if stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                note_if_utf8(file.read(BLOCK))
    except OSError:
        pass


def convert_stream(source: End, destination: End, converter: jumble.Converter, note_utf8: bool) -> bool:
    """Converts until the text ends or Ctrl-C; returns whether Ctrl-C came.
    Either way the destination gets the conversion of everything read.
    With `note_utf8`, the first piece read is looked at for UTF-8."""
    interruption = Interruption()
    previous = signal.signal(signal.SIGINT, interruption)
    try:
        while not converter.ended and interruption.wait_for_input(source.descriptor):
            piece = read(source)
            if note_utf8:
                note_utf8 = False
                note_if_utf8(piece)
            write(destination, converter.feed(piece) if piece else converter.finish())
        if not converter.ended:
            write(destination, converter.finish())
    finally:
        signal.signal(signal.SIGINT, previous)
    return interruption.requested


def convert(source_name: str, destination_name: str, unit: typing.Literal["bytes", "letters"] | None,
            seed: int, layout: typing.Literal["words", "kept"]) -> int:
    """Converts by `unit`, by bytes when none was chosen, and then notes on
    standard error that the input looks like UTF-8 text."""
    note_utf8 = unit is None
    unit = unit or "bytes"
    if source_name != STANDARD and destination_name != STANDARD:
        if note_utf8:
            note_if_utf8_file(source_name)
        jumble.convert_file(source_name, destination_name, unit=unit, seed=seed, layout=layout)
        return 0
    # The standard streams first, before a file opened here can take the
    # number of one that is closed.
    source = standard(0, "standard input") if source_name == STANDARD else None
    destination = standard(1, "standard output") if destination_name == STANDARD else None
    files = []
    try:
        # The source first: when it cannot be opened, no destination is made.
        if source is None:
            source = open_source(source_name)
            files.append(source)
        if destination is None:
            destination = open_destination(destination_name, source)
            files.append(destination)
        elif one_file(source.status, destination.status):
            refuse_one_file(source, destination.name)
        interrupted = convert_stream(source, destination, jumble.Converter(unit=unit, seed=seed, layout=layout), note_utf8)
    except BaseException:
        for file in files:
            with contextlib.suppress(OSError):
                os.close(file.descriptor)
        raise
    # The destination last: a write can fail as late as its close.
    for file in files:
        try:
            os.close(file.descriptor)
        except OSError as error:
            raise named(error, file.name) from None
    return INTERRUPTED if interrupted else 0


def report(message: str) -> None:
    # With standard error closed there is nowhere to say it.
    if sys.stderr is not None:
        print(f"jumble: {message}", file=sys.stderr)


def main(arguments: list[str] | None = None) -> int:
    options = parser().parse_args(arguments)
    # A reader that stopped ends the program quietly, as it ends cat.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        return convert(options.source, options.destination, options.unit, options.seed, options.layout)
    except jumble.SameFileError as error:
        report(f"{os.fsdecode(error.filename)} and {os.fsdecode(error.filename2)} are the same file")
    except OSError as error:
        report(f"{os.fsdecode(error.filename)}: {error.strerror}")
    except MemoryError:
        report("out of memory")
    except KeyboardInterrupt:
        return INTERRUPTED
    return 1


if __name__ == "__main__":
    sys.exit(main())
