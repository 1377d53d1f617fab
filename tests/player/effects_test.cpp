/*
 * Tests the player's row and tick effect routines, both one command at a time and through whole
 * songs. Bench decodes a command with decodeEffect, stores it on channel 0 of a fresh rig, and
 * calls rowEffect or tickEffect directly on hand-set channel fields. The song tests write cells,
 * start the rig and step it with nextTick, reading each tick's frequency and trigger. The cases
 * pin down clamping of volumes, rows, offsets and periods to their ranges, parameters that later
 * commands remember, and the tick on which each command acts.
 */
#include <gtest/gtest.h>

#include "player/pitch_tables.h"
#include "player_rig.h"

namespace kv::test {
namespace {

// One command's row part on a channel of a fresh player.
struct Bench {
  PlayerRig rig;
  // Members initialise in declaration order, so this reference binds to channel 0 only after rig
  // has been built.
  ChannelState& ch = rig.channel(0);
  Bench() {
    rig.song(4, 1, {0});
    resetPlayer(rig.player);
  }
  // The command and parameter as written, decoded as the row reading does.
  void take(uint8_t command, uint8_t param) {
    Effect effect = decodeEffect(command, param);
    ch.effectNumber = effect.number;
    ch.effectParam = effect.param;
  }
  void row(uint8_t command, uint8_t param) {
    // Runs only the row part of the command, on whatever fields the test has set by hand.
    take(command, param);
    rowEffect(rig.player, ch);
  }
  void tick(uint8_t command, uint8_t param) {
    // No row part runs first, so a tick test sees only the per-tick work on the fields it set.
    take(command, param);
    tickEffect(rig.player, ch);
  }
};

TEST(RowEffect, SetVolumeHoldsTo63) {
  for (auto [param, volume] :
       {std::pair{0x40, 63}, {0x41, 63}, {0xFF, 63}, {0x00, 0}, {0x3F, 63}, {0x20, 32}}) {
    Bench b;
    b.ch.volume = 10;
    b.row(0xC, uint8_t(param));
    EXPECT_EQ(b.ch.volume, volume) << std::hex << param;
  }
}

TEST(RowEffect, PatternBreakReadsTwoDecimalDigitsWithinThePattern) {
  // The parameter is read as two decimal digits, tens times ten plus units, with no check on the
  // units: 0x1F gives 1*10+15 = 25, 0x5D gives 5*10+13 = 63, and anything over 63 is held to 63.
  for (auto [param, row] : {std::pair{0x00, 0},
                            {0x09, 9},
                            {0x10, 10},
                            {0x32, 32},
                            {0x63, 63},
                            {0x64, 63},
                            {0xFF, 63},
                            {0x0F, 15},
                            {0x0A, 10},
                            {0x1F, 25},
                            {0x5D, 63},
                            {0x5E, 63},
                            {0x5F, 63}}) {
    Bench b;
    b.rig.state().orderPosition = 4;
    b.row(0xD, uint8_t(param));
    EXPECT_EQ(b.rig.state().breakRow, row) << std::hex << param;
    // The break only records breakRow and moves the current row to 63; the order position is left
    // for the row stepping to change.
    EXPECT_EQ(b.rig.state().row, 63);
    EXPECT_EQ(b.rig.state().orderPosition, 4);
  }
}

TEST(RowEffect, SetSpeed) {
  // Parameter 0 sets speed 6 and leaves the countdown at 4; a nonzero one sets speed and countdown
  // together. The tempo step is never touched here.
  for (auto [param, speed] : {std::pair{0x00, 6}, {0x01, 1}, {0x1F, 31}}) {
    Bench b;
    b.rig.state().tickCountdown = 4;
    b.rig.state().tempoStep = 1234;
    b.row(0xF, uint8_t(param));
    EXPECT_EQ(b.rig.state().speed, speed);
    EXPECT_EQ(b.rig.state().tickCountdown, param ? param : 4);
    EXPECT_EQ(b.rig.state().tempoStep, 1234u);
  }
}

TEST(RowEffect, PortamentoAndVibratoRememberEachNonzeroPart) {
  Bench b;
  struct Step {
    uint8_t effect, param, resolved;
  };
  // A zero part reuses the remembered one: 40F keeps speed A from 4A3 and takes depth F to give
  // AF, and 3 with 00 plays the 05 remembered from the first step. Effect 6 with 00 resolves to
  // 00.
  for (Step s : {Step{3, 0x05, 0x05},
                 {3, 0x00, 0x05},
                 {4, 0xA3, 0xA3},
                 {4, 0x00, 0xA3},
                 {4, 0x0F, 0xAF},
                 {4, 0xB0, 0xBF},
                 {3, 0x00, 0x05},
                 {6, 0x00, 0x00}}) {
    b.row(s.effect, s.param);
    EXPECT_EQ(b.ch.effectParam, s.resolved) << int(s.effect) << std::hex << int(s.param);
  }
  EXPECT_EQ(b.ch.portamentoSpeed, 5);
  EXPECT_EQ(b.ch.vibratoDepth, 0xF);
  // The vibrato speed is kept in the high nibble, hence the shift.
  EXPECT_EQ(b.ch.vibratoSpeed >> 4, 0xB);
}

TEST(RowEffect, SampleOffsetStaysInsideTheSample) {
  struct Case {
    uint8_t param;
    uint16_t endOffset, offset;
  };
  // The offset is param x 0x100, and one at or past endOffset becomes endOffset - 1: 0x10 gives
  // 0x1000, so 0x0FFF. With endOffset 0 it stays 0.
  for (Case c : {Case{0x00, 0x1000, 0},
                 {0xFF, 0x1000, 0x0FFF},
                 {0x08, 0x1000, 0x0800},
                 {0x10, 0x1000, 0x0FFF},
                 {0x05, 0, 0}}) {
    Bench b;
    b.ch.endOffset = c.endOffset;
    b.row(0x9, c.param);
    EXPECT_EQ(b.ch.sampleOffset, c.offset) << std::hex << int(c.param);
  }
}

TEST(RowEffect, FineSlidesHoldToTheFinetuneRowAndTheVolumeRange) {
  struct Case {
    uint8_t param;
    uint16_t finetuneRow, period, volume, expectedPeriod, expectedVolume;
  };
  // E1x lowers the period by x and E2x raises it, held to the channel's finetune row: in row 0,
  // 118 - 15 gives 113 and 851 + 15 gives 856; in row 8, 3 - 15 gives 120. EAx and EBx move the
  // volume, held to 0..63: 60 + 15 gives 63, 3 - 8 gives 0.
  for (Case c : {Case{0x1F, 0, 118, 30, 113, 30},
                 {0x2F, 0, 851, 30, 856, 30},
                 {0x13, 8, 200, 30, 197, 30},
                 {0x1F, 8, 3, 30, 120, 30},
                 {0x23, 0, 0, 30, 3, 30},
                 {0x10, 0, 300, 30, 300, 30},
                 {0xAF, 0, 300, 60, 300, 63},
                 {0xB8, 0, 300, 3, 300, 0},
                 {0xA2, 0, 300, 3, 300, 5}}) {
    Bench b;
    b.ch.finetuneRow = c.finetuneRow;
    b.ch.period = c.period;
    b.ch.volume = c.volume;
    b.ch.frequency = 999;
    b.row(0xE, c.param);
    EXPECT_EQ(b.ch.period, c.expectedPeriod) << std::hex << int(c.param);
    EXPECT_EQ(b.ch.volume, c.expectedVolume) << std::hex << int(c.param);
    // Only fine pitch slides set the frequency again, from FrequencyTable at the new period.
    if (c.param >> 4 <= 2) {
      EXPECT_EQ(b.ch.frequency, b.rig.player.FrequencyTable[c.expectedPeriod]);
    }
  }
}

TEST(RowEffect, ArpeggioSetUpFindsTheNoteOfTheCurrentPeriod) {
  struct Case {
    uint8_t param;
    uint16_t finetuneRow, period;
    std::array<uint32_t, 3> periods;
  };
  // The base is the note at or below the current period in pitch, then the +x and +y semitone
  // periods, held at the highest note: 037 on 120 gives 113 twice.
  for (Case c : {Case{0x37, 0, 120, {120, 113, 113}},
                 {0x00, 0, 428, {428, 428, 428}},
                 {0x47, 0, 500, {508, 404, 339}},  // after a slide: the note at or below
                 {0x37, 0, 0, {113, 113, 113}},    // no period yet: note 35
                 {0x0C, 7, 407, {407, 407, 204}},
                 {0x10, 8, 907, {907, 856, 907}}}) {  // beyond 856: note 0
    Bench b;
    b.ch.finetuneRow = c.finetuneRow;
    b.ch.period = c.period;
    b.ch.frequency = 777;
    b.row(0x0, c.param);
    EXPECT_EQ(b.ch.arpeggioPeriods, c.periods) << std::hex << int(c.param) << " " << c.period;
    // Set-up only fills arpeggioPeriods; period and frequency change on the ticks.
    EXPECT_EQ(b.ch.period, c.period);
    EXPECT_EQ(b.ch.frequency, 777);
  }
}

// The base note is found in the channel's own finetune row, so 037 plays +3 and +7 semitones of
// the note that sounds under every finetune.
TEST(RowEffect, ArpeggioSetUpFindsTheNoteInTheChannelsFinetuneRow) {
  struct Case {
    int finetune;
    uint16_t period;
    std::array<uint32_t, 3> periods;  // the note, +3 and +7 semitones in the same row
  };
  for (Case c :
       {Case{-8, 453, {453, 381, 302}},  // C-2 of each row
        {-7, 450, {450, 379, 300}},     {-6, 447, {447, 376, 298}}, {-5, 444, {444, 373, 296}},
        {-4, 441, {441, 370, 294}},     {-3, 437, {437, 368, 292}}, {-2, 434, {434, 365, 290}},
        {-1, 431, {431, 363, 288}},     {0, 428, {428, 360, 285}},  {1, 425, {425, 357, 284}},
        {2, 422, {422, 355, 282}},      {3, 419, {419, 352, 280}},  {4, 416, {416, 350, 278}},
        {5, 413, {413, 347, 276}},      {6, 410, {410, 345, 274}},  {7, 407, {407, 342, 272}},
        {-8, 907, {907, 762, 604}},  // the lowest notes lie beyond 856
        {-1, 862, {862, 725, 575}},     {-1, 114, {114, 114, 114}},  // the highest note holds
        {-1, 430, {431, 363, 288}},  // between notes after a slide: the note below
        {7, 420, {431, 363, 288}},      {-1, 0, {114, 114, 114}}}) {  // cut: the highest note
    Bench b;
    b.ch.finetuneRow = uint16_t(c.finetune & 15);
    b.ch.period = c.period;
    b.row(0x0, 0x37);
    EXPECT_EQ(b.ch.arpeggioPeriods, c.periods) << "finetune " << c.finetune << " " << c.period;
  }
  // Every period of every row: the base is the row's smallest period at or above it, or the
  // row's lowest note beyond it.
  Bench b;
  // Exhaustive check over every finetune row and every period from 0 to 907.
  for (uint16_t row = 0; row < FinetuneRows; ++row)
    for (uint16_t period = 0; period <= 907; ++period) {
      b.ch.finetuneRow = row;
      b.ch.period = period;
      b.row(0x0, 0x00);
      uint16_t base = b.ch.arpeggioPeriods[0];
      int note = 0;
      while (note < LastNote && PeriodTable[row][note + 1] >= period) ++note;
      ASSERT_EQ(base, PeriodTable[row][note]) << "row " << row << " period " << period;
    }
}

TEST(TickEffect, PitchSlidesAndTonePortamento) {
  struct Case {
    uint8_t effect, param;
    uint16_t period, target;
    std::vector<uint16_t> periods;  // after each tick
  };
  for (const Case& c : std::vector<Case>{
           {1, 0x10, 200, 0, {184, 168}},
           {1, 0x10, 125, 0, {113, 113}},
           {1, 0x20, 5, 0, {113}},  // below zero: the row's smallest
           {1, 0x00, 900, 0, {900}},
           {2, 0x10, 840, 0, {856, 856}},
           {3, 0x10, 400, 428, {416, 428, 428}},
           {3, 0x10, 450, 428, {434, 428, 428}},
           {3, 0x05, 0, 10, {5, 10}},
       }) {
    Bench b;
    b.ch.period = c.period;
    b.ch.targetPeriod = c.target;
    std::vector<uint16_t> seen;
    for (size_t i = 0; i < c.periods.size(); ++i) {
      b.tick(c.effect, c.param);
      seen.push_back(b.ch.period);
      // Every tick sets the frequency from FrequencyTable at the new period.
      EXPECT_EQ(b.ch.frequency, b.rig.player.FrequencyTable[b.ch.period]);
    }
    EXPECT_EQ(seen, c.periods) << int(c.effect) << std::hex << int(c.param);
  }
}

TEST(TickEffect, VolumeSlides) {
  struct Case {
    uint8_t effect, param;
    uint16_t volume, expected;
  };
  // For A the high nibble raises the volume and is used when both are set (5F on 30 gives 35); the
  // low one lowers it. Results are held to 0..63.
  for (Case c : {Case{0xA, 0x5F, 30, 35},
                 {0xA, 0x0F, 30, 15},
                 {0xA, 0x10, 63, 63},
                 {0xA, 0x0F, 10, 0},
                 {0x5, 0x5F, 30, 20},
                 {0x6, 0x5F, 30, 20},
                 {0x5, 0xF0, 60, 63},
                 {0x6, 0x0F, 3, 0},
                 {0x5, 0x00, 30, 30}}) {
    Bench b;
    // Period equals target, so the portamento part of 5 has nothing to move and only the volume is
    // checked.
    b.ch.period = b.ch.targetPeriod = 300;
    b.ch.volume = c.volume;
    b.tick(c.effect, c.param);
    EXPECT_EQ(b.ch.volume, c.expected) << int(c.effect) << std::hex << int(c.param);
  }
}

TEST(TickEffect, CombinedSlidesUseTheRememberedSpeeds) {
  Bench b;
  b.ch.portamentoSpeed = 4;
  b.ch.period = 400;
  b.ch.targetPeriod = 428;
  // Effect 5 slides by the remembered speed 4, so 400 becomes 404 toward 428.
  b.tick(0x5, 0xFF);  // the parameter is the volume slide only
  EXPECT_EQ(b.ch.period, 404);
  b.ch.vibratoSpeed = 0x80;
  b.ch.vibratoDepth = 15;
  b.ch.vibratoPosition = 0;
  // Effect 6 with 00 vibrates from the remembered speed and depth: position moves 4 x 8 = 32, and
  // the period sounds 21 lower.
  b.tick(0x6, 0x00);
  EXPECT_EQ(b.ch.vibratoPosition, 32);
  EXPECT_EQ(b.ch.frequency, b.rig.player.FrequencyTable[404 - 21]);
}

// What each tick of the first rows leaves: frequency and trigger right after the tick.
struct TickSeen {
  uint16_t frequency, trigger;
  bool operator==(const TickSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TickSeen& t) {
  return os << "{" << t.frequency << "," << t.trigger << "}";
}

// Starts the rig, then records channel `channel`'s frequency and trigger after each of `ticks`
// ticks.
std::vector<TickSeen> playTicks(PlayerRig& rig, int ticks, int channel = 0) {
  std::vector<TickSeen> seen;
  rig.start();
  for (int t = 0; t < ticks; ++t) {
    rig.nextTick();
    seen.push_back({rig.channel(channel).frequency, rig.channel(channel).trigger});
  }
  return seen;
}

uint16_t f(uint16_t period) {
  return frequencyForPeriod(period);
}

TEST(TickEffect, ArpeggioCyclesFromTheFirstEffectTickAndAcrossRows) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.cell(0, 0, 0, {.period = 428, .effect = 0, .param = 0x47});
  rig.cell(0, 1, 0, {.effect = 0, .param = 0x47});
  std::vector<uint16_t> freqs;
  for (TickSeen t : playTicks(rig, 12)) freqs.push_back(t.frequency);
  // 339 and 285 are the periods 4 and 7 semitones above 428 in finetune row 0, as in the 047
  // set-up case.
  uint16_t base = f(428), up4 = f(339), up7 = f(285);
  EXPECT_EQ(freqs,
            (std::vector<uint16_t>{base, up4, up7, base, up4, up7, up7, up4, up7, base, up4, up7}));
}

TEST(TickEffect, VibratoFollowsTheSineFromPositionFourTimesSpeed) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.cell(0, 0, 0, {.period = 428, .effect = 4, .param = 0x8F});
  rig.start();
  // Speed 8 is set after start so the row's six observed ticks stay on the first row.
  rig.state().speed = 8;
  std::vector<uint16_t> freqs;
  // Each tick advances the position by 4 x 8 = 32; the first tick sounds the plain note, and the
  // pitch rises first (smaller period).
  for (int t = 0; t < 6; ++t) {
    rig.nextTick();
    freqs.push_back(rig.channel(0).frequency);
  }
  EXPECT_EQ(freqs, (std::vector<uint16_t>{f(428), f(428 - 21), f(428 - 29), f(428 - 21), f(428),
                                          f(428 + 21)}));
  // Vibrato moves only the frequency; the stored period stays at the note.
  EXPECT_EQ(rig.channel(0).period, 428);
}

TEST(TickEffect, VibratoHoldsToTheFinetuneRow) {
  Bench b;
  b.ch.period = 115;
  b.ch.vibratoPosition = 28;  // next position 60: index 15, 254 * 15 / 128 = 29
  b.tick(0x4, 0x8F);
  // 115 - 29 = 86 is below the row's smallest period, so the frequency comes from 113.
  EXPECT_EQ(b.ch.frequency, b.rig.player.FrequencyTable[113]);
}

TEST(TickEffect, RetriggerCutAndDelayFallOnTheirTicks) {
  struct Case {
    const char* name;
    TestCell cell;
    std::vector<TickSeen> ticks;
  };
  const uint16_t old = f(428), next = f(214);
  // E9x retriggers every x ticks (trigger 2), E90 never; ECx cuts to frequency 0 on tick x; EDx
  // holds the old note until tick x and then starts the new one. Parameter 6 lies beyond the row's
  // six ticks, so EC6 and ED6 do nothing within it.
  for (const Case& c : std::vector<Case>{
           {"E92",
            {.effect = 0xE, .param = 0x92},
            {{old, 0}, {old, 0}, {old, 2}, {old, 0}, {old, 2}, {old, 0}}},
           {"E93",
            {.effect = 0xE, .param = 0x93},
            {{old, 0}, {old, 0}, {old, 0}, {old, 2}, {old, 0}, {old, 0}}},
           {"E90", {.effect = 0xE, .param = 0x90}, std::vector<TickSeen>(6, {old, 0})},
           {"EC3",
            {.effect = 0xE, .param = 0xC3},
            {{old, 0}, {old, 0}, {old, 0}, {0, 0}, {0, 0}, {0, 0}}},
           {"EC0", {.effect = 0xE, .param = 0xC0}, std::vector<TickSeen>(6, {old, 0})},
           {"EC6", {.effect = 0xE, .param = 0xC6}, std::vector<TickSeen>(6, {old, 0})},
           {"ED3",
            {.period = 214, .effect = 0xE, .param = 0xD3},
            {{old, 0}, {old, 0}, {old, 0}, {next, 2}, {next, 0}, {next, 0}}},
           {"ED0",
            {.period = 214, .effect = 0xE, .param = 0xD0},
            {{next, 2}, {next, 0}, {next, 0}, {next, 0}, {next, 0}, {next, 0}}},
           {"ED6",
            {.period = 214, .effect = 0xE, .param = 0xD6},
            std::vector<TickSeen>(6, {old, 0})},
       }) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.sample(1, {.length = 1000, .volume = 30});
    rig.cell(0, 0, 0, {.sample = 1, .period = 428});
    rig.cell(0, 1, 0, c.cell);
    // The first six ticks are row 0, which starts the old note at 428; only row 1's ticks are
    // compared.
    auto seen = playTicks(rig, 12);
    EXPECT_EQ(std::vector<TickSeen>(seen.begin() + 6, seen.end()), c.ticks);
  }
}

}  // namespace
}  // namespace kv::test
