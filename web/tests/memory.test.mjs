// jumble.js and its wasm memory: what each call gives back, pointers past
// 2 GiB, and the memory running out at 4 GiB. The module is loaded from a
// copy of the site whose emscripten glue is wrapped to hand the test the
// loaded wasm module, so that the test can watch the memory's size and take
// blocks of it; jumble.js itself is the built one, unchanged.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { modelJumble } from "./model.mjs";
import { concat, randomText, seededRandom, sitePath } from "./site.mjs";

// Whatever the module or its glue prints, such as "Aborted()".
const printed = [];
for (const name of ["log", "warn", "error"]) {
  const print = console[name];
  console[name] = (...args) => {
    printed.push(args.join(" "));
    print(...args);
  };
}
const writeStderr = process.stderr.write.bind(process.stderr);
process.stderr.write = (chunk, ...rest) => {
  printed.push(String(chunk));
  return writeStderr(chunk, ...rest);
};

const copy = mkdtempSync(path.join(os.tmpdir(), "jumble-memory-test-"));
after(() => rmSync(copy, { recursive: true, force: true }));
for (const file of ["jumble.js", "jumble_wasm.wasm"]) copyFileSync(path.join(sitePath, file), path.join(copy, file));
const glue = pathToFileURL(path.join(sitePath, "jumble_wasm.js")).href;
writeFileSync(path.join(copy, "jumble_wasm.js"),
  `import load from ${JSON.stringify(glue)};\n` +
  "export default async (options) => (globalThis.loadedJumbleWasm = await load(options));\n");
const { jumbleText, jumbleStream, Converter } = await import(pathToFileURL(path.join(copy, "jumble.js")).href);
const wasm = globalThis.loadedJumbleWasm;
const memoryBytes = () => wasm.HEAPU8.length;
const malloc = (size) => wasm._malloc(size) >>> 0;

const encode = (text) => new TextEncoder().encode(text);
const mebibyte = 1 << 20;
const gibibyte = 1 << 30;

// Takes every free block of the wasm memory, largest first, up to 4 GiB.
function takeAll() {
  const taken = [];
  for (let size = gibibyte; size >= 8; size = Math.floor(size / 2))
    for (let block = malloc(size); block !== 0; block = malloc(size)) taken.push(block);
  return taken;
}

function inPieces(text, pieceBytes, options, destination) {
  const converter = new Converter(options);
  const pieces = [];
  for (let at = 0; at < text.length; at += pieceBytes) pieces.push(converter.feed(text.subarray(at, at + pieceBytes), destination).slice());
  pieces.push(converter.finish(destination).slice());
  return concat(pieces);
}

// Cyrillic by letters is Cyrillic by bytes in a single-byte code page: the
// model, on the letters put one byte each, gives what the letters must be.
const cyrillicLetters = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
function randomCyrillic(random, length) {
  return Array.from({ length }, () => (random() < 0.15 ? " " : cyrillicLetters[Math.floor(random() * cyrillicLetters.length)])).join("");
}
const byteOfLetter = new Map([[" ", 0x20], ...Array.from(cyrillicLetters, (letter, i) => [letter, 0x80 + i])]);
const letterOfByte = new Map(Array.from(byteOfLetter, ([letter, byte]) => [byte, letter]));
function modelByLetters(text) {
  const bytes = Uint8Array.from(text, (letter) => byteOfLetter.get(letter));
  return Array.from(modelJumble(bytes), (byte) => letterOfByte.get(byte)).join("");
}

// Conversions of every kind, each checked against the models.
function checkConversions(random, sizes) {
  for (const size of sizes) {
    const text = randomText(random, size);
    const expected = modelJumble(text);
    assert.deepEqual(jumbleText(text), expected, `${size} bytes`);
    assert.deepEqual(inPieces(text, 1 + (size >> 2), {}), expected, `${size} bytes in pieces`);
    assert.deepEqual(inPieces(text, 1 + (size >> 3), {}, new Uint8Array(1 + (size >> 2))), expected, `${size} bytes into a destination`);
    const cyrillic = randomCyrillic(random, Math.min(size, mebibyte));
    assert.equal(jumbleText(cyrillic), modelByLetters(cyrillic), `${cyrillic.length} Cyrillic letters`);
    assert.equal(new TextDecoder().decode(inPieces(encode(cyrillic), 1 + (size >> 2), { unit: "letters" })), modelByLetters(cyrillic));
  }
}

test("the wasm memory stops growing over many pieces, texts and strings: every copy is given back", () => {
  const random = seededRandom(3);
  const piece = randomText(random, 4 * mebibyte);
  const text = randomText(random, 4 * mebibyte);
  const string = randomCyrillic(random, 2 * mebibyte);
  const work = (rounds) => {
    const converter = new Converter();
    for (let round = 0; round < rounds; ++round) converter.feed(piece);
    converter.finish();
    const letters = new Converter({ unit: "letters" });
    for (let round = 0; round < rounds; ++round) letters.feed(piece);
    letters.finish();
    for (let round = 0; round < rounds; ++round) {
      jumbleText(text);
      jumbleText(text, { unit: "letters" });
      jumbleText(string);
    }
  };
  work(2);
  const before = memoryBytes();
  // A copy kept a round would grow the memory by 4 MiB a round.
  work(16);
  assert.ok(memoryBytes() - before < 32 * mebibyte, `the memory grew from ${before} to ${memoryBytes()} bytes`);
});

test("a stream cancelled, aborted or refused a chunk gives its converter's memory back at once", async () => {
  // By letters the converter holds a word's second letter whole, since it
  // may move: here 4 MiB of combining marks on a b.
  const heldLetter = encode(`ab${"\u0301".repeat(2 * mebibyte)}`);
  const endings = {
    cancelled: (reader) => reader.cancel(),
    aborted: (reader, writer) => writer.abort(),
    "refused a chunk": (reader, writer) => writer.write("not bytes").catch(() => {}),
  };
  for (const [ending, end] of Object.entries(endings)) {
    const round = async () => {
      const stream = jumbleStream({ unit: "letters" });
      const writer = stream.writable.getWriter();
      const reader = stream.readable.getReader();
      // A read pulls the chunk through.
      reader.read().catch(() => {});
      await writer.write(heldLetter);
      await end(reader, writer);
    };
    for (let i = 0; i < 2; ++i) await round();
    const before = memoryBytes();
    // Every converter still holding its letter would grow the memory by 64 MiB.
    for (let i = 0; i < 16; ++i) await round();
    assert.ok(memoryBytes() - before < 32 * mebibyte, `${ending}: the memory grew from ${before} to ${memoryBytes()} bytes`);
  }
});

test("with every block of the wasm memory past 2 GiB, and then past 3.5 GiB, every conversion is whole", () => {
  const random = seededRandom(11);
  const sizes = [0, 1, 5, 4096, mebibyte + 1, 3 * mebibyte + 3];
  // All the memory taken, then given back above a bound: what the module
  // allocates lies above it, up to 4 GiB.
  const taken = takeAll();
  try {
    for (const bound of [3.6 * gibibyte, 2.1 * gibibyte]) {
      for (const block of taken.filter((block) => block >= bound)) wasm._free(block);
      taken.splice(0, taken.length, ...taken.filter((block) => block < bound));
      const probe = malloc(16);
      assert.ok(probe > bound, `a block at ${probe}`);
      wasm._free(probe);
      checkConversions(random, sizes);
    }
  } finally {
    for (const block of taken) wasm._free(block);
  }
});

test("when the wasm memory runs out: a RangeError that says so, a converter that refuses every later call, and nothing printed", () => {
  // Every block of the memory taken but one of 64 MiB.
  const hole = malloc(64 * mebibyte);
  assert.notEqual(hole, 0);
  const taken = takeAll();
  wasm._free(hole);
  try {
    const isOutOfMemory = (error) => error instanceof RangeError && /WebAssembly memory ran out/.test(error.message);
    assert.throws(() => jumbleText(new Uint8Array(48 * mebibyte)), isOutOfMemory);
    assert.throws(() => jumbleText(new Uint8Array(40 * mebibyte), { unit: "letters" }), isOutOfMemory);
    assert.throws(() => jumbleText("abcd ".repeat(8 * mebibyte)), isOutOfMemory);

    // A piece with no room to be copied in is not taken: the converter goes on.
    const whole = new Converter();
    assert.deepEqual(whole.feed(encode("abcd ef")), encode("acbd "));
    assert.throws(() => whole.feed(new Uint8Array(80 * mebibyte)), isOutOfMemory);
    assert.deepEqual(concat([whole.feed(encode("gh ijkl")), whole.finish()]), encode("efgh ijkl "));

    // One copied in whose conversion finds no room has lost output: the
    // converter says so from then on.
    for (const unit of ["bytes", "letters"]) {
      const broken = new Converter({ unit });
      assert.deepEqual(broken.feed(encode("abcd ef")), encode("acbd "));
      assert.throws(() => broken.feed(encode("abcd ".repeat(8 * mebibyte))), isOutOfMemory, `a converter by ${unit} running out of memory`);
      for (const next of [() => broken.feed(encode("more words ")), () => broken.finish(), () => broken.feed(new Uint8Array(0))])
        assert.throws(next, (error) => /an earlier call of this Converter failed \(the WebAssembly memory ran out\)/.test(error.message), `a converter by ${unit} after running out of memory`);
      assert.equal(broken.ended, false);
      broken.free();
    }
    // Small conversions still find room.
    assert.deepEqual(jumbleText(encode("abcd efgh")), encode("acbd efgh "));
  } finally {
    for (const block of taken) wasm._free(block);
  }
  assert.equal(jumbleText(new Uint8Array(48 * mebibyte)).length, 48 * mebibyte + 1);
  assert.deepEqual(printed.filter((line) => /abort|enlarge|memory/i.test(line)), []);
});
