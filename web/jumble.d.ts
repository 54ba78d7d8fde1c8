// jumble.js: the conversion of the jumble program, in WebAssembly. Every
// word of a text, each followed by one space (or, with the layout "kept",
// between the separators as they were), with up to two pairs of
// neighbouring bytes or letters inside each word exchanged by a fixed
// pseudo-random rule; a byte 0x1A ends the text.
//
// Errors, the same for every call:
// - TypeError: a text, piece or destination that is not a genuine Uint8Array
//   (node's Buffer is one; a Proxy, an ArrayBuffer, a DataView or another
//   typed array is not: the message names what to pass), or one whose buffer
//   has been detached; a unit that is not a string; a seed that is not a
//   number; options that are not an object.
// - RangeError: a unit that is neither "bytes" nor "letters"; a layout that
//   is neither "words" nor "kept"; a seed that is
//   not an integer from 0 to 2**32 - 1; the WebAssembly memory running out
//   (it holds at most 4 GiB).
// A call that throws a TypeError has read nothing: a converter is as it was.

/**
 * What the rule exchanges inside a word: "bytes", as the jumble program does
 * (one byte is one letter of a single-byte code page such as Windows-1251),
 * or "letters": the extended grapheme clusters (Unicode 17.0) of UTF-8 text,
 * found in each word alone, where a maximal ill-formed byte sequence is a
 * letter of its own, kept as it is. A UTF-8 byte order mark that opens the
 * text is written first, unchanged. Letters are only reordered: the output
 * has the same letters and length as the words, and ASCII text gives exactly
 * the output of "bytes".
 */
export type Unit = "bytes" | "letters";

/**
 * What is written between the words: "words", every word followed by one
 * space, as the jumble program writes them; or "kept", every separator as
 * it was in the text (line breaks, CR LF, runs of spaces and tabs) and no
 * space added, with the same words. The text still ends at a 0x1A byte.
 */
export type Layout = "words" | "kept";

export interface Options {
  /** The default: "letters" for a string, "bytes" for a Uint8Array and a Converter. */
  unit?: Unit;
  /**
   * Where the generator starts: an integer from 0 to 2**32 - 1. The default,
   * 1, gives the program's output; another seed jumbles the same text
   * another way, the same way every time.
   */
  seed?: number;
  /** The default, "words", gives the program's output. */
  layout?: Layout;
}

/**
 * The conversion of a whole text by letters, as a string. The string is
 * converted as its UTF-8, which TextEncoder gives: a lone surrogate becomes
 * U+FFFD. A byte order mark (U+FEFF) that opens it is kept. Throws a
 * TypeError with unit "bytes": encode the text first, then pass its bytes.
 */
export function jumbleText(text: string, options?: Options & { unit?: "letters" }): string;
/**
 * The conversion of a whole text given as bytes: by default exactly the
 * bytes that jumble writes to output.txt for them; with unit "letters", by
 * the letters of their UTF-8.
 */
export function jumbleText(text: Uint8Array, options?: Options): Uint8Array;

/**
 * The same conversion of a text that comes in pieces, by bytes unless the
 * options say "letters": the output put together is that of jumbleText
 * wherever the text is cut, between the bytes of a letter too. Each piece is
 * a Uint8Array; a string piece is a TypeError, because strings cut anywhere
 * may part the two halves of a surrogate pair: encode text that comes in
 * pieces through a TextEncoderStream, which keeps them together, and decode
 * the output with new TextDecoderStream("utf-8", { ignoreBOM: true }).
 *
 * A converter's wasm memory is given back at the end of the text (finish()
 * or a 0x1A byte), by free(), and when it is collected unfreed. Until then
 * it holds under a kilobyte after small pieces, and some tens of KiB after
 * pieces of megabytes: a hundred thousand converters dropped unfreed in a
 * loop, before any collection, still fit.
 *
 * When the WebAssembly memory runs out in feed() or finish(), the call
 * throws a RangeError. If the piece could not even be copied in, the
 * converter is as it was and the same piece may be fed again; otherwise part
 * of the output is lost, and every later call throws an Error that says so.
 */
export class Converter {
  constructor(options?: Options);
  /**
   * Converts the next piece and returns the output of every word that a
   * separator has finished: only the last word, which may go on in the next
   * piece, is held back. Returns nothing once the text has ended; throws once
   * freed before its end. Given a destination, the output is written into its
   * start and returned as a view of it when it fits, and in a new array
   * otherwise: arrays handed back this way spare an allocation for every
   * piece. The piece may itself be the destination. Both are checked before
   * the piece is taken.
   */
  feed(piece: Uint8Array, destination?: Uint8Array): Uint8Array;
  /** Ends the text, returns the rest of the output as feed() does and gives back the memory. Throws once freed before the end. */
  finish(destination?: Uint8Array): Uint8Array;
  /** Whether the text has ended, at a 0x1A byte or by finish(). */
  get ended(): boolean;
  /** Gives back the memory at once; the converter converts no more. */
  free(): void;
}

/**
 * The conversion as a TransformStream of Uint8Array chunks, by bytes unless
 * the options say "letters": what comes out, put together, is jumbleText of
 * what went in put together, wherever the chunks are cut. Each chunk that
 * comes out ends at a word's end, so it is whole UTF-8 whenever the input
 * is. A chunk that is not a Uint8Array errors the stream with a TypeError;
 * chunks after a 0x1A byte are read and give nothing. The converter's wasm
 * memory goes back at the end, at an error, and when the stream is
 * cancelled or aborted. For a response's body:
 * response.body.pipeThrough(jumbleStream({ unit: "letters" })), then
 * .pipeThrough(new TextDecoderStream("utf-8", { ignoreBOM: true })) for text.
 */
export function jumbleStream(options?: Options): TransformStream<Uint8Array, Uint8Array>;

/** The version of Unicode whose letters the unit "letters" finds: "17.0.0". */
export function unicodeVersion(): string;

/** The word kernel that the wasm runs: "wasm_simd128" or "scalar". */
export function kernelName(): string;
