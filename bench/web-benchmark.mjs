// jumble.js in node and in headless Chromium on prose in memory, each
// against a plain copy of the same bytes through the wasm memory (copied
// in, copied inside the wasm, copied out: what the Converter does besides
// converting), and the page's file flow on a file against reading the same
// file in the same pieces. Prints the medians of the runs, MB/s.
// Usage: node bench/web-benchmark.mjs [MiB, default 100] [runs, default 5]
// after the WebAssembly build (build-web) and npm ci in web/.
import { readFileSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { serveFolder } from "../web/tests/static-server.mjs";
import { startChromium } from "../web/tests/chromium.mjs";

const mebibytes = Number(process.argv[2] ?? 100);
const runs = Number(process.argv[3] ?? 5);
const size = Math.round(mebibytes * 1048576);
const pieceBytes = 4 << 20;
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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in node and, as its source, in the page: the Converter and the copy
// on `text` in pieces, seconds of each; the two take turns.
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
  const seconds = { converter: [], copy: [] };
  for (let run = 0; run < runs; ++run)
    for (const [name, work] of run % 2 === 0 ? [["converter", convert], ["copy", copy]] : [["copy", copy], ["converter", convert]]) {
      const start = performance.now();
      work();
      seconds[name].push((performance.now() - start) / 1000);
    }
  return seconds;
}

const text = prose();
const megabytesPerSecond = (bytes, seconds) => (bytes / 1e6 / seconds).toFixed(0);
const sitePathUrl = (name) => pathToFileURL(path.join(site, name)).href;

console.log(`${mebibytes} MiB of prose, pieces of 4 MiB, medians of ${runs} runs, MB/s`);
const node = await timeInMemory(text, runs, sitePathUrl("jumble.js"), sitePathUrl("jumble_wasm.js"));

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
  const flow = { convert: [], read: [] };
  const input = await page.$("#file");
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
    flow.read.push(await page.$eval("#file", async (fileInput) => {
      const file = fileInput.files[0];
      const start = performance.now();
      for (let at = 0; at < file.size; at += 4 << 20) await file.slice(at, at + (4 << 20)).arrayBuffer();
      return (performance.now() - start) / 1000;
    }));
  }

  const rows = [
    ["Converter in node", megabytesPerSecond(size, median(node.converter)), "copy through the wasm memory", megabytesPerSecond(size, median(node.copy))],
    ["Converter in the page", megabytesPerSecond(size, median(inPage.converter)), "copy through the wasm memory", megabytesPerSecond(size, median(inPage.copy))],
    ["the page's file flow (worker)", megabytesPerSecond(size, median(flow.convert)), "reading the file in the page", megabytesPerSecond(size, median(flow.read))],
  ];
  console.log("| what | MB/s | against | MB/s |");
  console.log("|---|---|---|---|");
  for (const row of rows) console.log(`| ${row.join(" | ")} |`);
} finally {
  await chromium.close();
  await server.close();
  await rm(scratch, { recursive: true, force: true });
}
