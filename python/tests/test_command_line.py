"""python3 -m jumble: files and standard streams, by bytes and by letters,
and its errors."""
import subprocess
import sys

import jumble
import model

TEXT = "Привет, как дела? Съешь ещё этих мягких булок.\r\n".encode() * 1000


def run(*arguments, input=b"", cwd=None):
    return subprocess.run([sys.executable, "-m", "jumble", *map(str, arguments)], input=input, capture_output=True,
                          cwd=cwd, timeout=60)


def test_files_and_standard_streams_give_the_same(tmp_path):
    source = tmp_path / "in.txt"
    source.write_bytes(TEXT)
    by_bytes = model.jumbled(TEXT)
    by_letters = model.jumbled(TEXT.decode().encode("cp1251"), 5).decode("cp1251").encode()
    for options, expected in (([], by_bytes), (["--letters", "--seed", "5"], by_letters)):
        destination = tmp_path / "out.txt"
        assert run(*options, source, destination).returncode == 0
        assert destination.read_bytes() == expected
        for arguments in ([source], [source, "-"], ["-"], [], ["-", "-"]):
            result = run(*options, *arguments, input=TEXT)
            assert (result.returncode, result.stdout, result.stderr) == (0, expected, b""), arguments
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
    for shown in (b"--letters", b"--seed", b"SOURCE", b"DESTINATION", b"standard input"):
        assert shown in result.stdout
    result = run("--version")
    assert result.stdout.decode() == f"jumble {jumble.__version__} (Unicode {jumble.unicode_version()})\n"
    for wrong in (["--seed", "-1"], ["--seed", str(2**32)], ["--seed", "x"], ["--units"], ["a", "b", "c"]):
        result = run(*wrong)
        assert result.returncode == 2 and result.stderr.startswith(b"usage:"), wrong
