// The page in headless Chromium, served over HTTP on 127.0.0.1: typing by
// letters and by the bytes of a code page, seeds, long texts, files picked
// and dropped, Cancel, a file that becomes unreadable, each result checked
// against a model of the tests' own; no error on the console, no request to
// another origin. With JUMBLE_UPDATE_SCREENSHOT=1 it saves a screenshot of
// the page as docs/web-page.png.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtemp, rm, truncate, utimes, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { sitePath } from "./site.mjs";
import { serveFolder } from "./static-server.mjs";
import { startChromium } from "./chromium.mjs";

const screenshotPath = fileURLToPath(new URL("../../docs/web-page.png", import.meta.url));
const seconds = (count) => count * 1000;

let server, chromium, page, scratch;
const consoleErrors = [];
const foreignRequests = [];

before(async () => {
  server = await serveFolder(sitePath);
  chromium = await startChromium();
  scratch = await mkdtemp(path.join(os.tmpdir(), "jumble-page-"));
  page = await chromium.browser.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => consoleErrors.push(String(error)));
  // Workers' requests too.
  chromium.browser.on("targetcreated", async (target) => {
    const session = await target.createCDPSession().catch(() => null);
    session?.on("Network.requestWillBeSent", ({ request }) => noteRequest(request.url));
    await session?.send("Network.enable").catch(() => {});
  });
  page.on("request", (request) => noteRequest(request.url()));
  // What the page posts to its workers: the credits that let the reader read
  // on, and the output arrays it hands back to the converter; and the object
  // URLs it lets go.
  await page.evaluateOnNewDocument(() => {
    const revoke = URL.revokeObjectURL;
    window.revokedUrls = [];
    URL.revokeObjectURL = (url) => {
      window.revokedUrls.push(url);
      revoke(url);
    };
    const traffic = (window.workerTraffic = { credits: 0, spares: 0, largestExcess: 0 });
    window.Worker = class extends window.Worker {
      postMessage(message, transfer) {
        if (message?.credit) traffic.credits += message.credit;
        if (message?.spare) traffic.spares += 1;
        traffic.largestExcess = Math.max(traffic.largestExcess, traffic.credits - traffic.spares);
        return super.postMessage(message, transfer);
      }
    };
  });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(`${server.origin}/index.html`, { waitUntil: "networkidle0" });
}, { timeout: seconds(60) });

function noteRequest(url) {
  const origin = new URL(url).origin;
  if (origin !== server.origin && !url.startsWith("blob:") && !url.startsWith("data:")) foreignRequests.push(url);
}

after(async () => {
  await chromium?.close();
  await server?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
}, { timeout: seconds(30) });

// The model: the rule written again for these tests, over letters as node's
// Intl.Segmenter finds them or over bytes, with a generator of its own.
const modelSeparators = /[\t\n\v\f\r ]+/;
const modelSeparatorBytes = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20]);
const modelGraphemes = new Intl.Segmenter("en", { granularity: "grapheme" });
const modelLettersCache = new Map();

function modelLetters(word) {
  let letters = modelLettersCache.get(word);
  if (!letters) {
    letters = Array.from(modelGraphemes.segment(word), ({ segment }) => segment);
    modelLettersCache.set(word, letters);
  }
  return letters;
}

// The 64-bit generator on two 32-bit halves, each product exact in a double.
class ModelGenerator {
  constructor(seed) {
    this.low = (Math.imul(seed, 0x015a4e35) + 1) >>> 0;
    this.high = 0;
  }

  draw() {
    const lowProduct = this.low * 0x4e35 + 1;
    const carry = Math.floor(lowProduct / 2 ** 32);
    this.high = (this.high * 0x4e35 + this.low * 0x015a + carry) % 2 ** 32;
    this.low = lowProduct % 2 ** 32;
    return (this.high & 0x7fffffff) % 2;
  }
}

// A word's units (letters or bytes), jumbled as a new array.
function modelJumbleWord(units, generator) {
  const word = [...units];
  const exchange = (i) => ([word[i], word[i + 1]] = [word[i + 1], word[i]]);
  if (word.length < 4) return word;
  const draw = generator.draw();
  if (word.length <= 5) {
    if (draw === 1) exchange(1);
  } else if (word.length === 6) {
    exchange(draw === 1 ? 1 : 2);
  } else if (draw === 1) {
    exchange(1);
    exchange(3);
  } else {
    exchange(2);
  }
  return word;
}

// A text jumbled by letters: the words, each jumbled and followed by one
// space (or, kept, between the text's own separators), and for each word
// the letters that moved.
function modelByLetters(text, seed = 1, layout = "words") {
  const generator = new ModelGenerator(seed);
  let body = text.split("\x1a")[0];
  const out = [];
  const moved = [];
  if (body.startsWith("\ufeff")) {
    out.push("\ufeff");
    body = body.slice(1);
  }
  for (const part of body.split(new RegExp(`(${modelSeparators.source})`))) {
    if (!part) continue;
    if (modelSeparators.test(part)) {
      if (layout === "kept") out.push(part);
      continue;
    }
    const letters = modelLetters(part);
    const jumbled = modelJumbleWord(letters, generator);
    out.push(jumbled.join(""), layout === "kept" ? "" : " ");
    moved.push(jumbled.filter((letter, k) => letter !== letters[k]).join(""));
  }
  return { text: out.join(""), moved: moved.join("") };
}

function modelByBytes(bytes, seed = 1) {
  const generator = new ModelGenerator(seed);
  const out = new Uint8Array(bytes.length + 1);
  let length = 0;
  let start = -1;
  const endWord = (end) => {
    if (start < 0) return;
    out.set(modelJumbleWord(bytes.subarray(start, end), generator), length);
    length += end - start;
    out[length++] = 0x20;
    start = -1;
  };
  let i = 0;
  for (; i < bytes.length && bytes[i] !== 0x1a; ++i) {
    if (modelSeparatorBytes.has(bytes[i])) endWord(i);
    else if (start < 0) start = i;
  }
  endWord(i);
  return out.slice(0, length);
}

// The same by bytes with the layout kept: every separator byte as it was.
function modelByBytesKept(bytes, seed = 1) {
  const generator = new ModelGenerator(seed);
  const end = bytes.indexOf(0x1a) < 0 ? bytes.length : bytes.indexOf(0x1a);
  const out = bytes.slice(0, end);
  let start = -1;
  for (let i = 0; i <= end; ++i) {
    if (i < end && !modelSeparatorBytes.has(bytes[i])) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      out.set(modelJumbleWord(bytes.subarray(start, i), generator), start);
      start = -1;
    }
  }
  return out;
}

const encodeUtf8 = (text) => new TextEncoder().encode(text);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Typing: the chosen unit and text, then what the page shows once it has
// redrawn.
async function settled() {
  await page.waitForSelector('#jumbled[aria-busy="false"]', { timeout: seconds(10) });
}

async function view() {
  await settled();
  return page.$eval("#jumbled", (output) => ({
    shown: output.textContent,
    marks: Array.from(output.querySelectorAll("mark"), (mark) => mark.textContent),
    unencodable: Array.from(output.querySelectorAll(".unencodable"), (span) => span.textContent),
  }));
}

async function setTypingLayout(layout) {
  await page.$eval("#typing-layout", (box, kept) => {
    if (box.checked !== kept) box.click();
  }, layout === "kept");
}

async function showText(unit, text, layout = "words") {
  await setTypingLayout(layout);
  await page.select("#typing-unit", unit);
  await page.$eval("#text", (area, text) => {
    area.value = text;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  }, text);
  return view();
}

async function setSeed(seed) {
  await page.$eval("#seed", (input, seed) => {
    input.value = seed;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }, String(seed));
  await settled();
}

const typedText = "Привет, как дела у тебя сегодня? The quick brown fox jumps over the lazy dog.";

test("typing by letters shows the model's result, the moved letters marked whole", { timeout: seconds(30) }, async () => {
  await setTypingLayout("words");
  await page.select("#typing-unit", "letters");
  await page.$eval("#text", (area) => {
    area.value = "";
  });
  await page.type("#text", typedText);
  const typed = await view();
  assert.equal(typed.shown, modelByLetters(typedText).text);
  assert.equal(typed.marks.join(""), modelByLetters(typedText).moved);

  const texts = [
    ["emoji of several code points", "Family 👩‍👩‍👧‍👦🇺🇦👍🏽🎉🐈 flags 🇺🇦🇷🇺🇩🇪🇫🇷 keycaps 1️⃣2️⃣3️⃣4️⃣5️⃣ skin 👍🏽👍🏿👋🏻✋🏾"],
    ["decomposed and combining letters", "и\u0306грушка cafe\u0301s nai\u0308ve Zalgo Z\u0351\u0334a\u0316l\u0317go"],
    ["Indic, Thai and Hangul", "नमस्कार हिन्दुस्तान ภาษาไทย \u1100\u1161\u11a8\u1100\u1161\u1100\u1161"],
    ["a byte order mark, and the end of the text", "\ufeffOpening words stay\x1aand these are never shown"],
    ["controls and invisible formats inside words", "ab\u0001cdef wo\u200drds\u00adhere"],
    // Moved, 🇺 joins 🇦 into a flag and ᄀ joins ᅡ into 가: only the letters that moved are marked.
    ["letters that join a neighbour once moved", "x🇺y🇦z x🇺y🇦z x\u1100y\u1161z x\u1100y\u1161z x\u1100y\u1161z"],
  ];
  for (const [what, text] of texts) {
    const shown = await showText("letters", text);
    const model = modelByLetters(text);
    assert.equal(shown.shown, model.text, what);
    assert.equal(shown.marks.join(""), model.moved, what);
    for (const mark of shown.marks) assert.ok(mark.isWellFormed(), `${what}: a mark splits a letter: ${escape(mark)}`);
    assert.ok(!shown.shown.includes("\ufffd"), what);
  }
});

test("in a browser whose letters are not the module's, the moved letters are still marked", { timeout: seconds(30) }, async () => {
  const olderBrowser = await chromium.browser.newPage();
  try {
    // A browser that knows no combining marks: every code point a letter of its own.
    await olderBrowser.evaluateOnNewDocument(() => {
      Intl.Segmenter = class {
        segment(text) {
          let index = 0;
          return Array.from(text, (segment) => ({ segment, index: (index += segment.length) - segment.length }));
        }
      };
    });
    await olderBrowser.goto(`${server.origin}/index.html`, { waitUntil: "networkidle0" });
    const text = "zae\u0301bc Family";
    await olderBrowser.$eval("#text", (area, text) => {
      area.value = text;
      area.dispatchEvent(new Event("input", { bubbles: true }));
    }, text);
    await olderBrowser.waitForSelector('#jumbled[aria-busy="false"]', { timeout: seconds(10) });
    const marks = await olderBrowser.$$eval("#jumbled mark", (list) => list.map((mark) => mark.textContent));
    // Lines and spaces are kept by default for typed text.
    assert.equal(await olderBrowser.$eval("#jumbled", (output) => output.textContent), modelByLetters(text, 1, "kept").text);
    assert.equal(marks.join(""), modelByLetters(text, 1, "kept").moved);
  } finally {
    await olderBrowser.close();
  }
});

test("a seed from 0 to 2^32 - 1 jumbles by its own draws; anything else is refused", { timeout: seconds(30) }, async () => {
  const text = "Seeds give every researcher another jumble of these letters, the same every time";
  for (const seed of [0, 2, 4294967295, 1]) {
    await setSeed(seed);
    assert.equal((await showText("letters", text)).shown, modelByLetters(text, seed).text, `seed ${seed}`);
  }
  for (const seed of ["-1", "4294967296", "1.5", ""]) {
    await setSeed(seed);
    const refused = await page.evaluate(() => ({
      shown: document.getElementById("jumbled").textContent,
      error: document.getElementById("seed-error").hidden ? "" : document.getElementById("seed-error").textContent,
      invalid: document.getElementById("seed").getAttribute("aria-invalid"),
    }));
    assert.deepEqual(refused, { shown: "", error: "A seed is a whole number from 0 to 4294967295.", invalid: "true" }, `seed ${seed}`);
  }
  await setSeed(1);
  assert.equal((await view()).shown, modelByLetters(text).text);
});

// Windows-1251 for the letters of the tests: ASCII, А to я at 0xC0 to 0xFF,
// Ё at 0xA8 and ё at 0xB8.
const cp1251Others = new Map([["Ё", 0xa8], ["ё", 0xb8]]);
const cp1251Characters = new Map([...cp1251Others].map(([c, b]) => [b, c]));
const cp1251 = {
  encode: (text) => Uint8Array.from(Array.from(text), (c) => cp1251Others.get(c) ?? (c.codePointAt(0) < 0x80 ? c.codePointAt(0) : c.codePointAt(0) - 0x410 + 0xc0)),
  decode: (bytes) => Array.from(bytes, (b) => cp1251Characters.get(b) ?? String.fromCodePoint(b < 0x80 ? b : b - 0xc0 + 0x410)).join(""),
};

test("typing in Windows-1251 shows the model's result by bytes, whole letters moved and marked", { timeout: seconds(30) }, async () => {
  const view = await showText("windows-1251", typedText);
  const original = cp1251.encode(typedText);
  const jumbled = modelByBytes(original);
  assert.equal(view.shown, cp1251.decode(jumbled));
  // The marked letters are exactly those the model moved, in order.
  const words = (bytes) => cp1251.decode(bytes).split(/\s+/).filter(Boolean);
  const moved = words(original).map((word, i) => Array.from(words(jumbled)[i]).filter((c, j) => c !== word[j]).join("")).join("");
  assert.equal(view.marks.join(""), moved);
  assert.ok(view.shown.startsWith("Пиревт, "));
});

test("lines and spaces are kept by default for typed text, by letters and by bytes, and in its file", { timeout: seconds(60) }, async () => {
  await page.reload({ waitUntil: "networkidle0" });
  assert.equal(await page.$eval("#typing-layout", (box) => box.checked), true);
  assert.equal(await page.$eval("#file-layout", (box) => box.checked), false);
  // A text area gives its line breaks as LF alone.
  const text = "Line one,\nline two.\n\n   Привет,\tкак дела? \ufeffwords\v\f";
  const byLetters = await showText("letters", text, "kept");
  const model = modelByLetters(text, 1, "kept");
  assert.equal(byLetters.shown, model.text);
  assert.equal(byLetters.marks.join(""), model.moved);
  const typedBytes = "Привет,\n  как дела\tу тебя?\n";
  const byBytes = await showText("windows-1251", typedBytes, "kept");
  assert.equal(byBytes.shown, cp1251.decode(modelByBytesKept(cp1251.encode(typedBytes))));

  // Long enough for a preview, and converted whole as a file.
  const long = text.repeat(1000);
  await showText("letters", long, "kept");
  const before = await page.$eval("#download", (link) => link.href);
  await page.click("#jumble-whole-text");
  const whole = await fileResult(before);
  assert.equal(whole.digest, sha256(encodeUtf8(modelByLetters(long, 1, "kept").text)));
});

test("a dropped file keeps its lines and spaces when asked", { timeout: seconds(60) }, async () => {
  const size = (4 << 20) + 5; // a piece and a few bytes
  await chooseFileUnit("bytes");
  await setSeed(3);
  await page.click("#file-layout");
  const before = await page.$eval("#download", (link) => link.href);
  await dropFile("kept.txt", { size, seed: 9 });
  const result = await fileResult(before);
  await page.click("#file-layout");
  await setSeed(1);
  const expected = modelByBytesKept(makeText(size, 9), 3);
  assert.equal(result.size, expected.length);
  assert.equal(result.digest, sha256(expected));
});

test("a letter the code page cannot hold becomes one ? that is marked and named", { timeout: seconds(30) }, async () => {
  const cases = [
    ["Grüße aus Köln", ["?", "?", "?"], ["ü", "ß", "ö"]],
    ["Привет 👍🏽 и 🇺🇦 и 👩‍👩‍👧‍👦 мир", ["?", "?", "?"], ["👍🏽", "🇺🇦", "👩‍👩‍👧‍👦"]],
  ];
  for (const [text, unencodable, named] of cases) {
    const shown = await showText("windows-1251", text);
    assert.deepEqual(shown.unencodable, unencodable, text);
    const note = await page.$eval("#unencodable", (p) => (p.hidden ? "" : p.textContent));
    for (const letter of named) assert.ok(note.includes(letter), `${note} names ${letter}`);
  }
  // A letter typed decomposed is written as the code page's one letter.
  const decomposed = await showText("windows-1251", "и\u0306грушка");
  assert.equal(decomposed.shown, cp1251.decode(modelByBytes(cp1251.encode("игрушка".replace("и", "й")))));
  assert.deepEqual(decomposed.unencodable, []);
});

test("the code pages are named as people know them", { timeout: seconds(10) }, async () => {
  const options = await page.$$eval("#code-pages option", (list) => list.map((option) => [option.value, option.textContent]));
  const names = options.map(([, name]) => name);
  for (const name of ["KOI8-R (Russian)", "Mac Cyrillic", "Windows-1251 (Cyrillic)", "CP866 (DOS Cyrillic)"]) assert.ok(names.includes(name), name);
  for (const [label, name] of options) assert.doesNotMatch(name, /^(x-|koi8-|windows-|iso-|ibm|macintosh)/, `${label} is named ${name}`);
});

test("typing in a burst redraws once, when it pauses", { timeout: seconds(10) }, async () => {
  await showText("letters", "");
  const redraws = await page.evaluate(async () => {
    const output = document.getElementById("jumbled");
    const area = document.getElementById("text");
    let count = 0;
    const observer = new MutationObserver((records) => (count += records.length));
    observer.observe(output, { childList: true });
    for (const key of "burst of keys") {
      area.value += key;
      area.dispatchEvent(new Event("input", { bubbles: true }));
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
    observer.disconnect();
    return count;
  });
  assert.equal(redraws, 1);
  assert.equal((await view()).shown, modelByLetters("burst of keys").text);
});

// A text of many scripts in exactly `size` bytes of well-formed UTF-8,
// with 0x1A at `endOfTextAt` if given. Run in node and, from its source,
// in the page.
function makeText(size, seed, endOfTextAt = -1) {
  let state = seed >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const encoder = new TextEncoder();
  const vocabulary = [
    "The", "quick", "brown", "fox", "jumps", "over", "lazy", "dog.", "researcher", "university,", "a", "of",
    "Привет", "исследование", "букв", "и\u0306грушка", "ёлка", "слове", "cafe\u0301s", "naïve", "ελληνικά",
    "👩‍👩‍👧‍👦🇺🇦👍🏽🎉", "🇺🇦🇷🇺🇩🇪", "1️⃣2️⃣3️⃣4️⃣", "नमस्कार", "हिन्दुस्तान", "ภาษาไทย", "漢字かな交じり", "ab\u0001cdef",
  ].map((word) => encoder.encode(word));
  const separators = [[0x20], [0x20], [0x20], [0x0a], [0x0d, 0x0a], [0x09], [0x20, 0x20], [0x0b], [0x0c]];
  const bytes = new Uint8Array(size);
  let at = 0;
  while (at < size) {
    const word = vocabulary[Math.floor(random() * vocabulary.length)];
    const separator = separators[Math.floor(random() * separators.length)];
    const end = at + word.length + separator.length;
    if (end > size || (at <= endOfTextAt && endOfTextAt < end)) {
      // ASCII up to the end, or the 0x1A, so that no letter is cut.
      for (; at < size && at !== endOfTextAt; ++at) bytes[at] = 0x78;
      if (at === endOfTextAt) bytes[at++] = 0x1a;
      continue;
    }
    bytes.set(word, at);
    bytes.set(separator, at + word.length);
    at = end;
  }
  return bytes;
}

test("a long text shows a preview of its start, and converts whole as a file", { timeout: seconds(60) }, async () => {
  const text = new TextDecoder().decode(makeText(1 << 20, 3));
  const shown = await showText("letters", text);
  const model = modelByLetters(text);
  assert.ok(shown.shown.length >= 15000 && shown.shown.length <= 21000, `${shown.shown.length} shown`);
  assert.ok(model.text.startsWith(shown.shown));
  assert.equal(await page.$eval("#preview-note", (p) => p.hidden), false);

  const before = await page.$eval("#download", (link) => link.href);
  await page.click("#jumble-whole-text");
  const result = await fileResult(before);
  const expected = encodeUtf8(model.text);
  assert.equal(result.name, "text.jumbled.txt");
  assert.equal(result.size, expected.length);
  assert.equal(result.digest, sha256(expected));
});

test("a long text in a code page converts whole as a file, byte for byte as its preview", { timeout: seconds(60) }, async () => {
  // Сёмга is D1 B8 EC E3 E0 in Windows-1251, whose first two bytes read as
  // one letter of UTF-8: by letters it would jumble otherwise. The second ё
  // is typed decomposed and written as the code page's one letter.
  const text = "Сёмга и зеле\u0308ный чай, " + "Привет, как дела у тебя сегодня? ".repeat(1000);
  const shown = await showText("windows-1251", text);
  assert.equal(await page.$eval("#preview-note", (p) => p.hidden), false);
  const expected = modelByBytes(cp1251.encode(text.normalize("NFC")));
  assert.ok(cp1251.decode(expected).startsWith(shown.shown));

  const before = await page.$eval("#download", (link) => link.href);
  await page.click("#jumble-whole-text");
  const result = await fileResult(before);
  assert.equal(result.name, "text.jumbled.txt");
  assert.equal(result.size, expected.length);
  assert.equal(result.digest, sha256(expected));
});

// The progress bar's values from now on, until stop() disconnects the
// observer and gives them.
async function watchProgress() {
  await page.evaluate(() => {
    const progress = document.getElementById("progress");
    const values = [];
    const observer = new MutationObserver((records) => values.push(...records.map((record) => record.oldValue)));
    observer.observe(progress, { attributes: true, attributeFilter: ["value"], attributeOldValue: true });
    window.progressWatch = () => {
      values.push(...observer.takeRecords().map((record) => record.oldValue), progress.getAttribute("value"));
      observer.disconnect();
      return values.map(Number);
    };
  });
  return { stop: () => page.evaluate(() => window.progressWatch()) };
}

// The link to the output once it replaces the one at `previous`, and its
// bytes' size and digest.
async function fileResult(previous, timeout = seconds(60)) {
  await page.waitForFunction((previous) => {
    const link = document.getElementById("download");
    return !link.hidden && link.href && link.href !== previous;
  }, { timeout, polling: 50 }, previous);
  return page.$eval("#download", async (link) => {
    const bytes = await (await fetch(link.href)).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return {
      href: link.href,
      name: link.getAttribute("download"),
      label: link.textContent,
      size: bytes.byteLength,
      digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
      rate: document.getElementById("rate").textContent,
      status: document.getElementById("file-status").textContent,
    };
  });
}

async function chooseFileUnit(unit) {
  await page.click(`input[name="file-unit"][value="${unit}"]`);
}

// Drops on the page a file made there by makeText, or from `parts`, Blobs
// of the bytes given, each repeated as asked: a file of 2 GiB costs no memory.
async function dropFile(name, content) {
  await page.evaluate((name, content, makeTextSource) => {
    window.workerTraffic.credits = window.workerTraffic.spares = window.workerTraffic.largestExcess = 0;
    let parts;
    if (content.parts) {
      parts = content.parts.flatMap(({ bytes, copies }) => Array(copies).fill(new Blob([new Uint8Array(bytes)])));
    } else {
      const makeText = new Function(`return (${makeTextSource})`)();
      parts = [makeText(content.size, content.seed, content.endOfTextAt)];
    }
    const transfer = new DataTransfer();
    transfer.items.add(new File(parts, name));
    document.getElementById("drop-zone").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, content, makeText.toString());
}

const pieceBytes = 4 << 20;
const droppedFiles = [
  { name: "empty.txt", size: 0, unit: "letters", seed: 1, rate: "0 bytes of 0 bytes" },
  { name: "one", size: 1, unit: "bytes", seed: 1, rate: "1 byte of 1 byte", download: "one.jumbled" },
  { name: "piece.txt", size: pieceBytes, unit: "letters", seed: 7, rate: "4.2 MB of 4.2 MB" },
  { name: "piece and byte.txt", size: pieceBytes + 1, unit: "bytes", seed: 0 },
  { name: "ten pieces.log", size: 10 * pieceBytes + 7, unit: "letters", seed: 4294967295, download: "ten pieces.jumbled.log" },
  { name: "ended.txt", size: 3 * pieceBytes, endOfTextAt: 5 << 20, unit: "bytes", seed: 1, ended: true },
  { name: "ended by letters.txt", size: 3 * pieceBytes, endOfTextAt: (5 << 20) + 3, unit: "letters", seed: 5, ended: true },
];

test("dropped files of every size convert, with a progress that only rises, and bounded reading ahead", { timeout: seconds(240) }, async () => {
  let previous = await page.$eval("#download", (link) => link.href);
  for (const file of droppedFiles) {
    const what = file.name;
    await chooseFileUnit(file.unit);
    await setSeed(file.seed);
    const watch = await watchProgress();
    await dropFile(file.name, { size: file.size, seed: file.size, endOfTextAt: file.endOfTextAt });
    const result = await fileResult(previous);
    // The bar as it was before, then reset for this file.
    const progress = (await watch.stop()).slice(1);

    const input = makeText(file.size, file.size, file.endOfTextAt);
    const expected = file.unit === "letters"
      ? encodeUtf8(modelByLetters(new TextDecoder().decode(input), file.seed).text)
      : modelByBytes(input, file.seed);
    assert.equal(result.size, expected.length, what);
    assert.equal(result.digest, sha256(expected), what);
    assert.equal(result.name, file.download ?? file.name.replace(/\.txt$/, ".jumbled.txt"), what);
    assert.equal(result.label, `Download ${result.name}`, what);
    // How much was read, and how fast when it took long enough to tell.
    if (file.rate) assert.match(result.rate, new RegExp(`^${file.rate.replaceAll(".", "\\.")}(, [0-9.]+ (bytes|KB|MB|GB)/s)?$`), what);
    assert.equal(/0x1A/.test(result.status), Boolean(file.ended), `${what}: ${result.status}`);

    // From 0 to full, rising, through whole pieces read.
    assert.equal(progress[0], 0, `${what}: ${progress}`);
    assert.equal(progress.at(-1), 1, `${what}: ${progress}`);
    progress.slice(1).forEach((value, i) => assert.ok(value >= progress[i], `${what}: progress falls: ${progress}`));
    for (const value of progress.filter((value) => value > 0 && value < 1)) {
      const pieces = (value * file.size) / pieceBytes;
      assert.ok(Math.abs(pieces - Math.round(pieces)) < 1e-6, `${what}: ${value} is not whole pieces read`);
    }
    // A piece more to read only for each output handed back.
    const traffic = await page.evaluate(() => window.workerTraffic);
    assert.ok(traffic.largestExcess <= 0, `${what}: credits ran ahead of the arrays handed back: ${JSON.stringify(traffic)}`);

    // The output before is let go.
    if (previous) assert.ok(await page.evaluate((href) => window.revokedUrls.includes(href), previous), `${what}: ${previous} kept`);
    previous = result.href;
  }
});

test("a picked file is converted again when picked again, after it changed or after Cancel", { timeout: seconds(60) }, async () => {
  await chooseFileUnit("bytes");
  await setSeed(1);
  const notes = path.join(scratch, "notes.txt");
  const fileInput = await page.$("#file");
  let previous = await page.$eval("#download", (link) => link.href);
  for (const text of ["The first version of these notes", "The second version, changed on the disk"]) {
    await writeFile(notes, text);
    await fileInput.uploadFile(notes);
    const result = await fileResult(previous, seconds(20));
    assert.equal(result.name, "notes.jumbled.txt");
    assert.equal(result.digest, sha256(modelByBytes(encodeUtf8(text))), text);
    assert.equal(await page.$eval("#file", (input) => input.value), "");
    previous = result.href;
  }

  // A sparse file of 1 GiB: seconds of converting, and nothing on the disk.
  const large = path.join(scratch, "large.txt");
  await writeFile(large, "");
  await truncate(large, 1 << 30);
  for (let pick = 0; pick < 2; ++pick) {
    await fileInput.uploadFile(large);
    await page.waitForFunction(() => document.getElementById("progress").value > 0, { timeout: seconds(20), polling: 10 });
    await page.click("#cancel");
    assert.equal(await page.$eval("#file-status", (p) => p.textContent), "Cancelled.");
  }
  await rm(large);
});

test("a file that becomes unreadable midway is reported, and nothing is left unhandled", { timeout: seconds(60) }, async () => {
  const errorsBefore = consoleErrors.length;
  const large = path.join(scratch, "changing.txt");
  await writeFile(large, "");
  await truncate(large, 1 << 30);
  await (await page.$("#file")).uploadFile(large);
  await page.waitForFunction(() => document.getElementById("progress").value > 0, { timeout: seconds(20), polling: 10 });
  // A file changed since it was picked can no longer be read.
  await utimes(large, new Date(), new Date(Date.now() - 3600e3));
  await page.waitForFunction(() => document.getElementById("file-status").textContent.startsWith("The conversion failed"), { timeout: seconds(20) });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const state = await page.evaluate(() => ({
    status: document.getElementById("file-status").textContent,
    cancelDisabled: document.getElementById("cancel").disabled,
    downloadHidden: document.getElementById("download").hidden,
  }));
  assert.match(state.status, /^The conversion failed: changing\.txt could not be read: /);
  assert.ok(state.cancelDisabled && state.downloadHidden);
  assert.deepEqual(consoleErrors.slice(errorsBefore), []);
  await rm(large);
});

test("Cancel stops a conversion midway and resets the bar, and the next file converts", { timeout: seconds(60) }, async () => {
  await chooseFileUnit("bytes");
  const words = encodeUtf8("Cancelled conversions leave nothing behind them ");
  const megabyte = new Uint8Array(1 << 20).map((_, i) => words[i % words.length]);
  const watch = await watchProgress();
  // 2 GiB: seconds of converting on any machine.
  await dropFile("large.txt", { parts: [{ bytes: Array.from(megabyte), copies: 2048 }] });
  await page.waitForFunction(() => document.getElementById("progress").value > 0, { timeout: seconds(20), polling: 10 });
  await page.click("#cancel");
  await watch.stop();
  const state = () => page.evaluate(() => ({
    progress: document.getElementById("progress").value,
    rate: document.getElementById("rate").textContent,
    status: document.getElementById("file-status").textContent,
    downloadHidden: document.getElementById("download").hidden,
    cancelDisabled: document.getElementById("cancel").disabled,
  }));
  const cancelled = { progress: 0, rate: "", status: "Cancelled.", downloadHidden: true, cancelDisabled: true };
  assert.deepEqual(await state(), cancelled);
  // Nothing more comes from the stopped conversion.
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(await state(), cancelled);

  const text = encodeUtf8("After a cancel the page converts again ");
  const previous = await page.$eval("#download", (link) => link.href);
  await dropFile("next.txt", { parts: [{ bytes: Array.from(text), copies: 3 }] });
  const result = await fileResult(previous);
  assert.equal(result.digest, sha256(modelByBytes(new Uint8Array([...text, ...text, ...text]))));
  assert.match(result.status, /^next\.txt converted/);
});

test("the declarations are offered as a download", { timeout: seconds(10) }, async () => {
  const link = await page.$eval('a[href="jumble.d.ts"]', async (link) => ({
    download: link.getAttribute("download"),
    text: await (await fetch(link.href)).text(),
  }));
  assert.equal(link.download, "jumble.d.ts");
  assert.match(link.text, /export function jumbleText/);
});

test("the page reads at 320 px without scrolling sideways", { timeout: seconds(30) }, async () => {
  await page.setViewport({ width: 320, height: 800 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 320));
  await page.setViewport({ width: 1280, height: 900 });
});

// The screenshot of the docs, taken only when asked, with fonts that show
// emoji and Indic letters.
test("a screenshot of the page for the docs", { skip: process.env.JUMBLE_UPDATE_SCREENSHOT !== "1", timeout: seconds(30) }, async () => {
  for (const letter of ["1f44d", "928"]) {
    assert.notEqual(execFileSync("fc-list", [`:charset=${letter}`], { encoding: "utf8" }).trim(), "",
      `no font shows U+${letter}: install fonts-noto-color-emoji and fonts-noto-core`);
  }
  await page.reload({ waitUntil: "networkidle0" });
  await chooseFileUnit("letters");
  const previous = await page.$eval("#download", (link) => link.href);
  await dropFile("notes.txt", { size: 300000, seed: 1 });
  await fileResult(previous);
  await page.screenshot({ path: screenshotPath, fullPage: true });
});

test("no error on the console, and no request to another origin", () => {
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreignRequests, []);
});
