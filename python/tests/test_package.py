"""What the installed package offers beside the calls: its documentation's
examples and those of docs/python.md, which must run as shown, and its type stubs,
which must name what the module has."""
import ast
import contextlib
import doctest
import importlib.util
import inspect
import io
import os
import pathlib
import pydoc
import re
import sys
import textwrap

import pytest

import jumble


def test_the_examples_in_the_documentation_run_as_shown():
    finder = doctest.DocTestFinder()
    tests = finder.find(jumble, "jumble") + finder.find(jumble.Converter, "jumble.Converter", module=False, globs=vars(jumble))
    runner = doctest.DocTestRunner()
    examples = 0
    for test in tests:
        runner.run(test)
        examples += len(test.examples)
    assert runner.failures == 0
    assert examples >= 3


def test_the_type_stubs_are_installed_and_name_what_the_module_has():
    folder = pathlib.Path(jumble.__file__).parent
    assert (folder / "py.typed").exists()
    stubs = ast.parse((folder / "__init__.pyi").read_text())
    # The stubs' own protocols, of a name of their own with "_", are left out.
    functions = {node.name: node for node in stubs.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in stubs.body if isinstance(node, ast.ClassDef) and node.name[0] != "_"}
    assert set(functions) | set(classes) == set(jumble.__all__)

    def parameters(node):
        arguments = node.args
        return [(argument.arg, kind) for kind, names in (("positional", arguments.posonlyargs + arguments.args),
                                                          ("keyword", arguments.kwonlyargs)) for argument in names]

    kinds = {inspect.Parameter.POSITIONAL_ONLY: "positional", inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
             inspect.Parameter.KEYWORD_ONLY: "keyword"}
    for name, node in functions.items():
        signature = inspect.signature(getattr(jumble, name))
        assert parameters(node) == [(parameter.name, kinds[parameter.kind])
                                    for parameter in signature.parameters.values()], name
    converter_members = {node.name: node for node in classes["Converter"].body if isinstance(node, ast.FunctionDef)}
    assert set(converter_members) == {"__init__", "feed", "finish", "ended"}
    assert all(hasattr(jumble.Converter, member) for member in converter_members)
    assert parameters(converter_members["__init__"]) == [("self", "positional"), ("unit", "keyword"),
                                                         ("seed", "keyword"), ("layout", "keyword")]


def test_the_stubs_type_calls_under_mypy(tmp_path):
    # Debian's mypy, when it is there: each call's result has its type, so
    # that a wrong use is an error, and a right one is not.
    api = pytest.importorskip("mypy.api")
    right = tmp_path / "right.py"
    right.write_text(textwrap.dedent("""
        import array, gzip, io, mmap, sys
        import jumble
        text: str = jumble.jumble_text("Привет", seed=2)
        data: bytes = jumble.jumble_text(b"abcd", unit="letters")
        more: bytes = jumble.jumble_text(bytearray(b"x")) + jumble.jumble_text(memoryview(b"y"))
        items: bytes = jumble.jumble_text(array.array("B", b"z"))
        texts: list[str] = jumble.jumble_texts(["a", "b"])
        datas: list[bytes] = jumble.jumble_texts([b"a", b"b"], unit="bytes")
        variants: list[bytes] = jumble.jumble_texts([b"a", b"a"], seed=[1, 2]) + jumble.jumble_texts([b"a"], seed=(3,))
        converter = jumble.Converter(unit="letters", seed=3)
        out: bytes = converter.feed(b"piece") + converter.finish()
        ended: bool = converter.ended
        jumble.convert_file("in.txt", b"out.txt", unit="letters")
        with open("in.txt", "rb") as source, gzip.open("out.gz", "wb") as packed:
            jumble.convert_file(source, packed, progress=lambda done, total: print(done, total))
        jumble.convert_file(io.BytesIO(b"words"), sys.stdout.buffer)
        version: str = jumble.unicode_version() + jumble.kernel_name() + jumble.__version__
    """))
    wrong = tmp_path / "wrong.py"
    wrong.write_text(textwrap.dedent("""
        import jumble
        number: int = jumble.jumble_text(b"abcd")
        text: bytes = jumble.jumble_text("a str")
        jumble.jumble_text("a str", unit="bytes")
        jumble.jumble_text(b"abcd", unit="words")
        jumble.jumble_text(12)
        jumble.Converter().feed("a str")
        jumble.Converter(unit="bytes", seed="1")
        jumble.convert_file(3, "out.txt")
        jumble.jumble_texts(["a"], seed=1.5)
    """))
    checked = [(right, 0), (wrong, 9)]
    if importlib.util.find_spec("numpy") is not None:
        arrays = tmp_path / "arrays.py"
        arrays.write_text(textwrap.dedent("""
            import numpy
            import jumble
            outputs: list[bytes] = [jumble.jumble_text(numpy.frombuffer(b"abcd", dtype=numpy.uint8)),
                                    jumble.jumble_text(numpy.uint32(7)), jumble.Converter().feed(numpy.zeros(4))]
            rows: list[bytes] = jumble.jumble_texts(list(numpy.zeros((2, 4))))
            seeded: list[bytes] = jumble.jumble_texts([b"a", b"b"], seed=numpy.arange(2, dtype=numpy.uint32))
        """))
        checked.append((arrays, 0))
    for path, errors in checked:
        report, _, status = api.run(["--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                                     "--python-version", f"{sys.version_info.major}.{sys.version_info.minor}",
                                     str(path)])
        found = [line for line in report.splitlines() if ": error:" in line]
        assert len(found) == errors, report
        assert sorted({int(line.split(":")[1]) for line in found}) == list(range(3, 3 + errors)), report
    # The stubs themselves are clean under --strict, so that a strict user's
    # run reports nothing of ours.
    stubs = os.path.join(os.path.dirname(jumble.__file__), "__init__.pyi")
    report, _, status = api.run(["--no-incremental", "--cache-dir", str(tmp_path / "cache"), "--strict", stubs])
    assert status == 0, report


def test_help_shows_the_api():
    shown = pydoc.render_doc(jumble, renderer=pydoc.plaintext)
    for pattern in (r"jumble_text\(text.*, /, \*, unit.* = None, seed.* = 1, layout.* = 'words'\)",
                    r"jumble_texts\(texts.*, /, \*, unit.* = None, seed.* = 1, layout.* = 'words'\)",
                    r"convert_file\(source.*, destination.*, \*, unit.* = 'bytes', seed.* = 1, layout.* = 'words', "
                    r"progress.* = None\)",
                    r"unicode_version\(\)", r"Converter\(\*, unit='bytes', seed=1, layout='words'\)",
                    "python3 -m jumble"):
        assert re.search(pattern, shown), pattern


def test_the_documentation_s_examples_do_what_it_says(tmp_path):
    section = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text()
    first, streaming = re.findall(r"```python\n(.*?)```", section, re.S)[:2]
    shown = re.search(r"prints `(.*?)`", section).group(1)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(first, {})
    assert printed.getvalue() == shown + "\n"

    text = b"Words that come in pieces, as from a socket.\r\n" * 50_000
    (tmp_path / "input.txt").write_bytes(text)
    folder = os.getcwd()
    os.chdir(tmp_path)
    try:
        exec(streaming, {"jumble": jumble})
    finally:
        os.chdir(folder)
    assert (tmp_path / "output.txt").read_bytes() == jumble.jumble_text(text)
