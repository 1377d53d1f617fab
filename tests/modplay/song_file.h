// Small modules built in memory for modplay's tests, with the cells that steer the song (jumps,
// breaks, speed) placed by hand; a fresh temporary folder to write them to; and the timing rule
// of modplay's complete profile that places rows in time (the first row at the first timer
// interrupt, which is the song's frame 0 (its notes start the output), then a tick each time a
// 32-bit accumulator carries, stepping by 2^32 x 1/50 s over the interrupt period at the starting
// tempo; an interrupt every 1193 / 1,193,182 s delivered at the first card frame boundary at or
// after it, 32 voices at 617,400 / 32 frames a second).
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kv::test {

struct TestCell {
  int pattern = 0, row = 0, channel = 0;
  uint8_t effect = 0, param = 0;
  uint16_t period = 0;  // 0: no note
  uint8_t sample = 0;   // 0: no sample change
};

constexpr uint16_t NoteC2 = 428;  // an Amiga period of the player's table

struct TestSong {
  std::string title = "test song";
  std::string signature = "M.K.";
  int channels = 4;
  std::vector<uint8_t> orders = {0};
  uint8_t restart = 0;
  std::vector<TestCell> cells;
  std::string sampleName = "square";
  uint16_t sampleWords = 1000;  // sample 1: a loud square wave, looped whole
  bool sampleLooped = true;     // false: played once (it ends on -112)

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(20, 0);
    std::copy(title.begin(), title.begin() + std::min<size_t>(title.size(), 20), out.begin());
    for (int i = 0; i < 31; ++i) {
      std::vector<uint8_t> h(30, 0);
      if (i == 0 && sampleWords > 0) {
        std::copy(sampleName.begin(), sampleName.end(), h.begin());
        h[22] = uint8_t(sampleWords >> 8), h[23] = uint8_t(sampleWords);
        h[25] = 64;                                                       // volume
        h[28] = uint8_t(sampleWords >> 8), h[29] = uint8_t(sampleWords);  // loop length
        if (!sampleLooped) h[28] = 0, h[29] = 1;                          // one word: no loop
      }
      out.insert(out.end(), h.begin(), h.end());
    }
    out.push_back(uint8_t(orders.size()));
    out.push_back(restart);
    std::vector<uint8_t> table(128, 0);
    std::copy(orders.begin(), orders.end(), table.begin());
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), signature.begin(), signature.end());
    int patterns = 1 + *std::max_element(table.begin(), table.end());
    size_t patternStart = out.size();
    out.resize(patternStart + size_t(patterns) * 64 * channels * 4, 0);
    for (const TestCell& c : cells) {
      uint8_t* cell =
          &out[patternStart + ((size_t(c.pattern) * 64 + c.row) * channels + c.channel) * 4];
      cell[0] = uint8_t((c.sample & 0xF0) | (c.period >> 8));
      cell[1] = uint8_t(c.period);
      cell[2] = uint8_t((c.sample & 0x0F) << 4 | c.effect);
      cell[3] = c.param;
    }
    for (int k = 0; k < 2 * sampleWords; ++k) out.push_back(k / 50 % 2 ? 0x90 : 0x70);
    return out;
  }
};

// The timing rule, written out from its parts.
constexpr uint64_t TimerDivisor = 1193, PitHz = 1193182, CardClockHz = 617400, Voices = 32;
// The accumulator step at the starting tempo (960 / 48000 s a tick), rounded to nearest.
constexpr uint64_t StartStep = ((48000 * TimerDivisor << 32) + 960 * PitHz / 2) / (960 * PitHz);
// The timer interrupt (counted from 1) of tick n (counted from 1) at the starting tempo: the
// accumulator starts one step short of its carry.
constexpr uint64_t interruptOfTick(uint64_t tick) {
  return 1 + (((tick - 1) << 32) + StartStep - 1) / StartStep;
}
// The card frame after which interrupt k comes: ceil(k x 1193 / 1,193,182 x 617,400 / 32).
constexpr uint64_t cardFrameOfInterrupt(uint64_t k) {
  return (k * TimerDivisor * CardClockHz + PitHz * Voices - 1) / (PitHz * Voices);
}
// The card frame of tick n in the song, counted from the first tick's.
constexpr uint64_t songFrameOfTick(uint64_t tick) {
  return cardFrameOfInterrupt(interruptOfTick(tick)) - cardFrameOfInterrupt(1);
}
// The 48 kHz frames that begin before card frame f.
constexpr uint64_t hostFramesBefore48k(uint64_t f) {
  return (f * Voices * 48000 + CardClockHz - 1) / CardClockHz;
}

}  // namespace kv::test
