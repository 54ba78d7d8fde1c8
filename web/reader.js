// Reads a file for the page's conversion: pieces of it with Blob.slice, a few
// ahead, each transferred to the converting worker through a port. It runs
// in a thread of its own, so that the file is read while the converter is
// busy: a thread that converts drains none of its reads meanwhile. The page
// gives a credit back for every piece whose output it has received, and no
// more than `piecesAhead` pieces are out at once, so that memory stays
// bounded however large the file and however slow the conversion.
self.onmessage = ({ data }) => {
  if (data.credit) {
    credits += data.credit;
    readAhead();
    return;
  }
  ({ file, pieces, pieceBytes } = data);
  credits = data.piecesAhead;
  readAhead();
};

let file, pieces, pieceBytes;
let credits = 0;
let requested = 0;
let sent = Promise.resolve();
let failed = false;

// The first read that fails is reported, once, and nothing is read after it.
function fail(error) {
  if (failed) return;
  failed = true;
  self.postMessage({ error: `${file.name} could not be read: ${error?.message ?? error}` });
}

function readAhead() {
  if (failed) return;
  if (file.size === 0 && requested === 0) {
    requested = -1;
    pieces.postMessage({ end: true });
    return;
  }
  for (; credits > 0 && requested >= 0 && requested < file.size; --credits) {
    const at = requested;
    requested += pieceBytes;
    const reading = file.slice(at, at + pieceBytes).arrayBuffer();
    // Its failure is taken up below, in the file's order; until then it
    // must not count as unhandled.
    reading.catch(() => {});
    const last = requested >= file.size;
    // In the file's order, whichever read ends first; a read that failed
    // leaves `sent` rejected, so nothing is sent after it.
    sent = sent.then(() => reading).then((buffer) => {
      pieces.postMessage({ piece: buffer }, [buffer]);
      if (last) pieces.postMessage({ end: true });
    });
    sent.catch(fail);
  }
}
