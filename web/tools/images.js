// Writes the page's images into a folder (build/web): the icons, icon-{32,180,192,512}.png, and
// the preview for shared links, preview.png. All from our own art: the icons are the chrome
// spheres of assets/art/picture0.png beside the red chain of strip1.png, as the show puts them
// side by side (a 240x200 piece of the 320x200 screen, square at the screen's 4:3 pixel shape),
// with rounded corners; the preview is the show's frame 520 (docs/frame-000520.png) enlarged
// 5 by 6, which is 1600x1200 at 4:3 with every pixel the same size.
// Usage: node web/tools/images.js OUTPUT_FOLDER
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const png = require('./png');

const root = path.resolve(__dirname, '..', '..');
const IconSizes = [32, 180, 192, 512];
const Corner = 0.14;  // the corner radius as a share of the side

// Writes through a temporary name, so no half-written file is left under the final one.
function write(file, bytes) {
  fs.writeFileSync(file + '.tmp', bytes);
  fs.renameSync(file + '.tmp', file);
}

function iconSource() {
  const picture = png.readIndexed(path.join(root, 'assets/art/picture0.png'));
  const strip = png.readIndexed(path.join(root, 'assets/art/strip1.png'));
  const left = 40, pictureColumns = 176;
  const width = pictureColumns + strip.width, height = picture.height;
  const rgb = new Float64Array(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const image = x < pictureColumns ? picture : strip;
      const sx = x < pictureColumns ? left + x : x - pictureColumns;
      const index = image.pixels[y * image.width + sx];
      for (let c = 0; c < 3; ++c) rgb[(y * width + x) * 3 + c] = image.palette[index * 3 + c];
    }
  }
  return { width, height, rgb };
}

// Each icon pixel is the average of the source area under it (which also evens out the art's
// ordered dithering); the corners are rounded with their edge smoothed over one pixel.
function icon(source, size) {
  const out = Buffer.alloc(size * size * 4);
  const radius = Corner * size;
  for (let y = 0; y < size; ++y) {
    const y0 = y * source.height / size, y1 = (y + 1) * source.height / size;
    for (let x = 0; x < size; ++x) {
      const x0 = x * source.width / size, x1 = (x + 1) * source.width / size;
      const total = [0, 0, 0];
      let weight = 0;
      for (let sy = Math.floor(y0); sy < Math.min(source.height, Math.ceil(y1)); ++sy) {
        const wy = Math.min(y1, sy + 1) - Math.max(y0, sy);
        for (let sx = Math.floor(x0); sx < Math.min(source.width, Math.ceil(x1)); ++sx) {
          const w = wy * (Math.min(x1, sx + 1) - Math.max(x0, sx));
          if (w <= 0) continue;
          for (let c = 0; c < 3; ++c) total[c] += source.rgb[(sy * source.width + sx) * 3 + c] * w;
          weight += w;
        }
      }
      const cx = Math.min(Math.max(x + 0.5, radius), size - radius);
      const cy = Math.min(Math.max(y + 0.5, radius), size - radius);
      const distance = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
      const at = (y * size + x) * 4;
      for (let c = 0; c < 3; ++c) out[at + c] = Math.round(total[c] / weight);
      out[at + 3] = Math.round(255 * Math.min(1, Math.max(0, radius - distance + 0.5)));
    }
  }
  return png.encode(size, size, 4, out);
}

function preview() {
  const frame = png.readIndexed(path.join(root, 'docs/frame-000520.png'));
  const sx = 5, sy = 6, width = frame.width * sx, height = frame.height * sy;
  const out = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x)
      out[y * width + x] = frame.pixels[Math.floor(y / sy) * frame.width + Math.floor(x / sx)];
  return png.encode(width, height, 1, out, frame.palette);
}

function main() {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node web/tools/images.js OUTPUT_FOLDER');
    process.exit(2);
  }
  fs.mkdirSync(dir, { recursive: true });
  const source = iconSource();
  for (const size of IconSizes) write(path.join(dir, `icon-${size}.png`), icon(source, size));
  write(path.join(dir, 'preview.png'), preview());
}

main();
