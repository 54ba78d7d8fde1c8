"""What a careless or hostile caller may do to the module's objects and to
its import."""
import subprocess
import sys
import textwrap

import pytest

import jumble


def test_a_converter_made_without_init_is_refused():
    converter = jumble.Converter.__new__(jumble.Converter)
    for call in (lambda: converter.feed(b"some words "), converter.finish, lambda: converter.ended):
        with pytest.raises(TypeError, match="not initialised"):
            call()
    with pytest.raises(TypeError, match="Converter"):
        jumble.Converter.feed(b"not a converter", b"words")
    # What follows still works.
    assert jumble.Converter().feed(b"abcd ") == b"acbd "


@pytest.mark.parametrize("first_in_main", [False, True], ids=["first import", "after the main interpreter's"])
def test_a_subinterpreter_cannot_import_it(first_in_main):
    # The module's types and exception are static, shared by every
    # interpreter, which CPython allows in the main one alone: the import is
    # refused, whether it is the process's first or a copy of the main
    # interpreter's module.
    interpreters = pytest.importorskip("_xxsubinterpreters")
    del interpreters
    code = textwrap.dedent(f"""
        import _xxsubinterpreters as interpreters
        if {first_in_main}:
            import jumble
        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, "import jumble")
        except interpreters.RunFailedError as error:
            print(error)
        interpreters.destroy(interpreter)
        import jumble
        print(jumble.jumble_text(b"abcd"))
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "<class 'ImportError'>: jumble cannot be imported in a subinterpreter, only in the main interpreter",
        "b'acbd '"]
