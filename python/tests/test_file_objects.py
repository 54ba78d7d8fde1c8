"""convert_file on file objects as well as paths: the same output from
each kind of source into each kind of destination, progress reported after
every block and at the end, and a stop from progress as Ctrl-C stops it."""
import gzip
import io
import os
import threading

import pytest

import jumble
import model

BLOCK = 256 * 1024


@pytest.fixture
def text():
    # Several blocks, with words across their edges.
    words = [b"a", b"the", b"word", b"sevenths", b"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", b"\r\n"]
    return b" ".join(words[i * 7 % len(words)] for i in range(300_000)) + b" last"


class ReadOnly:
    """A source with read() alone, and no size."""

    def __init__(self, data):
        self.file = io.BytesIO(data)

    def read(self, size=-1):
        return self.file.read(size)


class ShortWrites(io.RawIOBase):
    """A raw destination that takes at most 1000 bytes a write, as a pipe
    may, and returns the count."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, data):
        taken = bytes(data[:1000])
        self.data += taken
        return len(taken)


class WriteOnly:
    """A destination with write() alone, which returns None."""

    def __init__(self):
        self.data = bytearray()

    def write(self, data):
        self.data += data


SOURCES = {
    "path": lambda path: (path, None),
    "buffered file": lambda path: (open(path, "rb"), None),
    "raw file": lambda path: (open(path, "rb", buffering=0), None),
    "BytesIO": lambda path: (io.BytesIO(path.read_bytes()), None),
    "read() only": lambda path: (ReadOnly(path.read_bytes()), None),
}
DESTINATIONS = {
    "path": lambda path: (path, lambda: path.read_bytes()),
    "buffered file": lambda path: (open(path, "wb"), lambda: path.read_bytes()),
    "BytesIO": lambda path: (io.BytesIO(), None),
    "short writes": lambda path: (ShortWrites(), None),
    "write() only": lambda path: (WriteOnly(), None),
}


def written(destination, read_back):
    if hasattr(destination, "close") and read_back is not None and not isinstance(destination, os.PathLike):
        destination.close()
    if read_back is not None:
        return read_back()
    return destination.getvalue() if isinstance(destination, io.BytesIO) else bytes(destination.data)


@pytest.mark.parametrize("destination_kind", list(DESTINATIONS))
@pytest.mark.parametrize("source_kind", list(SOURCES))
def test_every_source_into_every_destination_gives_the_same_output(tmp_path, text, source_kind, destination_kind):
    (tmp_path / "in").write_bytes(text)
    for unit, expected in (("bytes", model.jumbled(text)), ("letters", jumble.jumble_text(text, unit="letters"))):
        source, _ = SOURCES[source_kind](tmp_path / "in")
        destination, read_back = DESTINATIONS[destination_kind](tmp_path / "out")
        jumble.convert_file(source, destination, unit=unit, seed=1)
        assert written(destination, read_back) == expected, unit
        if hasattr(source, "close"):
            source.close()


def test_a_gzip_file_on_either_side(tmp_path, text):
    with gzip.open(tmp_path / "in.gz", "wb") as packed:
        packed.write(text)
    calls = []
    with gzip.open(tmp_path / "in.gz", "rb") as source, gzip.open(tmp_path / "out.gz", "wb") as destination:
        jumble.convert_file(source, destination, progress=lambda done, total: calls.append((done, total)))
    assert gzip.decompress((tmp_path / "out.gz").read_bytes()) == model.jumbled(text)
    # A gzip file seeks to its end and back by reading its text.
    assert calls[-1] == (len(text), len(text))


def reported(source, destination):
    calls = []
    jumble.convert_file(source, destination, progress=lambda done, total: calls.append((done, total)))
    return calls


def check_reports(calls, size, total):
    dones = [done for done, _ in calls]
    assert dones == sorted(dones) and dones[-1] == size
    assert {reported_total for _, reported_total in calls} == {total}
    # One a block, and one at the end.
    assert len(calls) >= size // BLOCK + 1


def test_progress_tells_the_bytes_read_and_the_size(tmp_path, text):
    (tmp_path / "in").write_bytes(text)
    check_reports(reported(tmp_path / "in", tmp_path / "out"), len(text), len(text))
    with open(tmp_path / "in", "rb") as source:
        check_reports(reported(source, io.BytesIO()), len(text), len(text))
    # From where the file stands, to its end.
    with open(tmp_path / "in", "rb") as source:
        source.seek(1000)
        check_reports(reported(source, tmp_path / "out"), len(text) - 1000, len(text) - 1000)
    assert (tmp_path / "out").read_bytes() == model.jumbled(text[1000:])
    check_reports(reported(ReadOnly(text), io.BytesIO()), len(text), None)
    assert reported(io.BytesIO(b""), io.BytesIO()) == [(0, 0)]


def test_progress_on_a_pipe_knows_no_size(tmp_path, text):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: (fifo.write_bytes(text)))
    writer.start()
    try:
        check_reports(reported(fifo, tmp_path / "out"), len(text), None)
    finally:
        writer.join(60)
    assert (tmp_path / "out").read_bytes() == model.jumbled(text)


class Stop(Exception):
    pass


@pytest.mark.parametrize("kinds", [("path", "path"), ("buffered file", "BytesIO"), ("read() only", "path")])
def test_an_exception_from_progress_stops_with_what_was_read_converted(tmp_path, text, kinds):
    (tmp_path / "in").write_bytes(text)
    source, _ = SOURCES[kinds[0]](tmp_path / "in")
    destination, read_back = DESTINATIONS[kinds[1]](tmp_path / "out")
    calls = []

    def progress(done, total):
        calls.append(done)
        if len(calls) == 3:
            raise Stop

    with pytest.raises(Stop):
        jumble.convert_file(source, destination, progress=progress)
    assert 0 < calls[-1] < len(text)
    assert written(destination, read_back) == model.jumbled(text[:calls[-1]])


def test_what_is_neither_a_path_nor_a_file_is_refused(tmp_path):
    (tmp_path / "in").write_bytes(b"words")
    cases = [
        (lambda: jumble.convert_file(3, tmp_path / "out"), TypeError, "source"),
        (lambda: jumble.convert_file(tmp_path / "in", object()), TypeError, "destination"),
        (lambda: jumble.convert_file(io.StringIO("a str"), io.BytesIO()), TypeError, "not str"),
        (lambda: jumble.convert_file(tmp_path / "in", io.BytesIO(), progress=5), TypeError, "progress"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
    # A missing source is reported before the destination is opened.
    with pytest.raises(FileNotFoundError):
        jumble.convert_file(tmp_path / "missing", tmp_path / "not made", progress=print)
    assert not (tmp_path / "not made").exists()
