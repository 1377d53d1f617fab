#include "modplay/status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "player/pitch_tables.h"

namespace kv::modplay {

namespace {

// One meter step is 6 dB, 256 steps of the card's 12-bit logarithmic volume about 6.02 dB.
constexpr int32_t LoudestVolume12 = 0xFFF;
constexpr int32_t VolumePerStep = 256;
constexpr std::array<std::string_view, MeterSteps + 1> BlockMeter = {
    " ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
constexpr std::string_view AsciiMeter = " .:-=+*#@";

// Display columns of a string of ASCII and whole UTF-8 characters (each one column here).
size_t columns(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

std::string clock(double seconds) {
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
    bool starts = (uint8_t(text[i]) & 0xC0) != 0x80;
    if (starts && used == width) break;
    if (starts) ++used;
    out += text[i];
  }
  return out;
}

}  // namespace

uint8_t voiceLevel(const Gf1Voice& voice) {
  if (voice.wave.stopped()) return 0;
  int32_t belowLoudest = LoudestVolume12 - std::clamp(voice.ramp.current, 0, LoudestVolume12);
  return static_cast<uint8_t>(std::max(0, MeterSteps - belowLoudest / VolumePerStep));
}

std::string statusLine(const Status& s, int width, bool utf8) {
  char text[160];
  std::snprintf(text, sizeof text, "%s%03u/%03u pat %02u row %02u | %u/%u | %s/%s",
                s.paused ? "[paused] " : "", s.position, s.songLength, s.pattern, s.row, s.speed,
                s.tempo, clock(s.elapsedSeconds).c_str(),
                s.totalKnown ? clock(s.totalSeconds).c_str() : "?");
  std::string core = text;
  if (s.subsongs > 1)
    core =
        "song " + std::to_string(s.subsong + 1) + "/" + std::to_string(s.subsongs) + " | " + core;
  // The gain and the stereo separation, where the keys or the command line moved them.
  char setting[32];
  if (s.gainDb != DefaultGainDb) {
    std::snprintf(setting, sizeof setting, " | vol %+gdB", s.gainDb);
    core += setting;
  }
  if (s.stereo != DefaultStereoPercent) core += " | st " + std::to_string(s.stereo) + "%";
  if (s.loop) core += " | loop";
  std::string meter = " |";
  for (int i = 0; i < s.channels && i < MaxChannels; ++i) {
    uint8_t level = std::min<uint8_t>(s.levels[i], MeterSteps);
    if (s.muted >> i & 1)
      meter += utf8 ? "\u00d7" : "x";
    else
      meter += utf8 ? std::string(BlockMeter[level]) : std::string(1, AsciiMeter[level]);
  }
  size_t room = width > 1 ? size_t(width - 1) : 0;
  std::string line = core;
  if (columns(line) + columns(meter) <= room) line += meter;
  constexpr size_t ShortestTitle = 4, Separator = 3;
  size_t titleRoom = room > columns(line) + Separator ? room - columns(line) - Separator : 0;
  if (!s.title.empty() && titleRoom >= std::min(s.title.size(), ShortestTitle))
    line = cut(s.title, titleRoom) + " | " + line;
  return cut(line, room);
}

std::string noteName(unsigned period) {
  static constexpr std::array<const char*, 12> Names = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                        "F#", "G-", "G#", "A-", "A#", "B-"};
  if (period == 0) return "---";
  int note = nearestWideNote(period);
  return std::string(Names[size_t(note % 12)]) + char('0' + note / 12);
}

std::vector<std::string> voiceLines(const Status& s, int width, bool utf8) {
  std::vector<std::string> lines;
  size_t room = width > 1 ? size_t(width - 1) : 0;
  for (const VoiceStatus& v : s.voices) {
    std::string bar;
    for (int i = 0; i < MeterSteps; ++i)
      bar += i < v.level ? (utf8 ? "\u2588" : "#") : (utf8 ? "\u00b7" : ".");
    std::string pan(16, '-');
    pan[std::min<size_t>(v.pan, 15)] = 'o';
    char text[160];
    std::snprintf(text, sizeof text, "  ch %d  smp %2u  %s  ", v.channel + 1, v.sample,
                  noteName(v.period).c_str());
    std::string line = text + bar + "  L" + pan + "R" + (v.looping ? "  loop" : "");
    lines.push_back(cut(line, room));
  }
  if (lines.empty()) lines.push_back(cut("  (no voice sounds)", room));
  return lines;
}

int terminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view v(value);
    return v.find("UTF-8") != v.npos || v.find("utf8") != v.npos || v.find("UTF8") != v.npos ||
           v.find("utf-8") != v.npos;
  }
  return false;
}

StatusPrinter::StatusPrinter(std::FILE* to)
    : to_(to), terminal_(isatty(fileno(to))), utf8_(utf8Locale()) {}

bool StatusPrinter::due() const {
  return terminal_ && std::chrono::steady_clock::now() - last_ >=
                          std::chrono::milliseconds(1000 / MaxUpdatesPerSecond);
}

// Back to the first column of the first line drawn, and everything below it cleared.
void StatusPrinter::clearDrawn() {
  if (drawnLines_ == 0) return;
  std::fputs("\r", to_);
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
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\x1b[K\n" : "") + lines[i];
    if (drawnLines_ > 1) clearDrawn();  // one line is simply drawn over
    std::fprintf(to_, "\r%s\x1b[K%s", out.c_str(), last ? "\n" : "");
    drawnLines_ = last ? 0 : int(lines.size());
  } else {
    std::fprintf(to_, "%s\n", statusLine(status, 1000, false).c_str());
  }
  std::fflush(to_);
  last_ = std::chrono::steady_clock::now();
}

void StatusPrinter::show(const Status& status) {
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
