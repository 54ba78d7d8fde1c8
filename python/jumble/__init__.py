"""Exchanges neighbouring letters inside every word of a text by a fixed
pseudo-random rule, so that one text always gives the same result.

Every word of the text, each followed by one space, comes out with up to
two pairs of neighbouring letters inside it exchanged; the first and the
last letter of a word never move, and words of up to three letters stay as
they are. Words are the runs between tab, line feed, vertical tab, form
feed, carriage return and space; a character 0x1A ends the text.

A str is converted by letters: the user-perceived characters of its UTF-8
(Unicode's extended grapheme clusters, so that an accent or an emoji moves
with its letter), and comes back as a str. Bytes are converted by bytes, as
the jumble program does, or with unit="letters" by the letters of their
UTF-8:

>>> import jumble
>>> jumble.jumble_text("Привет, как дела?")
'Пиревт, как дела? '
>>> jumble.jumble_text("Привет, как дела?".encode("cp1251")).decode("cp1251")
'Пиревт, как дела? '

`seed` starts the generator elsewhere, for another jumble of the same text
that is the same every time; the default, 1, gives the program's output.

jumble_text() converts one text, jumble_texts() many on every core,
Converter a text that comes in pieces, convert_file() one file into
another. Large inputs are converted with the interpreter lock let go, so
threads convert side by side. From the command line, python3 -m jumble
converts a file or standard input (--letters for UTF-8 text).

A process forked while another thread is inside a Converter's call gets
that converter broken in the child: its calls raise RuntimeError there.
The module refuses to be imported in a subinterpreter (ImportError).
"""
from __future__ import annotations

import os
import typing

from . import _jumble

_jumble._refuse_subinterpreters()

from ._jumble import Converter, SameFileError, __version__

__all__ = ["Converter", "SameFileError", "convert_file", "jumble_text", "jumble_texts", "kernel_name",
           "unicode_version"]

if typing.TYPE_CHECKING:
    import array
    import mmap
    from collections.abc import Callable, Iterable, Sequence
    from typing import BinaryIO

    Buffer = typing.Union[bytes, bytearray, memoryview, array.array[typing.Any], mmap.mmap]
    Path = typing.Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
    Unit = typing.Literal["bytes", "letters"]
    Layout = typing.Literal["words", "kept"]


def jumble_text(text: str | Buffer, /, *, unit: Unit | None = None, seed: int = 1,
                layout: Layout = "words") -> str | bytes:
    """Every word of `text`, each followed by one space, with up to two pairs
    of neighbouring letters inside each word exchanged by jumble's rule.

    A str is converted by letters and comes back as a str; unit="bytes" is
    then a TypeError, as the bytes of a str depend on its encoding: encode
    it first. A str with lone surrogates has no UTF-8 and raises
    UnicodeEncodeError; its bytes, as encoded with errors="surrogateescape"
    or "surrogatepass", can be converted instead.

    Any C-contiguous bytes-like object (bytes, bytearray, memoryview,
    array.array, mmap.mmap, a numpy array) comes back as bytes: by default
    by bytes, exactly what the jumble program writes to output.txt for an
    input.txt that holds them; with unit="letters" by the letters of their
    UTF-8, where each ill-formed part is a letter of its own, kept as it
    is. A UTF-8 byte order mark that opens the text stays first.

    `seed`, from 0 to 2**32 - 1, starts the generator; 1 is the program's.
    layout="kept" writes every separator as it was (line breaks, runs of
    spaces, CR LF) and adds no space, with the same words as "words".
    Raises TypeError for a text that is neither, or a seed that is not an
    int; ValueError for another unit or layout, or a seed out of range; BufferError
    for a buffer that is not C-contiguous; MemoryError.

    >>> jumble_text(b"The quick brown fox.")
    b'The qiuck brown fox. '
    >>> jumble_text("The quick brown fox.", seed=8)
    'The quick brown fxo. '
    >>> jumble_text("Line one.\\nLine  two.", layout="kept")
    'Lnie one.\\nLine  two.'
    """
    return _jumble.jumble_text(text, unit, seed, layout)


def jumble_texts(texts: Iterable[str | Buffer], /, *, unit: Unit | None = None,
                 seed: int | Sequence[int] = 1, layout: Layout = "words") -> list[str | bytes]:
    """jumble_text() of each text of `texts`, any iterable of str and
    bytes-like objects, as a list in the same order: each exactly as
    jumble_text(text, unit=unit, seed=seed, layout=layout) gives it, the generator
    starting afresh for each. `seed` is one int for all, or a sequence of
    ints (a list, a tuple, a numpy array), one for each text, which then
    gives that text's: n variants of each text are each text repeated n
    times, with seed=list(range(n)) * len(texts). Seeds of another count
    raise ValueError. The texts are converted on every core this
    process may use by the library's helper threads, while the calling
    thread makes each output as soon as it is ready; it lets the
    interpreter lock go while it waits when a text has 4 KiB or more. It takes a batch of a dataset or a
    pandas column as it is (Series.tolist() is faster).

    >>> jumble_texts(["Привет, мир", b"abcdefgh"])
    ['Пиревт, мир ', b'acbedfgh ']
    """
    return _jumble.jumble_texts(texts, unit, seed, layout)


def convert_file(source: Path | BinaryIO, destination: Path | BinaryIO, *, unit: Unit = "bytes", seed: int = 1,
                 layout: Layout = "words", progress: Callable[[int, int | None], object] | None = None) -> None:
    """Converts the file `source` into the file `destination`, which is
    created, or emptied if it exists: with the defaults, the same bytes as
    the jumble program writes; unit="letters" converts the letters of UTF-8
    text, and layout="kept" keeps its line breaks and spaces. The file is
    read and written in blocks, so that memory stays small
    however large the file or long a word is.

    Each of `source` and `destination` is a path or a binary file object,
    as gzip.open() and shutil.copyfileobj() take them: a source with
    readinto() or read(), a destination with write(); the output is the
    same either way. Paths are converted by the library with the
    interpreter lock let go; file objects are called with it held, from
    where they stand, and left open.

    `progress`, when given, is called as progress(done, total) after every
    block and once at the end: `done` the bytes of the source read so far,
    `total` the bytes there are to read where that is known (a regular
    file, or a file object that can seek to its end and back) and None
    where not (a pipe, a file object without a size). What it raises stops
    the conversion as Ctrl-C does.

    Raises the OSError that fits, with errno and filename set:
    FileNotFoundError for a missing source (the destination is then not
    created) or a destination in a missing folder, IsADirectoryError,
    PermissionError, OSError with errno ENOSPC for a full disk;
    SameFileError, an OSError, when both are paths of one file, which is
    then left as it was. A read or write that fails part way raises too, and
    leaves in the destination the conversion of what was read before it;
    so does KeyboardInterrupt, or what else a signal handler or `progress`
    raises. The source is never changed.
    """
    _jumble.convert_file(source, destination, progress, unit, seed, layout)


def kernel_name() -> str:
    """The word kernel that this processor runs: "avx512", "avx2", "sse2",
    "neon" or "scalar", chosen once, when the module is first used."""
    return _jumble.kernel_name()


def unicode_version() -> str:
    """The version of Unicode whose letters unit="letters" finds, as
    "17.0.0"."""
    return _jumble.unicode_version()


# Shown, pickled and documented as jumble's own, as Converter is by its name.
SameFileError.__module__ = __name__

# Threads that held a converter's lock are not in a forked child.
os.register_at_fork(after_in_child=_jumble._after_fork_in_child)
