"""The unit, the seed and the layout through every entry: what each takes and gives
back, and its errors. The letters themselves are checked by the library's
own tests; here Cyrillic in UTF-8 is held against the bytes model on its
Windows-1251 encoding, where every letter is one byte."""
import random
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import jumble
import model

# Letters that Windows-1251 has, each one code point and one cluster, with
# separators, and the end of text now and then.
ALPHABET = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯabcXYZ019.,!-—«»№ \t\r\n"
russian = st.text(alphabet=st.sampled_from(ALPHABET + "\x1a"), max_size=400)
seeds = st.one_of(st.just(1), st.integers(0, 2**32 - 1))


def as_the_program(text, seed):
    """What the program writes for `text` in Windows-1251, as a str."""
    return model.jumbled(text.encode("cp1251"), seed).decode("cp1251")


@settings(max_examples=200)
@given(russian, seeds)
def test_a_str_by_letters_is_its_windows_1251_conversion(text, seed):
    expected = as_the_program(text, seed)
    assert jumble.jumble_text(text, seed=seed) == expected
    assert jumble.jumble_text(text, unit="letters", seed=seed) == expected
    assert jumble.jumble_text(text.encode(), unit="letters", seed=seed) == expected.encode()
    assert jumble.jumble_texts([text, text.encode()], unit="letters", seed=seed) == [expected, expected.encode()]


@settings(max_examples=100)
@given(russian, seeds, st.lists(st.integers(0, 50), max_size=20))
def test_a_letters_converter_cut_inside_letters_gives_the_same(text, seed, cuts):
    data = text.encode()
    converter = jumble.Converter(unit="letters", seed=seed)
    out, at = [], 0
    for size in cuts:
        out.append(converter.feed(data[at:at + size]))
        at += size
    out.append(converter.feed(data[at:]) + converter.finish())
    assert b"".join(out) == as_the_program(text, seed).encode()


@settings(max_examples=100)
@given(st.binary(max_size=300), seeds)
def test_bytes_by_bytes_with_any_seed(text, seed):
    expected = model.jumbled(text, seed)
    assert jumble.jumble_text(text, seed=seed) == expected
    assert jumble.jumble_text(text, unit="bytes", seed=seed) == expected
    converter = jumble.Converter(seed=seed)
    assert converter.feed(text) + converter.finish() == expected
    assert jumble.jumble_texts([text, bytearray(text)], seed=seed) == [expected, expected]


def test_letters_move_whole_and_a_byte_order_mark_stays_first():
    # The first draw of seed 1 exchanges the second and third letters.
    cases = [
        ("аб\u0306вгд", "авб\u0306гд "),   # a decomposed letter, base and mark
        ("a👍🏽bcd", "ab👍🏽cd "),           # an emoji with its skin tone
        ("\ufeffабвг", "\ufeffавбг "),     # the mark is no word's letter
        ("ASCII text", "ACSII text "),
    ]
    for text, expected in cases:
        assert jumble.jumble_text(text) == expected
        assert jumble.jumble_text(text.encode(), unit="letters") == expected.encode()
    # By bytes, the mark is three bytes of the first word, and Cyrillic
    # letters are split.
    marked = "\ufeffабвг".encode()
    assert jumble.jumble_text(marked) == model.jumbled(marked) == b"\xef\xbf\xbb\xb0\xd0\xd0\xb1\xd0\xb2\xd0\xb3 "
    # Ill-formed bytes are letters of one byte each, kept as they are.
    assert jumble.jumble_text(b"\xff\xfe\xfd\xfc", unit="letters") == b"\xff\xfd\xfe\xfc "


def test_str_in_str_out_of_every_kind():
    # Every kind of str: ASCII, Latin-1, two and four bytes a character, and
    # outputs narrower than their texts, cut by an end of text.
    texts = ["", "   ", "ascii only words", "café crème brûlée", "кириллица и ascii", "\x00\x7f",
             "\U0001f600" * 5 + " 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 ё", "abcd\x1aпривет", "naïve\x1a😀", "привет 😀\x1a"]
    for text in texts:
        result = jumble.jumble_text(text)
        assert type(result) is str
        kept = text.split("\x1a")[0]
        assert sorted(result.replace(" ", "")) == sorted("".join(kept.split()))
    assert jumble.jumble_texts(texts) == [jumble.jumble_text(text) for text in texts]
    assert jumble.jumble_texts(["abcd\x1aпривет", "naïve\x1a😀"]) == ["acbd ", "nïave "]


# The contents of a str before an end of text and after it, of each kind.
HEADS = {"ASCII": "ascii words ", "Latin-1": "café crème ", "UCS-2": "кириллица ", "UCS-4": "😀 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 "}
TAILS = {"ASCII": "x", "Latin-1": "é", "UCS-2": "ж", "UCS-4": "😀"}


@pytest.mark.parametrize("repeats", [1, 200], ids=["short", "long"])
def test_jumble_texts_makes_each_str_as_narrow_as_its_characters(repeats):
    # A str is made of the kind of the widest character that it holds, and
    # one of ASCII alone is marked so, whatever the text held after its end.
    texts = [head * repeats + "\x1a" + tail for head in HEADS.values() for tail in TAILS.values()]
    for text, result in zip(texts, jumble.jumble_texts(texts)):
        alone = jumble.jumble_text(text)
        assert (result, result.isascii(), sys.getsizeof(result)) == (alone, alone.isascii(), sys.getsizeof(alone))


# Words whose letters are of three bytes from E0 in UTF-8, U+0800-0FFF.
FROM_U0800 = ["नमस्ते दुनिया", "নমস্কার পৃথিবী", "สวัสดีชาวโลก", "བཀྲ་ཤིས་བདེ་ལེགས", "ࠀࠁࠂࠃ ࢠࢡࢢࢣ", "mixed नमस्ते and ascii"]


@pytest.mark.parametrize("repeats", [1, 100], ids=["short", "long"])
def test_jumble_texts_on_letters_of_three_bytes_from_u0800(repeats):
    # Enough of them to be converted on every core.
    texts = [" ".join([text] * repeats) for text in FROM_U0800] * (40_000 // repeats)
    assert all(any("\u0800" <= letter <= "\u0fff" for letter in text) for text in texts)
    assert jumble.jumble_texts(texts) == [jumble.jumble_text(text) for text in texts]
    assert jumble.jumble_texts(FROM_U0800) == [jumble.jumble_text(text) for text in FROM_U0800]


def test_a_str_is_refused_by_bytes_and_where_only_bytes_are_taken():
    for call in (lambda: jumble.jumble_text("Привет", unit="bytes"),
                 lambda: jumble.jumble_texts([b"ok", "Привет"], unit="bytes"),
                 lambda: jumble.Converter().feed("Привет"),
                 lambda: jumble.Converter(unit="letters").feed("Привет")):
        with pytest.raises(TypeError, match=r"encode the text first.*text\.encode\(\)"):
            call()


def test_a_str_with_lone_surrogates_has_no_utf_8():
    for text in ("abc\udcff", "\ud800 word", "long words " * 10_000 + "\ud800"):
        with pytest.raises(UnicodeEncodeError):
            jumble.jumble_text(text)
        # Also after many texts, converted on every core before it.
        for texts in (["fine", text], ["fine words"] * 30_000 + [text, "after"]):
            with pytest.raises(UnicodeEncodeError):
                jumble.jumble_texts(texts)


ENTRIES = {
    "jumble_text": lambda **options: jumble.jumble_text(b"text", **options),
    "jumble_texts": lambda **options: jumble.jumble_texts([b"text"], **options),
    "Converter": lambda **options: jumble.Converter(**options),
    "convert_file": lambda **options: jumble.convert_file(__file__, "/dev/null", **options),
}


@pytest.mark.parametrize("entry", list(ENTRIES))
def test_units_and_seeds_are_checked(entry):
    call = ENTRIES[entry]
    for unit in ("bytes", "letters"):
        call(unit=unit)
    for seed in (0, 1, 2**32 - 1, True, 7):
        call(seed=seed)
    for layout in ("words", "kept"):
        call(layout=layout)
    cases = [
        (dict(unit="Letters"), ValueError, "unit"), (dict(unit="words"), ValueError, "unit"),
        (dict(unit=b"bytes"), TypeError, "unit"), (dict(unit=1), TypeError, "unit"),
        (dict(seed=-1), ValueError, "seed"), (dict(seed=2**32), ValueError, "seed"),
        (dict(seed=2**100), ValueError, "seed"), (dict(seed=1.0), TypeError, "seed"),
        (dict(seed="1"), TypeError, "seed"), (dict(seed=None), TypeError, "seed"),
        (dict(layout="Kept"), ValueError, "layout"), (dict(layout="lines"), ValueError, "layout"),
        (dict(layout=None), ValueError, "layout"), (dict(layout=b"kept"), ValueError, "layout"),
        (dict(layout=1), ValueError, "layout"),
    ]
    if entry != "jumble_text" and entry != "jumble_texts":
        cases.append((dict(unit=None), TypeError, "unit"))
    for options, error, named in cases:
        with pytest.raises(error, match=named):
            call(**options)
    with pytest.raises(TypeError):
        call(seedd=1)


def test_a_seed_may_be_any_integer_type():
    numpy = pytest.importorskip("numpy")
    assert jumble.jumble_text(b"The quick brown fox.", seed=numpy.uint32(8)) == b"The quick brown fxo. "


def test_jumble_texts_takes_any_iterable_and_gives_a_list():
    texts = [b"abcd efgh", "абвг деёж", bytearray(b"abcdefg"), memoryview(b"hijklmn"), "ascii"]
    expected = [jumble.jumble_text(text) for text in texts]
    assert [type(result) for result in expected] == [bytes, str, bytes, bytes, str]
    assert jumble.jumble_texts(texts) == expected
    assert jumble.jumble_texts(tuple(texts)) == expected
    assert jumble.jumble_texts(text for text in texts) == expected
    assert jumble.jumble_texts([]) == []
    for one_text in ("a str", b"bytes", bytearray(b"x")):
        with pytest.raises(TypeError, match="iterable of texts"):
            jumble.jumble_texts(one_text)
    with pytest.raises(TypeError):
        jumble.jumble_texts(5)


def test_jumble_texts_on_many_threads_equals_one_by_one():
    # Enough texts to be converted on every core, of every size, with the
    # same seed for each.
    model_texts = []
    generator = random.Random(27)
    words = ["a", "the", "word", "words", "слово", "слова", "😀👍🏽", "end.\x1a"]
    for _ in range(20_000):
        text = " ".join(generator.choices(words, k=generator.randrange(0, 40)))
        model_texts.append(text if generator.random() < 0.5 else text.encode())
    class Subclass(bytes):
        pass

    # Long texts of every kind, converted straight into their objects: one
    # of them cut by an end of text before its widest characters. A bytes
    # subclass is read through its buffer, as other bytes-like objects are.
    model_texts += [b"long " * 100_000, bytearray(b"long bytearray " * 10_000), "long ASCII " * 10_000,
                    "длинный текст " * 10_000, "длинный\x1a😀 " + "текст 😀 " * 10_000, memoryview(b"short one"),
                    Subclass(b"a short subclass"), Subclass(b"a long subclass " * 10_000)]
    for seed in (1, 99):
        results = jumble.jumble_texts(model_texts, seed=seed)
        assert results == [jumble.jumble_text(text, seed=seed) for text in model_texts]
        assert [type(result) for result in results[-3:]] == [bytes, bytes, bytes]
    assert jumble.jumble_texts([text for text in model_texts if isinstance(text, bytes)], unit="bytes") == [
        model.jumbled(text) for text in model_texts if isinstance(text, bytes)]


def variants(texts, count):
    """`count` variants of each text, as docs/python.md makes them: each
    text repeated, with seeds 0 to count - 1."""
    return jumble.jumble_texts([text for text in texts for _ in range(count)], seed=list(range(count)) * len(texts))


def test_jumble_texts_takes_a_seed_for_each_text():
    # Bytes and strs mixed, so that the two units each take their texts'
    # seeds, and enough of them to be converted on the helpers.
    generator = random.Random(34)
    words = [b"a", b"the", b"word", b"sevenths", b"\xe0\xe1\xe2\xe3\xe4", "слово", "длинное", "end.\x1a"]
    texts = []
    for _ in range(3000):
        chosen = generator.choices(words, k=generator.randrange(0, 30))
        text = " ".join(word.decode("cp1251") if isinstance(word, bytes) else word for word in chosen)
        texts.append(text if generator.random() < 0.5 else text.encode("cp1251"))
    seeds = [generator.choice([0, 1, 2**32 - 1, generator.randrange(2**32)]) for _ in texts]
    expected = [as_the_program(text, seed) if isinstance(text, str) else model.jumbled(text, seed)
                for text, seed in zip(texts, seeds)]
    assert jumble.jumble_texts(texts, seed=seeds) == expected
    assert jumble.jumble_texts(texts, seed=tuple(seeds)) == expected
    # Every bytes object first: the strs' unit begins late, and the bytes
    # before it keep their seeds and places.
    order = sorted(range(len(texts)), key=lambda index: isinstance(texts[index], str))
    assert jumble.jumble_texts([texts[index] for index in order], seed=[seeds[index] for index in order]) == [
        expected[index] for index in order]
    numpy = pytest.importorskip("numpy")
    assert jumble.jumble_texts(texts, seed=numpy.array(seeds, dtype=numpy.uint32)) == expected


def test_n_seeds_give_n_variants_of_each_text():
    texts = [b"Sentences with several longer words in them, repeated.", "Предложение из нескольких длинных слов."]
    out = variants(texts, 8)
    for number, text in enumerate(texts):
        mine = out[8 * number:8 * (number + 1)]
        assert mine == [jumble.jumble_text(text, seed=seed) for seed in range(8)]
        # Each word of four letters or more has two outcomes: the seeds
        # must not all give one.
        assert len(set(mine)) > 1


@pytest.mark.parametrize("seed, error, message", [
    ([1, 2], ValueError, "seed has 2 seeds for 3 texts"),
    ([], ValueError, "seed has 0 seeds for 3 texts"),
    ([1, -1, 2], ValueError, "seed 1 must be from 0 to 2\\*\\*32 - 1"),
    ([1, 2, 2**32], ValueError, "seed 2 must be from 0"),
    ([1, 2.0, 3], TypeError, "seed 1 must be an int"),
    ([1, 2, None], TypeError, "seed 2 must be an int"),
    ("123", TypeError, "seed must be an int or a sequence of ints"),
    (b"\x01\x02\x03", TypeError, "seed must be an int or a sequence of ints"),
    (iter([1, 2, 3]), TypeError, "seed must be an int or a sequence of ints"),
], ids=["short", "empty", "negative", "too large", "float", "None", "str", "bytes", "iterator"])
def test_seeds_for_each_text_are_checked(seed, error, message):
    with pytest.raises(error, match=message):
        jumble.jumble_texts([b"one", "two", b"three"], seed=seed)
