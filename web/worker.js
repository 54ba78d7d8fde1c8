// Converts a file for the page: read in pieces with Blob.slice, so that no
// more than a piece of it is in memory, and the output folded into a Blob
// every few pieces, which the browser may keep out of the worker's memory.
import { Converter } from "./jumble.js";

const pieceBytes = 4 << 20;
const foldBytes = 32 << 20;

self.onmessage = async ({ data: { file } }) => {
  const converter = new Converter();
  try {
    let output = new Blob([]);
    let pending = [];
    let pendingBytes = 0;
    const keep = (bytes) => {
      pending.push(bytes);
      pendingBytes += bytes.length;
      if (pendingBytes >= foldBytes) {
        output = new Blob([output, ...pending]);
        pending = [];
        pendingBytes = 0;
      }
    };
    // The next piece is read while this one is converted.
    const readPiece = (at) => file.slice(at, at + pieceBytes).arrayBuffer();
    let read = 0;
    let next = readPiece(0);
    while (read < file.size && !converter.ended) {
      const piece = new Uint8Array(await next);
      if (read + piece.length < file.size) next = readPiece(read + piece.length);
      keep(converter.feed(piece));
      read += piece.length;
      self.postMessage({ read });
    }
    const endedEarly = converter.ended;
    keep(converter.finish());
    self.postMessage({ read: file.size, output: new Blob([output, ...pending], { type: "text/plain" }), endedEarly });
  } catch (error) {
    converter.free();
    self.postMessage({ error: String(error) });
  }
};

// The module has loaded its wasm: the page may send the file.
self.postMessage({ ready: true });
