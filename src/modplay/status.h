// modplay's status line: where the song is, its speed, the time and a level meter per channel,
// fitted to the terminal's width so that it never wraps.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "data/module.h"
#include "machine/gf1/gf1.h"
#include "modplay/options.h"
#include "player/voice_lanes.h"

namespace kv::modplay {

struct Status {
  std::string title;
  unsigned position = 0, songLength = 0, pattern = 0, row = 0;
  unsigned speed = 0, tempo = 0;  // ticks a row; tempo as the module writes it (ticks x 5 / 2)
  double elapsedSeconds = 0, totalSeconds = 0;
  bool totalKnown = true;
  bool paused = false;
  int channels = 0;
  std::array<uint8_t, MaxChannels> levels{};  // 0..MeterSteps
  uint32_t muted = 0;                         // bit i: channel i muted
  double gainDb = DefaultGainDb;              // the output's gain
  int stereo = DefaultStereoPercent;          // its stereo separation, percent
  bool loop = false;                          // the song repeats
  unsigned subsong = 0, subsongs = 1;         // the song of the order list, from 0
  bool showVoices = false;                    // the voice view is on
  std::vector<VoiceLane> voices;              // the voices that sound
};

constexpr int MeterSteps = 8;

// The meter level (0..MeterSteps) of a volume on voiceVolume's 48 dB scale: a step per 6 dB, any
// sound at all at least one.
uint8_t meterLevel(double volume);
// The meter level of a card voice (its voiceVolume); 0 for a voice that has stopped.
uint8_t voiceLevel(const Gf1Voice& voice);

// The line for a terminal `width` columns wide: at most width - 1 columns (the last column would
// make some terminals wrap). Fields give way whole, never cut: the title first, then the meter,
// the speed and tempo, the pattern and row, stereo, volume, loop, the song of the order list,
// the position; the time stays. With utf8 the meter is drawn with block characters, else ASCII.
std::string statusLine(const Status& status, int width, bool utf8);

// The voice view: one line per sounding voice (channel, sample, note, volume bar, pan position,
// looping), each at most width - 1 columns, whole fields giving way: the sample first, then the
// bar, the loop flag, the pan position.
std::vector<std::string> voiceLines(const Status& status, int width, bool utf8);
// A line of text broken at spaces into lines of at most width - 1 columns, each after the first
// indented by `indent` spaces (a word longer than a line is cut).
std::vector<std::string> wrapped(std::string_view text, int width, size_t indent);

// The terminal's width on fd (TIOCGWINSZ), or 80 when it cannot tell.
int terminalWidth(int fd);
// Whether the locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG, first set wins).
bool utf8Locale();

// Shows the status line in place on a terminal, at most MaxUpdatesPerSecond times a second;
// elsewhere (a file, a pipe) only each song's last line.
class StatusPrinter {
 public:
  static constexpr int MaxUpdatesPerSecond = 20;
  explicit StatusPrinter(std::FILE* to);
  bool terminal() const { return terminal_; }
  // An update is due: the last one is at least 1/MaxUpdatesPerSecond s old.
  bool due() const;
  void show(const Status& status);
  // The song's last line, kept on the screen.
  void finish(const Status& status);
  // A line of its own, the status line cleared first.
  void message(const std::string& line);

 private:
  void draw(const Status& status, bool last);
  std::FILE* to_;
  bool terminal_;
  bool utf8_;
  void clearDrawn();
  int drawnLines_ = 0;  // status and voice lines on the screen
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kv::modplay
