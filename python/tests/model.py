"""What jumble must give, written from the rule alone for the tests: its own
separators, generator and exchanges, sharing nothing with the module."""
import re

WHITESPACE = b" \t\n\r\x0b\x0c"
END_OF_TEXT = b"\x1a"


class Draws:
    """The generator as the rule states it: a 64-bit state seeded as the C
    library seeds `seed`, one 64-bit step a draw, and the draw is the lowest
    bit of the new high word."""

    def __init__(self, seed=1):
        low = (seed * 22695477 + 1) % 2**32
        self.state = low

    def next(self):
        self.state = (self.state * 0x0000015A00004E35 + 1) % 2**64
        return ((self.state >> 32) & 0x7FFFFFFF) % 2


def exchanged(word, draw):
    letters = bytearray(word)
    pairs = []
    if len(letters) >= 4 and draw == 1:
        pairs.append(1)
        if len(letters) >= 7:
            pairs.append(3)
    elif len(letters) >= 6 and draw == 0:
        pairs.append(2)
    for i in pairs:
        letters[i], letters[i + 1] = letters[i + 1], letters[i]
    return bytes(letters)


def words_of(text):
    text = text.split(END_OF_TEXT, 1)[0]
    return [word for word in re.split(b"[" + re.escape(WHITESPACE) + b"]+", text) if word]


def jumbled(text, seed=1):
    draws = Draws(seed)
    out = []
    for word in words_of(bytes(text)):
        if len(word) >= 4:
            word = exchanged(word, draws.next())
        out.append(word + b" ")
    return b"".join(out)


def jumbled_kept(text, seed=1):
    """The same with the layout kept: every separator byte as it was, and
    no space added."""
    draws = Draws(seed)
    text = bytes(text).split(END_OF_TEXT, 1)[0]
    out = []
    for part in re.split(b"([" + re.escape(WHITESPACE) + b"]+)", text):
        if part and part[0] not in WHITESPACE and len(part) >= 4:
            part = exchanged(part, draws.next())
        out.append(part)
    return b"".join(out)
