/*
 * Turns a Status into the status line and the voice view, each field-by-field fitted to the
 * terminal width by dropping the lowest-ranked fields whole and cutting only a lone field that is
 * still too wide. StatusPrinter draws those lines in place with ANSI escape sequences. It counts
 * the lines it left on screen so that the next draw, or a message, can move back over them and
 * clear them first. Off a terminal, show prints nothing and finish writes one plain line.
 */
#include "modplay/status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace kv::modplay {

namespace {

// Indexed by meter level 0..MeterSteps, so it holds MeterSteps + 1 entries, level 0 being a blank.
constexpr std::array<std::string_view, MeterSteps + 1> BlockMeter = {
    " ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
constexpr std::string_view AsciiMeter = " .:-=+*#@";

// Display columns of a string of ASCII and whole UTF-8 characters (each one column here).
size_t columns(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

std::string clock(double seconds) {
  // Tenths are truncated and negative times shown as zero: 125.37 s gives 1253 tenths, printed
  // "2:05.3".
  auto tenths = static_cast<unsigned>(std::max(seconds, 0.0) * 10);
  char text[24];
  std::snprintf(text, sizeof text, "%u:%02u.%u", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// The first `width` columns of a string of single-column characters.
std::string cut(std::string_view text, size_t width) {
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A continuation byte is always appended with its lead byte, so the cut falls only before a
    // new character and never splits one.
    bool starts = (uint8_t(text[i]) & 0xC0) != 0x80;
    if (starts && used == width) break;
    if (starts) ++used;
    out += text[i];
  }
  return out;
}

// A part of a line: its text, what goes before it when something precedes it, and its rank.
struct Field {
  std::string text;
  std::string before;
  int rank;
};

std::string joined(const std::vector<Field>& fields) {
  std::string line;
  // A field's separator is added only after some earlier field, so whichever field survives first
  // never starts with " | ".
  for (const Field& f : fields) line += (line.empty() ? "" : f.before) + f.text;
  return line;
}

// The fields that fit in width - 1 columns: the lowest-ranked dropped whole, one at a time, until
// the rest fit. A single field wider than that is the only one cut.
std::string fitFields(std::vector<Field> fields, int width) {
  // A width of 0 or 1 leaves no room, and the result is then empty.
  size_t room = width > 1 ? size_t(width - 1) : 0;
  // Stops at one field even if it is still too wide; cut then trims that field to the room.
  while (fields.size() > 1 && columns(joined(fields)) > room) {
    auto lowest = std::min_element(fields.begin(), fields.end(),
                                   [](const Field& a, const Field& b) { return a.rank < b.rank; });
    fields.erase(lowest);
  }
  return cut(joined(fields), room);
}

}  // namespace

std::vector<std::string> wrapped(std::string_view text, int width, size_t indent) {
  // Room is at least 1 here, unlike fitFields, so the indent's cap below stays meaningful.
  size_t room = width > 1 ? size_t(width - 1) : 1;
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    // The next word with the spaces before it.
    size_t start = at;
    while (at < text.size() && text[at] == ' ') ++at;
    while (at < text.size() && text[at] != ' ') ++at;
    std::string_view piece = text.substr(start, at - start);
    // A line that already holds text is closed when the next word would overflow it. The new line
    // gets the indent, capped at half the room (width 20, indent 30: 9 spaces), followed by the
    // word without its leading spaces.
    if (!line.empty() && columns(line) + columns(piece) > room) {
      lines.push_back(line);
      size_t word = piece.find_first_not_of(' ');
      line = std::string(std::min(indent, room / 2), ' ') +
             std::string(word == std::string_view::npos ? "" : piece.substr(word));
    } else {
      line += piece;
    }
  }
  lines.push_back(line);
  // Only a single word wider than the room can make a line too long, and it is cut here.
  for (std::string& l : lines) l = cut(l, room);  // a word longer than the line
  return lines;
}

uint8_t meterLevel(double volume) {
  // Rounding up makes any sound above zero show at least one step: 0.1 × 8 = 0.8 gives level 1,
  // and 1.0 gives 8.
  return static_cast<uint8_t>(std::ceil(std::clamp(volume, 0.0, 1.0) * MeterSteps));
}

uint8_t voiceLevel(const Gf1Voice& voice) {
  return meterLevel(voiceVolume(voice));
}

std::string statusLine(const Status& s, int width, bool utf8) {
  char text[160];
  std::vector<Field> fields;
  // In the order shown; the higher a field's rank, the longer it stays as the width shrinks.
  if (!s.title.empty()) fields.push_back({s.title, "", 1});
  if (s.subsongs > 1)
    fields.push_back(
        {"song " + std::to_string(s.subsong + 1) + "/" + std::to_string(s.subsongs), " | ", 8});
  if (s.paused) fields.push_back({"[paused]", " | ", 11});
  std::snprintf(text, sizeof text, "%03u/%03u", s.position, s.songLength);
  fields.push_back({text, " | ", 9});
  std::snprintf(text, sizeof text, "pat %02u row %02u", s.pattern, s.row);
  fields.push_back({text, " ", 4});
  fields.push_back({std::to_string(s.speed) + "/" + std::to_string(s.tempo), " | ", 3});
  fields.push_back(
      {clock(s.elapsedSeconds) + "/" + (s.totalKnown ? clock(s.totalSeconds) : "?"), " | ", 10});
  // The gain and the stereo separation, where the keys or the command line moved them.
  if (s.gainDb != DefaultGainDb) {
    std::snprintf(text, sizeof text, "vol %+gdB", s.gainDb);
    fields.push_back({text, " | ", 6});
  }
  if (s.stereo != DefaultStereoPercent)
    fields.push_back({"st " + std::to_string(s.stereo) + "%", " | ", 5});
  if (s.loop) fields.push_back({"loop", " | ", 7});
  std::string meter;
  for (int i = 0; i < s.channels && i < MaxChannels; ++i) {
    // Clamped so that an out-of-range level cannot index past the end of either meter table.
    uint8_t level = std::min<uint8_t>(s.levels[i], MeterSteps);
    if (s.muted >> i & 1)
      meter += utf8 ? "\u00d7" : "x";
    else
      meter += utf8 ? std::string(BlockMeter[level]) : std::string(1, AsciiMeter[level]);
  }
  if (!meter.empty()) fields.push_back({meter, " |", 2});
  return fitFields(fields, width);
}

std::vector<std::string> voiceLines(const Status& s, int width, bool utf8) {
  std::vector<std::string> lines;
  size_t room = width > 1 ? size_t(width - 1) : 0;
  for (const VoiceLane& v : s.voices) {
    const uint8_t level = meterLevel(v.volume);
    std::string bar;
    for (int i = 0; i < MeterSteps; ++i)
      bar += i < level ? (utf8 ? "\u2588" : "#") : (utf8 ? "\u00b7" : ".");
    std::string pan(16, '-');
    // The pan track has 16 positions, and any pan above 15 is shown at the right end.
    pan[std::min<size_t>(v.pan, 15)] = 'o';
    char sample[16];
    std::snprintf(sample, sizeof sample, "smp %2u", v.sample);
    std::vector<Field> fields = {{"  ch " + std::to_string(v.channel + 1), "", 6},
                                 {sample, "  ", 1},
                                 {v.note, "  ", 5},
                                 {bar, "  ", 2},
                                 {"L" + pan + "R", "  ", 4}};
    if (v.looping) fields.push_back({"loop", "  ", 3});
    lines.push_back(fitFields(fields, width));
  }
  // With no voices the view still shows one line, so the drawn block keeps a fixed minimum height.
  if (lines.empty()) lines.push_back(cut("  (no voice sounds)", room));
  return lines;
}

int terminalWidth(int fd) {
  winsize size{};
  // Falls back to 80 when the ioctl fails, as on a pipe or file, or reports 0 columns.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view v(value);
    // The first variable that is set and non-empty decides, even when it names another character
    // set.
    return v.find("UTF-8") != v.npos || v.find("utf8") != v.npos || v.find("UTF8") != v.npos ||
           v.find("utf-8") != v.npos;
  }
  return false;
}

StatusPrinter::StatusPrinter(std::FILE* to)
    : to_(to), terminal_(isatty(fileno(to))), utf8_(utf8Locale()) {}

bool StatusPrinter::due() const {
  // Never due off a terminal; last_ starts at the clock's epoch, so the first call is due.
  return terminal_ && std::chrono::steady_clock::now() - last_ >=
                          std::chrono::milliseconds(1000 / MaxUpdatesPerSecond);
}

// Back to the first column of the first line drawn, and everything below it cleared.
void StatusPrinter::clearDrawn() {
  if (drawnLines_ == 0) return;
  std::fputs("\r", to_);
  // The cursor sits on the last drawn line, so it moves up drawnLines_ - 1 lines; \x1b[J then
  // clears to the end of the screen.
  if (drawnLines_ > 1) std::fprintf(to_, "\x1b[%dA", drawnLines_ - 1);
  std::fputs("\x1b[J", to_);
  drawnLines_ = 0;
}

void StatusPrinter::draw(const Status& status, bool last) {
  if (terminal_) {
    int width = terminalWidth(fileno(to_));
    std::vector<std::string> lines = {statusLine(status, width, utf8_)};
    if (status.showVoices && !last)
      for (std::string& v : voiceLines(status, width, utf8_)) lines.push_back(std::move(v));
    std::string out;
    // Each line but the last has its old remainder erased with \x1b[K before the newline; the last
    // is erased on the next line of code.
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\x1b[K\n" : "") + lines[i];
    if (drawnLines_ > 1) clearDrawn();  // one line is simply drawn over
    std::fprintf(to_, "\r%s\x1b[K%s", out.c_str(), last ? "\n" : "");
    // The final line ends with a newline and stays, so nothing counts as drawn for the next clear.
    drawnLines_ = last ? 0 : int(lines.size());
  } else {
    // A wide width keeps every field, in ASCII, since nothing limits a file's or pipe's line.
    std::fprintf(to_, "%s\n", statusLine(status, 1000, false).c_str());
  }
  std::fflush(to_);
  last_ = std::chrono::steady_clock::now();
}

void StatusPrinter::show(const Status& status) {
  // Off a terminal nothing is written until finish.
  if (terminal_) draw(status, false);
}

void StatusPrinter::finish(const Status& status) {
  draw(status, true);
}

void StatusPrinter::message(const std::string& line) {
  clearDrawn();
  std::fprintf(to_, "%s\n", line.c_str());
  std::fflush(to_);
}

}  // namespace kv::modplay
