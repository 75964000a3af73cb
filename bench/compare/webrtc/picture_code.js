// The stamp every synthetic picture carries and the receiving peer reads back from the decoded
// picture: the block code of tools/common/picture_code.* (three rows of 32 bright/dark blocks in
// the luma plane: a word, the capture time in wall-clock milliseconds (low 32 bits), and three
// quarters down the picture a check of the two), here with blocks of twice the size. The encoder
// may scale the picture down when the rate falls; double blocks still span several pixels at a
// quarter of the size, and the reader samples at the decoded picture's own scale.
"use strict";

const BLOCK = 32;
const BITS = 32;
const ORIGIN = 32; // x of the first block and y of the first row
const BRIGHT = 235;
const DARK = 16;

// The first word: the stream in the top 8 bits, the frame number in the low 24.
const packWord = (stream, frame) => (((stream & 0xff) << 24) | (frame & 0xffffff)) >>> 0;

function check(word, ms) {
  const h = Math.imul(word, 2654435761) >>> 0;
  return Math.imul((h ^ ms ^ 0xa5c3e10f) >>> 0, 2246822519) >>> 0;
}

function checkRowY(height) {
  const y = Math.floor(Math.floor((height * 3) / 4) / BLOCK) * BLOCK;
  const lowest = ORIGIN + 2 * BLOCK; // right below the two data rows
  return y < lowest ? lowest : y;
}

const rowY = (row, height) => (row < 2 ? ORIGIN + row * BLOCK : checkRowY(height));

// Writes the code into the luma plane (stride = width) of a width x height picture.
function draw(luma, width, height, stream, frame, captureMs) {
  const word = packWord(stream, frame);
  const ms = Number(BigInt(captureMs) & 0xffffffffn);
  const rows = [word, ms, check(word, ms)];
  for (let r = 0; r < 3; ++r) {
    const y0 = rowY(r, height);
    for (let b = 0; b < BITS; ++b) {
      const value = (rows[r] >>> (BITS - 1 - b)) & 1 ? BRIGHT : DARK;
      const x0 = ORIGIN + b * BLOCK;
      for (let y = y0; y < y0 + BLOCK; ++y) luma.fill(value, y * width + x0, y * width + x0 + BLOCK);
    }
  }
}

// Reads the code from a decoded picture that was drawn at sourceWidth x sourceHeight; null when
// the check does not match (a picture partly concealed after a loss, or no code at all).
function read(luma, width, height, sourceWidth, sourceHeight) {
  const sx = width / sourceWidth;
  const sy = height / sourceHeight;
  const rows = [0, 0, 0];
  for (let r = 0; r < 3; ++r) {
    for (let b = 0; b < BITS; ++b) {
      // The inner half of the block: its edges blur into the neighbours under compression.
      const x0 = Math.round((ORIGIN + b * BLOCK + BLOCK / 4) * sx);
      const x1 = Math.max(x0 + 1, Math.round((ORIGIN + b * BLOCK + (3 * BLOCK) / 4) * sx));
      const y0 = Math.round((rowY(r, sourceHeight) + BLOCK / 4) * sy);
      const y1 = Math.max(y0 + 1, Math.round((rowY(r, sourceHeight) + (3 * BLOCK) / 4) * sy));
      let sum = 0;
      for (let y = y0; y < y1; ++y) {
        for (let x = x0; x < x1; ++x) sum += luma[y * width + x];
      }
      const mean = sum / ((x1 - x0) * (y1 - y0));
      rows[r] = ((rows[r] << 1) | (mean > (BRIGHT + DARK) / 2 ? 1 : 0)) >>> 0;
    }
  }
  if (check(rows[0], rows[1]) !== rows[2]) return null;
  return { stream: rows[0] >>> 24, frame: rows[0] & 0xffffff, captureLow32: rows[1] };
}

// The full capture time from its low 32 bits, given a wall-clock time shortly after it.
function unwrapMs(low32, nowMs) {
  const nowLow = Number(BigInt(Math.floor(nowMs)) & 0xffffffffn);
  const back = (nowLow - low32 + 0x100000000) % 0x100000000;
  return Math.floor(nowMs) - back;
}

module.exports = { draw, read, unwrapMs, MIN_WIDTH: ORIGIN + BITS * BLOCK };
