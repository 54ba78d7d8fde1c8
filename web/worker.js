// Converts a file for the page: read in pieces with Blob.slice, so that no
// more than a few pieces of it are in memory, and the output folded into a Blob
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
    // The next pieces are read while this one is converted.
    const readsAhead = 3;
    const reads = [];
    let requested = 0;
    const requestReads = () => {
      while (reads.length < readsAhead && requested < file.size) {
        reads.push(file.slice(requested, requested + pieceBytes).arrayBuffer());
        requested += pieceBytes;
      }
    };
    let read = 0;
    requestReads();
    while (reads.length > 0 && !converter.ended) {
      const piece = new Uint8Array(await reads.shift());
      requestReads();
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
