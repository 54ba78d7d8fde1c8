// Where the tests find the built site: JUMBLE_SITE, or build-web/site of
// this work tree.
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";

export const sitePath = process.env.JUMBLE_SITE
  ? path.resolve(process.env.JUMBLE_SITE)
  : fileURLToPath(new URL("../../build-web/site", import.meta.url));

export const moduleUrl = pathToFileURL(path.join(sitePath, "jumble.js")).href;

// A small seeded generator of test data (mulberry32), so that a failure
// can be run again.
export function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A random text: mostly letters, separators alone and in runs, now and then
// any byte, 0x1A only when asked.
export function randomText(random, length, { endOfText = false } = {}) {
  const bytes = new Uint8Array(length);
  const separators = [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20];
  for (let i = 0; i < length; ++i) {
    const kind = random();
    if (kind < 0.7) bytes[i] = 0x61 + Math.floor(random() * 26);
    else if (kind < 0.9) bytes[i] = separators[Math.floor(random() * separators.length)];
    else bytes[i] = Math.floor(random() * 256);
    if (!endOfText && bytes[i] === 0x1a) bytes[i] = 0x1b;
  }
  return bytes;
}

// The pieces of a conversion put together.
export function concat(pieces) {
  const out = new Uint8Array(pieces.reduce((size, piece) => size + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}
