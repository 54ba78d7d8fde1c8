"""python3 -m jumble: files and standard streams, by bytes and by letters,
and its errors."""
import contextlib
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

import pytest

import jumble
import model

TEXT = "Привет, как дела? Съешь ещё этих мягких булок.\r\n".encode() * 1000
# Unbuffered output would hide a missing flush.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
COMMAND = [sys.executable, "-m", "jumble"]
UTF8 = "Привет, как дела?\n".encode()
UTF8_BY_LETTERS = model.jumbled(UTF8.decode().encode("cp1251")).decode("cp1251").encode()
# What UTF-8 converted by bytes, when no unit was chosen, adds on standard error.
NOTE = (b"jumble: the input looks like UTF-8, whose letters of more than one byte can be split: --letters keeps "
        b"them whole (--bytes or --letters silences this)\n")


def run(*arguments, input=b"", stdin=None, stdout=subprocess.PIPE, cwd=None, preexec_fn=None):
    """The program's run, standard input `input` unless `stdin` is given."""
    return subprocess.run([*COMMAND, *map(str, arguments)], input=None if stdin else input, stdin=stdin,
                          stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, env=ENVIRONMENT, timeout=60,
                          preexec_fn=preexec_fn)


def test_files_and_standard_streams_give_the_same(tmp_path):
    source = tmp_path / "in.txt"
    source.write_bytes(TEXT)
    by_bytes = model.jumbled(TEXT)
    by_letters = model.jumbled(TEXT.decode().encode("cp1251"), 5).decode("cp1251").encode()
    for options, expected, note in (([], by_bytes, NOTE), (["--bytes"], by_bytes, b""),
                                    (["--letters", "--seed", "5"], by_letters, b"")):
        destination = tmp_path / "out.txt"
        assert run(*options, source, destination).returncode == 0
        assert destination.read_bytes() == expected
        for arguments in ([source], [source, "-"], ["-"], [], ["-", "-"]):
            result = run(*options, *arguments, input=TEXT)
            assert (result.returncode, result.stdout, result.stderr) == (0, expected, note), arguments
        destination.unlink()
        assert run(*options, "-", destination, input=TEXT).returncode == 0
        assert destination.read_bytes() == expected


def test_a_source_that_cannot_be_opened_is_named_and_nothing_is_made(tmp_path):
    for destination in (tmp_path / "out.txt", "-"):
        result = run(tmp_path / "missing.txt", destination)
        assert result.returncode == 1
        assert result.stdout == b""
        assert result.stderr.decode() == f"jumble: {tmp_path / 'missing.txt'}: No such file or directory\n"
        assert not (tmp_path / "out.txt").exists()
    result = run(tmp_path, "-")
    assert result.returncode == 1 and b"Is a directory" in result.stderr
    source = tmp_path / "in.txt"
    source.write_bytes(b"words")
    result = run(source, source)
    assert (result.returncode, result.stderr) == (1, f"jumble: {source} and {source} are the same file\n".encode())
    assert source.read_bytes() == b"words"
    result = run(source, "/dev/full")
    assert result.returncode == 1 and result.stderr == b"jumble: /dev/full: No space left on device\n"


def test_help_version_and_wrong_options():
    result = run("--help")
    assert result.returncode == 0
    # As one line, however wide the terminal that argparse wraps the help for.
    shown_help = b" ".join(result.stdout.split())
    for shown in (b"--bytes", b"--letters", b"--seed", b"0 to 4294967295", b"SOURCE", b"DESTINATION",
                  b"standard input"):
        assert shown in shown_help
    result = run("--version")
    assert result.stdout.decode() == f"jumble {jumble.__version__} (Unicode {jumble.unicode_version()})\n"
    for wrong in (["--units"], ["a", "b", "c"], ["--bytes", "--letters"]):
        result = run(*wrong)
        assert result.returncode == 2 and result.stderr.startswith(b"usage:"), wrong


@pytest.mark.parametrize("written, seed", [("010", 10), ("0", 0), ("4294967295", 2**32 - 1), ("0" * 40 + "7", 7)])
def test_a_seed_is_read_in_decimal(written, seed):
    result = run("--seed", written, input=TEXT)
    assert (result.returncode, result.stdout) == (0, model.jumbled(TEXT, seed))


def test_keep_layout_keeps_the_separators_of_files_and_streams(tmp_path):
    source, destination = tmp_path / "in.txt", tmp_path / "out.txt"
    text = b"Line one.\r\nLine two.\n\n  Paragraph\ttwo. "
    source.write_bytes(text)
    assert run("--keep-layout", source, destination).returncode == 0
    streamed = run("--keep-layout", "--letters", "--seed", "5", input=text)
    assert destination.read_bytes() == model.jumbled_kept(text)
    assert (streamed.returncode, streamed.stdout) == (0, model.jumbled_kept(text, 5))


@pytest.mark.parametrize("written", ["-1", str(2**32), "9" * 5000, "x", "", "0x10", "+5", "1_0", " 5", "\u0663"])
def test_a_seed_that_is_not_a_decimal_number_in_range_is_refused(written):
    result = run("--seed", written)
    assert result.returncode == 2 and result.stderr.startswith(b"usage:")
    assert b"argument --seed" in result.stderr


WORDS = b"the words of a file that must stay whole\n"


@pytest.fixture
def files(tmp_path):
    """A text, a hard link to it and a FIFO, by the names the cases use."""
    text = tmp_path / "text.txt"
    text.write_bytes(WORDS)
    os.link(text, tmp_path / "link.txt")
    os.mkfifo(tmp_path / "fifo")
    return {"text": text, "link": tmp_path / "link.txt", "fifo": tmp_path / "fifo"}


def opened(files, stream):
    """A descriptor for a standard stream: a mode and a name of `files`."""
    if stream is None:
        return None
    flags, name = stream
    return os.open(files[name], flags)


APPEND = os.O_WRONLY | os.O_APPEND


@pytest.mark.parametrize("arguments, stdin, stdout, message", [
    (["--letters", "-", "{text}"], (os.O_RDONLY, "text"), None, "standard input and {text}"),
    (["-", "{link}"], (os.O_RDONLY, "text"), None, "standard input and {link}"),
    (["{text}", "-"], None, (APPEND, "text"), "{text} and standard output"),
    (["{link}"], None, (os.O_RDWR, "text"), "{link} and standard output"),
    ([], (os.O_RDONLY, "text"), (APPEND, "text"), "standard input and standard output"),
    (["{fifo}", "-"], None, (os.O_RDWR, "fifo"), "{fifo} and standard output"),
], ids=["stdin is the destination", "through a link", "stdout appends to the source", "one name",
        "stdin and stdout", "a FIFO"])
def test_standard_input_or_output_that_is_the_named_file_is_refused(files, arguments, stdin, stdout, message):
    streams = [opened(files, stdin), opened(files, stdout)]
    try:
        result = run(*(argument.format(**files) for argument in arguments), stdin=streams[0],
                     stdout=streams[1] if streams[1] is not None else subprocess.PIPE)
    finally:
        for descriptor in streams:
            if descriptor is not None:
                os.close(descriptor)
    assert (result.returncode, result.stderr.decode()) == (1, f"jumble: {message.format(**files)} are the same file\n")
    assert files["text"].read_bytes() == WORDS


def test_standard_input_and_output_on_one_device_are_not_one_file(tmp_path):
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as stdout:
        for arguments in ([], [os.devnull, "-"], ["-", os.devnull]):
            result = run(*arguments, stdin=stdin, stdout=stdout)
            assert (result.returncode, result.stderr) == (0, b""), arguments


def read_for(descriptor, size):
    """Up to `size` bytes read from `descriptor`, fewer if it ends or a minute
    passes without any."""
    data = b""
    while len(data) < size and select.select([descriptor], [], [], 60)[0]:
        try:
            piece = os.read(descriptor, size - len(data))
        except OSError:  # a terminal whose other side closed
            break
        if not piece:
            break
        data += piece
    return data


def test_a_terminal_for_both_streams_is_read_and_written():
    controller, terminal = os.openpty()
    attributes = termios.tcgetattr(terminal)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(terminal, termios.TCSANOW, attributes)
    try:
        process = subprocess.Popen(COMMAND, stdin=terminal, stdout=terminal, stderr=subprocess.PIPE, env=ENVIRONMENT)
        os.close(terminal)
        line = b"abcdef ghijkl\n"
        # The line, then Ctrl-D at the start of the next, which ends the input.
        os.write(controller, line + b"\x04")
        assert read_for(controller, len(model.jumbled(line)) + 1) == model.jumbled(line)
        assert process.wait(timeout=60) == 0 and process.stderr.read() == b""
    finally:
        os.close(controller)


def closed(descriptor):
    return lambda: os.close(descriptor)


@pytest.mark.parametrize("arguments, stdout, preexec_fn, message", [
    (["-", "/dev/full"], subprocess.PIPE, None, "/dev/full: No space left on device"),
    (["{source}"], "/dev/full", None, "standard output: No space left on device"),
    (["{source}"], subprocess.PIPE, closed(1), "standard output: Bad file descriptor"),
    ([], subprocess.PIPE, closed(1), "standard output: Bad file descriptor"),
    ([], subprocess.PIPE, closed(0), "standard input: Bad file descriptor"),
    (["-", "{destination}"], subprocess.PIPE, closed(0), "standard input: Bad file descriptor"),
], ids=["a named device", "stdout a device", "stdout closed", "stdout closed and stdin", "stdin closed",
        "stdin closed, a destination"])
def test_an_error_names_the_file_or_the_standard_stream(tmp_path, arguments, stdout, preexec_fn, message):
    names = {"source": tmp_path / "in.txt", "destination": tmp_path / "out.txt"}
    names["source"].write_bytes(TEXT)
    with open(stdout, "wb") if isinstance(stdout, str) else contextlib.nullcontext(stdout) as stdout:
        result = run("--bytes", *(argument.format(**names) for argument in arguments), input=TEXT, stdout=stdout,
                     preexec_fn=preexec_fn)
    assert (result.returncode, result.stderr.decode()) == (1, f"jumble: {message}\n")
    assert result.stdout in (None, b"")
    assert not names["destination"].exists()


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace injects the failure")
@pytest.mark.parametrize("arguments, failing, call, name", [
    ([], "source", "read", "standard input"),
    (["{source}", "-"], "source", "read", "{source}"),
    (["-", "{destination}"], "destination", "close", "{destination}"),
], ids=["reading stdin", "reading a file", "closing a file"])
def test_a_call_that_fails_names_its_file(tmp_path, arguments, failing, call, name):
    names = {"source": tmp_path / "in.txt", "destination": tmp_path / "out.txt"}
    names["source"].write_bytes(TEXT)
    with open(names["source"], "rb") as stdin:
        result = subprocess.run(["strace", "-f", "-o", os.devnull, "-P", str(names[failing]), "-e", f"trace={call}",
                                 "-e", f"inject={call}:error=EIO", *COMMAND, "--bytes",
                                 *(argument.format(**names) for argument in arguments)],
                                stdin=stdin, capture_output=True, env=ENVIRONMENT, timeout=60)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == f"jumble: {name.format(**names)}: Input/output error\n"


@pytest.mark.parametrize("unit", [[], ["--letters"]])
def test_each_piece_read_comes_out_before_the_next(unit):
    process = subprocess.Popen([*COMMAND, *unit], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=ENVIRONMENT)
    lines = [b"abcdef ghijkl\n", b"mnopqrstu vwxyz\n"]
    with process:
        output = b""
        for count, line in enumerate(lines, 1):
            process.stdin.write(line)
            process.stdin.flush()
            output += read_for(process.stdout.fileno(), len(line))
            assert output == model.jumbled(b"".join(lines[:count]))
        process.stdin.close()
        assert process.stdout.read() == b""
        assert process.wait(timeout=60) == 0


@pytest.mark.parametrize("from_standard_input", [False, True], ids=["a named source", "standard input"])
def test_a_reader_that_stops_ends_it_quietly_as_it_ends_cat(tmp_path, from_standard_input):
    source = tmp_path / "in.txt"
    source.write_bytes(TEXT * 20)  # more than a pipe holds
    with open(source, "rb") as stdin:
        process = subprocess.Popen([*COMMAND, "--bytes"] + ([] if from_standard_input else [source]), stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
        with process:
            assert process.stdout.read(1) == model.jumbled(TEXT)[:1]
            process.stdout.close()
            assert process.wait(timeout=60) == -signal.SIGPIPE
            assert process.stderr.read() == b""


PAUSED = b"abc def ghijkl"


def wait_until_read(descriptor):
    """Waits until nothing written into the pipe `descriptor` is left unread."""
    deadline = time.monotonic() + 60
    while struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0" * 4))[0]:
        assert time.monotonic() < deadline, "the input was never read"
        time.sleep(0.01)


@pytest.mark.parametrize("arguments", [[], ["--letters"], ["-", "{destination}"], ["{fifo}", "{destination}"],
                                       ["{fifo}"]],
                         ids=["stdin to stdout", "by letters", "stdin to a file", "two files", "a FIFO to stdout"])
def test_ctrl_c_writes_the_conversion_of_everything_read_and_exits_130(tmp_path, arguments):
    names = {"destination": tmp_path / "out.txt", "fifo": tmp_path / "fifo"}
    os.mkfifo(names["fifo"])
    arguments = [argument.format(**names) for argument in arguments]
    # Held open for reading as well, so that opening it does not wait.
    fifo = os.open(names["fifo"], os.O_RDWR)
    try:
        process = subprocess.Popen([*COMMAND, *arguments], stdin=fifo if "{fifo}" in str(arguments) else
                                   subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
        with process:
            writer = fifo if str(names["fifo"]) in arguments else process.stdin.fileno()
            os.write(writer, PAUSED)
            wait_until_read(writer)
            process.send_signal(signal.SIGINT)
            output = process.stdout.read()
            assert (process.wait(timeout=60), process.stderr.read()) == (130, b"")
    finally:
        os.close(fifo)
    if str(names["destination"]) in arguments:
        assert output == b""
        output = names["destination"].read_bytes()
    assert output == model.jumbled(PAUSED)



@pytest.mark.parametrize("options, text, expected, note", [
    ([], UTF8, model.jumbled(UTF8), NOTE),
    (["--bytes"], UTF8, model.jumbled(UTF8), b""),
    (["--letters"], UTF8, UTF8_BY_LETTERS, b""),
    ([], b"ASCII only\n", model.jumbled(b"ASCII only\n"), b""),
    ([], UTF8.decode().encode("cp1251"), model.jumbled(UTF8.decode().encode("cp1251")), b""),
    ([], UTF8 + b"\xff", model.jumbled(UTF8 + b"\xff"), b""),
    ([], b"ends here\x1a" + UTF8, model.jumbled(b"ends here"), b""),
], ids=["UTF-8", "--bytes", "--letters", "ASCII", "Windows-1251", "ill-formed", "after the end of the text"])
def test_utf8_by_bytes_without_a_unit_is_noted_once(options, text, expected, note):
    result = run(*options, input=text)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, note)


@pytest.mark.parametrize("arguments, from_standard_input", [(["{source}"], False), (["-", "{destination}"], True),
                                                            (["{source}", "{destination}"], False)],
                         ids=["a file to stdout", "stdin to a file", "two files"])
def test_utf8_is_noted_from_files_too(tmp_path, arguments, from_standard_input):
    names = {"source": tmp_path / "in.txt", "destination": tmp_path / "out.txt"}
    names["source"].write_bytes(UTF8 * 1000)
    with open(names["source"], "rb") as stdin:
        result = run(*(argument.format(**names) for argument in arguments), stdin=stdin if from_standard_input else
                     subprocess.DEVNULL)
    output = names["destination"].read_bytes() if names["destination"].exists() else result.stdout
    assert (result.returncode, output, result.stderr) == (0, model.jumbled(UTF8 * 1000), NOTE)
