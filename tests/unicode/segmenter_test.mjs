// The letters that the library finds against those of node's
// Intl.Segmenter, on random words of many scripts, well-formed and not, and
// on every code point of the planes that have tables (every 61st of the
// others) between neighbours that reveal each of its properties.
// Usage: node segmenter_test.mjs SEGMENT_TOOL
import { spawnSync } from "node:child_process";
import { letterStarts } from "./letters_model.mjs";
import { requireUnicode } from "./node_or_skip.mjs";
import { randomNumbers, randomWord } from "./random_texts.mjs";

requireUnicode("17.0");
const tool = process.argv[2];
const random = randomNumbers(20260101);
const words = [];
for (let index = 0; index < 4000; ++index)
    words.push(randomWord(random, { pieces: random.between(1, 16), illFormedShare: index % 4 === 0 ? 0.2 : 0 }));

// Around each code point: letters that it may join before or after, a
// pictograph and a joiner, a Devanagari consonant and virama, Hangul jamo
// and a regional indicator.
const encoder = new TextEncoder();
for (let codePoint = 0; codePoint < 0x110000; ++codePoint) {
    if (codePoint >= 0xd800 && codePoint < 0xe000)
        continue;
    if (codePoint >= 0x20000 && (codePoint < 0xe0000 || codePoint >= 0xe1000) && codePoint % 61 !== 0)
        continue;
    const c = String.fromCodePoint(codePoint);
    words.push(encoder.encode(`a${c}a\u{1F44D}\u200d${c}\u0308\u0915\u094d${c}\u0924\u1100${c}\u11a8\u{1F1E6}${c}\u{1F1E6}`));
}

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const run = spawnSync(tool, [], { input: words.map(hex).join("\n") + "\n", maxBuffer: 1 << 28 });
if (run.status !== 0)
    throw new Error(`${tool} failed: ${run.stderr}`);
const lines = run.stdout.toString().split("\n");
let differences = 0;
let boundaries = 0;
words.forEach((word, index) => {
    const starts = letterStarts(word);
    const expected = starts.join(" ");
    boundaries += starts.length;
    if (lines[index] !== expected && ++differences <= 20)
        console.error(`${hex(word)} (${Buffer.from(word).toString()}): library ${lines[index]}, Intl.Segmenter ${expected}`);
});
console.log(`${words.length} words, ${boundaries} letters: ${differences} differ`);
process.exit(differences === 0 ? 0 : 1);
