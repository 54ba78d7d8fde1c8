"""What the installed package offers beside the calls: its documentation's
examples, which must run as shown, and its type stubs, which must name what
the module has."""
import ast
import doctest
import inspect
import pathlib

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
