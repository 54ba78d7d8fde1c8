// The letters that the library finds against those of node's
// Intl.Segmenter, on random words of many scripts, well-formed and not.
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

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const run = spawnSync(tool, [], { input: words.map(hex).join("\n") + "\n", maxBuffer: 1 << 28 });
if (run.status !== 0)
    throw new Error(`${tool} failed: ${run.stderr}`);
const lines = run.stdout.toString().split("\n");
let differences = 0;
let boundaries = 0;
words.forEach((word, index) => {
    const expected = letterStarts(word).join(" ");
    boundaries += letterStarts(word).length;
    if (lines[index] !== expected && ++differences <= 20)
        console.error(`${hex(word)} (${Buffer.from(word).toString()}): library ${lines[index]}, Intl.Segmenter ${expected}`);
});
console.log(`${words.length} words, ${boundaries} letters: ${differences} differ`);
process.exit(differences === 0 ? 0 : 1);
