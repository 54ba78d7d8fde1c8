// jumble.js under node: its entries, options, errors and types, with the
// bytes checked against the model of tests/model.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { ModelGenerator, modelJumble, modelJumbleKept } from "./model.mjs";
import { concat, moduleUrl, randomText, seededRandom } from "./site.mjs";

const { jumbleText, jumbleStream, Converter, kernelName, unicodeVersion } = await import(moduleUrl);
const encode = (text) => new TextEncoder().encode(text);
const decode = (bytes) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);

// The text fed to a new converter in pieces cut at `cuts`, then finished.
function convertedInPieces(text, cuts, options) {
  const converter = new Converter(options);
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

test("anything but a genuine Uint8Array is a TypeError that names what to pass, and the converter stays whole", () => {
  const cases = [
    [new ArrayBuffer(4), /not an ArrayBuffer: pass new Uint8Array\(buffer\)/],
    [new SharedArrayBuffer(4), /not an ArrayBuffer: pass new Uint8Array\(buffer\)/],
    [new DataView(new ArrayBuffer(4)), /not a DataView: pass new Uint8Array\(view\.buffer, view\.byteOffset, view\.byteLength\)/],
    [new Uint8ClampedArray(4), /not a Uint8ClampedArray: pass its bytes as new Uint8Array\(array\.buffer/],
    [new Int8Array(4), /not an Int8Array: pass its bytes/],
    [new Uint16Array(4), /not a Uint16Array: pass its bytes/],
    [new Float64Array(1), /not a Float64Array/],
    [[72, 105], /not an Array: pass Uint8Array\.from\(array\)/],
    [{ length: 2, 0: 72, 1: 105 }, /not another object/],
    [new Proxy(new Uint8Array(4), {}), /not another object \(a Proxy of one/],
    [new String("Hello"), /not another object/],
    [42, /not a number/],
    [42n, /not a bigint/],
    [null, /not null/],
    [undefined, /not undefined/],
    [Symbol("text"), /not a symbol/],
  ];
  const converter = new Converter();
  for (const [value, message] of cases) {
    const isExpected = (error) => error instanceof TypeError && message.test(error.message);
    assert.throws(() => jumbleText(value), isExpected, String(message));
    assert.throws(() => converter.feed(value), isExpected, String(message));
    if (value === undefined) continue; // no destination
    assert.throws(() => converter.feed(encode("Hello"), value), isExpected, String(message));
    assert.throws(() => converter.finish(value), isExpected, String(message));
  }
  assert.throws(() => jumbleText(42), /jumbleText takes a string or a Uint8Array, not a number/);
  // A string piece: the advice is to encode it, and how for text in pieces.
  assert.throws(() => converter.feed("Hello"), (error) => error instanceof TypeError && /not a string: encode it first/.test(error.message) && /TextEncoderStream/.test(error.message));
  assert.throws(() => new Converter({ unit: "letters" }).feed("Hello"), TypeError);
  // Node's Buffer is a Uint8Array, and a destination too.
  assert.deepEqual(concat([converter.feed(Buffer.from("Hello world"), Buffer.alloc(64)).slice(), converter.finish(Buffer.alloc(64))]), encode("Hlelo world "));
  assert.deepEqual(jumbleText(Buffer.from("Hello")), encode("Hlelo "));
});

test("a string is jumbled by letters and comes back as a string", () => {
  // Each case is one word, which takes the first draw, 1: with four to six
  // letters, the second and third letters change places.
  const cases = [
    ["Привет мир", "Пирвет мир "],
    // A letter and its combining mark move as one letter.
    ["чи\u0306ка", "чки\u0306а "],
    // So do an emoji with its skin tone, and a flag.
    ["a👍🏽bc", "ab👍🏽c "],
    ["🇫🇷🇩🇪xy", "🇫🇷x🇩🇪y "],
    // A byte order mark that opens the text is kept and belongs to no word.
    ["\ufeffHello world", "\ufeffHlelo world "],
    // A lone surrogate is U+FFFD, as TextEncoder writes it.
    ["ab\ud800cd", "a\ufffdbcd "],
    ["ab\udfffcd", "a\ufffdbcd "],
    ["", ""],
    [" \t\r\n ", ""],
    ["abcd\x1aefgh", "acbd "],
  ];
  for (const [text, expected] of cases) {
    assert.equal(jumbleText(text), expected, JSON.stringify(text));
    assert.equal(jumbleText(text, { unit: "letters" }), expected, JSON.stringify(text));
    assert.equal(jumbleText(text, {}), expected, JSON.stringify(text));
  }
  // The letters of a string's UTF-8 given as bytes are the same.
  for (const [text, expected] of cases) assert.deepEqual(jumbleText(encode(text), { unit: "letters" }), encode(expected), JSON.stringify(text));
  // Bytes by default, which split a Cyrillic letter.
  assert.deepEqual(jumbleText(encode("Привет")), modelJumble(encode("Привет")));
  assert.notDeepEqual(jumbleText(encode("Привет")), encode("Пирвет "));
  // ASCII by letters is ASCII by bytes.
  const ascii = decode(randomText(seededRandom(8), 20000).map((byte) => byte & 0x7f));
  assert.equal(jumbleText(ascii), decode(modelJumble(encode(ascii))));
});

// A random string of many scripts, with lone surrogates now and then.
function randomString(random, length) {
  const pieces = ["a", "Z", "ж", "Ё", "\u0306", "é", "ह", "ि", "क्", "ไ", "한", "👍", "🏽", "\u200d", "🇫", "🇷", "❤️",
                  "\ud800", "\udc00", " ", "\n", "\t", "\ufeff", "\x1b", "0"];
  let text = "";
  while (text.length < length) text += pieces[Math.floor(random() * pieces.length)];
  return text;
}

test("strings of every length and script, ASCII first or not, give what their UTF-8 gives by letters", () => {
  const random = seededRandom(31);
  for (let round = 0; round < 200; ++round) {
    // Long runs of ASCII before the rest, which then needs more than a byte a character.
    const asciiHead = round % 2 === 0 ? "" : "plain words ".repeat(Math.floor(random() * 400));
    const text = asciiHead + randomString(random, Math.floor(random() * 3000));
    const seed = Math.floor(random() * 2 ** 32);
    const expected = decode(jumbleText(encode(text), { unit: "letters", seed }));
    assert.equal(jumbleText(text, { seed }), expected, `round ${round}`);
    assert.equal(jumbleText(text, { seed }).length, encode(text).length > 0 ? expected.length : 0);
  }
});

test("a converter by letters gives jumbleText's output wherever the text is cut, a byte order mark and every letter's bytes included", () => {
  const text = encode("\ufeffчи\u0306ка a👍🏽bc Привет 🇫🇷🇩🇪xy ab\ufffdcd क्षत्रिय");
  for (const seed of [1, 99]) {
    const expected = jumbleText(text, { unit: "letters", seed });
    for (let cut = 0; cut <= text.length; ++cut)
      for (const second of [cut, Math.min(text.length, cut + 1), Math.min(text.length, cut + 3)])
        assert.deepEqual(convertedInPieces(text, [cut, second], { unit: "letters", seed }), expected, `cuts ${cut}, ${second}`);
    const oneByteAtATime = Array.from({ length: text.length }, (_, i) => i);
    assert.deepEqual(convertedInPieces(text, oneByteAtATime, { unit: "letters", seed }), expected);
  }
  assert.equal(decode(jumbleText(text, { unit: "letters" })), jumbleText(decode(text)));
});

// The chunks through a new jumbleStream, and what comes out put together.
async function streamed(chunks, options) {
  const source = new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
  const output = [];
  for await (const chunk of source.pipeThrough(jumbleStream(options))) {
    assert.ok(chunk instanceof Uint8Array && chunk.length > 0);
    output.push(chunk);
  }
  return concat(output);
}

test("jumbleStream gives jumbleText's output of its chunks put together, wherever they are cut", async () => {
  const random = seededRandom(61);
  for (let round = 0; round < 80; ++round) {
    const unit = round % 2 === 0 ? "bytes" : "letters";
    const seed = round % 3 === 0 ? undefined : Math.floor(random() * 2 ** 32);
    const length = Math.floor(random() * 4000);
    const text = round % 4 < 2 ? randomText(random, length, { endOfText: round % 5 === 0 }) : encode(randomString(random, length));
    // Empty chunks too, where two cuts fall together.
    const cuts = [0, ...randomCuts(random, text.length, Math.floor(random() * 40)), text.length];
    const chunks = cuts.slice(1).map((cut, i) => text.subarray(cuts[i], cut));
    assert.deepEqual(await streamed(chunks, { unit, seed }), jumbleText(text, { unit, seed }), `round ${round}, ${unit}, seed ${seed}`);
  }
  const letters = encode("\ufeffчи\u0306ка a👍🏽bc 🇫🇷🇩🇪xy क्षत्रिय");
  const oneByteAtATime = Array.from(letters, (_, i) => letters.subarray(i, i + 1));
  assert.deepEqual(await streamed(oneByteAtATime, { unit: "letters" }), jumbleText(letters, { unit: "letters" }));
  assert.deepEqual(await streamed([], {}), new Uint8Array(0));

  // As a response's body is read, decoded as it comes.
  const response = new Response(encode("Привет, мир! The quick brown fox"));
  const decoded = response.body.pipeThrough(jumbleStream({ unit: "letters", seed: 7 })).pipeThrough(new TextDecoderStream("utf-8", { ignoreBOM: true }));
  let jumbled = "";
  for await (const part of decoded) jumbled += part;
  assert.equal(jumbled, jumbleText("Привет, мир! The quick brown fox", { seed: 7 }));
});

test("a jumbleStream chunk that is not a Uint8Array errors the stream with a TypeError that says what to pass", async () => {
  for (const [chunk, advice] of [["text", /TextEncoderStream/], [new ArrayBuffer(4), /new Uint8Array\(buffer\)/], [null, /not null/]]) {
    const stream = jumbleStream();
    const writer = stream.writable.getWriter();
    const words = encode("first words ");
    const written = [writer.write(words), writer.write(chunk)];
    const outputs = [];
    const reading = (async () => {
      for await (const output of stream.readable) outputs.push(output);
    })();
    const refused = (error) => error instanceof TypeError && /^jumbleStream takes each chunk as a Uint8Array, not /.test(error.message) && advice.test(error.message);
    await assert.rejects(reading, refused);
    await assert.rejects(written[1], refused);
    // The words before it came out.
    assert.deepEqual(outputs, [jumbleText(words)]);
  }
});

test("a seed starts the generator: bytes against the model, letters, strings and converters alike", () => {
  const random = seededRandom(44);
  const text = randomText(random, 50000);
  for (const seed of [0, 1, 2, 7, 12345, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1]) {
    const expected = modelJumble(text, seed);
    assert.deepEqual(jumbleText(text, { seed }), expected, `seed ${seed}`);
    assert.deepEqual(jumbleText(text, { seed, unit: "bytes" }), expected, `seed ${seed}`);
    assert.deepEqual(convertedInPieces(text, randomCuts(random, text.length, 9), { seed }), expected, `seed ${seed}`);
    const ascii = text.map((byte) => byte & 0x7f);
    assert.deepEqual(jumbleText(ascii, { seed, unit: "letters" }), modelJumble(ascii, seed), `seed ${seed}`);
    assert.equal(jumbleText(decode(ascii), { seed }), decode(modelJumble(ascii, seed)), `seed ${seed}`);
  }
  // The default is 1, the program's own start; -0 is 0.
  assert.deepEqual(jumbleText(text), jumbleText(text, { seed: 1 }));
  assert.deepEqual(jumbleText(text, { seed: -0 }), modelJumble(text, 0));
  assert.notDeepEqual(jumbleText(text, { seed: 2 }), jumbleText(text, { seed: 3 }));
});

// Windows-1251, where each Cyrillic letter is one byte: a string of it by
// letters is jumbled as the model jumbles its bytes there.
const windows1251 = new TextDecoder("windows-1251");
const windows1251Bytes = new Map(Array.from({ length: 256 }, (_, byte) => [windows1251.decode(Uint8Array.of(byte)), byte]));
const asWindows1251 = (text) => Uint8Array.from(text, (character) => windows1251Bytes.get(character));

test("the layout kept: every call against the model, the separators as they were and the words as by words", async () => {
  const cases = [
    // [name, text, unit, seed]
    ["lines and runs of spaces", encode("Line one.\nLine two.\n\nParagraph   two.\tEnd"), undefined, undefined],
    ["CR LF stays CR LF", encode("The quick brown fox jumps\r\nover the lazy dog.\r\n"), "bytes", 1],
    ["separators only", encode(" \t\r\n\v\f"), undefined, undefined],
    ["the end of text", encode("before the end\r\n\x1a\r\nafter it"), undefined, undefined],
    ["another seed", encode("Line one.\nLine two.\n\nParagraph   two.\tEnd"), undefined, 2 ** 32 - 1],
    ["ASCII by letters", encode("  words of every length: a ab abc abcd abcde abcdef abcdefg\r\n"), "letters", 7],
    ["a string of Cyrillic", "Привет,\r\n  мир!\tСъешь же ещё этих мягких французских булок\n", undefined, 3],
    ["a string ending at 0x1A", "Привет мир\r\n\x1aещё", undefined, undefined],
  ];
  for (const [name, text, unit, seed] of cases) {
    for (const layout of ["words", "kept"]) {
      const model = layout === "kept" ? modelJumbleKept : modelJumble;
      const bytes = typeof text === "string" ? encode(text) : text;
      const expected = typeof text === "string" ? encode(windows1251.decode(model(asWindows1251(text), seed))) : model(text, seed);
      const options = { unit: typeof text === "string" ? "letters" : unit, seed, layout };
      const where = `${name}, ${layout}`;
      if (typeof text === "string") assert.equal(jumbleText(text, { seed, layout }), decode(expected), where);
      assert.deepEqual(jumbleText(bytes, options), expected, where);
      for (let cut = 0; cut <= bytes.length; ++cut) assert.deepEqual(convertedInPieces(bytes, [cut], options), expected, `${where}, cut at ${cut}`);
      const oneByteAtATime = Array.from(bytes, (_, i) => bytes.subarray(i, i + 1));
      assert.deepEqual(await streamed(oneByteAtATime, options), expected, where);
    }
  }
});

test("options: a unit or seed of the wrong type is a TypeError, one out of range a RangeError, and nothing else is taken", () => {
  const wrongType = [{ seed: "1" }, { seed: 1n }, { seed: null }, { seed: true }, { seed: new Number(1) }, { seed: {} },
                     { unit: 1 }, { unit: null }, { unit: true }, { unit: {} }, { unit: new String("bytes") },
                     "letters", 7, true];
  const outOfRange = [{ seed: -1 }, { seed: 2 ** 32 }, { seed: 1.5 }, { seed: NaN }, { seed: Infinity }, { seed: -Infinity },
                      { unit: "Bytes" }, { unit: "letter" }, { unit: "" }, { unit: "words" },
                      { layout: "Kept" }, { layout: "lines" }, { layout: "" }, { layout: null }, { layout: 1 }, { layout: true }];
  const calls = [
    (options) => jumbleText("text", options),
    (options) => jumbleText(encode("text"), options),
    (options) => new Converter(options),
    (options) => jumbleStream(options),
  ];
  for (const run of calls) {
    for (const options of wrongType) assert.throws(() => run(options), TypeError, JSON.stringify(options, (_, v) => typeof v === "bigint" ? `${v}n` : v));
    for (const options of outOfRange) assert.throws(() => run(options), RangeError, JSON.stringify(options));
    for (const options of [undefined, null, {}, { unit: undefined, seed: undefined }, { other: "ignored" }]) assert.doesNotThrow(() => run(options));
  }
  // Each wrong type named as it is, with its article.
  const named = [
    [{ seed: null }, "jumbleText: the seed is a number, not null"],
    [{ seed: {} }, "jumbleText: the seed is a number, not an object"],
    [{ seed: new Number(1) }, "jumbleText: the seed is a number, not an object"],
    [{ seed: "1" }, "jumbleText: the seed is a number, not a string"],
    [{ seed: 1n }, "jumbleText: the seed is a number, not a bigint"],
    [{ unit: null }, 'jumbleText: the unit is "bytes" or "letters", not null'],
    [{ unit: [] }, 'jumbleText: the unit is "bytes" or "letters", not an object'],
    [() => {}, 'jumbleText takes its options as an object, such as { unit: "letters", seed: 7 }, not a function'],
  ];
  for (const [options, message] of named) assert.throws(() => jumbleText("x", options), { message }, message);
  assert.throws(() => jumbleText("x", { seed: 2 ** 32 }), /the seed is an integer from 0 to 4294967295, not 4294967296/);
  assert.throws(() => jumbleText("x", { unit: "words" }), /the unit is "bytes" or "letters", not "words"/);
  assert.throws(() => jumbleText("x", { layout: "lines" }), /the layout is "words" or "kept", not "lines"/);
  // A string is text: by bytes, it has to be encoded first.
  assert.throws(() => jumbleText("Hello", { unit: "bytes" }), (error) => error instanceof TypeError && /by letters/.test(error.message) && /TextEncoder/.test(error.message));
});

test("options are read once, before the text: a getter that detaches the text's buffer makes a TypeError, never old memory", () => {
  jumbleText(encode("secret words that an earlier caller converted ").fill(0x53, 0, 6));
  const text = new Uint8Array(new ArrayBuffer(64)).fill(0x61);
  let reads = 0;
  const options = {
    get seed() {
      ++reads;
      structuredClone(text.buffer, { transfer: [text.buffer] });
      return 1;
    },
  };
  assert.throws(() => jumbleText(text, options), (error) => error instanceof TypeError && /detached/.test(error.message));
  assert.equal(reads, 1);
});

test("a caller's object is read through the typed-array intrinsics: Proxies, lying subclasses and patched methods run no code and reveal nothing", () => {
  // An earlier caller's text, whose bytes are left in the wasm memory.
  const secret = encode("SECRET ".repeat(10000));
  jumbleText(secret);
  new Converter().feed(secret);

  class LyingLength extends Uint8Array {
    get length() { return 1 << 20; }
    get byteLength() { return 1 << 20; }
    get byteOffset() { return 7; }
    get buffer() { throw new Error("the buffer getter was called"); }
    set() { throw new Error("set was called"); }
    subarray() { throw new Error("subarray was called"); }
    slice() { throw new Error("slice was called"); }
  }
  const liar = LyingLength.from(encode("abcd efgh"));
  assert.deepEqual(jumbleText(liar), encode("acbd efgh "));
  assert.deepEqual(jumbleText(liar, { unit: "letters" }), encode("acbd efgh "));
  const converter = new Converter();
  const into = new LyingLength(3);
  assert.deepEqual(concat([converter.feed(liar, into), converter.finish(into)]), encode("acbd efgh "));

  // A Proxy's traps never run: one that frees the converter, or converts
  // something else meanwhile, cannot reach the middle of a call.
  const trapped = [];
  const victim = new Converter();
  const traps = Object.fromEntries(["get", "has", "getPrototypeOf", "ownKeys", "getOwnPropertyDescriptor", "apply"].map((name) => [name, (...args) => {
    trapped.push(name);
    victim.free();
    new Converter().feed(secret);
    return Reflect[name](...args);
  }]));
  const proxy = new Proxy(encode("abcd efgh"), traps);
  assert.throws(() => jumbleText(proxy), TypeError);
  assert.throws(() => victim.feed(proxy), TypeError);
  assert.throws(() => victim.feed(encode("abcd"), proxy), TypeError);
  assert.throws(() => victim.finish(proxy), TypeError);
  assert.deepEqual(trapped, []);
  assert.deepEqual(concat([victim.feed(encode("abcd ef")), victim.finish()]), encode("acbd ef "));

  // Methods and getters patched after the module loaded are not used.
  const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const patched = ["set", "subarray", "slice", "length", "buffer", "byteOffset", "byteLength"];
  const saved = patched.map((name) => Object.getOwnPropertyDescriptor(typedArrayPrototype, name));
  try {
    for (const name of patched) Object.defineProperty(typedArrayPrototype, name, { get() { throw new Error(`${name} was used`); }, configurable: true });
    const patchedConverter = new Converter();
    const fed = patchedConverter.feed(encode("abcd efgh"));
    const rest = patchedConverter.finish();
    const whole = jumbleText(encode("abcd efgh"));
    const asString = jumbleText("Привет мир");
    for (const [name, descriptor] of patched.map((name, i) => [name, saved[i]])) Object.defineProperty(typedArrayPrototype, name, descriptor);
    assert.deepEqual(concat([fed, rest]), encode("acbd efgh "));
    assert.deepEqual(whole, encode("acbd efgh "));
    assert.equal(asString, "Пирвет мир ");
  } finally {
    for (const [name, descriptor] of patched.map((name, i) => [name, saved[i]])) Object.defineProperty(typedArrayPrototype, name, descriptor);
  }
});

test("a detached text, piece or destination is a TypeError, and a piece is checked with its destination before it is taken", () => {
  const detached = () => {
    const bytes = new Uint8Array(16);
    structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
    return bytes;
  };
  const isDetachedError = (error) => error instanceof TypeError && /detached/.test(error.message);
  assert.throws(() => jumbleText(detached()), isDetachedError);
  assert.throws(() => jumbleText(detached(), { unit: "letters" }), isDetachedError);
  const converter = new Converter();
  assert.throws(() => converter.feed(detached()), isDetachedError);
  const piece = encode("abcd efgh ijkl");
  // The piece is not taken: fed again, it comes out once.
  assert.throws(() => converter.feed(piece, detached()), isDetachedError);
  assert.throws(() => converter.feed(piece, new Uint16Array(64)), TypeError);
  assert.throws(() => converter.finish(detached()), isDetachedError);
  assert.equal(converter.ended, false);
  assert.deepEqual(concat([converter.feed(piece), converter.finish()]), encode("acbd efgh ijkl "));
  // An empty array that is not detached is an empty piece.
  assert.deepEqual(jumbleText(new Uint8Array(0)), new Uint8Array(0));
  assert.deepEqual(new Converter().feed(new Uint8Array(new ArrayBuffer(0))), new Uint8Array(0));
});

test("output that is one byte longer than the destination comes in a new array, and one that fits in the destination at its offset", () => {
  // "acbd efgh " is 10 bytes: fed whole, then as a first word and the rest at finish().
  for (const room of [8, 9, 10, 11]) {
    const buffer = new ArrayBuffer(room + 3);
    const destination = new Uint8Array(buffer, 3, room).fill(0xee);
    const converter = new Converter();
    const output = converter.feed(encode("abcd efgh "), destination);
    assert.deepEqual(output, encode("acbd efgh "), `room ${room}`);
    assert.equal(output.buffer === buffer, room >= 10, `room ${room}`);
    if (room >= 10) assert.equal(output.byteOffset, 3);
    else assert.ok(destination.every((byte) => byte === 0xee), `room ${room}: the destination was written`);
    assert.equal(converter.finish(destination).length, 0);
  }
  for (const room of [4, 5, 6]) {
    const destination = new Uint8Array(room).fill(0xee);
    const converter = new Converter();
    assert.deepEqual(converter.feed(encode("abcd efgh")), encode("acbd "));
    const output = converter.finish(destination);
    assert.deepEqual(output, encode("efgh "), `room ${room}`);
    assert.equal(output.buffer === destination.buffer, room >= 5, `room ${room}`);
    if (room < 5) assert.ok(destination.every((byte) => byte === 0xee), `room ${room}: the destination was written`);
  }
});

test("a hundred thousand converters dropped unfreed in a loop, with and without yielding, leave everything working", async () => {
  const text = encode("The quick brown fox");
  for (let i = 0; i < 100000; ++i) new Converter().feed(text);
  assert.deepEqual(jumbleText(text), modelJumble(text));
  for (let i = 0; i < 100000; ++i) {
    new Converter({ unit: "letters", seed: i }).feed(text);
    if (i % 1000 === 999) await new Promise((resolve) => setImmediate(resolve));
  }
  assert.deepEqual(convertedInPieces(text, [4, 9]), modelJumble(text));
  assert.equal(jumbleText("Привет мир"), "Пирвет мир ");
});

test("converters freed and then collected leave the converters made since untouched", { skip: !globalThis.gc && "needs node --expose-gc" }, async () => {
  const random = seededRandom(77);
  const texts = Array.from({ length: 300 }, () => randomText(random, 200));
  const settle = async () => {
    for (let round = 0; round < 3; ++round) {
      globalThis.gc();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  // Freed, then dropped: their memory is taken again by the ones below
  // before they are collected.
  for (let i = 0; i < 300; ++i) new Converter().free();
  const live = texts.map((text, seed) => {
    const converter = new Converter({ seed });
    return { converter, pieces: [converter.feed(text.subarray(0, 100))] };
  });
  await settle();
  const other = encode("other words from another converter");
  const later = texts.map(() => {
    const converter = new Converter({ seed: 5 });
    return { converter, pieces: [converter.feed(other)] };
  });
  live.forEach(({ converter, pieces }, seed) => {
    pieces.push(converter.feed(texts[seed].subarray(100)), converter.finish());
    assert.deepEqual(concat(pieces), modelJumble(texts[seed], seed), `converter ${seed}`);
  });
  for (const { converter, pieces } of later) assert.deepEqual(concat([...pieces, converter.finish()]), modelJumble(other, 5));
});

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

test("the wasm runs its SIMD kernel, and finds the letters of Unicode 17.0", () => {
  assert.equal(kernelName(), "wasm_simd128");
  assert.equal(unicodeVersion(), "17.0.0");
});
