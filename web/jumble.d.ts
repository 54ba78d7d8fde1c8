// jumble.js: the conversion of the jumble program on bytes, in WebAssembly.
// A string, or anything else that is not a Uint8Array, is a TypeError:
// encode the text first (TextEncoder, or a single-byte code page).

/** Exactly the bytes that jumble writes to output.txt for these input bytes. */
export function jumbleText(bytes: Uint8Array): Uint8Array;

/**
 * The same conversion of a text that comes in pieces: the output put
 * together is that of jumbleText wherever the text is cut. Its wasm memory
 * is given back at finish() or free(), and when it is collected unfreed.
 */
export class Converter {
  constructor();
  /**
   * Converts the next piece and returns the output that is ready; nothing once the text has ended. Throws once freed.
   * Given a destination, the output is written into its start and returned as a view of it when it fits, and in a
   * new array otherwise: arrays handed back this way spare an allocation for every piece.
   */
  feed(piece: Uint8Array, destination?: Uint8Array): Uint8Array;
  /** Ends the text, returns the rest of the output as feed() does and gives back the memory. Throws once freed before the end. */
  finish(destination?: Uint8Array): Uint8Array;
  /** Whether the text has ended, at a 0x1A byte or by finish(). */
  get ended(): boolean;
  /** Gives back the memory at once; the converter converts no more. */
  free(): void;
}

/** The word kernel that the wasm runs: "wasm_simd128" or "scalar". */
export function kernelName(): string;
