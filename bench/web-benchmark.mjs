// jumble.js in node and in headless Chromium on prose in memory, each
// against a plain copy of the same bytes through the wasm memory (copied
// in, copied inside the wasm, copied out: what the Converter does besides
// converting), and the page's file flow on a file against reading the same
// file in the same pieces, one at a time and as many ahead as the page's
// reader reads; and in node, the letters unit against the bytes on English,
// Russian and emoji- and Indic-heavy text (bench/letter_texts.py), in pieces
// and, by letters, as a whole string. Prints the medians of the runs, MB/s.
// Then the
// page converts a file ten times that size once, while the resident memory
// of Chromium's processes is sampled (Linux's /proc).
// Usage: node bench/web-benchmark.mjs [MiB, default 100] [runs, default 5]
// after the WebAssembly build (build-web) and npm ci in web/.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { mkdtemp, open, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { serveFolder } from "../web/tests/static-server.mjs";
import { startChromium } from "../web/tests/chromium.mjs";

const mebibytes = Number(process.argv[2] ?? 100);
const runs = Number(process.argv[3] ?? 5);
const size = Math.round(mebibytes * 1048576);
const pieceBytes = 4 << 20;
// The pieces that the page's reader may have out at once.
const piecesAhead = 8;
const site = process.env.JUMBLE_SITE ?? fileURLToPath(new URL("../build-web/site", import.meta.url));

// Prose: the licence texts of the system, repeated.
function prose() {
  const folder = "/usr/share/common-licenses";
  const names = ["GPL-3", "LGPL-3", "Apache-2.0", "MPL-2.0", "Artistic", "GFDL-1.3"];
  const seed = Buffer.concat(names.map((name) => readFileSync(path.join(folder, name))));
  const text = new Uint8Array(size);
  for (let at = 0; at < size; at += seed.length) text.set(seed.subarray(0, Math.min(seed.length, size - at)), at);
  return text;
}

// The resident memory of `root` and every process below it, MiB, and the
// kind of each (Chromium's --type, or "browser").
function residentMemory(root) {
  const children = new Map();
  for (const name of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
    } catch {} // a process that has just ended
  }
  const processes = [];
  for (const todo = [root]; todo.length > 0;) {
    const pid = todo.pop();
    todo.push(...(children.get(pid) ?? []));
    try {
      const kib = Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)[1]);
      const kind = readFileSync(`/proc/${pid}/cmdline`, "utf8").match(/--type=([a-z-]+)/)?.[1] ?? "browser";
      processes.push({ pid, kind, mebibytes: kib / 1024 });
    } catch {}
  }
  return processes;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in node and, as its source, in the page: the Converter, the
// Converter writing into an array it is given, and the copy on `text` in
// pieces, seconds of each; they take turns.
async function timeInMemory(text, runs, moduleUrl, wasmUrl) {
  const { Converter } = await import(moduleUrl);
  const { default: loadJumbleWasm } = await import(wasmUrl);
  const wasmFile = new URL("jumble_wasm.wasm", wasmUrl);
  const options = wasmFile.protocol === "file:"
    ? { wasmBinary: await (await import("node:fs/promises")).readFile(wasmFile) }
    : { locateFile: () => wasmFile.href };
  const wasm = await loadJumbleWasm(options);
  const pieceBytes = 4 << 20;
  const convert = () => {
    const converter = new Converter();
    let out = 0;
    for (let at = 0; at < text.length; at += pieceBytes) out += converter.feed(text.subarray(at, at + pieceBytes)).length;
    return out + converter.finish().length;
  };
  // The output written into one array, given each time, as the page's worker does.
  const destination = new Uint8Array(pieceBytes + (2 << 20));
  const convertInto = () => {
    const converter = new Converter();
    let out = 0;
    for (let at = 0; at < text.length; at += pieceBytes) out += converter.feed(text.subarray(at, at + pieceBytes), destination).length;
    return out + converter.finish(destination).length;
  };
  const copy = () => {
    let out = 0;
    for (let at = 0; at < text.length; at += pieceBytes) {
      const piece = text.subarray(at, at + pieceBytes);
      const from = wasm._malloc(piece.length);
      const to = wasm._malloc(piece.length);
      wasm.HEAPU8.set(piece, from);
      wasm._jumble_copy(to, from, piece.length);
      out += wasm.HEAPU8.slice(to, to + piece.length).length;
      wasm._free(to);
      wasm._free(from);
    }
    return out;
  };
  const seconds = { converter: [], converterInto: [], copy: [] };
  const works = [["converter", convert], ["converterInto", convertInto], ["copy", copy]];
  for (let run = 0; run < runs; ++run)
    for (const [name, work] of run % 2 === 0 ? works : [...works].reverse()) {
      const start = performance.now();
      work();
      seconds[name].push((performance.now() - start) / 1000);
    }
  return seconds;
}

// Each text by bytes and by letters through a Converter in pieces, into an
// array given back, and by letters as one string with jumbleText: MB/s of
// the UTF-8, medians of `runs`.
async function lettersInNode(runs) {
  const { Converter, jumbleText } = await import(sitePathUrl("jumble.js"));
  const folder = mkdtempSync(path.join(os.tmpdir(), "jumble-letters-"));
  try {
    execFileSync("python3", [fileURLToPath(new URL("letter_texts.py", import.meta.url)), folder, String(size)]);
    const rows = [];
    for (const name of ["english", "russian", "heavy"]) {
      const bytes = new Uint8Array(readFileSync(path.join(folder, `${name}.txt`)));
      const string = new TextDecoder().decode(bytes);
      const destination = new Uint8Array(pieceBytes + (2 << 20));
      const inPieces = (unit) => () => {
        const converter = new Converter({ unit });
        for (let at = 0; at < bytes.length; at += pieceBytes) converter.feed(bytes.subarray(at, at + pieceBytes), destination);
        converter.finish(destination);
      };
      const works = [["bytes", inPieces("bytes")], ["letters", inPieces("letters")], ["string", () => jumbleText(string)]];
      const seconds = Object.fromEntries(works.map(([work]) => [work, []]));
      for (let run = 0; run < runs; ++run)
        for (const [work, convert] of run % 2 === 0 ? works : [...works].reverse()) {
          const start = performance.now();
          convert();
          seconds[work].push((performance.now() - start) / 1000);
        }
      const rate = (work) => bytes.length / 1e6 / median(seconds[work]);
      rows.push([name, rate("bytes").toFixed(0), rate("letters").toFixed(0), (rate("letters") / rate("bytes")).toFixed(2), rate("string").toFixed(0)]);
    }
    return rows;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const text = prose();
const megabytesPerSecond = (bytes, seconds) => (bytes / 1e6 / seconds).toFixed(0);
const sitePathUrl = (name) => pathToFileURL(path.join(site, name)).href;

console.log(`${mebibytes} MiB of prose, pieces of 4 MiB, medians of ${runs} runs, MB/s`);
const node = await timeInMemory(text, runs, sitePathUrl("jumble.js"), sitePathUrl("jumble_wasm.js"));
console.log("\nLetters against bytes in node, Converter in pieces into an array given back, MB/s:");
console.log("| text | bytes | letters | letters/bytes | letters, one string (jumbleText) |");
console.log("|---|---|---|---|---|");
for (const row of await lettersInNode(runs)) console.log(`| ${row.join(" | ")} |`);
console.log("");

const server = await serveFolder(site);
const chromium = await startChromium();
const scratch = await mkdtemp(path.join(os.tmpdir(), "jumble-bench-"));
try {
  const page = await chromium.browser.newPage();
  await page.goto(`${server.origin}/index.html`, { waitUntil: "networkidle0" });
  // The prose made again in the page, so that no 100 MiB crosses the protocol.
  const seedText = new TextDecoder().decode(text.subarray(0, Math.min(text.length, 1 << 20)));
  const inPage = await page.evaluate(async (source, seed, size, runs, origin) => {
    const seedBytes = new TextEncoder().encode(seed);
    const text = new Uint8Array(size);
    for (let at = 0; at < size; at += seedBytes.length) text.set(seedBytes.subarray(0, Math.min(seedBytes.length, size - at)), at);
    const timeInMemory = eval(`(${source})`);
    return timeInMemory(text, runs, `${origin}/jumble.js`, `${origin}/jumble_wasm.js`);
  }, timeInMemory.toString(), seedText, size, runs, server.origin);

  // The file flow: the page converts a picked file in its worker; then the
  // same file is only read, in the same pieces.
  const file = path.join(scratch, "input.txt");
  await writeFile(file, text);
  const flow = { convert: [], read: [], readAhead: [] };
  const input = await page.$("#file");
  // The page empties its file input once it has taken the file: the file
  // is kept here first, by a listener that runs before the page's own.
  await page.evaluate(() =>
    window.addEventListener("change", (event) => {
      if (event.target.id === "file") window.pickedFile = event.target.files[0];
    }, true));
  for (let run = 0; run < runs; ++run) {
    // A new choice of the same file: the input fires no change for it otherwise.
    await page.evaluate(() => {
      document.getElementById("download").setAttribute("hidden", "");
      document.getElementById("file").value = "";
    });
    const start = performance.now();
    await input.uploadFile(file);
    await page.waitForSelector("#download:not([hidden])", { timeout: 600000 });
    flow.convert.push((performance.now() - start) / 1000);
    const reads = await page.evaluate(async (piecesAhead) => {
      const file = window.pickedFile;
      const pieceBytes = 4 << 20;
      // Every piece read, `ahead` of them requested at a time.
      const read = async (ahead) => {
        const start = performance.now();
        const reads = [];
        for (let at = 0; at < file.size || reads.length > 0;) {
          for (; reads.length < ahead && at < file.size; at += pieceBytes) reads.push(file.slice(at, at + pieceBytes).arrayBuffer());
          await reads.shift();
        }
        return (performance.now() - start) / 1000;
      };
      return { oneAtATime: await read(1), ahead: await read(piecesAhead) };
    }, piecesAhead);
    flow.read.push(reads.oneAtATime);
    flow.readAhead.push(reads.ahead);
  }

  const rows = [
    ["Converter in node", megabytesPerSecond(size, median(node.converter)), "copy through the wasm memory", megabytesPerSecond(size, median(node.copy))],
    ["its output into an array given back", megabytesPerSecond(size, median(node.converterInto)), "", ""],
    ["Converter in the page", megabytesPerSecond(size, median(inPage.converter)), "copy through the wasm memory", megabytesPerSecond(size, median(inPage.copy))],
    ["its output into an array given back", megabytesPerSecond(size, median(inPage.converterInto)), "", ""],
    ["the page's file flow (workers)", megabytesPerSecond(size, median(flow.convert)), "reading the file in the page, a piece at a time", megabytesPerSecond(size, median(flow.read))],
    ["", "", `reading it ${piecesAhead} pieces ahead, as the flow does`, megabytesPerSecond(size, median(flow.readAhead))],
  ];
  console.log("| what | MB/s | against | MB/s |");
  console.log("|---|---|---|---|");
  for (const row of rows) console.log(`| ${row.join(" | ")} |`);

  // A file ten times as large, with the largest resident size that each of
  // Chromium's processes reaches while the page converts it.
  const large = path.join(scratch, "large.txt");
  const handle = await open(large, "w");
  for (let copy = 0; copy < 10; ++copy) await handle.write(text);
  await handle.close();
  await rm(file);
  // In a page of its own, which holds none of the runs before.
  await page.close();
  const freshPage = await chromium.browser.newPage();
  await freshPage.goto(`${server.origin}/index.html`, { waitUntil: "networkidle0" });
  const browserPid = chromium.browser.process().pid;
  const before = new Map(residentMemory(browserPid).map((p) => [p.pid, p]));
  const peak = new Map();
  const sample = setInterval(() => {
    for (const p of residentMemory(browserPid)) if (!(peak.get(p.pid)?.mebibytes >= p.mebibytes)) peak.set(p.pid, p);
  }, 50);
  const start = performance.now();
  await (await freshPage.$("#file")).uploadFile(large);
  await freshPage.waitForSelector("#download:not([hidden])", { timeout: 600000 });
  const seconds = (performance.now() - start) / 1000;
  clearInterval(sample);
  console.log(`\nA ${10 * mebibytes} MiB file through the page: ${seconds.toFixed(2)} s, ` +
    `${megabytesPerSecond(10 * size, seconds)} MB/s; the largest resident memory of Chromium's processes, MiB:`);
  console.log("| process | before | largest while converting |");
  console.log("|---|---|---|");
  const largest = [...peak.values()].sort((a, b) => b.mebibytes - a.mebibytes).slice(0, 3);
  for (const p of largest)
    console.log(`| ${p.kind} | ${before.has(p.pid) ? before.get(p.pid).mebibytes.toFixed(0) : "-"} | ${p.mebibytes.toFixed(0)} |`);
} finally {
  await chromium.close();
  await server.close();
  await rm(scratch, { recursive: true, force: true });
}
