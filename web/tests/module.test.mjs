// jumble.js under node against the model of tests/model.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { ModelGenerator, modelJumble } from "./model.mjs";
import { moduleUrl, randomText, seededRandom } from "./site.mjs";

const { jumbleText, Converter, kernelName } = await import(moduleUrl);
const encode = (text) => new TextEncoder().encode(text);

function concat(pieces) {
  const out = new Uint8Array(pieces.reduce((size, piece) => size + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// The text fed to a new converter in pieces cut at `cuts`, then finished.
function convertedInPieces(text, cuts) {
  const converter = new Converter();
  const pieces = [];
  let start = 0;
  for (const cut of [...cuts, text.length]) {
    pieces.push(converter.feed(text.subarray(start, cut)));
    start = cut;
  }
  pieces.push(converter.finish());
  return concat(pieces);
}

function randomCuts(random, length, count) {
  return Array.from({ length: count }, () => Math.floor(random() * (length + 1))).sort((a, b) => a - b);
}

test("the model's generator gives the known first draws", () => {
  const generator = new ModelGenerator();
  assert.deepEqual(Array.from({ length: 12 }, () => generator.draw()), [1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0]);
});

test("the sample gives the sample's output, as the program writes it", () => {
  const input = readFileSync(new URL("../../sample/input.txt", import.meta.url));
  const output = readFileSync(new URL("../../sample/output.txt", import.meta.url));
  assert.deepEqual(jumbleText(input), new Uint8Array(output));
  assert.deepEqual(modelJumble(input), new Uint8Array(output));
});

test("worked cases of the rule", () => {
  const cases = [
    ["", ""],
    ["   \t\n", ""],
    ["a bc def", "a bc def "],
    // Four-byte words take the draws 1, 0, 0, 0, 0, 1.
    ["abcd abcd", "acbd abcd "],
    ["ab abcdef abcdefg x abcde", "ab acbdef abdcefg x abcde "],
  ];
  for (const [input, expected] of cases)
    assert.equal(new TextDecoder().decode(jumbleText(encode(input))), expected, JSON.stringify(input));
  // A byte order mark followed by text starts the first word.
  assert.deepEqual(jumbleText(Uint8Array.of(0xef, 0xbb, 0xbf, 0x48, 0x65, 0x6c, 0x6c, 0x6f)),
                   Uint8Array.of(0xef, 0xbf, 0xbb, 0x65, 0x48, 0x6c, 0x6c, 0x6f, 0x20));
});

test("random texts, whole and cut anywhere, match the model", () => {
  const random = seededRandom(23);
  for (let round = 0; round < 300; ++round) {
    const text = randomText(random, Math.floor(random() * 3000), { endOfText: round % 3 === 0 });
    const expected = modelJumble(text);
    assert.deepEqual(jumbleText(text), expected, `round ${round}`);
    const cuts = randomCuts(random, text.length, Math.floor(random() * 12));
    assert.deepEqual(convertedInPieces(text, cuts), expected, `round ${round}, cuts ${cuts}`);
  }
});

test("texts of several blocks, in one piece, in pieces of a byte and in random pieces, match the model", () => {
  const random = seededRandom(1);
  const text = randomText(random, 3 << 20);
  // A word longer than a block, too.
  text.fill(0x77, 1 << 20, (1 << 20) + 300000);
  const expected = modelJumble(text);
  assert.deepEqual(jumbleText(text), expected);
  assert.deepEqual(convertedInPieces(text, randomCuts(random, text.length, 40)), expected);
  const head = text.subarray(0, 20000);
  assert.deepEqual(convertedInPieces(head, Array.from({ length: head.length }, (_, i) => i)), modelJumble(head));
});

test("output written into a destination given back each time matches the model, and a new array when it does not fit", () => {
  const random = seededRandom(5);
  const text = randomText(random, 200000);
  // A word longer than the destination, whose output comes at once.
  text.fill(0x77, 100000, 150000);
  const expected = modelJumble(text);
  for (const destinationBytes of [0, 1, 4096, 70000]) {
    const destination = new Uint8Array(destinationBytes);
    const converter = new Converter();
    const pieces = [];
    let intoDestination = 0;
    const keep = (output) => {
      if (output.buffer === destination.buffer) {
        assert.equal(output.byteOffset, 0);
        ++intoDestination;
      }
      pieces.push(output.slice()); // the destination is written again by the next call
    };
    const cuts = [...randomCuts(random, text.length, 30), text.length];
    cuts.reduce((start, cut) => {
      keep(converter.feed(text.subarray(start, cut), destination));
      return cut;
    }, 0);
    keep(converter.finish(destination));
    assert.deepEqual(concat(pieces), expected, `destination of ${destinationBytes} bytes`);
    if (destinationBytes >= 4096) assert.ok(intoDestination > 0, `destination of ${destinationBytes} bytes never written`);
  }
  const converter = new Converter();
  for (const notBytes of [new ArrayBuffer(8), [0, 0], "out", new Uint16Array(4)]) {
    assert.throws(() => converter.feed(encode("Hello"), notBytes), (error) => error instanceof TypeError && /Uint8Array/.test(error.message));
    assert.throws(() => converter.finish(notBytes), TypeError);
  }
  // The piece itself as the destination: it is copied in before the output is written.
  const piece = encode("Hello world, jumbled in place ");
  const output = converter.feed(piece, piece);
  assert.deepEqual(concat([output.slice(), converter.finish()]), modelJumble(encode("Hello world, jumbled in place ")));
});

test("0x1A ends the text: the rest of its piece and every later piece are ignored", () => {
  const text = encode("Hello world\x1awhat follows is never read");
  assert.deepEqual(jumbleText(text), modelJumble(text));
  assert.equal(new TextDecoder().decode(jumbleText(text)), "Hlelo world ");
  for (let cut = 0; cut <= text.length; ++cut) {
    const converter = new Converter();
    const first = converter.feed(text.subarray(0, cut));
    assert.equal(converter.ended, cut > 11, `cut ${cut}`);
    const second = converter.feed(text.subarray(cut));
    assert.equal(converter.ended, true);
    const later = converter.feed(encode("more words here"));
    assert.equal(later.length, 0);
    assert.deepEqual(concat([first, second, converter.finish()]), encode("Hlelo world "), `cut ${cut}`);
  }
});

test("a converter ends at finish(), which may come once more, and converts nothing once freed", () => {
  const converter = new Converter();
  assert.equal(converter.ended, false);
  const fed = converter.feed(encode("Hello worl"));
  assert.deepEqual(concat([fed, converter.finish()]), encode("Hlelo worl "));
  assert.equal(converter.ended, true);
  assert.equal(converter.finish().length, 0);
  assert.equal(converter.feed(encode("more")).length, 0);
  converter.free();

  const freed = new Converter();
  freed.feed(encode("Hello "));
  freed.free();
  freed.free();
  assert.equal(freed.ended, false);
  assert.throws(() => freed.feed(encode("world")), /freed/);
  assert.throws(() => freed.finish(), /freed/);
});

test("a string or anything but a Uint8Array is a TypeError that says to encode first", () => {
  const notBytes = ["Hello", new String("Hello"), 42, null, undefined, [72, 105], new ArrayBuffer(4),
                    new DataView(new ArrayBuffer(4)), new Int8Array(4), new Uint8ClampedArray(4), new Uint16Array(4),
                    { length: 2, 0: 72, 1: 105 }];
  const converter = new Converter();
  for (const value of notBytes) {
    assert.throws(() => jumbleText(value), (error) => error instanceof TypeError && /encode/.test(error.message));
    assert.throws(() => converter.feed(value), (error) => error instanceof TypeError && /encode/.test(error.message));
  }
  assert.throws(() => jumbleText("Hello"), /not a string/);
  // The converter is still whole after them, and node's Buffer is a Uint8Array.
  assert.deepEqual(concat([converter.feed(Buffer.from("Hello world")), converter.finish()]), encode("Hlelo world "));
});

// Each converter holds about 1.5 MiB of wasm memory and the memory stops at
// 4 GiB: ten thousand of them that kept theirs would run it out.
const converterCount = 10000;

test("ten thousand converters finished, ended at 0x1A or freed give their memory back", () => {
  const text = encode("The quick brown fox jumps over the lazy dog.");
  const expected = modelJumble(text);
  for (let i = 0; i < converterCount; ++i) {
    const converter = new Converter();
    const way = i % 3;
    if (way === 0) {
      assert.deepEqual(concat([converter.feed(text), converter.finish()]), expected);
    } else if (way === 1) {
      converter.feed(text.subarray(0, 20));
      converter.free();
    } else {
      converter.feed(Uint8Array.of(0x41, 0x42, 0x1a));
      assert.equal(converter.ended, true);
    }
  }
  assert.deepEqual(jumbleText(text), expected);
});

test("ten thousand converters dropped unfreed are given back when they are collected", { skip: !globalThis.gc && "needs node --expose-gc" }, async () => {
  const text = encode("The quick brown fox");
  for (let i = 0; i < converterCount; ++i) {
    new Converter().feed(text);
    if (i % 500 === 499) {
      globalThis.gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
  assert.deepEqual(jumbleText(text), modelJumble(text));
});

test("the wasm runs its SIMD kernel", () => {
  assert.equal(kernelName(), "wasm_simd128");
});
