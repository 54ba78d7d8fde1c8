"""Exchanges neighbouring bytes inside every word of a text by a fixed
pseudo-random rule, so that one text always gives the same result.

Every word of the text, each followed by one space, comes out with up to
two pairs of neighbouring bytes inside it exchanged; the first and the last
byte of a word never move, and words of up to three bytes stay as they are.
Words are the runs of bytes between tab, line feed, vertical tab, form feed,
carriage return and space; a byte 0x1A ends the text. The bytes are never
decoded: encode a text first, in Windows-1251 for Russian, where every
letter is one byte and so moves whole.

>>> import jumble
>>> jumble.jumble_text("Привет, как дела?".encode("cp1251")).decode("cp1251")
'Пиревт, как дела? '

jumble_text() converts a whole text, Converter a text that comes in
pieces, convert_file() one file into another, as the jumble program does.
Large inputs are converted with the interpreter lock let go, so threads
convert side by side.
"""
from __future__ import annotations

import os
import typing

from . import _jumble
from ._jumble import Converter, SameFileError, __version__

__all__ = ["Converter", "SameFileError", "convert_file", "jumble_text", "kernel_name"]

if typing.TYPE_CHECKING:
    from collections.abc import Buffer

    Path = typing.Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


def jumble_text(data: Buffer, /) -> bytes:
    """Every word of `data`, each followed by one space, with up to two pairs
    of neighbouring bytes inside each word exchanged by jumble's fixed rule:
    exactly the bytes that the jumble program writes to output.txt for an
    input.txt that holds `data`.

    `data` is any C-contiguous bytes-like object (bytes, bytearray,
    memoryview, array.array, mmap.mmap). Raises TypeError for a str (encode
    it first, as text.encode("cp1251") for Russian) or another object
    without a buffer, BufferError for a view that is not contiguous,
    MemoryError when memory runs out.

    >>> jumble_text(b"The quick brown fox.")
    b'The qiuck brown fox. '
    """
    return _jumble.jumble_text(data)


def convert_file(source: Path, destination: Path) -> None:
    """Converts the file `source` into the file `destination`, which is
    created, or emptied if it exists: the same bytes as the jumble program
    writes, read and written in blocks, so that memory stays small however
    large the file or long a word is.

    Raises the OSError that fits, with errno and filename set:
    FileNotFoundError for a missing source or a destination in a missing
    folder, IsADirectoryError, PermissionError, OSError with errno ENOSPC
    for a full disk; SameFileError, an OSError, when both are one file,
    which is then left as it was. A read or write that fails part way
    raises too, and leaves in the destination the conversion of what was
    read before it. The source is never changed.
    """
    _jumble.convert_file(source, destination)


def kernel_name() -> str:
    """The word kernel that this processor runs: "avx512", "avx2", "sse2",
    "neon" or "scalar", chosen once, when the module is first used."""
    return _jumble.kernel_name()


# Shown, pickled and documented as jumble's own.
Converter.__module__ = SameFileError.__module__ = __name__
