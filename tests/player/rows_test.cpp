#include <gtest/gtest.h>

#include <array>

#include "player_rig.h"

namespace kv::test {
namespace {

struct RowSeen {
  uint16_t position;
  uint8_t pattern;
  uint16_t row;
  bool operator==(const RowSeen&) const = default;
};

// Collects what the row observer reports.
struct RowLog {
  std::vector<RowSeen> rows;
  void attach(PlayerData& player) {
    player.rowObserver = {[](void* ctx, uint16_t position, uint8_t pattern, uint16_t row) {
                            static_cast<RowLog*>(ctx)->rows.push_back({position, pattern, row});
                          },
                          this};
  }
};

// A cell's four bytes decoded once: Exy becomes an effect of its own with y alone, every other
// command keeps its number and whole parameter.
TEST(CellDecoding, SampleAndPeriodSplitAndExtendedCommandsNumberedApart) {
  struct Case {
    std::array<uint8_t, 4> bytes;
    Cell cell;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, {0, 0, {0x00, 0x00}}},
      {{0x11, 0xAC, 0xFC, 0x40}, {0x1F, 0x1AC, {0x0C, 0x40}}},
      {{0x03, 0x58, 0x2E, 0xD3}, {0x02, 0x358, {EffectNoteDelay, 0x03}}},
      {{0x00, 0x00, 0x0E, 0x00}, {0, 0, {EffectAmigaFilter, 0x00}}},
      {{0x00, 0x00, 0x0E, 0xFF}, {0, 0, {ExtendedEffects + 0xF, 0x0F}}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFFF, {0x0F, 0xFF}}},
  };
  for (const Case& c : cases) {
    Cell cell = decodeCell(c.bytes.data());
    EXPECT_EQ(cell.sample, c.cell.sample) << int(c.bytes[2]);
    EXPECT_EQ(cell.period, c.cell.period) << int(c.bytes[2]);
    EXPECT_EQ(cell.effect.number, c.cell.effect.number) << int(c.bytes[2]);
    EXPECT_EQ(cell.effect.param, c.cell.effect.param) << int(c.bytes[2]);
  }
}

// Order positions taken by successive order steps (each row tick forced to step).
std::vector<uint16_t> orderSteps(PlayerRig& rig, int steps, uint16_t firstPosition = 0) {
  resetPlayer(rig.player);
  rig.state().orderPosition = firstPosition;
  std::vector<uint16_t> positions;
  for (int i = 0; i < steps; ++i) {
    rig.state().row = PatternRows;
    processRowTick(rig.player, rig.pc);
    positions.push_back(rig.state().orderPosition - 1);
  }
  return positions;
}

TEST(OrderStep, SongEndContinuesAtTheRestartPositionBelow120) {
  struct Case {
    uint8_t songLength, restart;
    uint16_t first;
    std::vector<uint16_t> positions;
  };
  for (const Case& c : std::vector<Case>{
           {3, 1, 0, {0, 1, 2, 1, 2, 1}},
           {3, 0, 0, {0, 1, 2, 0, 1, 2}},
           {3, 119, 0, {0, 1, 2, 119, 119}},
           {3, 120, 0, {0, 1, 2, 0, 1}},
           {3, 127, 0, {0, 1, 2, 0}},
           {0, 2, 0, {2, 2, 2}},          // no song: one pattern over and over
           {200, 5, 126, {126, 127, 5}},  // the order table ends at 128 entries
       }) {
    PlayerRig rig;
    rig.song(4, 1, {});
    rig.player.module.SongLength = c.songLength;
    rig.player.module.RestartPosition = c.restart;
    EXPECT_EQ(orderSteps(rig, int(c.positions.size()), c.first), c.positions)
        << int(c.songLength) << "/" << int(c.restart);
  }
}

TEST(RowTick, FirstRowTickReadsRowZeroOfOrderPositionZero) {
  PlayerRig rig;
  rig.song(4, 3, {2, 0});
  rig.cell(2, 0, 1, {.period = 428});
  RowLog log;
  log.attach(rig.player);
  rig.start();
  rig.nextTick();
  EXPECT_EQ(log.rows, (std::vector<RowSeen>{{0, 2, 0}}));
  EXPECT_EQ(rig.state().orderPosition, 1);
  EXPECT_EQ(rig.state().row, 1);
  EXPECT_EQ(rig.channel(1).period, 428);
  EXPECT_EQ(rig.state().tickCountdown, 6);
}

TEST(RowTick, PatternBreakStartsTheNextPatternAtItsRow) {
  for (int channels : {4, 6, 8}) {
    PlayerRig rig;
    rig.song(channels, 2, {0, 1});
    rig.cell(0, 0, 0, {.effect = 0xD, .param = 0x16});
    rig.cell(1, 16, channels - 1, {.period = 240});
    rig.start();
    rig.nextTick();
    rig.state().tickCountdown = 1;  // next tick is a row tick
    rig.nextTick();
    uint32_t patternStart = uint32_t(channels) * 256;
    EXPECT_EQ(rig.state().rowPointer, patternStart + 17u * channels * 4) << channels;
    EXPECT_EQ(rig.state().row, 17);
    EXPECT_EQ(rig.channel(channels - 1).period, 240);
    EXPECT_EQ(rig.state().breakRow, 0);
  }
}

// The pattern and row read after a row holding the given commands on channels 0..3.
RowSeen rowAfter(std::vector<TestCell> cells, uint8_t songLength = 4, uint8_t restart = 0) {
  PlayerRig rig;
  rig.song(4, 4, {0, 1, 2, 3});
  rig.player.module.SongLength = songLength;
  rig.player.module.RestartPosition = restart;
  for (int ch = 0; ch < int(cells.size()); ++ch) rig.cell(0, 0, ch, cells[ch]);
  RowLog log;
  log.attach(rig.player);
  rig.start();
  rig.state().speed = 1;
  rig.nextTick();
  rig.nextTick();
  return log.rows.back();
}

TEST(RowTick, JumpsAndBreaks) {
  TestCell none{};
  TestCell jump2{.effect = 0xB, .param = 2}, break5{.effect = 0xD, .param = 0x05},
      break9{.effect = 0xD, .param = 0x09};
  EXPECT_EQ(rowAfter({jump2}), (RowSeen{2, 2, 0}));
  EXPECT_EQ(rowAfter({break5}), (RowSeen{1, 1, 5}));
  EXPECT_EQ(rowAfter({jump2, none, break5}), (RowSeen{2, 2, 5}));
  EXPECT_EQ(rowAfter({break5, none, none, jump2}), (RowSeen{2, 2, 5}));
  EXPECT_EQ(rowAfter({break9, break5}), (RowSeen{1, 1, 5}));  // the later channel wins
  EXPECT_EQ(rowAfter({{.effect = 0xB, .param = 9}}, 4, 3), (RowSeen{3, 3, 0}));  // beyond the song
  EXPECT_EQ(rowAfter({{.effect = 0xB, .param = 0xFF}}, 4, 1), (RowSeen{1, 1, 0}));
}

TEST(RowTick, ReadsBeyondTheLoadedPatternsFindEmptyCells) {
  PlayerRig rig;
  rig.song(4, 1, {0, 7});  // pattern 7 was never loaded
  rig.cell(0, 0, 0, {.period = 428, .effect = 0xD});
  rig.start();
  rig.nextTick();
  rig.channel(0).period = 300;
  for (int t = 0; t < 5 + 6 * 64; ++t) rig.nextTick();  // the rest of row 0, all of pattern 7
  EXPECT_EQ(rig.channel(0).period, 300);
  EXPECT_EQ(rig.channel(0).trigger, TriggerNone);
}

// Take-over of a cell's sample and note, on a channel that plays sample 1 at period 428.
struct TakeOverCase {
  const char* name;
  TestCell cell;
  uint8_t sample, previousSample;
  uint16_t volume, period, targetPeriod, trigger;
};

TEST(RowTick, TakesOverSampleAndNote) {
  for (const TakeOverCase& c : std::vector<TakeOverCase>{
           {"same sample, no note", {.sample = 1}, 1, 1, 40, 428, 428, TriggerSwap},
           {"other sample, no note", {.sample = 2}, 2, 1, 63, 428, 428, TriggerSwap},
           {"note alone", {.period = 214}, 1, 0, 20, 214, 214, TriggerStart},
           {"note with 3", {.period = 214, .effect = 3}, 1, 0, 20, 428, 214, TriggerNone},
           {"note, sample with 5",
            {.sample = 2, .period = 214, .effect = 5},
            2,
            1,
            63,
            428,
            214,
            TriggerSwap},
           {"note with ED0",
            {.period = 214, .effect = 0xE, .param = 0xD0},
            1,
            0,
            20,
            214,
            214,
            TriggerStart},
           {"note, sample with ED3",
            {.sample = 2, .period = 214, .effect = 0xE, .param = 0xD3},
            2,
            1,
            63,
            428,
            214,
            TriggerNone},
           {"sample 32 is no sample",
            {.sample = 32, .period = 214},
            1,
            0,
            20,
            214,
            214,
            TriggerStart},
           {"period beyond 856 is note 0", {.period = 1000}, 1, 0, 20, 856, 856, TriggerStart},
       }) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.sample(1, {.address = 0x1000, .length = 2000, .volume = 40});
    rig.sample(2, {.address = 0x3000, .length = 500, .volume = 64});
    rig.cell(0, 0, 0, {.sample = 1, .period = 428});
    rig.cell(0, 1, 0, c.cell);
    rig.start();
    rig.state().speed = 1;
    rig.nextTick();
    rig.channel(0).volume = 20;
    rig.channel(0).previousSample = 0;
    rig.finishPhases();
    rig.nextTick();
    const ChannelState& ch = rig.channel(0);
    EXPECT_EQ(ch.sample, c.sample);
    EXPECT_EQ(ch.previousSample, c.previousSample);
    EXPECT_EQ(ch.volume, c.volume);
    EXPECT_EQ(ch.period, c.period);
    EXPECT_EQ(ch.targetPeriod, c.targetPeriod);
    EXPECT_EQ(ch.trigger, c.trigger);
    EXPECT_EQ(ch.frequency, frequencyForPeriod(c.period));
    EXPECT_EQ(ch.sampleStart, c.sample == 2 ? 0x3000u : 0x1000u);
  }
}

TEST(RowTick, SampleTakeOverSetsLoopAndFinetune) {
  struct Case {
    TestSample sample;
    uint8_t voiceMode;
    uint16_t endOffset, finetuneRow, period;
  };
  for (const Case& c : std::vector<Case>{
           {{.length = 1000}, 0, 1000, 0, 428},
           {{.length = 1000, .loopStart = 100, .loopLength = 2}, 0, 1000, 0, 428},
           {{.length = 1000, .loopStart = 100, .loopLength = 3}, 8, 103, 0, 428},
           {{.length = 1000, .loopStart = 900, .loopLength = 200}, 8, 1000, 0, 428},
           {{.length = 1000, .finetune = 7}, 0, 1000, 7, 407},
           {{.length = 1000, .finetune = 0x18}, 0, 1000, 8, 453},  // high nibble dropped
       }) {
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.sample(3, c.sample);
    rig.cell(0, 0, 2, {.sample = 3, .period = 428});
    rig.start();
    rig.nextTick();
    const ChannelState& ch = rig.channel(2);
    EXPECT_EQ(ch.voiceMode, c.voiceMode);
    EXPECT_EQ(ch.endOffset, c.endOffset);
    EXPECT_EQ(ch.finetuneRow, c.finetuneRow);
    EXPECT_EQ(ch.period, c.period);
  }
}

TEST(RowTick, NoteWithoutAnySampleStartsAtAddressZeroAtVolumeZero) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.cell(0, 0, 0, {.period = 428});
  rig.start();
  rig.nextTick();
  EXPECT_EQ(rig.channel(0).trigger, TriggerStart);
  EXPECT_EQ(rig.channel(0).sampleStart, 0u);
  EXPECT_EQ(rig.channel(0).volume, 0);
}

// The frequency a row leaves on its row tick after a row of vibrato (48F at speed 3).
TEST(RowTick, PitchOffsetsOfEarlierRowsDropOnlyForEffects7AndAbove) {
  struct Case {
    TestCell next;
    bool keepsVibratoPitch;
  };
  for (Case c : {Case{{}, true},
                 {{.effect = 0x4}, true},
                 {{.effect = 0xC, .param = 9}, false},
                 {{.effect = 0xF, .param = 3}, false},
                 {{.effect = 0xE, .param = 0xC5}, true},
                 {{.effect = 0xE, .param = 0xD5}, true},
                 {{.effect = 0xE, .param = 0xA0}, false}}) {
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.cell(0, 0, 0, {.period = 428, .effect = 4, .param = 0x8F});
    rig.cell(0, 1, 0, c.next);
    rig.start();
    rig.state().speed = 3;
    rig.nextTick();
    rig.nextTick();
    rig.nextTick();
    uint16_t vibratoPitch = rig.channel(0).frequency;
    ASSERT_NE(vibratoPitch, frequencyForPeriod(428));
    rig.nextTick();
    EXPECT_EQ(rig.channel(0).frequency,
              c.keepsVibratoPitch ? vibratoPitch : frequencyForPeriod(428))
        << int(c.next.effect) << "/" << std::hex << int(c.next.param);
  }
}

TEST(EffectTick, NoneRunsAtSpeedOne) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.cell(0, 0, 0, {.effect = 0xF, .param = 1});
  rig.cell(0, 0, 1, {.period = 428, .effect = 1, .param = 4});
  rig.start();
  for (int t = 0; t < 10; ++t) {
    rig.nextTick();
    EXPECT_EQ(rig.channel(1).rowTick, 0);
  }
  EXPECT_EQ(rig.channel(1).period, 428);
}

TEST(EffectTick, SkipsTheEmptyCommandButRunsZeroParameters) {
  // After a vibrato row, 100 and 200 bring the pitch back to period on tick 1; 000 does not.
  for (auto [effect, returns] : {std::pair{0, false}, {1, true}, {2, true}}) {
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.cell(0, 0, 0, {.period = 428, .effect = 4, .param = 0x8F});
    rig.cell(0, 1, 0, {.effect = uint8_t(effect)});
    rig.start();
    rig.state().speed = 2;
    rig.nextTick();
    rig.nextTick();
    uint16_t vibratoPitch = rig.channel(0).frequency;
    rig.nextTick();
    rig.nextTick();
    EXPECT_EQ(rig.channel(0).rowTick, 1);
    EXPECT_EQ(rig.channel(0).frequency, returns ? frequencyForPeriod(428) : vibratoPitch) << effect;
  }
}

}  // namespace
}  // namespace kv::test
