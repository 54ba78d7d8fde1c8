import array
import mmap
import os
import pickle
import sys
from collections.abc import Callable, Iterable, Sequence
from typing import Any, Literal, Protocol, Union, overload

# Before 3.12, which has a type for every bytes-like object, the standard
# library's own are written out, and numpy's arrays and scalars are known by
# the array interface that numpy's stubs give them.
if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    class _NumpyArray(Protocol):
        @property
        def __array_struct__(self) -> Any: ...

    Buffer = Union[bytes, bytearray, memoryview, array.array[Any], mmap.mmap, pickle.PickleBuffer, _NumpyArray]
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Unit = Literal["bytes", "letters"]
Layout = Literal["words", "kept"]

__version__: str

class SameFileError(OSError): ...

class Converter:
    def __init__(self, *, unit: Unit = "bytes", seed: int = 1, layout: Layout = "words") -> None: ...
    def feed(self, piece: Buffer, /) -> bytes: ...
    def finish(self) -> bytes: ...
    @property
    def ended(self) -> bool: ...

@overload
def jumble_text(text: str, /, *, unit: Literal["letters"] | None = None, seed: int = 1,
                layout: Layout = "words") -> str: ...
@overload
def jumble_text(text: Buffer, /, *, unit: Unit | None = None, seed: int = 1, layout: Layout = "words") -> bytes: ...
# One seed for all texts, or one for each: a sequence of ints, as a list or
# a numpy array of integers (a Buffer).
Seeds = Union[int, Sequence[int], Buffer]

# A list of one kind is also a list of either kind, which mypy takes for an
# overlap of the returns (lists being invariant); the narrower return is meant.
@overload
def jumble_texts(texts: Iterable[str], /, *, unit: Literal["letters"] | None = None,  # type: ignore[misc]
                 seed: Seeds = 1, layout: Layout = "words") -> list[str]: ...
@overload
def jumble_texts(texts: Iterable[Buffer], /, *, unit: Unit | None = None,  # type: ignore[misc]
                 seed: Seeds = 1, layout: Layout = "words") -> list[bytes]: ...
@overload
def jumble_texts(texts: Iterable[str | Buffer], /, *, unit: Literal["letters"] | None = None,
                 seed: Seeds = 1, layout: Layout = "words") -> list[str | bytes]: ...
class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _ReadableInto(Protocol):
    def readinto(self, buffer: bytearray, /) -> int | None: ...

class _Writable(Protocol):
    def write(self, data: bytes, /) -> object: ...

def convert_file(source: Path | _Readable | _ReadableInto, destination: Path | _Writable, *, unit: Unit = "bytes",
                 seed: int = 1, layout: Layout = "words",
                 progress: Callable[[int, int | None], object] | None = None) -> None: ...
def kernel_name() -> str: ...
def unicode_version() -> str: ...
