// The complete profile (modplay's): the effects the intro's player leaves out, and ticks of
// exactly 2.5 / tempo seconds; and the intro's profile leaving those same effects alone.
#include <gtest/gtest.h>

#include <cmath>

#include "player/pitch_tables.h"
#include "player_rig.h"

namespace kv::test {
namespace {

struct RowSeen {
  uint16_t position, row;
  bool operator==(const RowSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RowSeen& r) {
  return os << "{" << r.position << "," << r.row << "}";
}

// A 4-channel song on a rig with the complete profile, its rows and loop jumps logged.
struct CompleteRig {
  PlayerRig rig;
  std::vector<RowSeen> rows;
  std::vector<std::array<uint16_t, 3>> loops;  // position, first row, last row
  explicit CompleteRig(int patterns = 1, std::vector<uint8_t> order = {0}) {
    rig.song(4, patterns, order);
    rig.player.profile = PlayerProfile::Complete;
    rig.player.rowObserver = {
        [](void* self, uint16_t position, uint8_t, uint16_t row) {
          static_cast<CompleteRig*>(self)->rows.push_back({position, row});
        },
        this,
        [](void* self, uint16_t position, uint16_t first, uint16_t last) {
          static_cast<CompleteRig*>(self)->loops.push_back({position, first, last});
        }};
  }
  // Ticks until `count` rows have been read; the interrupt count at each row's tick.
  std::vector<int> playRows(size_t count) {
    std::vector<int> at;
    rig.start();
    int interrupts = 0;
    while (rows.size() < count) {
      size_t before = rows.size();
      interrupts += rig.nextTick();
      if (rows.size() > before) at.push_back(interrupts);
    }
    return at;
  }
};

TEST(CompleteProfile, PatternLoopPlaysItsRowsAgainAndTellsTheObserver) {
  CompleteRig s(2, {0, 1});
  s.rig.cell(0, 1, 3, {.effect = 0xE, .param = 0x60});
  s.rig.cell(0, 2, 3, {.effect = 0xE, .param = 0x62});
  // Another channel's loop in the next pattern, with no E60 of its own: from row 0.
  s.rig.cell(1, 1, 0, {.effect = 0xE, .param = 0x61});
  s.playRows(2 + 6 + 61 + 4);
  std::vector<RowSeen> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}};
  for (uint16_t r = 3; r < 64; ++r) expected.push_back({0, r});
  for (RowSeen r : {RowSeen{1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 2}}) expected.push_back(r);
  s.rows.resize(expected.size());
  EXPECT_EQ(s.rows, expected);
  EXPECT_EQ(s.loops, (std::vector<std::array<uint16_t, 3>>{{0, 1, 2}, {0, 1, 2}, {1, 0, 1}}));
}

TEST(CompleteProfile, PatternBreakOnTheLoopsRowWins) {
  CompleteRig s(2, {0, 1});
  s.rig.cell(0, 2, 0, {.effect = 0xE, .param = 0x62});
  s.rig.cell(0, 2, 1, {.effect = 0xD, .param = 0x05});
  s.playRows(4);
  EXPECT_EQ(s.rows, (std::vector<RowSeen>{{0, 0}, {0, 1}, {0, 2}, {1, 5}}));
  EXPECT_TRUE(s.loops.empty());
}

TEST(CompleteProfile, PatternDelayHoldsTheRowForMoreRowsOfTicks) {
  CompleteRig s;
  s.rig.cell(0, 1, 0, {.effect = 0xE, .param = 0xE2});
  s.rig.cell(0, 1, 1, {.effect = 0xA, .param = 0x01});  // slides on through the held row
  s.rig.sample(1, {.length = 100, .volume = 40});
  s.rig.cell(0, 0, 1, {.sample = 1});
  std::vector<int> ticks;
  s.rig.start();
  int tick = 0;
  while (s.rows.size() < 4) {
    size_t before = s.rows.size();
    s.rig.nextTick();
    if (s.rows.size() > before) ticks.push_back(tick);
    ++tick;
  }
  EXPECT_EQ(ticks, (std::vector<int>{0, 6, 6 + 18, 6 + 18 + 6}));
  EXPECT_EQ(s.rows, (std::vector<RowSeen>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(s.rig.channel(1).volume, 40 - 17);  // every tick but the row's first
}

// Over many rows the ticks average 2.5 / tempo seconds, in whole 1/48000 s as libopenmpt counts
// them, of the timer's real rate; the intro's player rounds the tick rate down to whole ticks a
// second.
TEST(CompleteProfile, TicksLastTwoAndAHalfSecondsOverTheTempo) {
  const double interruptSeconds = double(TimerDivisor) / PitClockHz;
  for (uint8_t tempo : {125, 112, 33, 255}) {
    for (PlayerProfile profile : {PlayerProfile::Complete, PlayerProfile::Intro}) {
      PlayerRig rig;
      rig.song(4, 1, {0});
      rig.player.profile = profile;
      rig.cell(0, 0, 0, {.effect = 0xF, .param = tempo});
      rig.start();
      rig.nextTick();
      int interrupts = 0;
      constexpr int Ticks = 2000;
      for (int t = 0; t < Ticks; ++t) interrupts += rig.nextTick();
      double tick = interrupts * interruptSeconds / Ticks;
      double exact = std::floor(2.5 / tempo * 48000) / 48000;
      if (profile == PlayerProfile::Complete) {
        // Within one interrupt over the whole run.
        EXPECT_NEAR(tick, exact, interruptSeconds / Ticks + exact * 1e-7) << int(tempo);
      } else {
        EXPECT_NEAR(tick, 1.0 / std::floor(2.0 * tempo / 5) * 1000 * interruptSeconds, exact * 1e-3)
            << int(tempo);
      }
    }
  }
  PlayerRig rig;  // the complete profile's first tick comes with the first interrupt
  rig.song(4, 1, {0});
  rig.player.profile = PlayerProfile::Complete;
  rig.start();
  EXPECT_EQ(rig.nextTick(), 1);
}

// One command on a channel holding a note of sample 1 (volume 32), ticks 0..5 of its row.
struct EffectRun {
  std::vector<uint16_t> volumes, frequencies;
  std::vector<int> pans;  // the pan written at each restart phase, -1 for none
};

EffectRun runEffect(PlayerProfile profile, TestCell cell, int sampleFinetune = 0) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.player.profile = profile;
  rig.sample(1, {.length = 1000, .volume = 32, .finetune = uint16_t(sampleFinetune)});
  cell.sample = 1;
  rig.cell(0, 0, 0, cell);
  rig.start();
  EffectRun run;
  for (int t = 0; t < 6; ++t) {
    rig.nextTick();
    run.volumes.push_back(soundingVolume(rig.channel(0)));
    run.frequencies.push_back(rig.channel(0).frequency);
    int pan = -1;
    auto records = recordCard(rig, [&] { rig.finishPhases(); });
    uint16_t base = rig.player.GusPort;
    for (size_t i = 1; i < records.size(); ++i)
      if (records[i - 1].port == base + 0x103 && records[i - 1].value == gf1::SetBalance &&
          records[i].port == base + 0x105)
        pan = records[i].value;
    run.pans.push_back(pan);
  }
  return run;
}

// The complete profile's card frequency of a whole period (kept in quarters) at 32 voices.
uint16_t f(uint32_t period) {
  return frequencyForQuarterPeriod(period * QuarterPeriods, CardVoices);
}

TEST(CompleteProfile, EffectsTickByTick) {
  const std::vector<int> noPan(6, -1);
  const std::vector<uint16_t> at32(6, 32), at428(6, f(428));
  struct Case {
    const char* name;
    TestCell cell;
    std::vector<uint16_t> volumes, frequencies;
    std::vector<int> pans;
    int finetune = 0;
  };
  // Tremolo 748: 32 + sine x 8 / 64, up in the first half, read before it moves 16 a tick.
  const std::vector<uint16_t> tremolo = {32, 32, 32 + 12, 32 + 22, 32 + 29, 32 + 31};
  for (const Case& c : std::vector<Case>{
           {"748", {.period = 428, .effect = 7, .param = 0x48}, tremolo, at428, noPan},
           {"8FF",
            {.period = 428, .effect = 8, .param = 0xFF},
            at32,
            at428,
            {15, -1, -1, -1, -1, -1}},
           {"800",
            {.period = 428, .effect = 8, .param = 0x00},
            at32,
            at428,
            {0, -1, -1, -1, -1, -1}},
           {"E8A",
            {.period = 428, .effect = 0xE, .param = 0x8A},
            at32,
            at428,
            {10, -1, -1, -1, -1, -1}},
           // E5F: the note on the same row already sounds at finetune -1.
           {"E5F",
            {.period = 428, .effect = 0xE, .param = 0x5F},
            at32,
            std::vector<uint16_t>(6, f(431)),
            noPan},
           {"E50 over a sample at +7",
            {.period = 428, .effect = 0xE, .param = 0x50},
            at32,
            at428,
            noPan,
            7},
           // Vibrato 48F: period + sine x 15 / 128, down in pitch first, read before it moves.
           {"48F",
            {.period = 428, .effect = 4, .param = 0x8F},
            at32,
            {f(428), f(428), f(428 + 21), f(428 + 29), f(428 + 21), f(428)},
            noPan},
       }) {
    SCOPED_TRACE(c.name);
    EffectRun run = runEffect(PlayerProfile::Complete, c.cell, c.finetune);
    EXPECT_EQ(run.volumes, c.volumes);
    EXPECT_EQ(run.frequencies, c.frequencies);
    EXPECT_EQ(run.pans, c.pans);
  }
}

TEST(CompleteProfile, WaveformsGlissandoAndTheirRowOrder) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.player.profile = PlayerProfile::Complete;
  rig.sample(1, {.length = 1000, .volume = 32});
  rig.cell(0, 0, 0, {.sample = 1, .period = 428, .effect = 0xE, .param = 0x42});  // square
  rig.cell(0, 1, 0, {.effect = 4, .param = 0x88});
  rig.cell(0, 2, 0, {.effect = 0xE, .param = 0x31});  // glissando on
  rig.cell(0, 3, 0, {.period = 214, .effect = 3, .param = 0x30});
  rig.start();
  for (int t = 0; t < 6; ++t) rig.nextTick();
  std::vector<uint16_t> square;
  for (int t = 0; t < 6; ++t) {
    rig.nextTick();
    square.push_back(rig.channel(0).frequency);
  }
  // 255 x 8 / 128 = 15, down in pitch for the first half (8 steps of 8: the half is 4 ticks).
  EXPECT_EQ(square, (std::vector<uint16_t>{f(428), f(443), f(443), f(443), f(443), f(413)}));
  for (int t = 0; t < 6; ++t) rig.nextTick();
  std::vector<uint16_t> gliss;
  std::vector<uint32_t> periods;
  for (int t = 0; t < 6; ++t) {
    rig.nextTick();
    gliss.push_back(rig.channel(0).frequency);
    periods.push_back(rig.channel(0).period / QuarterPeriods);
  }
  // The period slides 48 a tick; the voice sounds the semitone at or above its pitch.
  EXPECT_EQ(periods, (std::vector<uint32_t>{428, 380, 332, 284, 236, 214}));
  EXPECT_EQ(gliss, (std::vector<uint16_t>{f(428), f(360), f(320), f(269), f(226), f(214)}));
}

// The level a note of sample volume `volume` ramps to on the card, as a linear gain.
double rampedGain(PlayerProfile profile, uint16_t volume) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.player.profile = profile;
  rig.sample(1, {.length = 1000, .volume = volume});
  rig.cell(0, 0, 0, {.sample = 1, .period = 428});
  rig.start();
  rig.nextTick();
  rig.finishPhases();
  const Gf1Voice& voice = rig.pc.card.state().voices[0];
  return double(volumeGain(voice.ramp.end));
}

// Volumes scale the sound linearly in the complete profile (to the card's 8-bit ramp bounds,
// about 0.4 dB); the intro's table plays low volumes much louder.
TEST(CompleteProfile, VolumesAreLinear) {
  const double loudest = rampedGain(PlayerProfile::Complete, 64);
  for (uint16_t volume : {1, 4, 16, 32, 48, 63}) {
    double db = 20 * std::log10(rampedGain(PlayerProfile::Complete, volume) / loudest);
    EXPECT_NEAR(db, 20 * std::log10(volume / 63.0), 0.5) << volume;
  }
  double introDb =
      20 * std::log10(rampedGain(PlayerProfile::Intro, 1) / rampedGain(PlayerProfile::Intro, 64));
  EXPECT_GT(introDb, -30);  // against -36 dB
}

// How the complete profile reads a module's commands, from its signature and cells, as
// libopenmpt reads MOD files.
TEST(ModuleConventions, NoiseTrackerBreaksSyncMarksSevenBitPansAndLateTempos) {
  struct Case {
    const char* name;
    const char* signature;
    std::vector<std::pair<int, TestCell>> cells;  // row, cell on channel 0
    bool breaksToRowZero, panIgnored, panDoubled, tempoOnSecondTick;
  };
  const TestCell note{.period = 428}, high{.period = 56};  // an Amiga note, one beyond
  for (const Case& c : std::vector<Case>{
           {"plain M.K.",
            "M.K.",
            {{0, note}, {5, {.effect = 0xD, .param = 0x10}}},
            true,
            true,
            false,
            true},
           {"two breaks",
            "M.K.",
            {{0, {.effect = 0xD}}, {5, {.effect = 0xD}}},
            false,
            true,
            false,
            true},
           {"a tempo", "M.K.", {{0, {.effect = 0xF, .param = 0x7D}}}, false, true, false, true},
           {"E5y", "M.K.", {{0, {.effect = 0xE, .param = 0x51}}}, false, true, false, true},
           {"E01 only", "M.K.", {{0, {.effect = 0xE, .param = 0x01}}}, true, true, false, true},
           {"a note beyond", "M.K.", {{0, high}}, false, false, false, false},
           {"pans to 1F", "M.K.", {{0, {.effect = 8, .param = 0x1F}}}, false, true, true, true},
           {"pans to 80",
            "M.K.",
            {{0, {.effect = 8, .param = 0x80}}, {1, {.effect = 8}}},
            false,
            false,
            true,
            true},
           {"pans to FF",
            "M.K.",
            {{0, {.effect = 8, .param = 0xFF}}, {1, {.effect = 8}}},
            false,
            false,
            false,
            true},
           {"surround A4 is no wide pan",
            "M.K.",
            {{0, {.effect = 8, .param = 0xA4}}, {1, {.effect = 8, .param = 0x40}}},
            false,
            false,
            true,
            true},
           {"FLT4", "FLT4", {{0, note}}, false, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.player.module.Has31Samples = 1;
    std::copy_n(c.signature, 4, rig.player.module.ModuleHeader.end() - 4);
    for (const auto& [row, cell] : c.cells) rig.cell(0, row, 0, cell);
    readModuleConventions(rig.player, rig.pc);
    const PlayerState& s = rig.state();
    EXPECT_EQ(s.breaksToRowZero, c.breaksToRowZero);
    EXPECT_EQ(s.panIgnored, c.panIgnored);
    EXPECT_EQ(s.panDoubled, c.panDoubled);
    EXPECT_EQ(s.tempoOnSecondTick, c.tempoOnSecondTick);
  }
}

// The intro's player leaves 7, 8, E3..E8 and EE alone: same volumes, pitches and pans as an
// empty command.
TEST(IntroProfile, LeavesOutWhatTheCompleteProfilePlays) {
  EffectRun plain = runEffect(PlayerProfile::Intro, {.period = 428});
  for (TestCell cell : {TestCell{.effect = 7, .param = 0x48},
                        {.effect = 8, .param = 0xFF},
                        {.effect = 0xE, .param = 0x31},
                        {.effect = 0xE, .param = 0x42},
                        {.effect = 0xE, .param = 0x5F},
                        {.effect = 0xE, .param = 0x63},
                        {.effect = 0xE, .param = 0x72},
                        {.effect = 0xE, .param = 0x8A},
                        {.effect = 0xE, .param = 0xE3},
                        {.effect = 0xE, .param = 0xF5}}) {
    cell.period = 428;
    EffectRun run = runEffect(PlayerProfile::Intro, cell);
    EXPECT_EQ(run.volumes, plain.volumes) << int(cell.effect) << std::hex << int(cell.param);
    EXPECT_EQ(run.frequencies, plain.frequencies)
        << int(cell.effect) << std::hex << int(cell.param);
    EXPECT_EQ(run.pans, plain.pans) << int(cell.effect) << std::hex << int(cell.param);
  }
}

}  // namespace
}  // namespace kv::test
