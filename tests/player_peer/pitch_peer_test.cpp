// modplay's pitch against libopenmpt's over the whole range trackers write: a looped sine, one
// note a row, at 40 periods from 1712 to 28 (ProTracker's notes, the extended octaves, and
// periods between two notes, which play the nearest). Each row's frequency, measured from zero
// crossings, is within half the card's frequency step of libopenmpt's (at 32 voices the step is
// 617,400 / 32 / 512 Hz of sample rate), and within 2 cents where the period is under 214.
#include <gtest/gtest.h>

#include <cmath>
#include <libopenmpt/libopenmpt.hpp>
#include <vector>

#include "modplay/playback.h"
#include "modplay/song.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

constexpr int SineBytes = 32;
constexpr int RowTicks = 31;                        // F1F: rows of 31 ticks at 125 BPM
constexpr double RowSeconds = RowTicks * 0.02;      // 0.62 s
constexpr double CardStepHz = 617400.0 / 32 / 512;  // of sample rate

// 40 periods, roughly evenly apart in pitch, some between ProTracker's notes.
const std::vector<uint16_t> Periods = {1712, 1580, 1450, 1330, 1220, 1120, 1030, 945, 868, 818,
                                       734,  674,  619,  568,  521,  479,  440,  404, 371, 340,
                                       312,  287,  263,  242,  222,  204,  187,  172, 158, 145,
                                       120,  107,  95,   80,   67,   56,   47,   40,  33,  28};

std::vector<uint8_t> sineModule() {
  std::vector<uint8_t> m(20, 0);
  for (int i = 0; i < 31; ++i) {
    std::vector<uint8_t> h(30, 0);
    if (i == 0) {
      h[23] = SineBytes / 2, h[25] = 64;  // length in words, volume
      h[29] = SineBytes / 2;              // looped whole
    }
    m.insert(m.end(), h.begin(), h.end());
  }
  m.push_back(1), m.push_back(0);
  m.resize(m.size() + 128, 0);
  for (char c : std::string("M.K.")) m.push_back(uint8_t(c));
  for (int row = 0; row < 64; ++row)
    for (int channel = 0; channel < 4; ++channel) {
      uint8_t cell[4] = {};
      if (channel == 0 && row < int(Periods.size())) {
        cell[0] = uint8_t(Periods[size_t(row)] >> 8), cell[1] = uint8_t(Periods[size_t(row)]);
        cell[2] = 0x10;  // sample 1
        if (row == 0) cell[2] |= 0xF, cell[3] = RowTicks;
      } else if (channel == 0 && row == int(Periods.size())) {
        cell[2] = 0xC;  // silence for the rest
      }
      m.insert(m.end(), cell, cell + 4);
    }
  for (int k = 0; k < SineBytes; ++k)
    m.push_back(uint8_t(int8_t(std::lround(100 * std::sin(2 * M_PI * k / SineBytes)))));
  return m;
}

// The frequency in the middle half of each row, from the rising zero crossings of the mono mix.
std::vector<double> rowFrequencies(const std::vector<int16_t>& stereo) {
  std::vector<double> out;
  for (size_t r = 0; r < Periods.size(); ++r) {
    size_t a = size_t((r + 0.25) * RowSeconds * 48000), b = size_t((r + 0.75) * RowSeconds * 48000);
    std::vector<double> x;
    for (size_t i = a; i < b && 2 * i + 1 < stereo.size(); ++i)
      x.push_back(double(stereo[2 * i]) + stereo[2 * i + 1]);
    double mean = 0;
    for (double v : x) mean += v / double(x.size());
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
      if (x[i - 1] - mean < 0 && x[i] - mean >= 0) {
        double t = double(i - 1) + (mean - x[i - 1]) / (x[i] - x[i - 1]);
        if (first < 0) first = t;
        last = t;
        ++crossings;
      }
    out.push_back(crossings > 2 ? (crossings - 1) / ((last - first) / 48000) : 0);
  }
  return out;
}

TEST(PitchBesidePeer, FortyPeriodsFrom1712To28) {
  const std::vector<uint8_t> bytes = sineModule();
  const size_t frames = size_t((Periods.size() + 0.5) * RowSeconds * 48000);

  openmpt::module peer(bytes);
  std::vector<int16_t> theirs(2 * frames);
  peer.read_interleaved_stereo(48000, frames, theirs.data());

  test::TempFolder folder;
  modplay::LoadedSong loaded = modplay::loadSong(folder.write("sine.mod", bytes).string());
  ASSERT_TRUE(loaded.song) << loaded.error;
  std::vector<int16_t> ours(2 * frames);
  {
    modplay::SongPlayback playback(*loaded.song, {});
    playback.render(ours.data(), frames);
  }

  std::vector<double> f0 = rowFrequencies(theirs), f1 = rowFrequencies(ours);
  for (size_t r = 0; r < Periods.size(); ++r) {
    SCOPED_TRACE(Periods[r]);
    ASSERT_GT(f0[r], 0);
    double cents = 1200 * std::log2(f1[r] / f0[r]);
    // Half a step of sample rate, in the tone's terms (a cycle is SineBytes samples), and a
    // little for the measurement.
    EXPECT_LE(std::abs(f1[r] - f0[r]), CardStepHz / 2 / SineBytes * 1.02 + 0.002 * f0[r] / 100)
        << cents << " cents";
    if (Periods[r] < 214) {
      EXPECT_LE(std::abs(cents), 2.0);
    }
  }
}

}  // namespace
}  // namespace kv
