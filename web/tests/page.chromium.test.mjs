// The page in headless Chromium, served over HTTP on 127.0.0.1: typing, a
// file picked and a file dropped, each checked against the model; no error
// on the console, no request to another origin. Leaves a screenshot of the
// page in docs/.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { modelJumble } from "./model.mjs";
import { randomText, seededRandom, sitePath } from "./site.mjs";
import { serveFolder } from "./static-server.mjs";
import { startChromium } from "./chromium.mjs";

const screenshotPath = fileURLToPath(new URL("../../docs/web-page.png", import.meta.url));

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
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(`${server.origin}/index.html`, { waitUntil: "networkidle0" });
});

function noteRequest(url) {
  const origin = new URL(url).origin;
  if (origin !== server.origin && !url.startsWith("blob:") && !url.startsWith("data:")) foreignRequests.push(url);
}

after(async () => {
  await chromium?.close();
  await server?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// The text shown for the typed `text` in the code page whose bytes
// `encode` gives and `decode` reads, and the letters that changed places.
function expectedView(text, encode, decode) {
  const jumbled = modelJumble(encode(text));
  return decode(jumbled);
}

async function typeText(codePage, text) {
  await page.select("#code-page", codePage);
  await page.$eval("#text", (area) => {
    area.value = "";
  });
  await page.type("#text", text);
  return page.$eval("#jumbled", (output) => ({
    shown: output.textContent,
    marks: Array.from(output.querySelectorAll("mark"), (mark) => mark.textContent),
    unencodable: Array.from(output.querySelectorAll(".unencodable"), (span) => span.textContent),
  }));
}

// Windows-1251 for the letters of the tests: ASCII, and А to я at 0xC0 to 0xFF.
const cp1251 = {
  encode: (text) => Uint8Array.from(Array.from(text), (c) => (c.codePointAt(0) < 0x80 ? c.codePointAt(0) : c.codePointAt(0) - 0x410 + 0xc0)),
  decode: (bytes) => Array.from(bytes, (b) => String.fromCodePoint(b < 0x80 ? b : b - 0xc0 + 0x410)).join(""),
};

const typedText = "Привет, как дела у тебя сегодня? The quick brown fox jumps over the lazy dog.";

test("typing in UTF-8 shows the model's result, the moved bytes marked", async () => {
  const view = await typeText("utf-8", typedText);
  const expected = new TextDecoder().decode(modelJumble(new TextEncoder().encode(typedText)));
  assert.equal(view.shown, expected);
  assert.ok(view.marks.includes("iu"), `marks: ${view.marks}`); // quick → qiuck
});

test("typing in Windows-1251 shows the model's result, whole letters moved and marked", async () => {
  const view = await typeText("windows-1251", typedText);
  const original = cp1251.encode(typedText);
  const jumbled = modelJumble(original);
  assert.equal(view.shown, cp1251.decode(jumbled));
  // The marked letters are exactly those the model moved, in order.
  const words = (bytes) => cp1251.decode(bytes).split(/\s+/).filter(Boolean);
  const moved = words(original).map((word, i) => Array.from(words(jumbled)[i]).filter((c, j) => c !== word[j]).join("")).join("");
  assert.equal(view.marks.join(""), moved);
  assert.ok(view.shown.startsWith("Пиревт, "));
});

test("characters the code page cannot hold are marked and named", async () => {
  const view = await typeText("windows-1251", "Grüße aus Köln");
  assert.deepEqual(view.unencodable, ["?", "?", "?"]);
  const note = await page.$eval("#unencodable", (p) => (p.hidden ? "" : p.textContent));
  assert.match(note, /ü.*ß.*ö/);
});

async function fileResult() {
  await page.waitForSelector("#download:not([hidden])", { timeout: 60000 });
  return page.$eval("#download", async (link) => {
    const bytes = await (await fetch(link.href)).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return {
      href: link.href,
      download: link.getAttribute("download"),
      size: bytes.byteLength,
      digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
      progress: window.progressSeen,
    };
  });
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

async function watchProgress() {
  await page.evaluate(() => {
    window.progressSeen = [];
    const progress = document.getElementById("progress");
    new MutationObserver(() => window.progressSeen.push(progress.value)).observe(progress, { attributes: true });
  });
}

test("a picked file of several pieces is converted, with the progress bar moving, into output.txt", async () => {
  const text = randomText(seededRandom(7), 11 << 20);
  const input = path.join(scratch, "input.txt");
  await writeFile(input, text);
  await watchProgress();
  const fileInput = await page.$("#file");
  await fileInput.uploadFile(input);
  const result = await fileResult();
  const expected = modelJumble(text);
  assert.equal(result.download, "output.txt");
  assert.match(result.href, /^blob:/);
  assert.equal(result.size, expected.length);
  assert.equal(result.digest, sha256(expected));
  const between = result.progress.filter((value) => value > 0 && value < 1);
  assert.ok(between.length >= 2, `progress values: ${result.progress}`);
  assert.equal(result.progress.at(-1), 1);
});

test("a dropped file is converted up to the 0x1A that ends its text", async () => {
  const text = new TextEncoder().encode("Dropped words stay words\x1aand this is never read");
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], "dropped.txt"));
    document.getElementById("download").hidden = true;
    document.getElementById("drop-zone").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, Array.from(text));
  const result = await fileResult();
  const expected = modelJumble(text);
  assert.equal(result.digest, sha256(expected));
  assert.equal(result.size, new TextEncoder().encode("Drpoped wrods saty wrods ").length);
  assert.match(await page.$eval("#file-status", (p) => p.textContent), /0x1A/);
});

// A file dropped on the page, made in it from `text` repeated to `partBytes`
// and that part `copies` times: a Blob of references to one Blob, so that
// a large file costs no memory.
async function dropFile(name, text, { partBytes = text.length, copies = 1 } = {}) {
  await page.evaluate((name, bytes, partBytes, copies) => {
    const part = new Uint8Array(partBytes);
    for (let at = 0; at < partBytes; at += bytes.length) part.set(bytes.slice(0, partBytes - at), at);
    const transfer = new DataTransfer();
    transfer.items.add(new File(Array(copies).fill(new Blob([part])), name));
    document.getElementById("download").hidden = true;
    document.getElementById("drop-zone").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, Array.from(text), partBytes, copies);
}

test("Cancel stops a conversion midway, and the next file converts", async () => {
  const words = new TextEncoder().encode("Cancelled conversions leave nothing behind them ");
  await watchProgress();
  // 2 GiB: seconds of converting on any machine.
  await dropFile("large.txt", words, { partBytes: 1 << 20, copies: 2048 });
  await page.waitForFunction(() => window.progressSeen.some((value) => value > 0), { timeout: 20000 });
  await page.click("#cancel");
  const cancelled = await page.evaluate(() => ({
    progress: document.getElementById("progress").value,
    status: document.getElementById("file-status").textContent,
  }));
  assert.ok(cancelled.progress > 0 && cancelled.progress < 1, `progress at cancel: ${cancelled.progress}`);
  assert.equal(cancelled.status, "Cancelled.");
  // Nothing more comes from the stopped conversion.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const later = await page.evaluate(() => ({
    progress: document.getElementById("progress").value,
    status: document.getElementById("file-status").textContent,
    downloadHidden: document.getElementById("download").hidden,
    cancelDisabled: document.getElementById("cancel").disabled,
  }));
  assert.deepEqual(later, { progress: cancelled.progress, status: "Cancelled.", downloadHidden: true, cancelDisabled: true });

  const text = new TextEncoder().encode("After a cancel the page converts again ");
  await dropFile("next.txt", text, { copies: 3 });
  const result = await fileResult();
  const expected = modelJumble(new Uint8Array([...text, ...text, ...text]));
  assert.equal(result.digest, sha256(expected));
  assert.match(await page.$eval("#file-status", (p) => p.textContent), /^next\.txt converted/);
});

test("the page reads at 320 px without scrolling sideways, and a screenshot of it is kept", async () => {
  await typeText("utf-8", "According to a researcher at a well-known university, it does not matter in what order the letters in a word are.");
  await page.setViewport({ width: 320, height: 800 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 320));
  await page.setViewport({ width: 1280, height: 900 });
  await page.screenshot({ path: screenshotPath, fullPage: true });
});

test("no error on the console, and no request to another origin", () => {
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreignRequests, []);
});
