// The library's conversion by letters against the model of
// letters_model.mjs, on random texts of many scripts and seeds, and the
// properties that follow from the rule: ASCII as by bytes, well-formed
// UTF-8 giving well-formed UTF-8 with the same letters, and Windows-1251
// text converted alike in UTF-8 and as its own bytes.
// Usage: node letters_model_test.mjs JUMBLE_TOOL
import { spawnSync } from "node:child_process";
import { jumbleModel, letterStarts } from "./letters_model.mjs";
import { requireUnicode } from "./node_or_skip.mjs";
import { randomNumbers, randomText } from "./random_texts.mjs";

requireUnicode("17.0");
const tool = process.argv[2];
const random = randomNumbers(1251);
const randomSeed = () => random.pick([0, 1, 2, 0xffffffff, random.below(0x100000000)]);

function library(text, { unit, seed }) {
    const run = spawnSync(tool, [...(unit === "letters" ? ["--letters"] : []), "--seed", String(seed)],
        { input: text, maxBuffer: 1 << 26 });
    if (run.status !== 0)
        throw new Error(`${tool} failed: ${run.stderr}`);
    return new Uint8Array(run.stdout);
}

let checks = 0;
const failures = [];
const hex = (bytes) => Buffer.from(bytes).toString("hex");
function check(name, ok, text, detail = () => "") {
    checks += 1;
    if (!ok)
        failures.push(`${name}: text ${hex(text)}${detail()}`);
}
const same = (a, b) => a.length === b.length && a.every((byte, index) => byte === b[index]);

// The library and the model agree on texts of every kind.
for (let index = 0; index < 300; ++index) {
    const text = randomText(random, {
        words: random.between(1, 12), illFormedShare: index % 3 === 0 ? 0.15 : 0, endOfText: true,
        byteOrderMark: true,
    });
    const seed = randomSeed();
    const got = library(text, { unit: "letters", seed });
    const expected = jumbleModel(text, { unit: "letters", seed });
    check(`letters with seed ${seed} differ from the model`, same(got, expected), text,
        () => `\n  library ${hex(got)}\n  model   ${hex(expected)}`);
}

// The bytes too, as the model gives them.
for (let index = 0; index < 50; ++index) {
    const text = randomText(random, { words: random.between(1, 12), illFormedShare: 0.1, endOfText: true });
    const seed = randomSeed();
    check(`bytes with seed ${seed} differ from the model`,
        same(library(text, { unit: "bytes", seed }), jumbleModel(text, { unit: "bytes", seed })), text);
}

// ASCII gives the bytes' output.
for (let index = 0; index < 50; ++index) {
    const text = Uint8Array.from({ length: random.between(0, 200) }, () =>
        random.below(8) === 0 ? random.pick([0x20, 0x0a, 0x0d, 0x09, 0x00, 0x01, 0x7f]) : random.between(0x21, 0x7e));
    const seed = randomSeed();
    check(`ASCII with seed ${seed} by letters differs from bytes`,
        same(library(text, { unit: "letters", seed }), library(text, { unit: "bytes", seed })), text);
}

// Well-formed UTF-8 in gives well-formed UTF-8 out, of the same length,
// every word made of the letters it had, whole: the first and the last in
// place and the others reordered. (Its output need not split into the same
// letters again: a combining mark moved behind a letter joins it.)
const strictDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const isSeparator = (byte) => [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20].includes(byte);
const wordsOf = (bytes) => {
    const words = [];
    let start = 0;
    for (let at = 0; at <= bytes.length; ++at) {
        if (at === bytes.length || isSeparator(bytes[at])) {
            if (at > start) words.push(bytes.subarray(start, at));
            start = at + 1;
        }
    }
    return words;
};
const permutations = (items) => items.length <= 1 ? [items] :
    items.flatMap((item, index) => permutations([...items.slice(0, index), ...items.slice(index + 1)])
        .map((rest) => [item, ...rest]));
const madeOfItsLetters = (word, jumbled) => {
    const starts = letterStarts(word);
    const letters = starts.map((first, index) => hex(word.subarray(first, starts[index + 1] ?? word.length)));
    const movable = Math.max(0, Math.min(letters.length - 2, 4));
    return permutations(letters.slice(1, 1 + movable)).some((middle) =>
        [letters[0], ...middle, ...letters.slice(1 + movable)].join("") === hex(jumbled));
};
for (let index = 0; index < 100; ++index) {
    const text = randomText(random, { words: random.between(1, 12) });
    const seed = randomSeed();
    const got = library(text, { unit: "letters", seed });
    let wellFormed = true;
    try {
        strictDecoder.decode(got);
    } catch {
        wellFormed = false;
    }
    check(`well-formed text with seed ${seed} gives ill-formed output`, wellFormed, text);
    const words = wordsOf(text);
    const jumbledWords = wordsOf(got);
    check(`well-formed text with seed ${seed} changes length`,
        got.length === text.length - text.filter(isSeparator).length + words.length, text);
    check(`well-formed text with seed ${seed} changes the letters of a word`,
        words.length === jumbledWords.length && words.every((word, index) => madeOfItsLetters(word, jumbledWords[index])),
        text);
}

// Windows-1251: its UTF-8 by letters is the UTF-8 of the program's output
// for it (0x98 is no character there); and where no byte from C2 to F4 is
// followed by one from 80 to BF, it gives by letters what it gives by bytes.
const windows1251 = new TextDecoder("windows-1251");
const encoder = new TextEncoder();
const windows1251Text = () => Uint8Array.from({ length: random.between(0, 160) }, () => {
    const kind = random.below(10);
    if (kind === 0) return random.pick([0x20, 0x0a, 0x0d, 0x09]);
    if (kind < 3) return random.between(0x21, 0x7e);
    const byte = random.between(0x80, 0xff);
    return byte === 0x98 ? 0x99 : byte;
});
for (let index = 0; index < 100; ++index) {
    const text = windows1251Text();
    const seed = randomSeed();
    const asUtf8 = encoder.encode(windows1251.decode(text));
    const programOutput = library(text, { unit: "bytes", seed });
    check(`Windows-1251 in UTF-8 with seed ${seed} differs from the UTF-8 of its bytes' output`,
        same(library(asUtf8, { unit: "letters", seed }), encoder.encode(windows1251.decode(programOutput))), text);
}
for (let index = 0; index < 100; ++index) {
    const text = windows1251Text();
    for (let at = 0; at + 1 < text.length; ++at) {
        if (text[at] >= 0xc2 && text[at] <= 0xf4 && text[at + 1] >= 0x80 && text[at + 1] <= 0xbf)
            text[at + 1] = random.between(0x61, 0x7a);
    }
    const seed = randomSeed();
    check(`Windows-1251 bytes with seed ${seed} by letters differ from bytes`,
        same(library(text, { unit: "letters", seed }), library(text, { unit: "bytes", seed })), text);
}

for (const failure of failures.slice(0, 20))
    console.error(failure);
console.log(`${checks - failures.length} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
