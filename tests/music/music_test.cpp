// The composer and the module it makes: same bytes every run, a well-formed 4-channel module
// whose song, samples and effects are what the intro needs, and clear errors for bad scores.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path scratch(const std::string& name) {
  return kv::test::runFolder().path() / name;
}

struct Outcome {
  int status;
  std::string errors;
};

Outcome compose(const fs::path& score, const fs::path& out) {
  fs::path err = scratch("stderr.txt");
  std::string command = std::string("'") + KV_COMPOSE + "' '" + score.string() + "' '" +
                        out.string() + "' 2>'" + err.string() + "'";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(err)};
}

Outcome composeText(const std::string& score, const fs::path& out) {
  fs::path path = scratch("test.score");
  std::ofstream(path) << score;
  return compose(path, out);
}

// The parts of a 31-sample module that these tests look at.
struct Sample {
  uint32_t length, loopStart, loopLength;  // bytes
  uint8_t finetune, volume;
  std::vector<int8_t> data;
};

struct Mod {
  std::vector<uint8_t> bytes;
  std::array<Sample, 31> samples;
  int songLength, restart, patterns;
  std::vector<int> order;

  explicit Mod(std::vector<uint8_t> file) : bytes(std::move(file)) {
    if (bytes.size() < 1084) throw std::runtime_error("shorter than a module header");
    auto big16 = [&](size_t at) { return uint32_t{bytes[at]} << 8 | bytes[at + 1]; };
    songLength = bytes[950];
    restart = bytes[951];
    patterns = 0;
    for (int i = 0; i < 128; ++i) patterns = std::max(patterns, bytes[952 + i] + 1);
    for (int i = 0; i < songLength; ++i) order.push_back(bytes[952 + i]);
    size_t data = 1084 + size_t(patterns) * 1024;
    for (int s = 0; s < 31; ++s) {
      size_t h = 20 + 30 * s;
      Sample& sample = samples[s];
      sample = {2 * big16(h + 22), 2 * big16(h + 26), 2 * big16(h + 28),
                bytes[h + 24],     bytes[h + 25],     {}};
      if (data + sample.length > bytes.size()) throw std::runtime_error("sample data cut short");
      sample.data.assign(bytes.begin() + data, bytes.begin() + data + sample.length);
      data += sample.length;
    }
    if (data != bytes.size()) throw std::runtime_error("bytes after the last sample");
  }

  // Cell bytes of pattern p, row r, channel c.
  const uint8_t* cell(int p, int r, int c) const {
    return &bytes[1084 + p * 1024 + r * 16 + c * 4];
  }
  static int period(const uint8_t* c) { return (c[0] & 0x0F) << 8 | c[1]; }
  static int sample(const uint8_t* c) { return (c[0] & 0xF0) | c[2] >> 4; }
  static int effect(const uint8_t* c) { return c[2] & 0x0F; }
};

const fs::path Root = KV_SOURCE_DIR;

// ---------------------------------------------------------------- the committed module

class Kelvado : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mod_ = new Mod(readBytes(Root / "kelvado.mod")); }
  static void TearDownTestSuite() { delete mod_; }
  static Mod* mod_;
};
Mod* Kelvado::mod_ = nullptr;

TEST_F(Kelvado, IsWhatTheScoreCompilesTo) {
  // The committed file is up to date with the score and the synthesis, byte for byte.
  fs::path out = scratch("kelvado.mod");
  Outcome run = compose(Root / "music/kelvado.score", out);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(readBytes(out) == mod_->bytes) << "kelvado.mod is stale: rerun the composer";
}

TEST_F(Kelvado, IsAFourChannelModuleWithASong) {
  const Mod& m = *mod_;
  EXPECT_EQ(std::string(m.bytes.begin() + 1080, m.bytes.begin() + 1084), "M.K.");
  EXPECT_GE(m.songLength, 1);
  EXPECT_LE(m.songLength, 128);
  EXPECT_LT(m.restart, m.songLength);
  // Every pattern in the file is played.
  EXPECT_EQ(std::set<int>(m.order.begin(), m.order.end()).size(), size_t(m.patterns));
}

TEST_F(Kelvado, SamplesFitAndLoopInsideThemselves) {
  size_t total = 0;
  for (const Sample& s : mod_->samples) {
    total += s.length;
    if (s.length == 0) continue;
    EXPECT_LE(s.loopStart + s.loopLength, s.length);
    EXPECT_LE(s.volume, 64);
    EXPECT_LE(s.finetune, 15);
  }
  EXPECT_LT(total, 1u << 20);
}

TEST_F(Kelvado, SamplesUseTheFullRangeWithoutClipping) {
  for (int i = 0; i < 31; ++i) {
    const Sample& s = mod_->samples[i];
    if (s.length == 0) continue;
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    int peak = 0, run = 0, longestRun = 0;
    for (int8_t v : s.data) {
      peak = std::max(peak, std::abs(int(v)));
      run = std::abs(int(v)) >= 127 ? run + 1 : 0;
      longestRun = std::max(longestRun, run);
    }
    EXPECT_GE(peak, 126);
    EXPECT_LE(longestRun, 2) << "flat run at full scale: clipped";
    if (s.loopLength == 0) {
      // One-shots end on silence: a player that holds the last byte adds no offset.
      EXPECT_EQ(s.data[s.length - 1], 0);
      EXPECT_EQ(s.data[s.length - 2], 0);
    }
  }
}

// Magnitudes of the spectrum of x (radix-2 FFT for power-of-two sizes, plain DFT otherwise).
std::vector<double> spectrum(std::vector<std::complex<double>> x) {
  const size_t n = x.size();
  if (n & (n - 1)) {
    std::vector<double> mag(n);
    for (size_t k = 0; k < n; ++k) {
      std::complex<double> sum;
      for (size_t j = 0; j < n; ++j) sum += x[j] * std::polar(1.0, -2 * M_PI * k * j / n);
      mag[k] = std::abs(sum);
    }
    return mag;
  }
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1)
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        auto w = std::polar(1.0, -2 * M_PI * k / len) * x[i + k + len / 2];
        x[i + k + len / 2] = x[i + k] - w;
        x[i + k] += w;
      }
  std::vector<double> mag(n);
  for (size_t k = 0; k < n; ++k) mag[k] = std::abs(x[k]);
  return mag;
}

// The loop of a looped sample sounds a C at a C note, in some octave and within 5 cents, played
// at period 428 (C-2, 8363.42 bytes a second). The pitch is the power-weighted centre of the
// strongest partial's neighbourhood (within 3 %), so that a chorus of detuned voices counts
// by its middle.
TEST_F(Kelvado, LoopedSamplesAreInTune) {
  int looped = 0;
  for (int i = 0; i < 31; ++i) {
    const Sample& s = mod_->samples[i];
    if (s.loopLength <= 2) continue;
    ++looped;
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    const int n = s.loopLength;
    std::vector<std::complex<double>> loop(s.data.begin() + s.loopStart,
                                           s.data.begin() + s.loopStart + n);
    std::vector<double> mag = spectrum(loop);
    int peak = 1;
    for (int k = 1; k < n / 2; ++k) peak = mag[k] > mag[peak] ? k : peak;
    double weight = 0, sum = 0;
    for (int k = 1; k < n / 2; ++k)
      if (std::abs(k - peak) <= 0.03 * peak) weight += mag[k] * mag[k], sum += k * mag[k] * mag[k];
    double hz = 3579364.0 / 428 * (sum / weight) / n;
    double semitones = 12 * std::log2(hz / 261.6256);
    double cents = 100 * (semitones - 12 * std::round(semitones / 12));
    EXPECT_LT(std::abs(cents), 5.0) << hz << " Hz";
  }
  EXPECT_GE(looped, 4);  // bass, lead, chord, pad
}

// Walks the song as the player does (speed, tempo in ticks of 2*xx/5 a second, B, D, the
// restart position) until a row repeats; returns the seconds up to the first repeat.
// A cell with a note cut (ECy) and the time it plays at.
struct CutCell {
  const uint8_t* cell;
  int position, row, channel, speed;
  double tickSeconds;
};

struct SongWalk {
  double seconds = 0;
  int loopPosition = -1;
  int startSpeed = 6, startTempo = 125;
  std::set<int> effects;  // effect number, or 0xE0 + x for effect E
  std::vector<CutCell> cuts;
};

SongWalk walk(const Mod& m) {
  SongWalk w;
  int speed = 6, ticksPerSecond = 50, position = 0, row = 0;
  std::set<std::pair<int, int>> seen;
  bool first = true;
  while (seen.insert({position, row}).second) {
    int jump = -1, breakRow = -1;
    for (int c = 0; c < 4; ++c) {
      const uint8_t* cell = m.cell(m.order[position], row, c);
      int e = Mod::effect(cell), p = cell[3];
      if (e != 0 || p != 0) w.effects.insert(e == 0xE ? 0xE0 + (p >> 4) : e);
      if (e == 0xF && p > 0 && p < 32) speed = p;
      if (e == 0xF && p >= 32) ticksPerSecond = 2 * p / 5;
      if (e == 0xB) jump = p;
      if (e == 0xD) breakRow = std::min((p >> 4) * 10 + (p & 15), 63);
    }
    for (int c = 0; c < 4; ++c) {
      const uint8_t* cell = m.cell(m.order[position], row, c);
      if (Mod::effect(cell) == 0xE && cell[3] >> 4 == 0xC)
        w.cuts.push_back({cell, position, row, c, speed, 1.0 / ticksPerSecond});
    }
    if (first) w.startSpeed = speed, w.startTempo = ticksPerSecond * 5 / 2, first = false;
    w.seconds += double(speed) / ticksPerSecond;
    if (jump >= 0 || breakRow >= 0 || ++row == 64) {
      position = jump >= 0 ? jump : position + 1;
      row = breakRow >= 0 ? breakRow : 0;
      if (position >= m.songLength) position = m.restart < 120 ? m.restart : 0;
    }
  }
  w.loopPosition = position;
  return w;
}

// A card interpolates from a loop's last byte towards the byte physically after it, so every loop
// is followed by a copy of its first word: the seam is then as smooth as the rest of the loop.
// No loop starts at the sample's start, where ProTracker-style players play the whole sample
// (and so that word) before looping.
TEST_F(Kelvado, LoopsGoOnOneWordPastTheirEnd) {
  for (int i = 0; i < 31; ++i) {
    const Sample& s = mod_->samples[i];
    if (s.loopLength <= 2) continue;
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    uint32_t end = s.loopStart + s.loopLength;
    EXPECT_GT(s.loopStart, 0u);
    ASSERT_EQ(s.length, end + 2);
    EXPECT_EQ(s.data[end], s.data[s.loopStart]);
    EXPECT_EQ(s.data[end + 1], s.data[s.loopStart + 1]);
  }
}

// A note cut stops the voice on the byte under it, which then sounds as a DC level until the
// next note: on a sounding note that is a thump. So every cut is on a one-shot sample started in
// its own cell, at a tick when the rest of the sample, at the sample's volume, is within 2 of
// silence (of 127). The voice starts up to 5 ms after its row's first tick.
TEST_F(Kelvado, NoteCutsFallOnlyWhereTheSampleHasDiedAway) {
  SongWalk w = walk(*mod_);
  ASSERT_FALSE(w.cuts.empty());
  for (const CutCell& cut : w.cuts) {
    SCOPED_TRACE("position " + std::to_string(cut.position) + " row " + std::to_string(cut.row) +
                 " channel " + std::to_string(cut.channel));
    int tick = cut.cell[3] & 0x0F;
    if (tick == 0 || tick >= cut.speed) continue;  // never cuts
    int number = Mod::sample(cut.cell), period = Mod::period(cut.cell);
    ASSERT_TRUE(number >= 1 && number <= 31 && period > 0) << "a cut without its own note";
    const Sample& s = mod_->samples[number - 1];
    ASSERT_LE(s.loopLength, 2u) << "a cut on a looped sample";
    double played = (tick * cut.tickSeconds - 0.005) * 3579364.0 / period;
    int loudest = 0;
    for (size_t k = std::max(0.0, played); k < s.data.size(); ++k)
      loudest = std::max(loudest, std::abs(int(s.data[k])) * s.volume / 64);
    EXPECT_LE(loudest, 2) << "cut at byte " << played << " of " << s.length;
  }
}

TEST_F(Kelvado, SongLastsOneAndAHalfToThreeMinutesAndLoopsPastTheIntro) {
  SongWalk w = walk(*mod_);
  EXPECT_GE(w.seconds, 90.0);
  EXPECT_LE(w.seconds, 180.0);
  EXPECT_GE(w.loopPosition, 1);
  EXPECT_EQ(w.startTempo, 125);
  EXPECT_EQ(w.startSpeed, 6);
}

TEST_F(Kelvado, PlaysEveryEffectTheIntroShowsOff) {
  SongWalk w = walk(*mod_);
  bool arpeggio = false;
  for (int pos : mod_->order)
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 4; ++c) {
        const uint8_t* cell = mod_->cell(pos, r, c);
        arpeggio |= Mod::effect(cell) == 0 && cell[3] != 0;
      }
  EXPECT_TRUE(arpeggio);
  const std::array<int, 15> wanted = {0x1, 0x2, 0x3,  0x4,  0x9,  0xA,  0xB, 0xC,
                                      0xD, 0xF, 0xE1, 0xE2, 0xE9, 0xEC, 0xED};
  for (int e : wanted) EXPECT_TRUE(w.effects.count(e)) << "effect " << std::hex << e;
}

// ---------------------------------------------------------------- the score notation

TEST(Score, CompilesPhrasesIntoCells) {
  fs::path out = scratch("small.mod");
  Outcome run = composeText(R"(
title "small"
sample 2 "bass" bass volume=40   # a looped sample in slot 2
phrase riff 16
 0     A-1 2 ...
 4-12/4 --- .. A01     # rows 4, 8, 12
end
phrase two = riff riff+3   # the second bar a minor third up
pattern p = - two - -
order p p
restart 1
)",
                            out);
  ASSERT_EQ(run.status, 0) << run.errors;
  Mod m(readBytes(out));
  EXPECT_EQ(m.songLength, 2);
  EXPECT_EQ(m.restart, 1);
  EXPECT_EQ(m.patterns, 1);
  EXPECT_EQ(m.samples[1].volume, 40);
  EXPECT_GT(m.samples[1].loopLength, 2u);
  EXPECT_EQ(m.samples[0].length, 0u);
  struct Expected {
    int row, period, sample, effect, param;
  };
  for (Expected e : {Expected{0, 508, 2, 0, 0},
                     {4, 0, 0, 0xA, 1},
                     {12, 0, 0, 0xA, 1},
                     {16, 428, 2, 0, 0},
                     {28, 0, 0, 0xA, 1},
                     {3, 0, 0, 0, 0},
                     {32, 0, 0, 0, 0}}) {
    const uint8_t* c = m.cell(0, e.row, 1);
    EXPECT_EQ(Mod::period(c), e.period) << "row " << e.row;
    EXPECT_EQ(Mod::sample(c), e.sample) << "row " << e.row;
    EXPECT_EQ(Mod::effect(c), e.effect) << "row " << e.row;
    EXPECT_EQ(c[3], e.param) << "row " << e.row;
  }
  for (int r = 0; r < 64; ++r)  // other channels silent
    for (int ch : {0, 2, 3}) EXPECT_EQ(m.cell(0, r, ch)[2] | m.cell(0, r, ch)[1], 0);
}

TEST(Score, MistakesAreReportedWithTheirLine) {
  const std::string head = "sample 1 \"k\" kick\n";  // line 1
  struct Case {
    std::string body, message;
  };
  const Case cases[] = {
      {"tempo 125\n", ":2: unknown command 'tempo'"},
      {"pattern p = nope - - -\n", ":2: no phrase named 'nope'"},
      {"phrase a 4\n 0 A-3 1 ...\nend\nphrase b = a+3\n", ":5: transposing by 3"},
      {"phrase a 4\n 1 C-2 1 ...\n 0-2 --- .. C20\nend\n", ":4: row 1 is written twice"},
      {"phrase a 4\n 4 C-2 1 ...\nend\n", ":3: row 4 is outside 0..3"},
      {"phrase a 4\n 0 C-2 2 ...\nend\n", ":3: sample 2 is not defined"},
      {"phrase a 4\n 0 C-2 1 G00\nend\n", ":3: 'G00' is not hex"},
      {"phrase a 4\n 0 H-2 1 ...\n", ":3: 'H-2' is no note"},
      {"phrase a 4\n", ":2: phrase 'a' has no 'end'"},
      {"restart 3\nphrase a 4\nend\npattern p = a - - -\norder p\n", ":2: restart position 3"},
      {"sample 2 \"x\" kick decay=-1\n", ":2: setting decay needs a number"},
      {"sample 2 \"x\" kick decay=9\n", ":2: setting decay 9 is outside"},
      {"sample 2 \"x\" lead cycle=33\n", ":2: a cycle is a whole number of words"},
      {"sample 2 \"x\" pad cycle=512 cycles=1024\n", ":2: sample 'x' would be longer"},
      {"sample 2 \"x\" bass rate=C-2\n", ":2: 'bass' has no setting 'rate'"},
      {"phrase a 4\nend\npattern p = a - - -\n", ":4: the score has no order"},
  };
  for (const Case& c : cases) {
    Outcome run = composeText(head + c.body, scratch("bad.mod"));
    EXPECT_EQ(run.status, 1) << c.body;
    EXPECT_NE(run.errors.find("test.score" + c.message), std::string::npos)
        << c.body << "gave: " << run.errors;
  }
}

}  // namespace
