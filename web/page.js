// The page: jumbles what is typed as it is typed, in the chosen code page,
// and converts whole files in a worker, a piece at a time.
import { jumbleText } from "./jumble.js";

// The single-byte code pages that browsers may know; those this one knows
// are offered, each table read from its TextDecoder.
const singleByteLabels = [
  "windows-1251", "windows-1250", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
  "windows-1256", "windows-1257", "windows-1258", "windows-874", "koi8-r", "koi8-u", "ibm866",
  "x-mac-cyrillic", "macintosh", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
  "iso-8859-7", "iso-8859-8", "iso-8859-10", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16",
];

// A code page: how its text becomes bytes, and how the bytes of a jumbled
// word are shown.
function utf8CodePage() {
  const encoder = new TextEncoder();
  return {
    label: "utf-8",
    name: "UTF-8",
    encode: (text) => ({ bytes: encoder.encode(text), unencodable: null }),
    singleByte: false,
  };
}

function singleByteCodePage(label) {
  const decoder = new TextDecoder(label);
  const characters = [];
  const byteOf = new Map();
  for (let byte = 0; byte < 256; ++byte) {
    const character = decoder.decode(Uint8Array.of(byte));
    characters.push(character);
    if (character !== "\ufffd" && !byteOf.has(character)) byteOf.set(character, byte);
  }
  return {
    label,
    name: label.replace(/^windows-/, "Windows-").replace(/^iso-/, "ISO-").replace(/^koi8-/, "KOI8-").replace(/^ibm/, "IBM"),
    characters,
    singleByte: true,
    // Characters the page cannot hold become "?", and are marked.
    encode(text) {
      const characters = Array.from(text);
      const bytes = new Uint8Array(characters.length);
      const unencodable = new Uint8Array(characters.length);
      characters.forEach((character, i) => {
        const byte = byteOf.get(character);
        bytes[i] = byte ?? 0x3f;
        if (byte === undefined) unencodable[i] = 1;
      });
      return { bytes, unencodable };
    },
  };
}

function knownCodePages() {
  const pages = [utf8CodePage()];
  for (const label of singleByteLabels) {
    try {
      new TextDecoder(label);
    } catch {
      continue; // a code page this browser does not know
    }
    pages.push(singleByteCodePage(label));
  }
  return pages;
}

// For showing the result only: the bytes that end a word, and the one that
// ends the text.
const isSeparator = (byte) => byte === 0x20 || (byte >= 0x09 && byte <= 0x0d);
const endOfText = 0x1a;

function* words(bytes, unencodable) {
  let start = -1;
  for (let i = 0; i <= bytes.length; ++i) {
    const ends = i === bytes.length || isSeparator(bytes[i]) || bytes[i] === endOfText;
    if (!ends && start < 0) start = i;
    if (ends && start >= 0) {
      yield { bytes: bytes.subarray(start, i), unencodable: unencodable?.subarray(start, i) };
      start = -1;
    }
    if (i < bytes.length && bytes[i] === endOfText) return;
  }
}

// Where the byte at each place of a jumbled word came from: its own place,
// or the neighbour it changed with.
function sources(original, jumbled) {
  return Array.from(jumbled, (byte, j) => {
    if (byte === original[j]) return j;
    return byte === original[j + 1] && jumbled[j + 1] === original[j] ? j + 1 : j - 1;
  });
}

const utf8Decoder = new TextDecoder();

function appendText(parent, text, className) {
  if (!className) {
    parent.append(text);
    return;
  }
  const element = document.createElement(className === "moved" ? "mark" : "span");
  if (className !== "moved") element.className = className;
  element.textContent = text;
  parent.append(element);
}

// One jumbled word, its moved letters marked: a byte at a time in a
// single-byte code page; in UTF-8, runs of bytes that never split a
// character's bytes from their lead.
function appendWord(parent, codePage, original, jumbled) {
  const from = sources(original.bytes, jumbled);
  const classOf = (j) => {
    if (original.unencodable?.[from[j]]) return "unencodable";
    return jumbled[j] !== original.bytes[j] ? "moved" : "";
  };
  if (codePage.singleByte) {
    let run = "";
    let runClass = "";
    for (let j = 0; j < jumbled.length; ++j) {
      const kind = classOf(j);
      if (kind !== runClass && run) {
        appendText(parent, run, runClass);
        run = "";
      }
      runClass = kind;
      run += codePage.characters[jumbled[j]];
    }
    if (run) appendText(parent, run, runClass);
    return;
  }
  let start = 0;
  for (let j = 1; j <= jumbled.length; ++j) {
    const continuation = j < jumbled.length && (jumbled[j] & 0xc0) === 0x80;
    if (j === jumbled.length || (!continuation && classOf(j) !== classOf(start))) {
      const kinds = new Set(Array.from({ length: j - start }, (_, k) => classOf(start + k)));
      appendText(parent, utf8Decoder.decode(jumbled.subarray(start, j)), kinds.has("moved") ? "moved" : "");
      start = j;
    }
  }
}

const codePageSelect = document.getElementById("code-page");
const textArea = document.getElementById("text");
const jumbledOutput = document.getElementById("jumbled");
const unencodableNote = document.getElementById("unencodable");
const codePages = knownCodePages();
for (const codePage of codePages) codePageSelect.add(new Option(codePage.name, codePage.label));

function showJumbled() {
  const codePage = codePages.find((page) => page.label === codePageSelect.value);
  const { bytes, unencodable } = codePage.encode(textArea.value);
  const jumbled = jumbleText(bytes);
  const shown = document.createDocumentFragment();
  let at = 0;
  for (const word of words(bytes, unencodable)) {
    appendWord(shown, codePage, word, jumbled.subarray(at, at + word.bytes.length));
    shown.append(" ");
    at += word.bytes.length + 1;
  }
  jumbledOutput.replaceChildren(shown);
  const missing = new Set(Array.from(textArea.value).filter((_, i) => unencodable?.[i]));
  unencodableNote.hidden = missing.size === 0;
  unencodableNote.textContent = missing.size === 0 ? ""
    : `${codePage.name} cannot hold ${[...missing].join(" ")}: written as ? and marked.`;
}

codePageSelect.addEventListener("change", showJumbled);
textArea.addEventListener("input", showJumbled);
showJumbled();

// Files: read in one worker and converted in another, a piece at a time, so
// that the page stays responsive and no file is ever held whole.
const fileInput = document.getElementById("file");
const dropZone = document.getElementById("drop-zone");
const progress = document.getElementById("progress");
const rate = document.getElementById("rate");
const cancelButton = document.getElementById("cancel");
const fileStatus = document.getElementById("file-status");
const download = document.getElementById("download");

function megabytes(bytes) {
  return (bytes / 1e6).toFixed(1);
}

// The pieces the file is read in, and how many may be out at once: being
// read, converted, or their output on its way here. Reads take a while to
// come back, and only those in flight keep the reading going.
const pieceBytes = 4 << 20;
const piecesAhead = 8;

// The two workers of a conversion, started before a file is picked so that
// their start and the module's loading take none of its time.
function startWorkers() {
  const converter = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
  converter.postMessage({ pieceBytes });
  return { reader: new Worker(new URL("reader.js", import.meta.url)), converter };
}

let idleWorkers = startWorkers();
let busyWorkers = null;

function stopConversion() {
  if (!busyWorkers) return;
  busyWorkers.reader.terminate();
  busyWorkers.converter.terminate();
  busyWorkers = null;
  idleWorkers ??= startWorkers();
}

function convertFile(file) {
  stopConversion();
  if (download.href) URL.revokeObjectURL(download.href);
  download.hidden = true;
  download.removeAttribute("href");
  progress.value = 0;
  rate.textContent = "";
  fileStatus.textContent = `Converting ${file.name}…`;
  cancelButton.disabled = false;
  const started = performance.now();
  const workers = (busyWorkers = idleWorkers);
  idleWorkers = null;
  const { reader, converter } = workers;
  const fail = (message) => {
    if (busyWorkers !== workers) return;
    stopConversion();
    fileStatus.textContent = `The conversion failed: ${message}`;
    cancelButton.disabled = true;
  };
  reader.onerror = converter.onerror = (event) => {
    event.preventDefault();
    fail(event.message ?? "a worker did not start");
  };
  reader.onmessage = ({ data }) => fail(data.error);

  // The output, a Blob for each piece as it comes, which the browser may
  // keep out of the page's memory: one piece at a time, so that the page
  // never stops for long, nor the credits that keep the reader going.
  const pieces = [];
  converter.onmessage = ({ data }) => {
    if (data.error) {
      fail(data.error);
      return;
    }
    if (!data.done) reader.postMessage({ credit: 1 });
    // The Blob copies the bytes at once; their array goes back to be filled again.
    pieces.push(new Blob([data.output]));
    converter.postMessage({ spare: data.output.buffer }, [data.output.buffer]);
    const seconds = (performance.now() - started) / 1000;
    progress.value = data.done || file.size === 0 ? 1 : data.read / file.size;
    rate.textContent = `${megabytes(data.read)} of ${megabytes(file.size)} MB, ${(data.read / 1e6 / Math.max(seconds, 1e-3)).toFixed(0)} MB/s`;
    if (!data.done) return;
    stopConversion();
    download.href = URL.createObjectURL(new Blob(pieces, { type: "text/plain" }));
    download.hidden = false;
    fileStatus.textContent = `${file.name} converted in ${seconds.toFixed(2)} s` +
      (data.endedEarly ? ", up to the 0x1A byte that ends its text." : ".");
    cancelButton.disabled = true;
  };
  const channel = new MessageChannel();
  converter.postMessage({ pieces: channel.port2 }, [channel.port2]);
  reader.postMessage({ file, pieces: channel.port1, pieceBytes, piecesAhead }, [channel.port1]);
}

cancelButton.addEventListener("click", () => {
  stopConversion();
  cancelButton.disabled = true;
  fileStatus.textContent = "Cancelled.";
});

fileInput.addEventListener("change", () => {
  if (fileInput.files.length > 0) convertFile(fileInput.files[0]);
});
dropZone.addEventListener("dragover", (event) => {
  event.preventDefault();
  dropZone.classList.add("dragging");
});
dropZone.addEventListener("dragleave", () => dropZone.classList.remove("dragging"));
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  dropZone.classList.remove("dragging");
  if (event.dataTransfer.files.length > 0) convertFile(event.dataTransfer.files[0]);
});
