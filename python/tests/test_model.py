"""The model itself, held against values worked out by hand, so that the
module is not checked against a model with the same slip."""
import model


def test_first_draws():
    draws = model.Draws()
    assert [draws.next() for _ in range(32)] == [
        int(bit) for bit in "10000100011000111001110110011101"]


def test_worked_words():
    cases = [
        (b"abcd", 1, b"acbd"), (b"abcd", 0, b"abcd"), (b"abcde", 1, b"acbde"),
        (b"abcdef", 1, b"acbdef"), (b"abcdef", 0, b"abdcef"), (b"abcdefg", 1, b"acbedfg"),
        (b"abcdefg", 0, b"abdcefg"), (b"abcdefghij", 1, b"acbedfghij"), (b"abc", 1, b"abc"),
    ]
    for word, draw, result in cases:
        assert model.exchanged(word, draw) == result


def test_whole_texts():
    assert model.jumbled(b"a bc\r\n\tdefg") == b"a bc dfeg "
    assert model.jumbled(b"abcdefg " * 4) == b"acbedfg abdcefg abdcefg abdcefg "
    assert model.jumbled(b"  \n") == b""
    assert model.jumbled(b"abcd\x1aefgh") == b"acbd "
