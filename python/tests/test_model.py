"""The model itself, held against values worked out by hand, so that the
module is not checked against a model with the same slip."""
import model


def test_first_draws():
    draws = model.Draws()
    assert [draws.next() for _ in range(32)] == [
        int(bit) for bit in "10000100011000111001110110011101"]


def test_another_seed_starts_elsewhere():
    # reseed(0): low = 1 after its step, so the first state is 0x4E36 after
    # one more: 1 * 0x15A00004E35 + 1, whose high word 0x15A is even.
    draws = model.Draws(0)
    assert draws.state == 1
    assert draws.next() == 0
    assert draws.state == 0x0000015A00004E36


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
