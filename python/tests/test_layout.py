"""layout="kept" through every entry, against the model: every separator as
it was, no space added, and the words and their draws those of "words". A
str is held against the bytes model on its Windows-1251 encoding."""
import pytest

import jumble
import model

CASES = [
    # (name, text, unit, seed)
    ("lines and runs of spaces", b"Line one.\nLine two.\n\nParagraph   two.\tEnd", None, 1),
    ("CR LF stays CR LF", b"The quick brown fox jumps\r\nover the lazy dog.\r\n", "bytes", 1),
    ("separators only", b" \t\r\n\x0b\x0c", None, 1),
    ("the end of text", b"before the end\r\n\x1a\r\nafter it", None, 1),
    ("another seed", b"Line one.\nLine two.\n\nParagraph   two.\tEnd", None, 2**32 - 1),
    ("ASCII by letters", b"  words of every length: a ab abc abcd abcde abcdef abcdefg\r\n", "letters", 7),
    ("a str of Cyrillic", "Привет,\r\n  мир!\tСъешь же ещё этих мягких французских булок\n", None, 3),
    ("a str ending at 0x1a", "Привет мир\r\n\x1aещё", None, 1),
]


def expected(text, seed, layout):
    jumbled = model.jumbled_kept if layout == "kept" else model.jumbled
    if isinstance(text, str):
        return jumbled(text.encode("cp1251"), seed).decode("cp1251")
    return jumbled(text, seed)


@pytest.mark.parametrize("layout", ["words", "kept"])
@pytest.mark.parametrize("name, text, unit, seed", CASES, ids=[case[0] for case in CASES])
def test_every_entry_gives_what_the_model_gives(tmp_path, name, text, unit, seed, layout):
    want = expected(text, seed, layout)
    assert jumble.jumble_text(text, unit=unit, seed=seed, layout=layout) == want
    assert jumble.jumble_texts([text, text], unit=unit, seed=seed, layout=layout) == [want, want]
    data = text.encode() if isinstance(text, str) else text
    want_bytes = want.encode() if isinstance(want, str) else want
    converter_unit = "letters" if isinstance(text, str) else unit or "bytes"
    for cut in range(len(data) + 1):
        converter = jumble.Converter(unit=converter_unit, seed=seed, layout=layout)
        assert converter.feed(data[:cut]) + converter.feed(data[cut:]) + converter.finish() == want_bytes, cut
    source, destination = tmp_path / "source.txt", tmp_path / "destination.txt"
    source.write_bytes(data)
    jumble.convert_file(source, destination, unit=converter_unit, seed=seed, layout=layout)
    assert destination.read_bytes() == want_bytes


def test_the_kept_layout_of_long_texts_in_a_batch():
    # Long enough for the helper threads and for conversion in place.
    texts = [(b"Paragraph %d\r\n\r\n  with   spaces,\tand lines.\n" % i) * (300 + i) for i in range(40)]
    texts.append("Привет,\r\n  мир!\n" * 5000)
    assert jumble.jumble_texts(texts, layout="kept") == [expected(text, 1, "kept") for text in texts]
