// The player against libopenmpt on real modules (build/testdata, or the folder in KV_TESTDATA;
// scripts/fetch-test-modules fetches them) and on kelvado.mod, files with a 31-sample signature.
// Each module is a case of its own (test_data.h).
// The intro's profile: the same (order, row) sequence and the same row start times over the
// first 60 s or up to where the song first comes back, on the modules without pattern loop (E6y)
// or pattern delay (EEy), which it does not play, nor NoiseTracker modules; times are compared from
// the first row on, with libopenmpt's row lengths scaled by what this player does by design: it
// rounds a tempo down to whole ticks a second (2 x BPM / 5) and counts 1000 interrupts a second at
// 1000.15 Hz. The complete profile (modplay's), on every module: the song's schedule gives the same
// rows, loops and delays included, starting within 2 ms of libopenmpt's, and the same length as
// libopenmpt's first subsong within 0.05 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>

#include "card/card.h"
#include "data/program.h"
#include "machine/bare_pc.h"
#include "module/loader.h"
#include "player/player.h"
#include "player/song_schedule.h"
#include "support/test_data.h"

namespace kv {
namespace {

constexpr double Seconds = 60;
constexpr double InterruptSeconds = 1193.0 / PitClockHz;

struct RowStart {
  int order, row;
  double seconds;
  int bpm = 0;  // the peer's tempo as the row started
};

std::vector<char> readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Channel count from the signature, or 0 for layouts left out here.
int channelsOf(const std::vector<char>& file) {
  if (file.size() < 1084) return 0;
  std::string sig(file.begin() + 1080, file.begin() + 1084);
  if (sig == "M.K." || sig == "FLT4") return 4;
  if (sig == "6CHN") return 6;
  if (sig == "8CHN" || sig == "OCTA") return 8;
  return 0;
}

bool usesLoopOrDelay(const std::vector<char>& file, int channels) {
  int patterns = 1 + *std::max_element(file.begin() + 952, file.begin() + 1080,
                                       [](char a, char b) { return uint8_t(a) < uint8_t(b); });
  size_t end = std::min(file.size(), size_t(1084) + size_t(patterns) * channels * 256);
  for (size_t i = 1084; i + 3 < end; i += 4) {
    uint8_t effect = file[i + 2] & 0x0F, x = uint8_t(file[i + 3]) >> 4;
    if (effect == 0xE && (x == 0x6 || x == 0xE)) return true;
  }
  return false;
}

// Rows started until Seconds have passed or a row comes back a second time.
template <typename Next>
std::vector<RowStart> untilRepeat(Next next) {
  std::vector<RowStart> rows;
  std::bitset<128 * 64> played;
  for (;;) {
    RowStart r;
    if (!next(r) || r.seconds > Seconds) break;
    if (played.test(r.order * 64 + r.row)) break;
    played.set(r.order * 64 + r.row);
    rows.push_back(r);
  }
  return rows;
}

std::vector<RowStart> ourRows(const std::filesystem::path& path) {
  auto machine = std::make_unique<BarePc>(DefaultCardPort, path.parent_path());
  Pc* pc = &machine->pc;
  auto player = std::make_unique<PlayerData>();
  pc->dos.resize(pc->dos.programSegment(), ProgramParagraphs);
  setUpCard(*player, *pc);
  resetPlayer(*player);
  EXPECT_TRUE(loadModule(*player, *pc, path.filename().c_str()));
  // libopenmpt reads Dxy as a break to row 0 in a NoiseTracker module; the intro's player
  // does not: such modules are left out here.
  readModuleConventions(*player, *pc);
  if (player->state.breaksToRowZero) return {};
  struct Seen {
    Pc* pc;
    std::vector<RowStart> rows;
  } seen{pc, {}};
  player->rowObserver = {
      [](void* ctx, uint16_t position, uint8_t, uint16_t row) {
        auto& s = *static_cast<Seen*>(ctx);
        s.rows.push_back(
            {position, row, double(s.pc->interruptsSinceVectorSet()) * InterruptSeconds});
      },
      &seen};
  startPlayer(*player, *pc);
  size_t read = 0;
  auto rows = untilRepeat([&](RowStart& r) {
    while (read >= seen.rows.size()) {
      if (pc->interruptsSinceVectorSet() > (Seconds + 5) * 1000) return false;
      pc->timerInterrupt();
    }
    r = seen.rows[read++];
    return true;
  });
  stopPlayer(*player, *pc);
  return rows;
}

std::vector<RowStart> peerRows(const std::vector<char>& file) {
  openmpt::module mod(file);
  mod.set_repeat_count(-1);
  constexpr int Rate = 48000, Block = 48;  // 1 ms steps
  std::vector<float> buffer(Block * 2);
  int order = -1, row = -1;
  double now = 0;
  return untilRepeat([&](RowStart& r) {
    for (;;) {
      int o = mod.get_current_order(), w = mod.get_current_row();
      if (o != order || w != row) {
        order = o;
        row = w;
        r = {o, w, now, mod.get_current_tempo()};
        return true;
      }
      if (mod.read_interleaved_stereo(Rate, Block, buffer.data()) == 0) return false;
      now += double(Block) / Rate;
    }
  });
}

// The intro's profile, on the 4-, 6- and 8-channel modules without pattern loop or delay.
bool introPlays(const std::filesystem::path& path) {
  auto file = readFile(path);
  int channels = channelsOf(file);
  return channels && !usesLoopOrDelay(file, channels);
}

class RowsAndTheirStartTimes : public test::ModuleCase {};

TEST_P(RowsAndTheirStartTimes, MatchLibopenmpt) {
  const std::filesystem::path& path = module();
  auto file = readFile(path);
  int channels = channelsOf(file);
  auto ours = ourRows(path);
  if (ours.empty()) GTEST_SKIP() << "a NoiseTracker module: libopenmpt reads its Dxy otherwise";
  auto peer = peerRows(file);
  size_t n = std::min(ours.size(), peer.size());
  // Slower tempos after rounding put fewer rows into 60 s; the song must not stop early.
  EXPECT_GE(n * 10, std::max(ours.size(), peer.size()) * 9);
  double predicted = 0, rawGap = 0, gap = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(ours[i].order, peer[i].order) << "row start " << i;
    ASSERT_EQ(ours[i].row, peer[i].row) << "row start " << i;
    if (i > 0) {
      double rate = std::floor(2.0 * peer[i - 1].bpm / 5.0);
      double scale = (2.0 * peer[i - 1].bpm / 5.0) / rate * (1000 * InterruptSeconds);
      predicted += (peer[i].seconds - peer[i - 1].seconds) * scale;
    }
    double t = ours[i].seconds - ours[0].seconds;
    rawGap = std::max(rawGap, std::abs(t - (peer[i].seconds - peer[0].seconds)));
    gap = std::max(gap, std::abs(t - predicted));
    ASSERT_NEAR(t, predicted, 0.003 + 0.001 * predicted)
        << "order " << ours[i].order << " row " << ours[i].row << " peer " << peer[i].seconds;
  }
  // The figures, for reports: rows compared, the song time they cover, and the largest
  // difference in row start time before and after the rounding and clock rate are applied.
  std::printf("%-32s %2d ch %5zu rows %6.1f s  raw %7.1f ms  explained %5.1f ms\n",
              path.filename().c_str(), channels, n, ours[n - 1].seconds - ours[0].seconds,
              rawGap * 1000, gap * 1000);
}

INSTANTIATE_TEST_SUITE_P(ModuleRuns, RowsAndTheirStartTimes,
                         testing::ValuesIn(test::moduleCases(true, introPlays)),
                         test::moduleCaseName);

struct PlayedRow {
  int order, row;
  double seconds;
};

// libopenmpt's rows of the first subsong, a row that follows itself (a one-row loop) once.
std::vector<PlayedRow> peerSong(const std::vector<char>& file, double& length) {
  openmpt::module mod(file);
  length = mod.get_duration_seconds();
  constexpr int Rate = 48000, Block = 48;  // 1 ms steps
  std::vector<float> buffer(Block * 2);
  std::vector<PlayedRow> rows;
  double now = 0;
  for (;;) {
    int o = mod.get_current_order(), w = mod.get_current_row();
    if (now >= length) break;  // the position after the end
    if (rows.empty() || rows.back().order != o || rows.back().row != w) rows.push_back({o, w, now});
    if (mod.read_interleaved_stereo(Rate, Block, buffer.data()) == 0) break;
    now += double(Block) / Rate;
  }
  return rows;
}

// The complete profile's schedule of the song, as modplay runs it.
std::vector<PlayedRow> ourSong(const std::filesystem::path& path, double& length) {
  BarePc machine(DefaultCardPort, path.parent_path());
  Pc& pc = machine.pc;
  auto player = std::make_unique<PlayerData>();
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  setUpCard(*player, pc);
  resetPlayer(*player);
  EXPECT_TRUE(loadModule(*player, pc, path.filename().c_str()));
  player->profile = PlayerProfile::Complete;
  SongSchedule schedule =
      runSongSchedule(*player, pc, cardFramesIn(30 * 60, pc.card.activeVoices()));
  const double frameSeconds = double(schedule.cardVoices) / gf1::FrameClockHz;
  length = double(hostFramesBefore(schedule.endCardFrame, schedule.cardVoices, 48000)) / 48000;
  std::vector<PlayedRow> rows;
  for (const kv::RowStart& r : schedule.rows)
    if (rows.empty() || rows.back().order != r.position || rows.back().row != r.row)
      rows.push_back({r.position, r.row, double(r.cardFrame) * frameSeconds});
  return rows;
}

bool hasSignature(const std::filesystem::path& path) {
  return channelsOf(readFile(path)) != 0;
}

class CompleteProfile : public test::ModuleCase {};

TEST_P(CompleteProfile, MatchesLibopenmptRowsAndLength) {
  const std::filesystem::path& path = module();
  auto file = readFile(path);
  double ourLength = 0, peerLength = 0;
  auto ours = ourSong(path, ourLength), peer = peerSong(file, peerLength);
  std::printf("%-44s %10s %10s %8s\n", "module", "ours s", "openmpt s", "diff s");
  std::printf("%-44s %10.3f %10.3f %+8.3f\n", path.filename().c_str(), ourLength, peerLength,
              ourLength - peerLength);
  EXPECT_NEAR(ourLength, peerLength, 0.05);
  ASSERT_FALSE(ours.empty());
  // libopenmpt may show the first row again a few milliseconds before its song's end.
  if (peer.size() == ours.size() + 1 && peer.back().seconds > peerLength - 0.01) peer.pop_back();
  EXPECT_EQ(ours.size(), peer.size());
  size_t n = std::min(ours.size(), peer.size());
  double gap = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(ours[i].order, peer[i].order) << "row start " << i;
    ASSERT_EQ(ours[i].row, peer[i].row) << "row start " << i;
    gap = std::max(gap, std::abs(ours[i].seconds - peer[i].seconds));
  }
  // libopenmpt's row changes are seen to the millisecond; ours fall on the timer's.
  EXPECT_LT(gap, 0.0025);
  std::printf("%44s %zu rows, row starts within %.1f ms\n", "", n, gap * 1000);
}

INSTANTIATE_TEST_SUITE_P(ModuleRuns, CompleteProfile,
                         testing::ValuesIn(test::moduleCases(true, hasSignature)),
                         test::moduleCaseName);

}  // namespace
}  // namespace kv
