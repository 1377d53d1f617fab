#include "assetc.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace assetc {

SourceError::SourceError(std::string_view file, int line, std::string_view message)
    : std::runtime_error(std::string(file) + ":" + std::to_string(line) + ": " +
                         std::string(message)) {}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SourceError(path, 0, "cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The lines of a text without their line ends; a final line end does not start another line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex2(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string describe(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// UTF-8 to code points; an invalid sequence is reported at the given line.
std::u32string decodeUtf8(std::string_view s, std::string_view file, int line) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= s.size()))
      throw SourceError(file, line, "invalid UTF-8");
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) throw SourceError(file, line, "invalid UTF-8");
      c = c << 6 | (t & 0x3F);
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

bool isDirective(std::string_view line) {
  return line.starts_with("%%");
}
std::string_view directiveWord(std::string_view line) {
  line.remove_prefix(2);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line.substr(0, line.find(' '));
}

// Reads one PNG into image; on a libpng error returns false with the reason in message.
struct PngRead {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string message;
  ~PngRead() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }
};

void pngError(png_structp png, png_const_charp text) {
  static_cast<PngRead*>(png_get_error_ptr(png))->message = text;
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// No automatic C++ objects live across the setjmp below, so a longjmp skips no destructor.
bool readPngRows(PngRead& r, Image& image) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  const int type = png_get_color_type(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  if ((type != PNG_COLOR_TYPE_PALETTE && type != PNG_COLOR_TYPE_GRAY) || depth > 8) {
    r.message = "not an indexed (or grey) PNG of at most 8 bits a pixel";
    return false;
  }
  if (depth < 8) png_set_packing(r.png);  // one value a byte, unscaled
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  image.width = static_cast<int>(png_get_image_width(r.png, r.info));
  image.height = static_cast<int>(png_get_image_height(r.png, r.info));
  if (image.width > 4096 || image.height > 4096) {
    r.message = "image larger than 4096x4096";
    return false;
  }
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < image.height; ++y)
      png_read_row(r.png, &image.pixels[static_cast<size_t>(y) * image.width], nullptr);
  png_read_end(r.png, nullptr);
  return true;
}

void checkImage(const Image& image, std::string_view file, int width, int height, int lo, int hi,
                const char* what) {
  if (image.width != width || image.height != height) {
    throw SourceError(file, 1,
                      std::string(what) + " is " + std::to_string(image.width) + "x" +
                          std::to_string(image.height) + ", not " + std::to_string(width) + "x" +
                          std::to_string(height));
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = image.pixels[static_cast<size_t>(y) * width + x];
      if (v < lo || v > hi) {
        throw SourceError(file, y + 1,
                          "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") value " +
                              std::to_string(v) + " outside " + std::to_string(lo) + "-" +
                              std::to_string(hi));
      }
    }
  }
}

bool parseInt(std::string_view s, int base, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char ch : s) {
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : 99;
    if (d >= base || v > 100000) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Code page 437, 80h..FFh, as Unicode.
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

Image readIndexedPng(const std::string& path) {
  PngRead r;
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) throw SourceError(path, 0, "cannot open the file");
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, 8, r.file) != 8 || png_sig_cmp(signature, 0, 8))
    throw SourceError(path, 0, "not a PNG file");
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.info) throw SourceError(path, 0, "out of memory");
  png_set_sig_bytes(r.png, 8);
  Image image;
  if (!readPngRows(r, image)) throw SourceError(path, 0, r.message);
  return image;
}

void writeIndexedPng(const std::string& path, const Image& image,
                     const std::vector<uint8_t>& rgb6) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(image.width);
  out.height = static_cast<png_uint_32>(image.height);
  out.format = PNG_FORMAT_RGB_COLORMAP;
  out.colormap_entries = static_cast<png_uint_32>(rgb6.size() / 3);
  std::vector<uint8_t> colours(rgb6.size());
  for (size_t i = 0; i < rgb6.size(); ++i) colours[i] = static_cast<uint8_t>(rgb6[i] * 255 / 63);
  if (!png_image_write_to_file(&out, path.c_str(), 0, image.pixels.data(), image.width,
                               colours.data())) {
    throw SourceError(path, 0, std::string("cannot write the PNG: ") + out.message);
  }
}

void checkPicture(const Image& image, std::string_view file) {
  checkImage(image, file, PictureWidth, PictureHeight, 0, 6, "picture");
}

void checkStrip(const Image& image, std::string_view file) {
  checkImage(image, file, StripWidth, StripHeight, 1, 7, "strip");
}

Font parseFont(std::string_view text, std::string_view file) {
  Font font;
  std::array<int, Cells> definedAt{};
  const auto lines = splitLines(text);
  size_t i = 0;
  while (i < lines.size()) {
    const int lineNo = static_cast<int>(i) + 1;
    std::string_view line = lines[i++];
    auto w = words(line);
    if (w.empty() || line.starts_with(";")) continue;
    int code = 0, width = 0;
    if (w[0] != "glyph" || w.size() < 3)
      throw SourceError(file, lineNo, "expected \"glyph <hex code> <width>\"");
    if (!parseInt(w[1], 16, code) || code < FirstChar || code > LastChar)
      throw SourceError(file, lineNo, "glyph code " + std::string(w[1]) + " outside 20-7D");
    if (!parseInt(w[2], 10, width) || width < MinWidth || width > MaxWidth)
      throw SourceError(file, lineNo, "width " + std::string(w[2]) + " outside 3-15");
    const int cell = code - FirstChar;
    if (definedAt[cell])
      throw SourceError(
          file, lineNo,
          "glyph " + hex2(code) + " already defined at line " + std::to_string(definedAt[cell]));
    definedAt[cell] = lineNo;
    font.widths[cell] = static_cast<uint16_t>(width);
    for (int r = 0; r < FontRows; ++r, ++i) {
      if (i >= lines.size() || lines[i].empty() || lines[i].starts_with("glyph"))
        throw SourceError(file, static_cast<int>(i) + 1,
                          "glyph " + hex2(code) + " has " + std::to_string(r) + " rows, not 16");
      std::string_view row = lines[i];
      const int rowNo = static_cast<int>(i) + 1;
      if (row.size() > CellWidth) throw SourceError(file, rowNo, "row wider than 16 columns");
      for (size_t j = 0; j < row.size(); ++j) {
        if (row[j] != '#' && row[j] != '.')
          throw SourceError(file, rowNo, "row holds a character other than '#' and '.'");
        if (row[j] == '#' && static_cast<int>(j) >= width)
          throw SourceError(
              file, rowNo,
              "ink at column " + std::to_string(j) + " beyond the width " + std::to_string(width));
        if (row[j] == '#' && code == ' ') throw SourceError(file, rowNo, "the space has ink");
        font.sheet[r * Cells * CellWidth + cell * CellWidth + j] = row[j] == '#';
      }
    }
  }
  for (int cell = 0; cell < Cells; ++cell) {
    if (!definedAt[cell])
      throw SourceError(file, static_cast<int>(lines.size()),
                        "glyph " + hex2(cell + FirstChar) + " missing");
  }
  return font;
}

int pageCharCode(char32_t c) {
  switch (c) {
    case U'Æ':
      return 0x5B;
    case U'Ø':
      return 0x5C;
    case U'Å':
      return 0x5D;
    case U'æ':
      return 0x7B;
    case U'ø':
      return 0x7C;
    case U'å':
      return 0x7D;
    case U'☺':
    case U'☻':
    case U'🙂':
      return 0x3E;
    case U'☹':
    case U'🙁':
      return 0x3C;
    case U'●':
      return 0x5E;
    // These codes hold the signs above; written as themselves they would show the wrong glyph.
    case '[':
    case '\\':
    case ']':
    case '{':
    case '|':
    case '}':
    case '<':
    case '>':
    case '^':
      return -1;
    default:
      return c >= FirstChar && c <= LastChar ? static_cast<int>(c) : -1;
  }
}

int lineWidth(std::string_view encodedLine, const Font& font) {
  int width = 0;
  for (unsigned char c : encodedLine) width += font.widths[c - FirstChar] + 2;
  return width;
}

std::vector<uint8_t> parsePages(std::string_view text, std::string_view file, const Font& font) {
  std::vector<uint8_t> out;
  int pages = 0, pageLine = 0, lineCount = 0;
  bool inPage = false, ended = false;
  const auto lines = splitLines(text);
  auto closePage = [&] {
    if (inPage && lineCount != PageLines)
      throw SourceError(file, pageLine, "page has " + std::to_string(lineCount) + " lines, not 12");
    if (inPage) out.push_back(0);
    inPage = false;
  };
  int lineNo = 0;
  for (std::string_view line : lines) {
    ++lineNo;
    if (isDirective(line)) {
      const std::string_view word = directiveWord(line);
      if (word == "page" || word == "end") closePage();
      if (word == "page") {
        inPage = true, pageLine = lineNo, lineCount = 0;
        if (++pages > Pages) throw SourceError(file, lineNo, "more than 10 pages");
      }
      if (word == "end") {
        ended = true;
        break;
      }
      continue;
    }
    if (!inPage) {
      if (!line.empty()) throw SourceError(file, lineNo, "text outside a page");
      continue;
    }
    std::string encoded;
    for (char32_t c : decodeUtf8(line, file, lineNo)) {
      const int code = pageCharCode(c);
      if (code < 0)
        throw SourceError(file, lineNo, "character " + describe(c) + " is not in the font");
      encoded.push_back(static_cast<char>(code));
    }
    const int width = lineWidth(encoded, font);
    if (width > MaxLineWidth)
      throw SourceError(file, lineNo,
                        "line is " + std::to_string(width) + " pixels wide, more than 232");
    out.insert(out.end(), encoded.begin(), encoded.end());
    out.push_back('\n');
    ++lineCount;
  }
  if (!ended) closePage();
  if (pages != Pages) throw SourceError(file, lineNo, std::to_string(pages) + " pages, not 10");
  return out;
}

int cp437FromUnicode(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<int>(c);
  for (int i = 0; i < 128; ++i)
    if (Cp437High[i] == c) return 0x80 + i;
  return -1;
}

std::vector<uint8_t> parseEndScreen(std::string_view text, std::string_view file) {
  std::vector<uint8_t> cells(EndScreenRows * ScreenColumns * 2, 0);
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  enum class Section { None, Text, Attributes } section = Section::None;
  int textRows = 0, attributeRows = 0, lineNo = 0, textLine = 0, attributeLine = 0;
  for (std::string_view line : splitLines(text)) {
    ++lineNo;
    if (isDirective(line)) {
      const std::string_view word = directiveWord(line);
      if (word == "text")
        section = Section::Text, textLine = lineNo;
      else if (word == "attributes")
        section = Section::Attributes, attributeLine = lineNo;
      else if (word == "end")
        break;
      continue;
    }
    if (section == Section::None) {
      if (!line.empty()) throw SourceError(file, lineNo, "text before \"%% text\"");
      continue;
    }
    int& rows = section == Section::Text ? textRows : attributeRows;
    if (rows == EndScreenRows) throw SourceError(file, lineNo, "more than 10 rows");
    uint8_t* row = &cells[rows * ScreenColumns * 2];
    if (section == Section::Text) {
      const std::u32string chars = decodeUtf8(line, file, lineNo);
      if (chars.size() > ScreenColumns)
        throw SourceError(file, lineNo, "row longer than 80 characters");
      for (size_t x = 0; x < chars.size(); ++x) {
        const int code = cp437FromUnicode(chars[x]);
        if (code < 0)
          throw SourceError(file, lineNo,
                            "character " + describe(chars[x]) + " is not in code page 437");
        row[x * 2] = static_cast<uint8_t>(code);
      }
    } else {
      if (line.size() != ScreenColumns)
        throw SourceError(file, lineNo, "attribute row is not 80 hex digits");
      for (size_t x = 0; x < line.size(); ++x) {
        int attribute = 0;
        if (!parseInt(line.substr(x, 1), 16, attribute))
          throw SourceError(file, lineNo, "attribute row is not 80 hex digits");
        row[x * 2 + 1] = static_cast<uint8_t>(attribute);
      }
    }
    ++rows;
  }
  if (textRows != EndScreenRows)
    throw SourceError(file, textLine, std::to_string(textRows) + " text rows, not 10");
  if (attributeRows != EndScreenRows)
    throw SourceError(file, attributeLine,
                      std::to_string(attributeRows) + " attribute rows, not 10");
  return cells;
}

Image placeholderPicture(int index) {
  // Tone 0 field with a shaded disc and a stepped floor (tone 0 covers about 56 percent, as in
  // real artwork); the disc moves with the index.
  Image image{PictureWidth, PictureHeight, std::vector<uint8_t>(PictureWidth * PictureHeight)};
  const int cx = 80 + 48 * index, cy = 90, radius = 56;
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      const int dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
      int tone = 0;
      if (d2 < radius * radius)
        tone = 1 + (dx + dy + 2 * radius) * 5 / (4 * radius + 1);
      else if (y > 150)
        tone = 1 + (y - 151) / 10;
      image.pixels[y * PictureWidth + x] = static_cast<uint8_t>(std::min(tone, 6));
    }
  }
  return image;
}

Image placeholderStrip(int index) {
  // Black background (7 for strip 0, 1 for strip 1) with rounded bars shaded 2..6 across.
  Image image{StripWidth, StripHeight, std::vector<uint8_t>(StripWidth * StripHeight)};
  const uint8_t background = index == 0 ? 7 : 1;
  for (int y = 0; y < StripHeight; ++y) {
    for (int x = 0; x < StripWidth; ++x) {
      const bool bar = (y % 40) >= 6 && (y % 40) < 34 && x >= 8 && x < 56;
      const int shade = 2 + std::min(4, 4 - std::abs(x - 32) / 6);
      image.pixels[y * StripWidth + x] =
          bar ? static_cast<uint8_t>(std::max(2, shade)) : background;
    }
  }
  return image;
}

namespace {

void emitBytes(std::ostringstream& out, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out << static_cast<int>(data[i]) << (i + 1 < count ? "," : "");
    if (i % 40 == 39) out << '\n';
  }
}

}  // namespace

std::string emitCpp(const Sources& s) {
  std::ostringstream out;
  out << "// Generated by assetc from the sources in assets/. Do not edit.\n"
         "#include \"assets/assets.h\"\n\nnamespace kv {\n\n";
  out << "const std::array<Picture, PictureCount> Pictures = {{\n";
  for (const Image& p : s.pictures) {
    out << "{{";
    emitBytes(out, p.pixels.data(), p.pixels.size());
    out << "}},\n";
  }
  out << "}};\n\nconst std::array<StripImage, StripCount> StripImages = {{\n";
  for (const Image& strip : s.strips) {
    out << "{{";
    emitBytes(out, strip.pixels.data(), strip.pixels.size());
    out << "}},\n";
  }
  out << "}};\n\nconst std::array<uint8_t, FontRows * FontSheetWidth> FontSheet = {{\n";
  emitBytes(out, s.font.sheet.data(), s.font.sheet.size());
  out << "}};\n\nconst std::array<uint16_t, FontCells> GlyphWidths = {{\n";
  for (size_t i = 0; i < s.font.widths.size(); ++i) out << s.font.widths[i] << ",";
  out << "}};\n\nstatic const uint8_t TextPageBytes[] = {\n";
  emitBytes(out, s.pages.data(), s.pages.size());
  out << "};\nconst std::span<const uint8_t> TextPages{TextPageBytes};\n\n"
         "const std::array<uint8_t, EndScreenBytes> EndScreen = {{\n";
  emitBytes(out, s.endScreen.data(), s.endScreen.size());
  out << "}};\n\n}  // namespace kv\n";
  return out.str();
}

}  // namespace assetc
