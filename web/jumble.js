// jumble in JavaScript: every word of a text, each followed by one space,
// with up to two pairs of neighbouring bytes inside each word exchanged by a
// fixed pseudo-random rule, exactly as the jumble program writes it. It works
// on bytes: encode a text first (TextEncoder for UTF-8, or a single-byte
// code page). Runs in node 20 and in browsers, in a page and in a worker.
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
  converterOutput: wasm._jumble_converter_output,
  converterOutputSize: wasm._jumble_converter_output_size,
  textNew: wasm._jumble_text_new,
  stringData: wasm._jumble_string_data,
  stringSize: wasm._jumble_string_size,
  stringDelete: wasm._jumble_string_delete,
  kernelName: wasm._jumble_kernel_name,
  copy: wasm._jumble_copy,
};

function checkBytes(bytes, where) {
  if (bytes instanceof Uint8Array) return;
  const what = typeof bytes === "string" ? "a string" : bytes === null ? "null" : (bytes?.constructor?.name ?? typeof bytes);
  throw new TypeError(
    `${where} takes the bytes of a text as a Uint8Array, not ${what}: encode the text first, ` +
      "with new TextEncoder().encode(text) for UTF-8 or into a single-byte code page");
}

function checkDestination(destination, where) {
  if (destination instanceof Uint8Array) return;
  throw new TypeError(`${where} writes its output into a Uint8Array, not ${destination?.constructor?.name ?? String(destination)}`);
}

// The memory grows as needed, which replaces its views: read them each time.
const heap = () => wasm.HEAPU8;

// Runs `use(pointer)` with a copy of `bytes` in the wasm memory.
function withCopyInWasm(bytes, use) {
  const pointer = call.malloc(Math.max(bytes.length, 1));
  if (pointer === 0) throw new RangeError("out of WebAssembly memory");
  try {
    heap().set(bytes, pointer);
    return use(pointer);
  } finally {
    call.free(pointer);
  }
}

const copyOut = (pointer, size) => heap().slice(pointer, pointer + size);

// The output into `destination` from its start when it fits there, else into
// a new array: a caller that hands its arrays back spares the allocation
// (and the first touch of fresh memory) of every piece.
function copyOutInto(destination, pointer, size) {
  if (destination === undefined || destination.length < size) return copyOut(pointer, size);
  destination.set(heap().subarray(pointer, pointer + size));
  return destination.subarray(0, size);
}

/** The conversion of a whole text: exactly the bytes jumble writes for it. */
export function jumbleText(bytes) {
  checkBytes(bytes, "jumbleText");
  const result = withCopyInWasm(bytes, (pointer) => call.textNew(pointer, bytes.length));
  try {
    return copyOut(call.stringData(result), call.stringSize(result));
  } finally {
    call.stringDelete(result);
  }
}

// Gives back the wasm memory of converters that were dropped unfinished.
const unfreed = new FinalizationRegistry((handle) => call.converterDelete(handle));

/** The same conversion of a text that comes in pieces, cut anywhere. */
export class Converter {
  #handle;
  #ended = false;

  constructor() {
    this.#handle = call.converterNew();
    unfreed.register(this, this.#handle, this);
  }

  // The handle of a converter that may still convert: once its text has
  // ended, nothing; once it has been freed before that, an error.
  #live(where) {
    if (this.#handle === undefined && !this.#ended) throw new Error(`${where} on a Converter that has been freed`);
    return this.#handle;
  }

  /**
   * Takes the next piece; returns the output that is ready (none once the
   * text has ended): in the start of `destination` when one is given and the
   * output fits, else in a new array.
   */
  feed(piece, destination) {
    checkBytes(piece, "Converter.feed");
    if (destination !== undefined) checkDestination(destination, "Converter.feed");
    const handle = this.#live("Converter.feed");
    if (handle === undefined) return new Uint8Array(0);
    this.#ended = withCopyInWasm(piece, (pointer) => call.converterFeed(handle, pointer, piece.length)) !== 0;
    const output = copyOutInto(destination, call.converterOutput(handle), call.converterOutputSize(handle));
    if (this.#ended) this.free();
    return output;
  }

  /** Ends the text and returns the rest of the output, as feed() does; frees the converter. */
  finish(destination) {
    if (destination !== undefined) checkDestination(destination, "Converter.finish");
    const handle = this.#live("Converter.finish");
    if (handle === undefined) return new Uint8Array(0);
    call.converterFinish(handle);
    const output = copyOutInto(destination, call.converterOutput(handle), call.converterOutputSize(handle));
    this.#ended = true;
    this.free();
    return output;
  }

  /** Whether the text has ended, at a 0x1A byte or by finish(). */
  get ended() {
    return this.#ended;
  }

  /** Gives back the converter's memory at once; it converts no more. */
  free() {
    if (this.#handle === undefined) return;
    unfreed.unregister(this);
    call.converterDelete(this.#handle);
    this.#handle = undefined;
  }
}

/** The word kernel that the wasm runs: "wasm_simd128" or "scalar". */
export function kernelName() {
  const name = call.kernelName();
  const bytes = heap();
  let end = name;
  while (bytes[end] !== 0) ++end;
  return new TextDecoder().decode(bytes.subarray(name, end));
}
