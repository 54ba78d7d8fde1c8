"""jumble_text and Converter against the model, on every kind of buffer."""
import array
import mmap
import pathlib
import pickle
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import jumble
import model

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Texts that reach every path: any bytes; short words packed as tightly as
# they go, with 0x1A and bytes at the edges of the separators among them;
# long words across the converter's blocks.
dense_bytes = st.sampled_from(b"ab \t\n\x0b\x0c\r\x08\x0e\x1f!\x1a\x00\xff\xa0")
texts = st.one_of(
    st.binary(max_size=2000),
    st.lists(dense_bytes, max_size=3000).map(bytes),
    st.lists(st.one_of(st.binary(min_size=1, max_size=12), st.sampled_from([b" ", b"\r\n", b"\t\t"])),
             max_size=400).map(b"".join),
    st.tuples(st.integers(0, 600_000), st.binary(max_size=40), st.binary(max_size=40)).map(
        lambda parts: parts[1] + b"w" * parts[0] + parts[2]),
)


def test_the_sample_as_the_program_writes_it():
    source = (ROOT / "sample" / "input.txt").read_bytes()
    assert jumble.jumble_text(source) == (ROOT / "sample" / "output.txt").read_bytes()


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(texts)
def test_jumble_text_matches_the_model(text):
    assert jumble.jumble_text(text) == model.jumbled(text)


def finished_part(fed):
    """What of the text fed so far a separator or the end of text has
    finished."""
    if model.END_OF_TEXT in fed:
        return fed
    last = max(fed.rfind(separator) for separator in model.WHITESPACE)
    return fed[:last + 1]


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(texts, st.lists(st.integers(0, 300_000), max_size=30))
def test_a_converter_cut_anywhere_matches_the_model(text, cuts):
    converter = jumble.Converter()
    expected = model.jumbled(text)
    out = []
    at = 0
    # Empty pieces among them: a cut of 0 feeds b"". After each piece, every
    # word that a separator has finished is out, and perhaps some of the
    # unfinished one.
    for size in cuts:
        out.append(converter.feed(text[at:at + size]))
        at += size
        so_far = b"".join(out)
        assert expected.startswith(so_far)
        assert len(so_far) >= len(model.jumbled(finished_part(text[:at])))
    out.append(converter.feed(text[at:]))
    out.append(converter.finish())
    assert b"".join(out) == expected
    assert converter.ended


def in_mmap(text):
    memory = mmap.mmap(-1, len(text))
    memory.write(text)
    return memory


BUFFERS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "memoryview slice": lambda text: memoryview(b"??" + text + b"??")[2:-2],
    "array of bytes": lambda text: array.array("B", text),
    "array of 4-byte items": lambda text: array.array("I", text),
    "2-D memoryview": lambda text: memoryview(bytearray(text)).cast("B", (len(text) // 4, 4)),
    "mmap": in_mmap,
}


@pytest.mark.parametrize("kind", list(BUFFERS))
def test_every_bytes_like_object(kind):
    text = b"Every bytes-like object gives the same jumbled text: 123456 "
    assert len(text) % 4 == 0
    data = BUFFERS[kind](text)
    expected = model.jumbled(text)
    assert jumble.jumble_text(data) == expected
    converter = jumble.Converter()
    assert converter.feed(data) + converter.finish() == expected


@pytest.mark.parametrize("call", [jumble.jumble_text, lambda data: jumble.Converter().feed(data),
                                  lambda data: jumble.jumble_texts([b"first", data])],
                         ids=["jumble_text", "Converter.feed", "jumble_texts"])
def test_what_is_not_a_text_is_refused(call):
    for not_bytes in (None, 12, 1.5, [104, 105], {"a": 1}):
        with pytest.raises(TypeError):
            call(not_bytes)
    for not_contiguous in (memoryview(b"abcdefgh")[::2], memoryview(b"abcdefgh")[::-1]):
        with pytest.raises(BufferError):
            call(not_contiguous)


@pytest.mark.parametrize("texts, named", [
    ([b"a", "b", None], "item 2 is NoneType"),
    ((text for text in ["a str", 12]), "item 1 is int"),
    ([b"many short texts"] * 30_000 + [1.5], "item 30000 is float"),
], ids=["list", "iterable", "a later batch"])
def test_an_item_of_jumble_texts_that_is_no_text_is_named(texts, named):
    with pytest.raises(TypeError, match=f"^{named}; jumble_texts takes str or bytes-like objects$"):
        jumble.jumble_texts(texts)


def released_memoryview():
    view = memoryview(b"some words")
    view.release()
    return view


def closed_mmap():
    memory = mmap.mmap(-1, 16)
    memory.close()
    return memory


@pytest.mark.parametrize("gone", [released_memoryview, closed_mmap], ids=["released memoryview", "closed mmap"])
def test_a_buffer_that_is_gone_raises_the_object_s_own_error(gone):
    with pytest.raises(ValueError) as own:
        memoryview(gone())
    for call in (jumble.jumble_text, lambda data: jumble.jumble_text(data, unit="letters"), jumble.Converter().feed,
                 lambda data: jumble.jumble_texts([b"first", data])):
        with pytest.raises(ValueError, match=f"^{re.escape(str(own.value))}$"):
            call(gone())


def test_numpy_arrays_that_are_not_c_contiguous_are_a_buffer_error():
    numpy = pytest.importorskip("numpy")
    text = numpy.frombuffer(b"abcdefgh" * 8, dtype=numpy.uint8)
    assert jumble.jumble_text(text) == model.jumbled(b"abcdefgh" * 8)
    for array in (text[::2], text.reshape(8, 8).T, numpy.asfortranarray(text.reshape(8, 8))):
        for call in (jumble.jumble_text, jumble.Converter().feed, lambda data: jumble.jumble_texts([data])):
            with pytest.raises(BufferError, match="contiguous"):
                call(array)


def test_the_end_of_text_and_finish_end_the_converter():
    # Nothing finished waits for more pieces.
    assert jumble.Converter().feed(b"abcd efgh ") == b"acbd efgh "
    converter = jumble.Converter()
    assert not converter.ended
    out = converter.feed(b"abcd efg")
    # The end of text comes out at once, with the rest of the piece ignored.
    assert out + converter.feed(b"hij\x1aklmn") == b"acbd efhgij "
    assert converter.ended
    assert converter.feed(b"more words") == b""
    assert converter.finish() == b""

    converter = jumble.Converter()
    out = converter.feed(b"abcd ef")
    assert out + converter.finish() == b"acbd ef "
    assert converter.ended
    assert converter.feed(b"ghij ") == b""
    assert converter.finish() == b""
    with pytest.raises(AttributeError):
        converter.ended = False


def test_the_functions_pickle_by_reference():
    for thing in (jumble.jumble_text, jumble.jumble_texts, jumble.convert_file, jumble.kernel_name,
                  jumble.unicode_version, jumble.Converter, jumble.SameFileError):
        assert pickle.loads(pickle.dumps(thing)) is thing
    # A converter is in the middle of a text: it has no state to send.
    with pytest.raises(TypeError):
        pickle.dumps(jumble.Converter())


def test_names():
    assert jumble.kernel_name() in {"avx512", "avx2", "sse2", "neon", "scalar"}
    assert jumble.unicode_version() == "17.0.0"
    version = (ROOT / "CMakeLists.txt").read_text().split("project(jumble VERSION ", 1)[1].split()[0]
    assert jumble.__version__ == version
