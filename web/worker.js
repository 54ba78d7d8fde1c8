// Converts a file for the page, by letters or bytes with the seed and the
// layout it is given: the pieces come from the reader through a port, and the output of each goes to the page, transferred, not copied,
// where it goes into a Blob. The page hands each output's array back, and
// the next output is written into it: fresh memory for every piece would
// cost this thread, the one that limits the flow, more than the copy itself.
const loading = import("./jumble.js");

// Room for the output of a piece and of the end of a word carried over
// from the piece before.
let spareBytes = 0;
const spares = [];

self.onmessage = async ({ data }) => {
  if (data.spare) {
    if (data.spare.byteLength >= spareBytes) spares.push(new Uint8Array(data.spare));
    return;
  }
  if (data.pieceBytes) {
    // Sent as the worker starts: the wasm memory grows now to what a piece
    // needs, while the page waits for a file.
    spareBytes = data.pieceBytes + (2 << 20);
    try {
      const warmUp = new (await loading).Converter();
      warmUp.feed(new Uint8Array(data.pieceBytes).map((_, i) => (i % 2 === 0 ? 0x61 : 0x20)));
      warmUp.free();
    } catch {} // a module that did not load is reported with the file
    return;
  }
  let Converter;
  try {
    ({ Converter } = await loading);
  } catch (error) {
    self.postMessage({ error: `the module did not load: ${error}` });
    return;
  }
  const { pieces, unit, seed, layout } = data;
  let converter;
  try {
    converter = new Converter({ unit, seed, layout });
  } catch (error) {
    pieces.close();
    self.postMessage({ error: String(error) });
    return;
  }
  let read = 0;
  const destination = () => spares.pop() ?? new Uint8Array(spareBytes);
  const send = (output, message) => self.postMessage({ output, read, ...message }, [output.buffer]);
  pieces.onmessage = ({ data }) => {
    try {
      if (data.end) {
        send(converter.finish(destination()), { done: true, endedEarly: false });
        return;
      }
      const piece = new Uint8Array(data.piece);
      read += piece.length;
      const output = converter.feed(piece, destination());
      if (converter.ended) {
        pieces.close();
        send(output, { done: true, endedEarly: true });
        return;
      }
      send(output, {});
    } catch (error) {
      converter.free();
      pieces.close();
      self.postMessage({ error: String(error) });
    }
  };
};
