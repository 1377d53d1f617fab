// The score: a text file of samples, phrases (runs of rows for one channel), patterns (four
// phrases side by side) and the order in which the patterns play. See music/kelvado.score for the
// notation; readScore explains every error as "file:line: message".
#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth.h"

namespace compose {

constexpr int Channels = 4;
constexpr int Rows = 64;
constexpr int MaxSamples = 31;
constexpr int MaxOrder = 128;
constexpr int NoteCount = 36;  // C-1 .. B-3

// Amiga periods of the 36 notes at finetune 0 (the standard ProTracker values).
constexpr std::array<uint16_t, NoteCount> NotePeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// Bytes a second that a note at period p plays: 3,579,364 / p.
constexpr double PeriodClockHz = 3579364.0;

struct ScoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Cell {
  uint16_t period = 0;
  uint8_t sample = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct ScoreSample {
  std::string name;
  int volume = 64;
  int finetune = 0;  // -8 .. 7
  Instrument instrument;
};

struct Song {
  std::string title;
  std::array<std::optional<ScoreSample>, MaxSamples> samples;
  std::vector<std::array<std::array<Cell, Channels>, Rows>> patterns;
  std::vector<uint8_t> order;
  int restart = 0;
};

// Throws ScoreError on the first mistake in the score.
Song readScore(std::istream& in, const std::string& fileName);

// "C-1" .. "B-3" (sharps as "C#2") to a note index 0..35, or -1 when the text is no note name.
int noteIndex(const std::string& text);

}  // namespace compose
