// The page: jumbles what is typed, by letters or by the bytes of a
// single-byte code page, and converts whole files in two workers, a piece
// at a time.
import { jumbleText } from "./jumble.js";

// The single-byte code pages that browsers may know, by the names people
// know them by; those this browser knows are offered, each table read from
// its TextDecoder.
const singleByteCodePages = [
  ["windows-1251", "Windows-1251 (Cyrillic)"],
  ["koi8-r", "KOI8-R (Russian)"],
  ["koi8-u", "KOI8-U (Ukrainian)"],
  ["ibm866", "CP866 (DOS Cyrillic)"],
  ["x-mac-cyrillic", "Mac Cyrillic"],
  ["iso-8859-5", "ISO-8859-5 (Cyrillic)"],
  ["windows-1252", "Windows-1252 (Western European)"],
  ["macintosh", "Mac Roman"],
  ["iso-8859-15", "ISO-8859-15 (Latin-9)"],
  ["windows-1250", "Windows-1250 (Central European)"],
  ["iso-8859-2", "ISO-8859-2 (Latin-2)"],
  ["iso-8859-16", "ISO-8859-16 (South-Eastern European)"],
  ["windows-1257", "Windows-1257 (Baltic)"],
  ["iso-8859-4", "ISO-8859-4 (Baltic)"],
  ["iso-8859-13", "ISO-8859-13 (Baltic)"],
  ["iso-8859-10", "ISO-8859-10 (Nordic)"],
  ["iso-8859-14", "ISO-8859-14 (Celtic)"],
  ["iso-8859-3", "ISO-8859-3 (South European)"],
  ["windows-1253", "Windows-1253 (Greek)"],
  ["iso-8859-7", "ISO-8859-7 (Greek)"],
  ["windows-1254", "Windows-1254 (Turkish)"],
  ["windows-1255", "Windows-1255 (Hebrew)"],
  ["iso-8859-8", "ISO-8859-8 (Hebrew)"],
  ["windows-1256", "Windows-1256 (Arabic)"],
  ["iso-8859-6", "ISO-8859-6 (Arabic)"],
  ["windows-1258", "Windows-1258 (Vietnamese)"],
  ["windows-874", "Windows-874 (Thai)"],
];

// What the page shows as one letter. A typed text is never cut between the
// UTF-16 halves of an emoji, nor between a letter and its accents.
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
const lettersOf = (text) => Array.from(graphemes.segment(text), ({ segment }) => segment);

// The characters that end a word, and the one that ends the text.
const separatorRun = /[\t\n\v\f\r ]+/;
const separatorRunKept = /([\t\n\v\f\r ]+)/;
const endOfText = "\x1a";
const isSeparatorByte = (byte) => byte === 0x20 || (byte >= 0x09 && byte <= 0x0d);
const endOfTextByte = 0x1a;

// A code page: its 256 characters, and how a text becomes its bytes.
function singleByteCodePage(label, name) {
  const decoder = new TextDecoder(label);
  const characters = [];
  const byteOf = new Map();
  for (let byte = 0; byte < 256; ++byte) {
    const character = decoder.decode(Uint8Array.of(byte));
    characters.push(character);
    if (character !== "\ufffd" && !byteOf.has(character)) byteOf.set(character, byte);
  }
  // The bytes of one letter: as typed, composed or decomposed, whichever
  // the code page holds (Windows-1258 has tone marks only as combining ones).
  const bytesOfLetter = (letter) => {
    for (const form of [letter, letter.normalize("NFC"), letter.normalize("NFD")]) {
      const bytes = Array.from(form, (character) => byteOf.get(character));
      if (!bytes.includes(undefined)) return bytes;
    }
    return null;
  };
  return {
    label,
    name,
    characters,
    // A letter the code page cannot hold becomes one "?", marked; the
    // separators are ASCII, which every one of these code pages holds.
    encode(text) {
      const bytes = [];
      const unencodable = [];
      const missing = new Set();
      for (const part of text.split(/([\t\n\v\f\r ]+)/)) {
        for (const letter of lettersOf(part)) {
          const letterBytes = bytesOfLetter(letter);
          if (letterBytes === null) missing.add(letter);
          for (const byte of letterBytes ?? [0x3f]) {
            bytes.push(byte);
            unencodable.push(letterBytes === null ? 1 : 0);
          }
        }
      }
      return { bytes: Uint8Array.from(bytes), unencodable: Uint8Array.from(unencodable), missing };
    },
  };
}

function knownCodePages() {
  const pages = [];
  for (const [label, name] of singleByteCodePages) {
    try {
      new TextDecoder(label);
    } catch {
      continue; // a code page this browser does not know
    }
    pages.push(singleByteCodePage(label, name));
  }
  return pages;
}

function appendRun(parent, text, kind) {
  if (!kind) {
    parent.append(text);
    return;
  }
  const element = document.createElement(kind === "moved" ? "mark" : "span");
  if (kind !== "moved") element.className = kind;
  element.textContent = text;
  parent.append(element);
}

// Appends `pieces`, each shown in the kind that `kindOf(i)` gives, runs of
// one kind in one element.
function appendPieces(parent, pieces, kindOf) {
  let run = "";
  let runKind = "";
  pieces.forEach((piece, i) => {
    const kind = kindOf(i);
    if (kind !== runKind && run) {
      appendRun(parent, run, runKind);
      run = "";
    }
    runKind = kind;
    run += piece;
  });
  if (run) appendRun(parent, run, runKind);
}

// The exchanges of neighbouring letters that the rule can make in a word:
// none, letters 1 and 2, 2 and 3, or 1 and 2 with 3 and 4.
const ruleExchanges = [[], [1], [2], [1, 3]];

// One word jumbled by letters, the letters that changed places marked. The
// jumbled word is the word's own letters in another order, found among the
// rule's exchanges. Splitting the jumbled text into letters again would not
// do: letters that meet there may join into one (🇺 and 🇦 into 🇺🇦).
function appendLettersWord(parent, original, jumbled) {
  const before = lettersOf(original);
  for (const exchanges of ruleExchanges) {
    if (exchanges.some((i) => i + 1 >= before.length)) continue;
    const after = [...before];
    for (const i of exchanges) [after[i], after[i + 1]] = [after[i + 1], after[i]];
    if (after.join("") === jumbled) {
      appendPieces(parent, after, (k) => (after[k] !== before[k] ? "moved" : ""));
      return;
    }
  }
  // The browser's letters are not the module's (its Unicode is older): what
  // lies between the characters that stayed in place is marked.
  const from = Array.from(original);
  const to = Array.from(jumbled);
  let start = 0;
  while (start < to.length && to[start] === from[start]) ++start;
  let end = to.length;
  while (end > start && to[end - 1] === from[end - 1]) --end;
  appendPieces(parent, [to.slice(0, start), to.slice(start, end), to.slice(end)].map((part) => part.join("")),
    (k) => (k === 1 ? "moved" : ""));
}

function lettersView(text, seed, layout) {
  const wellFormed = text.toWellFormed();
  const jumbled = jumbleText(wellFormed, { seed, layout });
  const end = wellFormed.indexOf(endOfText);
  const body = end < 0 ? wellFormed : wellFormed.slice(0, end);
  // A byte order mark that opens the text comes out first and belongs to no word.
  const mark = body.startsWith("\ufeff") ? 1 : 0;
  if (layout === "kept") {
    // Letters are only reordered, so the words and the separators between
    // them stand where they stood: split alike, words at the even places.
    const originals = body.slice(mark).split(separatorRunKept);
    const outputs = jumbled.slice(mark).split(separatorRunKept);
    const shown = document.createDocumentFragment();
    if (mark) shown.append("\ufeff");
    originals.forEach((original, i) => {
      if (i % 2 === 1) shown.append(outputs[i]);
      else if (original) appendLettersWord(shown, original, outputs[i]);
    });
    return { shown };
  }
  const originals = body.slice(mark).split(separatorRun).filter(Boolean);
  // The same words in the same order, each followed by one space.
  const outputs = jumbled.slice(mark).split(" ");
  outputs.pop();
  const shown = document.createDocumentFragment();
  if (mark) shown.append("\ufeff");
  outputs.forEach((output, i) => {
    appendLettersWord(shown, originals[i], output);
    shown.append(" ");
  });
  return { shown };
}

// The words of a text's bytes, up to the byte that ends it.
function* words(bytes) {
  let start = -1;
  for (let i = 0; i <= bytes.length; ++i) {
    const ends = i === bytes.length || isSeparatorByte(bytes[i]) || bytes[i] === endOfTextByte;
    if (!ends && start < 0) start = i;
    if (ends && start >= 0) {
      yield [start, i];
      start = -1;
    }
    if (i < bytes.length && bytes[i] === endOfTextByte) return;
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

function bytesView(text, seed, codePage, layout) {
  const { bytes, unencodable, missing } = codePage.encode(text);
  const jumbled = jumbleText(bytes, { seed, layout });
  const shown = document.createDocumentFragment();
  const kept = layout === "kept";
  // Kept, the separators are the text's own, ASCII in every code page.
  const appendSeparators = (from, to) => shown.append(Array.from(bytes.subarray(from, to), (byte) => codePage.characters[byte]).join(""));
  let at = 0;
  let previousEnd = 0;
  for (const [start, end] of words(bytes)) {
    if (kept) {
      appendSeparators(previousEnd, start);
      at = start;
      previousEnd = end;
    }
    const original = bytes.subarray(start, end);
    const word = jumbled.subarray(at, at + original.length);
    const from = sources(original, word);
    appendPieces(shown, Array.from(word, (byte) => codePage.characters[byte]), (j) => {
      if (unencodable[start + from[j]]) return "unencodable";
      return word[j] !== original[j] ? "moved" : "";
    });
    if (!kept) {
      shown.append(" ");
      at += original.length + 1;
    }
  }
  if (kept) appendSeparators(previousEnd, jumbled.length);
  return { shown, missing };
}

// The seed of the generator, from 0 to 2^32 - 1, or null while the field
// holds anything else.
const seedInput = document.getElementById("seed");
const seedError = document.getElementById("seed-error");

function chosenSeed() {
  const seed = seedInput.valueAsNumber;
  const valid = Number.isInteger(seed) && seed >= 0 && seed < 2 ** 32;
  seedError.hidden = valid;
  seedInput.setAttribute("aria-invalid", String(!valid));
  return valid ? seed : null;
}

const typingUnit = document.getElementById("typing-unit");
const typingLayout = document.getElementById("typing-layout");
const typedLayout = () => (typingLayout.checked ? "kept" : "words");
const textArea = document.getElementById("text");
const jumbledOutput = document.getElementById("jumbled");
const unencodableNote = document.getElementById("unencodable");
const previewNote = document.getElementById("preview-note");
const codePages = knownCodePages();
const codePageGroup = document.getElementById("code-pages");
for (const codePage of codePages) codePageGroup.append(new Option(codePage.name, codePage.label));
const chosenCodePage = () => codePages.find((page) => page.label === typingUnit.value) ?? null;

// Long texts are shown up to a word's end near this many UTF-16 units, so
// that typing in them stays quick; the whole text converts as a file.
const previewLength = 20000;
document.getElementById("preview-length").textContent = previewLength.toLocaleString("en");

function previewOf(text) {
  if (text.length <= previewLength) return { text, whole: true };
  const head = text.slice(0, previewLength + 1);
  if (head.includes(endOfText)) return { text: head, whole: true };
  let cut = Math.max(...[" ", "\t", "\n", "\v", "\f", "\r"].map((separator) => head.lastIndexOf(separator)));
  if (cut <= 0) {
    // One long word: the moved letters are among its first five anyway.
    cut = previewLength;
    if (/[\ud800-\udbff]/.test(text[cut - 1])) --cut;
  }
  return { text: text.slice(0, cut), whole: false };
}

function showJumbled() {
  clearTimeout(pendingShow);
  jumbledOutput.setAttribute("aria-busy", "false");
  const seed = chosenSeed();
  const codePage = chosenCodePage();
  const preview = previewOf(textArea.value);
  previewNote.hidden = preview.whole;
  if (seed === null) {
    jumbledOutput.replaceChildren();
    unencodableNote.hidden = true;
    return;
  }
  const layout = typedLayout();
  const { shown, missing = new Set() } = codePage ? bytesView(preview.text, seed, codePage, layout) : lettersView(preview.text, seed, layout);
  jumbledOutput.replaceChildren(shown);
  unencodableNote.hidden = missing.size === 0;
  unencodableNote.textContent = missing.size === 0 ? ""
    : `${codePage.name} cannot hold ${[...missing].join(" ")}: written as ? and marked.`;
}

// Typing redraws once it pauses, not at every key.
const typingPause = 150;
let pendingShow = 0;

function showJumbledSoon() {
  clearTimeout(pendingShow);
  jumbledOutput.setAttribute("aria-busy", "true");
  pendingShow = setTimeout(showJumbled, typingPause);
}

typingUnit.addEventListener("change", showJumbled);
typingLayout.addEventListener("change", showJumbled);
textArea.addEventListener("input", showJumbledSoon);
seedInput.addEventListener("input", showJumbledSoon);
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

function sizeText(bytes) {
  if (bytes < 1000) return `${Math.round(bytes)} byte${Math.round(bytes) === 1 ? "" : "s"}`;
  if (bytes < 1e6) return `${(bytes / 1e3).toFixed(1)} KB`;
  if (bytes < 1e9) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${(bytes / 1e9).toFixed(2)} GB`;
}

// `notes.txt` gives `notes.jumbled.txt`; a name without a suffix gets one.
function jumbledName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)}.jumbled${name.slice(dot)}` : `${name || "text"}.jumbled`;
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

function resetProgress() {
  progress.value = 0;
  rate.textContent = "";
}

// Converts `file` by `unit` ("letters" of UTF-8, or "bytes") in `layout`
// ("words" or "kept") with the seed of the field.
function convertFile(file, unit, layout) {
  const seed = chosenSeed();
  if (seed === null) {
    fileStatus.textContent = `${file.name} was not converted: ${seedError.textContent}`;
    seedInput.focus();
    return;
  }
  stopConversion();
  // The previous output is let go, or every converted file would stay in memory.
  if (download.href) URL.revokeObjectURL(download.href);
  download.hidden = true;
  download.removeAttribute("href");
  resetProgress();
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
    // The Blob copies the bytes at once; their array goes back to be filled
    // again, and only then may the reader read one more piece.
    pieces.push(new Blob([data.output]));
    converter.postMessage({ spare: data.output.buffer }, [data.output.buffer]);
    if (!data.done) reader.postMessage({ credit: 1 });
    const seconds = (performance.now() - started) / 1000;
    progress.value = data.done || file.size === 0 ? 1 : data.read / file.size;
    rate.textContent = `${sizeText(data.read)} of ${sizeText(file.size)}` +
      (seconds >= 0.2 ? `, ${sizeText(data.read / seconds)}/s` : "");
    if (!data.done) return;
    stopConversion();
    const name = jumbledName(file.name);
    download.href = URL.createObjectURL(new Blob(pieces, { type: "text/plain" }));
    download.download = name;
    download.textContent = `Download ${name}`;
    download.hidden = false;
    fileStatus.textContent = `${file.name} converted in ${seconds.toFixed(2)} s` +
      (data.endedEarly ? ", up to the 0x1A byte that ends its text." : ".");
    cancelButton.disabled = true;
  };
  const channel = new MessageChannel();
  converter.postMessage({ pieces: channel.port2, unit, seed, layout }, [channel.port2]);
  reader.postMessage({ file, pieces: channel.port1, pieceBytes, piecesAhead }, [channel.port1]);
}

const fileUnit = () => document.querySelector('input[name="file-unit"]:checked').value;
const fileLayout = () => (document.getElementById("file-layout").checked ? "kept" : "words");

cancelButton.addEventListener("click", () => {
  stopConversion();
  cancelButton.disabled = true;
  resetProgress();
  fileStatus.textContent = "Cancelled.";
});

// The input is emptied once its file is taken, so that picking the same
// file again, after a Cancel or a change to it, converts it again.
fileInput.addEventListener("change", () => {
  const [file] = fileInput.files;
  fileInput.value = "";
  if (file) convertFile(file, fileUnit(), fileLayout());
});
dropZone.addEventListener("dragover", (event) => {
  event.preventDefault();
  dropZone.classList.add("dragging");
});
dropZone.addEventListener("dragleave", () => dropZone.classList.remove("dragging"));
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  dropZone.classList.remove("dragging");
  if (event.dataTransfer.files.length > 0) convertFile(event.dataTransfer.files[0], fileUnit(), fileLayout());
});

// The whole typed text, however long, through the file flow: UTF-8 by
// letters, or the code page's bytes.
document.getElementById("jumble-whole-text").addEventListener("click", () => {
  const codePage = chosenCodePage();
  const text = textArea.value;
  const file = codePage
    ? new File([codePage.encode(text).bytes], "text.txt", { type: "text/plain" })
    : new File([text], "text.txt", { type: "text/plain" });
  convertFile(file, codePage ? "bytes" : "letters", typedLayout());
});
