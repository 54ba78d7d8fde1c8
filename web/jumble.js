// jumble in JavaScript: every word of a text, each followed by one space,
// with up to two pairs of neighbouring bytes, or letters, inside each word
// exchanged by a fixed pseudo-random rule, exactly as the jumble program
// writes it. A string is jumbled by letters; bytes (a Uint8Array) by bytes,
// or by the letters of their UTF-8. Runs in node 20 and in browsers, in a
// page and in a worker.
import loadJumbleWasm from "./jumble_wasm.js";

const wasmUrl = new URL("jumble_wasm.wasm", import.meta.url);

// Node cannot fetch a file: URL, so the bytes are read here and handed over.
async function wasmOptions() {
  if (typeof process === "object" && process.versions?.node && wasmUrl.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return { wasmBinary: await readFile(wasmUrl) };
  }
  return { locateFile: () => wasmUrl.href };
}

const wasm = await loadJumbleWasm(await wasmOptions());
const call = {
  malloc: wasm._malloc,
  free: wasm._free,
  converterNew: wasm._jumble_converter_new,
  converterDelete: wasm._jumble_converter_delete,
  converterFeed: wasm._jumble_converter_feed,
  converterFinish: wasm._jumble_converter_finish,
  outputData: wasm._jumble_output_data,
  outputSize: wasm._jumble_output_size,
  outputTaken: wasm._jumble_output_taken,
  textInto: wasm._jumble_text_into,
  kernelName: wasm._jumble_kernel_name,
  unicodeVersion: wasm._jumble_unicode_version,
};

// The typed-array machinery as it was when the module loaded. A caller's
// array is only ever read through these, never through its own properties:
// a Proxy, a subclass with a lying length or a getter that frees or grows
// something cannot change what is read, nor run in the middle of a call.
const Bytes = Uint8Array;
const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
const typedArrayName = getter(typedArrayPrototype, Symbol.toStringTag);
const typedArrayLength = getter(typedArrayPrototype, "length");
const typedArrayBuffer = getter(typedArrayPrototype, "buffer");
const typedArrayByteOffset = getter(typedArrayPrototype, "byteOffset");
const typedArraySet = typedArrayPrototype.set;
const arrayBufferByteLength = getter(ArrayBuffer.prototype, "byteLength");
const sharedArrayBufferByteLength =
  typeof SharedArrayBuffer === "function" ? getter(SharedArrayBuffer.prototype, "byteLength") : undefined;
const dataViewBuffer = getter(DataView.prototype, "buffer");
const { apply } = Reflect;
const { isArray } = Array;
const { isInteger } = Number;
const encoder = new TextEncoder();
// ignoreBOM keeps a byte order mark that opens the text, as the conversion does.
const decoder = new TextDecoder("utf-8", { ignoreBOM: true });

const unitCodes = { bytes: 0, letters: 1 };
const bytesUnit = unitCodes.bytes;
const lettersUnit = unitCodes.letters;
const layoutCodes = { words: 0, kept: 1 };

// Pointers and sizes from the wasm are unsigned 32-bit numbers, which the
// calls return as signed ones: past 2 GiB they would be negative.
const unsigned = (value) => value >>> 0;
const sizeMax = 0xffffffff;
const textBound = (size) => size + 1 + 128;

function outOfMemory(where) {
  const advice = {
    "jumbleText": "convert a text this long in pieces, with a Converter",
    "new Converter": "free() the converters that are no longer needed",
  }[where] ?? "feed smaller pieces";
  return new RangeError(`${where}: the WebAssembly memory ran out (it holds at most 4 GiB): ${advice}`);
}

// A block of wasm memory, or a RangeError.
function allocate(size, where) {
  if (size > sizeMax) throw outOfMemory(where);
  const pointer = unsigned(call.malloc(Math.max(size, 1)));
  if (pointer === 0) throw outOfMemory(where);
  return pointer;
}

// The memory grows as needed, which replaces its buffer: take it each time.
const heap = (pointer, size) => new Bytes(apply(typedArrayBuffer, wasm.HEAPU8, []), pointer, size);

function isDetached(buffer) {
  try {
    new Bytes(buffer, 0, 0);
    return false;
  } catch {
    return true;
  }
}

function isArrayBuffer(value) {
  for (const byteLength of [arrayBufferByteLength, sharedArrayBufferByteLength]) {
    try {
      if (byteLength !== undefined) {
        apply(byteLength, value, []);
        return true;
      }
    } catch {}
  }
  return false;
}

function isDataView(value) {
  try {
    apply(dataViewBuffer, value, []);
    return true;
  } catch {
    return false;
  }
}

// What a value of the wrong type is, with its article, for an error message.
function kindOf(value) {
  if (value === null) return "null";
  const type = typeof value;
  if (type === "undefined") return "undefined";
  return type === "object" ? "an object" : `a ${type}`;
}

// What a value that is no Uint8Array is, and what to pass instead, for an
// error message; read without running any of the value's own code.
function insteadOfBytes(value, stringAdvice) {
  if (typeof value === "string") return `a string: ${stringAdvice}`;
  const name = apply(typedArrayName, value, []);
  // "an Int8Array", "a Uint16Array": Uint is said with a consonant.
  if (name !== undefined) return `${name.startsWith("I") ? "an" : "a"} ${name}: pass its bytes as new Uint8Array(array.buffer, array.byteOffset, array.byteLength)`;
  if (isArrayBuffer(value)) return "an ArrayBuffer: pass new Uint8Array(buffer)";
  if (isDataView(value)) return "a DataView: pass new Uint8Array(view.buffer, view.byteOffset, view.byteLength)";
  if (value === null || typeof value !== "object") return kindOf(value);
  try {
    if (isArray(value)) return "an Array: pass Uint8Array.from(array)";
  } catch {} // a revoked Proxy
  return "another object (a Proxy of one, or an object that looks like one, is not one)";
}

// The length of `value`, a genuine Uint8Array that still has its memory
// (node's Buffer is one), or a TypeError that says what `where` takes.
function lengthOf(value, where, role, stringAdvice) {
  if (apply(typedArrayName, value, []) !== "Uint8Array")
    throw new TypeError(`${where} takes ${role}, not ${insteadOfBytes(value, stringAdvice)}`);
  const length = apply(typedArrayLength, value, []);
  if (length === 0 && isDetached(apply(typedArrayBuffer, value, [])))
    throw new TypeError(`${where}: the Uint8Array given has a detached buffer (it was transferred elsewhere)`);
  return length;
}

const encodeAdvice = "encode the text first, with new TextEncoder().encode(text) for UTF-8 or into a single-byte code page";

function optionsOf(options, where) {
  if (options === undefined || options === null) return { unit: undefined, seed: 1, layout: layoutCodes.words };
  if (typeof options !== "object") throw new TypeError(`${where} takes its options as an object, such as { unit: "letters", seed: 7 }, not ${kindOf(options)}`);
  const { unit, seed, layout } = options;
  return { unit: unitOf(unit, where), seed: seedOf(seed, where), layout: layoutOf(layout, where) };
}

function layoutOf(layout, where) {
  if (layout === undefined) return layoutCodes.words;
  if (layout !== "words" && layout !== "kept")
    throw new RangeError(`${where}: the layout is "words" or "kept", not ${typeof layout === "string" ? JSON.stringify(layout) : kindOf(layout)}`);
  return layoutCodes[layout];
}

function unitOf(unit, where) {
  if (unit === undefined) return undefined;
  if (typeof unit !== "string") throw new TypeError(`${where}: the unit is "bytes" or "letters", not ${kindOf(unit)}`);
  if (unit !== "bytes" && unit !== "letters") throw new RangeError(`${where}: the unit is "bytes" or "letters", not ${JSON.stringify(unit)}`);
  return unitCodes[unit];
}

function seedOf(seed, where) {
  if (seed === undefined) return 1;
  if (typeof seed !== "number") throw new TypeError(`${where}: the seed is a number, not ${kindOf(seed)}`);
  if (!isInteger(seed) || seed < 0 || seed > sizeMax) throw new RangeError(`${where}: the seed is an integer from 0 to 4294967295, not ${seed}`);
  return seed;
}

// Copies the genuine Uint8Array `bytes` of `length` bytes into the wasm memory.
function copyIn(bytes, length, pointer) {
  if (length > 0) apply(typedArraySet, heap(pointer, length), [bytes]);
}

function copyOut(pointer, size) {
  const out = new Bytes(size);
  apply(typedArraySet, out, [heap(pointer, size)]);
  return out;
}

/**
 * The conversion of a whole text: a string by letters, returned as a string;
 * a Uint8Array by bytes (exactly what jumble writes for them) or by the
 * letters of its UTF-8, returned as a Uint8Array.
 */
export function jumbleText(text, options) {
  const { unit, seed, layout } = optionsOf(options, "jumbleText");
  if (typeof text === "string") {
    if (unit === bytesUnit)
      throw new TypeError(`jumbleText converts a string by letters: for its bytes, ${encodeAdvice}, and pass the Uint8Array`);
    return jumbleString(text, seed, layout);
  }
  const length = lengthOf(text, "jumbleText", "a string or a Uint8Array", encodeAdvice);
  const room = textBound(length);
  const pointer = allocate(length + room, "jumbleText");
  try {
    copyIn(text, length, pointer);
    return copyOut(pointer + length, convertInWasm(pointer, length, room, unit ?? bytesUnit, seed, layout));
  } finally {
    call.free(pointer);
  }
}

// Converts the `size` bytes at `pointer` into the `room` bytes after them.
function convertInWasm(pointer, size, room, unit, seed, layout) {
  const outputSize = unsigned(call.textInto(pointer, size, pointer + size, room, unit, seed, layout));
  if (outputSize === sizeMax) throw outOfMemory("jumbleText");
  return outputSize;
}

// A string in UTF-8 in the wasm memory, converted by letters and decoded.
// It is first given a byte a character, which ASCII takes, and then three
// for each one that is left.
function jumbleString(text, seed, layout) {
  let room = text.length;
  let pointer = allocate(room + textBound(room), "jumbleText");
  try {
    let { read, written } = encoder.encodeInto(text, heap(pointer, room));
    if (read < text.length) {
      const rest = text.length - read;
      const larger = allocate(written + rest * 3 + textBound(written + rest * 3), "jumbleText");
      wasm.HEAPU8.copyWithin(larger, pointer, pointer + written);
      call.free(pointer);
      pointer = larger;
      room = written + rest * 3;
      written += encoder.encodeInto(text.substring(read), heap(pointer + written, room - written)).written;
    }
    const outputSize = unsigned(call.textInto(pointer, written, pointer + room, textBound(written), lettersUnit, seed, layout));
    if (outputSize === sizeMax) throw outOfMemory("jumbleText");
    return decoder.decode(heap(pointer + room, outputSize));
  } finally {
    call.free(pointer);
  }
}

// Gives back the wasm memory of converters that were dropped unfreed.
const unfreed = new FinalizationRegistry((handle) => call.converterDelete(handle));

const pieceAdvice = "encode it first, with new TextEncoder().encode(text) for a whole text, or through a " +
  "TextEncoderStream for text that comes in pieces, which keeps the halves of a character that a cut separates";

const destinationAdvice = "the output is bytes";

/**
 * The same conversion of a text that comes in pieces (Uint8Array), cut
 * anywhere: by bytes, or by the letters of its UTF-8.
 */
export class Converter {
  #handle = 0;
  #ended = false;
  // Why the converter converts no more, when a call failed.
  #failure;

  constructor(options) {
    const { unit, seed, layout } = optionsOf(options, "new Converter");
    const handle = unsigned(call.converterNew(unit ?? bytesUnit, seed, layout));
    if (handle === 0) throw outOfMemory("new Converter");
    this.#handle = handle;
    unfreed.register(this, handle, this);
  }

  // The handle of a converter that may still convert; 0 once its text has ended.
  #live(where) {
    if (this.#failure !== undefined)
      throw new Error(`${where}: an earlier call of this Converter failed (${this.#failure}), so its output would miss a part: start again with a new one`);
    if (this.#handle === 0 && !this.#ended) throw new Error(`${where} on a Converter that has been freed`);
    return this.#handle;
  }

  /**
   * Takes the next piece; returns the output that is ready (none once the
   * text has ended): in the start of `destination` when one is given and the
   * output fits, else in a new array.
   */
  feed(piece, destination) {
    const length = lengthOf(piece, "Converter.feed", "each piece as a Uint8Array", pieceAdvice);
    const room = destination === undefined ? undefined : lengthOf(destination, "Converter.feed", "a Uint8Array as its destination", destinationAdvice);
    const handle = this.#live("Converter.feed");
    if (handle === 0) return new Bytes(0);
    // A piece that finds no room is not taken: the converter is as it was.
    const pointer = allocate(length, "Converter.feed");
    let status;
    try {
      copyIn(piece, length, pointer);
      status = call.converterFeed(handle, pointer, length);
    } finally {
      call.free(pointer);
    }
    return this.#output(status, destination, room, "Converter.feed");
  }

  /** Ends the text and returns the rest of the output, as feed() does; frees the converter. */
  finish(destination) {
    const room = destination === undefined ? undefined : lengthOf(destination, "Converter.finish", "a Uint8Array as its destination", destinationAdvice);
    const handle = this.#live("Converter.finish");
    if (handle === 0) return new Bytes(0);
    return this.#output(call.converterFinish(handle), destination, room, "Converter.finish");
  }

  // The output of the call that returned `status`.
  #output(status, destination, room, where) {
    if (status < 0) {
      call.outputTaken();
      this.#failure = status === -1 ? "the WebAssembly memory ran out" : "the converter refused it";
      this.free();
      if (status === -1) throw outOfMemory(where);
      throw new Error(`${where}: ${this.#failure}`);
    }
    const size = unsigned(call.outputSize());
    let output;
    if (room === undefined || room < size) {
      output = copyOut(unsigned(call.outputData()), size);
    } else {
      apply(typedArraySet, destination, [heap(unsigned(call.outputData()), size)]);
      output = new Bytes(apply(typedArrayBuffer, destination, []), apply(typedArrayByteOffset, destination, []), size);
    }
    call.outputTaken();
    if (status === 1) {
      this.#ended = true;
      this.free();
    }
    return output;
  }

  /** Whether the text has ended, at a 0x1A byte or by finish(). */
  get ended() {
    return this.#ended;
  }

  /** Gives back the converter's memory at once; it converts no more. */
  free() {
    if (this.#handle === 0) return;
    unfreed.unregister(this);
    call.converterDelete(this.#handle);
    this.#handle = 0;
  }
}

/**
 * The conversion as a TransformStream of Uint8Array chunks, cut anywhere:
 * what comes out, put together, is jumbleText of what went in put together.
 */
export function jumbleStream(options) {
  const { unit, seed, layout } = optionsOf(options, "jumbleStream");
  const converter = new Converter({
    unit: unit === lettersUnit ? "letters" : "bytes",
    seed,
    layout: layout === layoutCodes.kept ? "kept" : "words",
  });
  const passOn = (output, controller) => {
    if (output.length > 0) controller.enqueue(output);
  };
  return new TransformStream({
    transform(chunk, controller) {
      try {
        lengthOf(chunk, "jumbleStream", "each chunk as a Uint8Array", pieceAdvice);
        passOn(converter.feed(chunk), controller);
      } catch (error) {
        // The stream errors and takes no more chunks: the memory goes back now.
        converter.free();
        throw error;
      }
    },
    flush(controller) {
      passOn(converter.finish(), controller);
    },
    // Cancelled on the readable side or aborted on the writable one.
    cancel() {
      converter.free();
    },
  });
}

function wasmString(pointer) {
  const bytes = wasm.HEAPU8;
  let end = pointer;
  while (bytes[end] !== 0) ++end;
  return new TextDecoder().decode(bytes.subarray(pointer, end));
}

const unicode = wasmString(unsigned(call.unicodeVersion()));

/** The version of Unicode whose letters the letters unit finds: "17.0.0". */
export function unicodeVersion() {
  return unicode;
}

/** The word kernel that the wasm runs: "wasm_simd128" or "scalar". */
export function kernelName() {
  return wasmString(unsigned(call.kernelName()));
}
