#!/usr/bin/env python3
"""Writes the desktop icons packaging/icons/kelvado-{48,128,256}.png from our own art: the chrome
spheres of assets/art/picture0.png (its tones spread wider) beside the red chain of strip1.png,
as the show puts them side by side, shown at the screen's 4:3 pixel shape (a 240x200 piece of the
320x200 screen is square), with rounded corners. Same bytes on every run.

Run from the repository root: python3 tools/icongen/icongen.py
"""
import struct
import zlib

SIZES = (48, 128, 256)
CORNER = 0.14  # the corner radius as a share of the side
DARK, LIGHT = (10, 12, 48), (150, 165, 255)  # the picture's darkest and lightest tone


def read_indexed_png(path):
    """Pixels (rows of palette indices) and the RGB palette of an 8-bit indexed PNG."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, palette = 8, b'', []
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour != 3 or interlace:
                raise SystemExit(f"{path}: not an 8-bit indexed PNG without interlace")
        elif kind == b'PLTE':
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows, prev = [], bytes(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for x in range(width):
            a = cur[x - 1] if x else 0
            b, c = prev[x], prev[x - 1] if x else 0
            if kind == 1:
                cur[x] = (cur[x] + a) & 255
            elif kind == 2:
                cur[x] = (cur[x] + b) & 255
            elif kind == 3:
                cur[x] = (cur[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[x] = (cur[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(cur))
        prev = cur
    return rows, palette


def write_rgba_png(path, size, pixels):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\0' + bytes(v for px in pixels[y * size:(y + 1) * size] for v in px)
                   for y in range(size))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    picture, picture_palette = read_indexed_png('assets/art/picture0.png')
    strip, strip_palette = read_indexed_png('assets/art/strip1.png')
    # The piece of the screen: picture columns 40..215 (the large sphere), then the strip.
    # The picture's seven blue tones span a narrow range on the screen; at icon size they are
    # spread from a deep navy to a light sky, so that the sphere stands out.
    blues = [picture_palette[v][2] for v in range(7)]
    low, high = min(blues), max(blues)

    def tone(v):
        t = (picture_palette[v][2] - low) / (high - low)
        return tuple(round(a + (b - a) * t) for a, b in zip(DARK, LIGHT))
    source = [[tone(v) for v in row[40:216]] + [strip_palette[v] for v in srow]
              for row, srow in zip(picture, strip)]
    sw, sh = len(source[0]), len(source)
    for size in SIZES:
        pixels = []
        radius = CORNER * size
        for y in range(size):
            y0, y1 = y * sh / size, (y + 1) * sh / size
            for x in range(size):
                x0, x1 = x * sw / size, (x + 1) * sw / size
                # Box filter: the average of the source area under the icon's pixel, which also
                # evens out the art's ordered dithering.
                total, weight = [0.0, 0.0, 0.0], 0.0
                for sy in range(int(y0), min(sh, int(y1) + 1)):
                    wy = min(y1, sy + 1) - max(y0, sy)
                    if wy <= 0:
                        continue
                    for sx in range(int(x0), min(sw, int(x1) + 1)):
                        w = wy * (min(x1, sx + 1) - max(x0, sx))
                        if w <= 0:
                            continue
                        px = source[sy][sx]
                        for i in range(3):
                            total[i] += px[i] * w
                        weight += w
                rgb = [round(t / weight) for t in total]
                # Rounded corners, their edge smoothed over one pixel.
                cx = min(max(x + 0.5, radius), size - radius)
                cy = min(max(y + 0.5, radius), size - radius)
                dist = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                alpha = round(255 * min(1.0, max(0.0, radius - dist + 0.5)))
                pixels.append((*rgb, alpha))
        write_rgba_png(f'packaging/icons/kelvado-{size}.png', size, pixels)


if __name__ == '__main__':
    main()
