"""convert_file on real files: its output, its errors with their errno and
file name, and failures injected beneath it with strace."""
import errno
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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
    # Whatever the destination held goes, down to a single byte.
    for earlier in (None, b"x", b"an older output"):
        if earlier is not None:
            (tmp_path / "out").write_bytes(earlier)
        jumble.convert_file(tmp_path / "in", tmp_path / "out")
        assert (tmp_path / "out").read_bytes() == model.jumbled(content)


def test_letters_and_seeds_of_a_file(tmp_path):
    text = "Съешь же ещё этих мягких французских булок, да выпей чаю.\r\n" * 30_000
    (tmp_path / "in").write_text(text, encoding="utf-8", newline="")
    for seed in (1, 4_000_000_000):
        jumble.convert_file(tmp_path / "in", tmp_path / "out", unit="letters", seed=seed)
        expected = model.jumbled(text.encode("cp1251"), seed).decode("cp1251")
        assert (tmp_path / "out").read_text(encoding="utf-8") == expected
        jumble.convert_file(tmp_path / "in", tmp_path / "out", seed=seed)
        assert (tmp_path / "out").read_bytes() == model.jumbled(text.encode(), seed)


def test_one_fifo_as_both_is_refused_before_it_is_opened(tmp_path):
    # Opening it would wait for a writer that never comes.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    code = "import jumble, sys\ntry:\n    jumble.convert_file(sys.argv[1], sys.argv[1])\n" \
           "except jumble.SameFileError as error:\n    print(error.filename == error.filename2 == sys.argv[1])"
    result = subprocess.run([sys.executable, "-c", code, str(fifo)], capture_output=True, text=True, timeout=60)
    assert result.stdout.split() == ["True"], result.stderr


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
    it printed, and puts into `calls` the threads, names and results of
    those calls."""
    if shutil.which("strace") is None:
        pytest.skip("strace is missing")
    trace = tmp_path / "trace"
    command = ["strace", "-f", "-qq", "-o", str(trace), "-P", str(tmp_path / traced), "-e", f"inject={injection}",
               sys.executable, "-c", "import jumble, sys\n" + PRINT_ERROR]
    printed = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.split()
    if calls is not None:
        calls.extend(re.findall(r"^(\d+) +(\w+)\(.*\) += (-?\d+)", trace.read_text(), re.MULTILINE))
    return printed


@pytest.mark.parametrize("failing_read", [1, 2, 4])
def test_a_failed_read_keeps_the_conversion_of_what_was_read(tmp_path, text, failing_read):
    (tmp_path / "input.txt").write_bytes(text)
    calls = []
    printed = under_strace(tmp_path, "input.txt", f"read:error=EIO:when={failing_read}", calls)
    assert printed == ["OSError", str(errno.EIO), "input.txt"]
    # strace counts the calls of each thread, and between regular files the
    # helpers read, one at a time: the failing read is the n-th of its
    # thread, and the last of all.
    reads = [(thread, int(result)) for thread, name, result in calls if name == "read"]
    failing_thread, result = reads[-1]
    assert result == -1 and all(result >= 0 for _, result in reads[:-1])
    assert [thread for thread, _ in reads].count(failing_thread) == failing_read
    read = text[:sum(result for _, result in reads[:-1])]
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


def test_a_failed_read_is_reported_before_the_failed_write_after_it(tmp_path, text):
    # The second read fails, and then so does every write after the first:
    # the read is the news.
    (tmp_path / "input.txt").write_bytes(text)
    if shutil.which("strace") is None:
        pytest.skip("strace is missing")
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(tmp_path / "input.txt"), "-P",
               str(tmp_path / "output.txt"), "-e", "inject=read:error=EIO:when=2", "-e",
               "inject=write:error=ENOSPC:when=2+", sys.executable, "-c", "import jumble, sys\n" + PRINT_ERROR]
    printed = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.split()
    assert printed == ["OSError", str(errno.EIO), "input.txt"]


def in_child(code, *arguments, limit=60):
    """Starts `code` in a child Python, which prints "started" when it
    begins to convert; returns the child once it has."""
    child = subprocess.Popen([sys.executable, "-c", "import jumble, sys\n" + code, *map(str, arguments)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "started\n", child.stderr.read()
    return child


def finished(child, limit=60):
    try:
        out, err = child.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        child.kill()
        raise AssertionError(f"the child did not stop within {limit} s") from None
    assert child.returncode == 0, err
    return out.split()


INTERRUPTED = """
import signal
# Python leaves Ctrl-C alone when it starts with it ignored, as in a job put
# in the background by a shell.
signal.signal(signal.SIGINT, signal.default_int_handler)
print("started", flush=True)
try:
    jumble.convert_file(sys.argv[1], sys.argv[2])
    print("finished")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


def test_ctrl_c_stops_a_device_and_a_large_file(tmp_path):
    # /dev/zero never ends; the large file is a gigabyte of NUL words, which
    # would take seconds. Ctrl-C stops both soon, and what was read is in
    # the destination.
    child = in_child(INTERRUPTED, "/dev/zero", "/dev/null")
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    assert finished(child, limit=10) == ["KeyboardInterrupt"]

    source, destination = tmp_path / "large", tmp_path / "out"
    word = b"\0" * 4095 + b" "
    with open(source, "wb") as file:
        file.write(word * 1024)
        file.truncate(8 << 30)
    child = in_child(INTERRUPTED, source, destination)
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    assert finished(child, limit=10) == ["KeyboardInterrupt"]
    written = destination.read_bytes()
    assert len(written) >= len(word) * 1024 and len(written) < 8 << 30
    # The NUL bytes that the rule exchanges look the same.
    assert written[:len(word) * 1024] == word * 1024


def test_an_exception_of_a_signal_handler_during_a_blocking_read_is_raised(tmp_path):
    # A FIFO whose writer writes nothing, and a handler that raises when the
    # alarm comes: the handler's exception, not a SystemError.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    code = """
import os, signal, threading
class Alarm(Exception):
    pass
def raise_alarm(number, frame):
    raise Alarm()
signal.signal(signal.SIGALRM, raise_alarm)
held = []
threading.Thread(target=lambda: held.append(os.open(sys.argv[1], os.O_WRONLY)), daemon=True).start()
signal.setitimer(signal.ITIMER_REAL, 0.5)
print("started", flush=True)
try:
    jumble.convert_file(sys.argv[1], sys.argv[2])
except Alarm:
    print("Alarm")
"""
    child = in_child(code, fifo, tmp_path / "out")
    assert finished(child, limit=20) == ["Alarm"]


def sleeps_so_far(child):
    """How often the child's main thread has slept, and whether it sleeps
    now in a write to a pipe, as the kernel tells."""
    status = pathlib.Path(f"/proc/{child.pid}/status").read_text()
    sleeps = int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status, re.M).group(1))
    wait_channel = pathlib.Path(f"/proc/{child.pid}/wchan").read_text()
    # pipe_wait before Linux 5.5; pipe_write or anon_pipe_write since.
    return sleeps, "pipe_write" in wait_channel or "pipe_wait" in wait_channel


def wait_until_writing_to_a_pipe(child, slept_before=-1, limit=60):
    """Waits until the child sleeps in a write to a pipe, having slept more
    often than `slept_before`; returns how often it has slept."""
    deadline = time.monotonic() + limit
    while True:
        sleeps, in_pipe_write = sleeps_so_far(child)
        if in_pipe_write and sleeps > slept_before:
            return sleeps
        assert time.monotonic() < deadline, "the child never waited to write"
        time.sleep(0.01)


@pytest.mark.skipif(not pathlib.Path("/proc/self/wchan").exists(), reason="no wait channel to watch")
def test_a_second_ctrl_c_ends_the_writing_into_a_fifo_that_is_not_read(tmp_path, text):
    # The reader takes a little and then stops reading, holding the FIFO
    # open. The first Ctrl-C stops the conversion, whose writing of what was
    # read then waits for the reader; the second ends that at once.
    source, fifo = tmp_path / "input.txt", tmp_path / "fifo"
    source.write_bytes(text)
    os.mkfifo(fifo)
    # The second Ctrl-C's handler runs once the call has returned, where a
    # second KeyboardInterrupt would end the child's own handling.
    code = INTERRUPTED.replace("signal.signal(signal.SIGINT, signal.default_int_handler)", """
interrupts = []
def interrupted(number, frame):
    interrupts.append(number)
    if len(interrupts) == 1:
        raise KeyboardInterrupt
signal.signal(signal.SIGINT, interrupted)""")
    child = in_child(code, source, fifo)
    reader = os.open(fifo, os.O_RDONLY)
    try:
        taken = os.read(reader, 4096)
        slept = wait_until_writing_to_a_pipe(child)
        child.send_signal(signal.SIGINT)
        # Woken by the signal, it has stopped and waits again in the write
        # of what was read.
        wait_until_writing_to_a_pipe(child, slept)
        child.send_signal(signal.SIGINT)
        assert finished(child, limit=60) == ["KeyboardInterrupt"]
    finally:
        child.kill()
        os.close(reader)
    assert model.jumbled(text).startswith(taken)
