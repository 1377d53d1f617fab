#include "player/pitch_tables.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

constexpr std::array<uint16_t, NoteCount> FinetuneZero = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

TEST(PeriodTable, RowZeroIsTheUntunedScale) {
  EXPECT_EQ(PeriodTable[0], FinetuneZero);
}

TEST(PeriodTable, RowEightIsRowZeroOneSemitoneLower) {
  EXPECT_EQ(PeriodTable[8][0], 907);
  for (int k = 1; k < NoteCount; ++k) EXPECT_EQ(PeriodTable[8][k], FinetuneZero[k - 1]) << k;
}

TEST(PeriodTable, EveryRowFallsStrictlyBetweenItsBounds) {
  constexpr std::array<std::pair<uint16_t, uint16_t>, FinetuneRows> Bounds = {{{856, 113},
                                                                               {850, 113},
                                                                               {844, 112},
                                                                               {838, 111},
                                                                               {832, 110},
                                                                               {826, 109},
                                                                               {820, 109},
                                                                               {814, 108},
                                                                               {907, 120},
                                                                               {900, 119},
                                                                               {894, 118},
                                                                               {887, 118},
                                                                               {881, 117},
                                                                               {875, 116},
                                                                               {868, 115},
                                                                               {862, 114}}};
  for (int row = 0; row < FinetuneRows; ++row) {
    EXPECT_EQ(highestPeriod(row), Bounds[row].first) << row;
    EXPECT_EQ(lowestPeriod(row), Bounds[row].second) << row;
    for (int k = 1; k < NoteCount; ++k)
      EXPECT_LT(PeriodTable[row][k], PeriodTable[row][k - 1]) << row << "," << k;
  }
}

TEST(PeriodTable, DisputedCellsHoldTheFirstPublishedValue) {
  EXPECT_EQ(PeriodTable[3][29], 157);
  EXPECT_EQ(PeriodTable[7][24], 204);
  EXPECT_EQ(PeriodTable[9][17], 337);
  EXPECT_EQ(PeriodTable[11][7], 592);
}

TEST(NoteIndexTable, MapsEachPeriodToTheNoteAtOrJustBelowItsPitch) {
  struct Case {
    uint32_t period;
    int note;
  };
  for (Case c : {Case{0, 35},
                 {113, 35},
                 {114, 34},
                 {120, 34},
                 {121, 33},
                 {500, 9},
                 {763, 1},
                 {808, 1},
                 {809, 0},
                 {856, 0},
                 {857, 0},
                 {907, 0},
                 {4095, 0}})
    EXPECT_EQ(noteOfPeriod(c.period), c.note) << c.period;
  // The rule for every period: the smallest row-0 period at or above it.
  for (int p = 0; p <= LastIndexedPeriod; ++p) {
    int note = NoteIndexTable[p] / 2;
    EXPECT_EQ(NoteIndexTable[p] % 2, 0);
    EXPECT_GE(FinetuneZero[note], p) << p;
    if (note < LastNote) {
      EXPECT_LT(FinetuneZero[note + 1], p) << p;
    }
  }
}

TEST(PeriodTable, CellPeriodsPlayAtTheSamplesFinetune) {
  struct Case {
    uint16_t cellPeriod, finetuneRow, expected;
  };
  for (Case c : {Case{500, 0, 508},
                 {500, 7, 484},
                 {100, 0, 113},
                 {100, 7, 108},
                 {100, 8, 120},
                 {856, 8, 907}})
    EXPECT_EQ(periodOfNote(c.finetuneRow, noteOfPeriod(c.cellPeriod)), c.expected)
        << c.cellPeriod << " at row " << c.finetuneRow;
  EXPECT_EQ(periodOfNote(0, 40), 113);  // notes beyond the table hold to its last
}

TEST(SineTable, IsHalfASineScaledTo255) {
  EXPECT_EQ(SineTable[0], 0);
  EXPECT_EQ(SineTable[16], 255);
  EXPECT_EQ(SineTable[8], 180);
  EXPECT_EQ(SineTable[24], 180);
  EXPECT_EQ(SineTable[1], 25);
  EXPECT_EQ(SineTable[31], 25);
  for (int k = 1; k < 16; ++k) EXPECT_EQ(SineTable[k], SineTable[32 - k]) << k;
}

}  // namespace
}  // namespace kv
