#!/usr/bin/env python3
"""Writes assets/font.txt from the hand-drawn glyphs in glyphs.py, padded to 16x16 cells.

Run from the repository root: python3 tools/fontgen/fontgen.py [--preview FILE.pgm TEXT]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from glyphs import G  # noqa: E402

# Norwegian letters and signs live in the cells of these codes.
LABELS = {'[': 'AE', '\\': 'O-slash', ']': 'A-ring', '{': 'ae', '|': 'o-slash', '}': 'a-ring',
          '>': 'smiling face', '<': 'frowning face', '^': 'filled disc', ' ': 'space'}


def cell(ch):
    width, top, rows = G[ch]
    out = ['.' * 16 for _ in range(16)]
    for i, row in enumerate(rows):
        if len(row) > width:
            raise SystemExit(f"glyph {ch!r}: row {i} is {len(row)} wide, more than {width}")
        if top + i > 15:
            raise SystemExit(f"glyph {ch!r}: more than 16 rows")
        out[top + i] = row.ljust(16, '.')
    return width, out


def main():
    missing = [chr(c) for c in range(32, 126) if chr(c) not in G]
    if missing:
        raise SystemExit(f"missing glyphs: {missing}")
    lines = ["; The show's font: 94 cells for characters 20h..7Dh, 16 rows of up to 16 columns.",
             "; Each block: glyph <hex code> <advance width 3-15> [label], then 16 rows ('#' ink).",
             "; Written by tools/fontgen/fontgen.py from tools/fontgen/glyphs.py.", ""]
    for c in range(32, 126):
        ch = chr(c)
        width, rows = cell(ch)
        label = LABELS.get(ch, ch)
        lines.append(f"glyph {c:02X} {width} {label}")
        lines += rows
        lines.append("")
    with open('assets/font.txt', 'w') as f:
        f.write("\n".join(lines))


if __name__ == '__main__':
    main()


def write_png(path, width, height, rgb_rows):
    """A plain 8-bit RGB PNG from rows of (r, g, b) tuples."""
    import struct
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    raw = b''.join(b'\0' + bytes(v for px in row for v in px) for row in rgb_rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw)))
        f.write(chunk(b'IEND', b''))


def preview(path, lines, scale=3):
    """Renders text lines (font codes) as the show does: white ink on the background tone."""
    width = max(8 + sum(G[c][0] + 2 for c in t) for t in lines)
    height = 16 * len(lines) + 8
    bg, ink = (52, 52, 141), (255, 255, 255)
    img = [[bg] * width for _ in range(height)]
    for n, text in enumerate(lines):
        x, y = 4, 4 + 16 * n
        for ch in text:
            w, rows = cell(ch)
            for r in range(16):
                for j in range(w):
                    if rows[r][j] == '#' and x + j < width:
                        img[y + r][x + j] = ink
            x += w + 2
    big = [[px for px in row for _ in range(scale)] for row in img for _ in range(scale)]
    write_png(path, width * scale, height * scale, big)


if __name__ == '__main__' and len(sys.argv) > 2 and sys.argv[1] == '--preview':
    preview(sys.argv[2], sys.argv[3:])
