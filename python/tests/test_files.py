"""convert_file on real files: its output, its errors with their errno and
file name, and failures injected beneath it with strace."""
import errno
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

import jumble
import model

PROSE = b"".join(path.read_bytes() for path in sorted(pathlib.Path("/usr/share/common-licenses").glob("*"))
                 if path.is_file())


@pytest.fixture
def text():
    # Several of the blocks that convert_file reads, with words across their
    # edges and a line break in CR LF.
    size = 5 << 20
    return (PROSE * (1 + size // len(PROSE)))[:size] + b"\r\nlast words"


@pytest.mark.parametrize("as_path", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "PathLike"])
def test_the_program_s_bytes_in_the_destination(tmp_path, text, as_path):
    source, destination = tmp_path / "input.txt", tmp_path / "output.txt"
    source.write_bytes(text)
    destination.write_bytes(b"an older and longer output " * 200_000)
    jumble.convert_file(as_path(str(source)), as_path(str(destination)))
    assert destination.read_bytes() == model.jumbled(text)
    assert source.read_bytes() == text


@pytest.mark.parametrize("content", [b"", b" \r\n\t ", b"\x1a words after the end", b"one"])
def test_texts_without_words_or_of_one(tmp_path, content):
    (tmp_path / "in").write_bytes(content)
    jumble.convert_file(tmp_path / "in", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == model.jumbled(content)


def raised(source, destination):
    with pytest.raises(OSError) as caught:
        jumble.convert_file(source, destination)
    return caught.value


def test_errors_name_the_file_and_its_errno(tmp_path):
    source = tmp_path / "input.txt"
    source.write_bytes(b"some words to jumble")
    folder = tmp_path / "folder"
    folder.mkdir()
    cases = [
        ("missing source", tmp_path / "missing.txt", tmp_path / "out", FileNotFoundError, errno.ENOENT, 0),
        ("destination in a missing folder", source, tmp_path / "no" / "out", FileNotFoundError, errno.ENOENT, 1),
        ("a folder as the source", folder, tmp_path / "out", IsADirectoryError, errno.EISDIR, 0),
        ("a folder as the destination", source, folder, IsADirectoryError, errno.EISDIR, 1),
        ("a full disk", source, pathlib.Path("/dev/full"), OSError, errno.ENOSPC, 1),
    ]
    for name, given_source, given_destination, kind, number, which in cases:
        error = raised(given_source, given_destination)
        assert type(error) is kind, name
        assert error.errno == number, name
        assert error.filename == str((given_source, given_destination)[which]), name
    # A missing source leaves the destination alone.
    assert not (tmp_path / "out").exists()


def test_one_file_as_both_is_refused_and_left_whole(tmp_path):
    source = tmp_path / "input.txt"
    source.write_bytes(b"words that must stay as they are")
    os.link(source, tmp_path / "hard link")
    os.symlink(source, tmp_path / "symbolic link")
    for destination in (source, tmp_path / "hard link", tmp_path / "symbolic link", tmp_path / "." / "input.txt"):
        error = raised(source, destination)
        assert isinstance(error, jumble.SameFileError)
        assert (error.filename, error.filename2) == (str(source), str(destination))
        assert source.read_bytes() == b"words that must stay as they are"


@pytest.fixture
def shared_folder():
    # /tmp itself lets every user in; pytest's own folders do not.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="jumble-"))
    folder.chmod(0o777)
    yield folder
    shutil.rmtree(folder)


def as_unprivileged(code, folder):
    """Runs `code` in a Python of an unprivileged user (user 65534 when the
    tests run as root) and returns what it printed."""
    command = [sys.executable, "-c", "import jumble, sys\n" + code]
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is missing, so the tests cannot run as an unprivileged user")
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    return subprocess.run(command, cwd=folder, capture_output=True, text=True, check=True).stdout


PRINT_ERROR = """
try:
    jumble.convert_file(sys.argv[1] if len(sys.argv) > 1 else "input.txt", "output.txt")
    print("converted")
except OSError as error:
    print(type(error).__name__, error.errno, error.filename)
"""


def test_files_that_the_user_may_not_read_or_write(shared_folder):
    source, destination = shared_folder / "input.txt", shared_folder / "output.txt"
    source.write_bytes(b"words of somebody else")
    source.chmod(0o000)
    destination.write_bytes(b"kept")
    destination.chmod(0o666)
    assert as_unprivileged(PRINT_ERROR, shared_folder).split() == [
        "PermissionError", str(errno.EACCES), "input.txt"]
    assert destination.read_bytes() == b"kept"

    source.chmod(0o644)
    destination.chmod(0o444)
    assert as_unprivileged(PRINT_ERROR, shared_folder).split() == [
        "PermissionError", str(errno.EACCES), "output.txt"]
    assert destination.read_bytes() == b"kept"

    destination.chmod(0o666)
    assert as_unprivileged(PRINT_ERROR, shared_folder).split() == ["converted"]
    assert destination.read_bytes() == model.jumbled(b"words of somebody else")


def under_strace(tmp_path, traced, injection, calls=None):
    """Runs convert_file("input.txt", "output.txt") in a Python under strace,
    with `injection` on the calls that reach the file `traced`; returns what
    it printed, and puts into `calls` the results of those calls."""
    if shutil.which("strace") is None:
        pytest.skip("strace is missing")
    trace = tmp_path / "trace"
    command = ["strace", "-f", "-qq", "-o", str(trace), "-P", str(tmp_path / traced), "-e", f"inject={injection}",
               sys.executable, "-c", "import jumble, sys\n" + PRINT_ERROR]
    printed = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.split()
    if calls is not None:
        calls.extend(re.findall(r"(\w+)\(.*\) += (-?\d+)", trace.read_text()))
    return printed


@pytest.mark.parametrize("failing_read", [1, 2, 4])
def test_a_failed_read_keeps_the_conversion_of_what_was_read(tmp_path, text, failing_read):
    (tmp_path / "input.txt").write_bytes(text)
    calls = []
    printed = under_strace(tmp_path, "input.txt", f"read:error=EIO:when={failing_read}", calls)
    assert printed == ["OSError", str(errno.EIO), "input.txt"]
    reads = [int(result) for name, result in calls if name == "read"]
    assert len(reads) == failing_read and reads[-1] == -1
    read = text[:sum(reads[:-1])]
    assert (tmp_path / "output.txt").read_bytes() == model.jumbled(read)


@pytest.mark.parametrize("failing_write", [1, 2, 3])
def test_a_failed_write_keeps_what_was_written(tmp_path, text, failing_write):
    (tmp_path / "input.txt").write_bytes(text)
    printed = under_strace(tmp_path, "output.txt", f"write:error=ENOSPC:when={failing_write}")
    assert printed == ["OSError", str(errno.ENOSPC), "output.txt"]
    written = (tmp_path / "output.txt").read_bytes()
    expected = model.jumbled(text)
    assert expected.startswith(written)
    assert len(written) < len(expected)
    if failing_write == 1:
        assert written == b""


def test_a_failed_close_is_reported(tmp_path, text):
    (tmp_path / "input.txt").write_bytes(text)
    assert under_strace(tmp_path, "output.txt", "close:error=EIO") == ["OSError", str(errno.EIO), "output.txt"]


def test_interrupted_reads_and_writes_are_retried(tmp_path, text):
    (tmp_path / "input.txt").write_bytes(text)
    assert under_strace(tmp_path, "input.txt", "read:error=EINTR:when=2") == ["converted"]
    assert under_strace(tmp_path, "output.txt", "write:error=EINTR:when=1+2") == ["converted"]
    assert (tmp_path / "output.txt").read_bytes() == model.jumbled(text)


def test_a_word_of_512_mib_in_little_memory(tmp_path):
    # A sparse file of NUL bytes is one word; the output goes nowhere.
    source = tmp_path / "one word"
    with open(source, "wb") as file:
        file.truncate(512 << 20)
    code = """
import resource
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
jumble.convert_file(sys.argv[1], "/dev/null")
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""
    grown = subprocess.run([sys.executable, "-c", "import jumble, sys\n" + code, str(source)],
                           capture_output=True, text=True, check=True).stdout
    assert int(grown) <= 32, f"the process grew by {grown} MiB"
