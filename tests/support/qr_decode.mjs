// Reads back a QR code drawn with half blocks: each character carries two
// module rows; a block-covered half is a light module (drawn in the terminal's
// foreground), a blank half a dark one. The picture is rebuilt as a PGM image
// and decoded with zbarimg (Debian package zbar-tools).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const HALVES = { '\u2588': [1, 1], '\u2580': [1, 0], '\u2584': [0, 1], ' ': [0, 0] };

// The lines of `text` that are made of half blocks only (the drawn code).
export function qrLines(text) {
  return text.split('\n').filter((l) => l.length > 8 && [...l].every((c) => c in HALVES) && /[\u2580\u2584\u2588]/.test(l));
}

export function decodeHalfBlocks(lines, { scale = 4 } = {}) {
  const rows = [];
  for (const line of lines) {
    const chars = [...line];
    rows.push(chars.map((c) => HALVES[c][0]), chars.map((c) => HALVES[c][1]));
  }
  // The terminal around the drawing is dark, as a blank half is.
  const margin = 4;
  const width = (Math.max(...rows.map((r) => r.length)) + 2 * margin) * scale;
  const height = (rows.length + 2 * margin) * scale;
  const pixels = Buffer.alloc(width * height, 0);
  rows.forEach((row, y) => row.forEach((light, x) => {
    if (!light) return;
    for (let dy = 0; dy < scale; dy++) {
      const start = ((y + margin) * scale + dy) * width + (x + margin) * scale;
      pixels.fill(255, start, start + scale);
    }
  }));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvra-qr-'));
  const file = path.join(dir, 'code.pgm');
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`), pixels]));
  try {
    // Light modules on a dark terminal: the picture is a negative.
    return execFileSync('zbarimg', ['-q', '--raw', '--nodbus', '-Stest-inverted', file], { encoding: 'utf8' }).replace(/\n$/, '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
