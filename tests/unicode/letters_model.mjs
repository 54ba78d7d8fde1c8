// A model of the conversion by letters, written apart from the library: its
// own word separators, its own generator, its own UTF-8 decoding and the
// letters of node's Intl.Segmenter, so that comparing the two tests each.

const separators = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20]);
const endOfText = 0x1a;
const byteOrderMark = [0xef, 0xbb, 0xbf];

// The generator: a 64-bit linear congruential one, seeded through one
// 32-bit step.
export class RandomSource {
    constructor(seed = 1) {
        this.reseed(seed);
    }
    reseed(seed) {
        const low = (BigInt(seed) * 22695477n + 1n) & 0xffffffffn;
        this.state = low;
    }
    nextValue() {
        this.state = (this.state * 0x0000015a00004e35n + 1n) & 0xffffffffffffffffn;
        return Number((this.state >> 32n) & 0x7fffffffn);
    }
    drawBelow(n) {
        return n === 0 ? 0 : this.nextValue() % n;
    }
}

// How a well-formed sequence may go on after each lead byte: how many
// continuation bytes it takes and the range of the first of them.
function sequenceAfter(lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return { more: 1, low: 0x80, high: 0xbf };
    if (lead === 0xe0) return { more: 2, low: 0xa0, high: 0xbf };
    if (lead === 0xed) return { more: 2, low: 0x80, high: 0x9f };
    if (lead >= 0xe1 && lead <= 0xef) return { more: 2, low: 0x80, high: 0xbf };
    if (lead === 0xf0) return { more: 3, low: 0x90, high: 0xbf };
    if (lead === 0xf4) return { more: 3, low: 0x80, high: 0x8f };
    if (lead >= 0xf1 && lead <= 0xf3) return { more: 3, low: 0x80, high: 0xbf };
    return null;
}

// The bytes cut into runs of well-formed UTF-8 and maximal ill-formed
// subsequences: [{ start, end, wellFormed }].
export function utf8Runs(bytes) {
    const runs = [];
    const add = (start, end, wellFormed) => {
        const last = runs[runs.length - 1];
        if (wellFormed && last && last.wellFormed && last.end === start) last.end = end;
        else runs.push({ start, end, wellFormed });
    };
    let at = 0;
    while (at < bytes.length) {
        const lead = bytes[at];
        if (lead < 0x80) {
            add(at, at + 1, true);
            at += 1;
            continue;
        }
        const sequence = sequenceAfter(lead);
        if (!sequence) {
            add(at, at + 1, false);
            at += 1;
            continue;
        }
        let taken = 1;
        let { low, high } = sequence;
        while (taken <= sequence.more && at + taken < bytes.length && bytes[at + taken] >= low &&
               bytes[at + taken] <= high) {
            taken += 1;
            low = 0x80;
            high = 0xbf;
        }
        add(at, at + taken, taken === sequence.more + 1);
        at += taken;
    }
    return runs;
}

const segmenter = new Intl.Segmenter("en", { granularity: "grapheme" });
const decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const encoder = new TextEncoder();

// The byte offsets where the letters of a word (or of any bytes) start.
export function letterStarts(bytes) {
    const starts = [];
    for (const run of utf8Runs(bytes)) {
        if (!run.wellFormed) {
            starts.push(run.start);
            continue;
        }
        let offset = run.start;
        for (const { segment } of segmenter.segment(decoder.decode(bytes.subarray(run.start, run.end)))) {
            starts.push(offset);
            offset += encoder.encode(segment).length;
        }
    }
    return starts;
}

// The letters of a word as byte arrays, by letters or by bytes.
function lettersOf(word, unit) {
    if (unit === "bytes") return Array.from(word, (byte) => [byte]);
    const starts = letterStarts(word);
    return starts.map((start, index) => Array.from(word.subarray(start, starts[index + 1] ?? word.length)));
}

// The exchanges of neighbouring letter positions for a word of `count`
// letters and a draw.
function exchangesFor(count, draw) {
    if (count < 4) return [];
    if (count < 6) return draw === 1 ? [[1, 2]] : [];
    if (count === 6) return draw === 1 ? [[1, 2]] : [[2, 3]];
    return draw === 1 ? [[1, 2], [3, 4]] : [[2, 3]];
}

// The whole conversion of `text` (a Uint8Array): unit "letters" or "bytes".
export function jumbleModel(text, { unit = "letters", seed = 1 } = {}) {
    const random = new RandomSource(seed);
    let end = text.indexOf(endOfText);
    if (end < 0) end = text.length;
    const out = [];
    let at = 0;
    if (unit === "letters" && end >= 3 && byteOrderMark.every((byte, index) => text[index] === byte)) {
        out.push(...byteOrderMark);
        at = 3;
    }
    while (at < end) {
        if (separators.has(text[at])) {
            at += 1;
            continue;
        }
        let wordEnd = at;
        while (wordEnd < end && !separators.has(text[wordEnd])) wordEnd += 1;
        const letters = lettersOf(text.subarray(at, wordEnd), unit);
        if (letters.length >= 4) {
            for (const [first, second] of exchangesFor(letters.length, random.drawBelow(2)))
                [letters[first], letters[second]] = [letters[second], letters[first]];
        }
        for (const letter of letters) out.push(...letter);
        out.push(0x20);
        at = wordEnd;
    }
    return Uint8Array.from(out);
}
