// Random UTF-8 texts of many scripts, from a fixed seed, for the
// differential tests: pieces that stress every grapheme rule, glued into
// words, and on request ill-formed bytes, separators and ends of text.

// A small generator of its own (mulberry32), so that the texts are the
// same on every run.
export function randomNumbers(seed) {
    let state = seed >>> 0;
    const next = () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let value = state;
        value = Math.imul(value ^ (value >>> 15), value | 1);
        value ^= value + Math.imul(value ^ (value >>> 7), value | 61);
        return ((value ^ (value >>> 14)) >>> 0) / 4294967296;
    };
    const below = (n) => Math.floor(next() * n);
    const pick = (items) => items[below(items.length)];
    const between = (low, high) => low + below(high - low + 1);
    return { next, below, pick, between };
}

const encoder = new TextEncoder();
const text = (...codePoints) => String.fromCodePoint(...codePoints);

// Each maker returns a string of one or a few code points.
function makers(random) {
    const { pick, between, below } = random;
    const skinTone = () => text(between(0x1f3fb, 0x1f3ff));
    const regionalIndicator = () => text(between(0x1f1e6, 0x1f1ff));
    const pictograph = () => text(pick([0x1f468, 0x1f469, 0x1f467, 0x1f466, 0x2764, 0x1f308, 0x1f3f3, 0x1f44d, 0x1f525,
        0x00a9, 0x00ae, 0x203c, 0x1f600, 0x1faf0, 0x1fc00]));
    const combining = () => text(pick([between(0x0300, 0x036f), between(0x0483, 0x0489), between(0x1ab0, 0x1abd),
        between(0x20d0, 0x20f0), between(0xfe20, 0xfe2f), 0x0591, 0x05b0, 0x064b, 0x0670]));
    const devanagariConsonant = () => text(between(0x0915, 0x0939));
    return [
        () => text(between(0x61, 0x7a)),
        () => text(pick([0x21, 0x2c, 0x2e, 0x3f, 0x27, 0x22, 0x2d, 0x30, 0x39, 0x40, 0x7e])),
        () => text(between(0x0430, 0x044f)),
        () => text(between(0x0410, 0x042f)),
        () => text(pick([0x0438, 0x0418]), 0x0306),
        () => text(pick([0x0435, 0x0415]), 0x0308),
        combining,
        () => text(between(0x41, 0x5a)) + combining() + combining(),
        () => pictograph() + (below(2) ? skinTone() : ""),
        () => pictograph() + (below(2) ? "\ufe0f" : "") + "\u200d" + pictograph(),
        () => text(0x1f468) + skinTone() + "\u200d" + text(0x1f91d) + "\u200d" + text(0x1f469) + skinTone(),
        () => "\u200d",
        () => pick(["\ufe0f", "\ufe0e"]),
        skinTone,
        () => regionalIndicator() + regionalIndicator(),
        regionalIndicator,
        () => text(pick([0x23, 0x2a, between(0x30, 0x39)]), 0xfe0f, 0x20e3),
        () => text(0x1f3f4, 0xe0067, 0xe0062, between(0xe0061, 0xe007a), between(0xe0061, 0xe007a), 0xe007f),
        () => text(between(0x1100, 0x115f)),
        () => text(between(0x1160, 0x11a7)),
        () => text(between(0x11a8, 0x11ff)),
        () => text(between(0xac00, 0xd7a3)),
        devanagariConsonant,
        () => devanagariConsonant() + "\u094d" + (below(3) === 0 ? "\u200d" : "") + devanagariConsonant(),
        () => devanagariConsonant() + "\u093c\u094d" + devanagariConsonant() + text(between(0x093e, 0x094c)),
        () => text(pick([0x094d, 0x093c, 0x0903, 0x093e, 0x0901, 0x0951])),
        () => text(between(0x0995, 0x09b9), 0x09cd, between(0x0995, 0x09b9)),
        () => text(between(0x0e01, 0x0e2e)),
        () => text(pick([0x0e31, 0x0e33, between(0x0e34, 0x0e3a), between(0x0e47, 0x0e4e)])),
        () => text(pick([between(0x0600, 0x0605), 0x06dd, 0x070f, 0x0890, 0x08e2, 0x110bd, 0x111c2])),
        () => text(pick([between(0x01, 0x08), between(0x0e, 0x19), between(0x1b, 0x1f), 0x7f, 0x85, 0xad, 0x200b,
            0x200c, 0x200e, 0x2060, 0xfeff, 0x061c, 0xe0001, 0x1d173])),
        () => text(pick([0x0903, 0x093e, 0x0e33, 0x1b04, 0x11000])),
        () => text(between(0x80, 0x7ff)),
        () => text(between(0x800, 0xd7ff)),
        () => text(between(0xe000, 0xffff)),
        () => text(between(0x10000, 0x1ffff)),
        () => text(between(0x20000, 0x10ffff)),
    ];
}

// Bytes that are not well-formed UTF-8, of every kind.
function illFormed(random) {
    const { pick, between } = random;
    return Uint8Array.from(pick([
        [between(0x80, 0xbf)],
        [pick([0xc0, 0xc1]), between(0x80, 0xbf)],
        [between(0xf5, 0xff)],
        [between(0xc2, 0xdf)],
        [between(0xe1, 0xef), between(0x80, 0xbf)],
        [0xe0, between(0x80, 0x9f), between(0x80, 0xbf)],
        [0xed, between(0xa0, 0xbf), between(0x80, 0xbf)],
        [0xf0, between(0x80, 0x8f), between(0x80, 0xbf), between(0x80, 0xbf)],
        [0xf0, between(0x90, 0xbf), between(0x80, 0xbf)],
        [0xf4, between(0x90, 0xbf), between(0x80, 0xbf), between(0x80, 0xbf)],
        [between(0xf1, 0xf3), between(0x80, 0xbf)],
    ]));
}

const concatenate = (parts) => {
    const out = new Uint8Array(parts.reduce((total, part) => total + part.length, 0));
    let at = 0;
    for (const part of parts) {
        out.set(part, at);
        at += part.length;
    }
    return out;
};

// A word: `pieces` pieces of the scripts above, and with `illFormedShare`
// a piece of ill-formed bytes now and then.
export function randomWord(random, { pieces, illFormedShare = 0 }) {
    const all = makers(random);
    const parts = [];
    for (let index = 0; index < pieces; ++index) {
        if (random.next() < illFormedShare) parts.push(illFormed(random));
        else parts.push(encoder.encode(random.pick(all)()));
    }
    return concatenate(parts);
}

// A text of words and separators; with `endOfText`, now and then a 0x1A,
// and with `byteOrderMark` now and then the mark, whole or cut, in front.
export function randomText(random, { words, illFormedShare = 0, endOfText = false, byteOrderMark = false }) {
    const parts = [];
    if (byteOrderMark && random.below(3) === 0)
        parts.push(Uint8Array.from([0xef, 0xbb, 0xbf].slice(0, random.pick([1, 2, 3, 3, 3]))));
    for (let index = 0; index < words; ++index) {
        parts.push(Uint8Array.from({ length: random.between(index === 0 ? 0 : 1, 2) },
            () => random.pick([0x20, 0x20, 0x0a, 0x0d, 0x09, 0x0b, 0x0c])));
        parts.push(randomWord(random, { pieces: random.between(1, 12), illFormedShare }));
        if (endOfText && random.below(words * 4) === 0) parts.push(Uint8Array.from([0x1a]));
    }
    return concatenate(parts);
}
