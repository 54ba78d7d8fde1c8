"""What the installed package offers beside the calls: its documentation's
examples and those of docs/python.md, which must run as shown, and its type stubs,
which must name what the module has."""
import ast
import contextlib
import doctest
import inspect
import io
import os
import pathlib
import re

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
    functions = {node.name: node for node in stubs.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in stubs.body if isinstance(node, ast.ClassDef)}
    assert set(functions) | set(classes) == set(jumble.__all__)
    for name, node in functions.items():
        stub_parameters = [argument.arg for argument in node.args.posonlyargs + node.args.args]
        assert stub_parameters == list(inspect.signature(getattr(jumble, name)).parameters), name
    converter_members = {node.name for node in classes["Converter"].body if isinstance(node, ast.FunctionDef)}
    assert converter_members == {"__init__", "feed", "finish", "ended"}
    assert all(hasattr(jumble.Converter, member) for member in converter_members)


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
