// A model of the conversion for the tests, written from the rule alone: it
// shares nothing with jumble.js or the C++ behind it.

const separatorBytes = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20]);
const endOfText = 0x1a;
const mask64 = (1n << 64n) - 1n;

// The generator: a 64-bit linear congruential one; each draw is bit 32 of
// the new state. Seeding sets the low half to one 32-bit step from the seed.
export class ModelGenerator {
  #state;

  constructor(seed = 1) {
    this.#state = (BigInt(seed) * 0x015a4e35n + 1n) & 0xffffffffn;
  }

  draw() {
    this.#state = (this.#state * 0x0000015a00004e35n + 1n) & mask64;
    return Number((this.#state >> 32n) & 0x7fffffffn) % 2;
  }
}

function exchange(word, i) {
  [word[i], word[i + 1]] = [word[i + 1], word[i]];
}

// Jumbles one word (an array of bytes) in place, drawing if it has four or
// more bytes.
function jumbleWord(word, generator) {
  if (word.length < 4) return;
  const draw = generator.draw();
  if (word.length <= 5) {
    if (draw === 1) exchange(word, 1);
  } else if (word.length === 6) {
    exchange(word, draw === 1 ? 1 : 2);
  } else if (draw === 1) {
    exchange(word, 1);
    exchange(word, 3);
  } else {
    exchange(word, 2);
  }
}

/** What jumble writes for `bytes`: each word jumbled and followed by one space, up to a 0x1A. */
export function modelJumble(bytes, seed = 1) {
  const generator = new ModelGenerator(seed);
  const out = [];
  let word = [];
  const endWord = () => {
    if (word.length === 0) return;
    jumbleWord(word, generator);
    for (const byte of word) out.push(byte);
    out.push(0x20);
    word = [];
  };
  for (const byte of bytes) {
    if (byte === endOfText) break;
    if (separatorBytes.has(byte)) endWord();
    else word.push(byte);
  }
  endWord();
  return Uint8Array.from(out);
}

/** The same with the layout kept: every separator byte as it was, and no space added. */
export function modelJumbleKept(bytes, seed = 1) {
  const generator = new ModelGenerator(seed);
  const out = [];
  let word = [];
  const endWord = () => {
    jumbleWord(word, generator);
    for (const byte of word) out.push(byte);
    word = [];
  };
  for (const byte of bytes) {
    if (byte === endOfText) break;
    if (separatorBytes.has(byte)) {
      endWord();
      out.push(byte);
    } else {
      word.push(byte);
    }
  }
  endWord();
  return Uint8Array.from(out);
}
