// Card set-up, pan set-up and sample upload, checked at the card's ports.
#include "card/card.h"

#include <gtest/gtest.h>

#include <set>

#include "card/card_recorder.h"
#include "card/card_registers.h"
#include "card/card_tables.h"

namespace kv {
namespace {

using test::CardRecorder;
using test::TestMachine;

constexpr uint16_t Base = 0x240;

// Builds an expected access list at one base port.
struct Expect {
  uint16_t base;
  std::vector<IoRecord> v;
  Expect& w8(uint16_t offset, uint8_t value) {
    v.push_back({IoAccess::Write8, uint16_t(base + offset), value});
    return *this;
  }
  Expect& w16(uint16_t offset, uint16_t value) {
    v.push_back({IoAccess::Write16, uint16_t(base + offset), value});
    return *this;
  }
  Expect& r8(uint16_t offset) {
    v.push_back({IoAccess::Read8, uint16_t(base + offset), 0});
    return *this;
  }
  Expect& reg8(uint8_t reg, uint8_t value) { return w8(0x103, reg).w8(0x105, value); }
  Expect& readReg(uint8_t reg) { return w8(0x103, reg).r8(0x105); }
  Expect& delay() {
    for (int i = 0; i < 6; ++i) r8(0);
    return *this;
  }
  Expect& voice(uint8_t number) { return w8(0x102, number); }
};

struct CardTest : ::testing::Test {
  TestMachine machine{".", Base};
  Pc& pc = machine.pc;
  PlayerData player;
  CardTest() { player.GusPort = Base; }
};

TEST_F(CardTest, ResetRunsInItsExactOrder) {
  CardRecorder recorder(pc, Base);
  setUpCard(player, pc);

  Expect e{Base, {}};
  e.reg8(0x4C, 0x00).delay().reg8(0x4C, 0x01).delay();
  e.reg8(0x41, 0).reg8(0x45, 0).reg8(0x49, 0).reg8(0x0E, 0xD3);
  e.r8(0x006).readReg(0x41).readReg(0x49).readReg(0x8F);
  for (int v = 31; v >= 0; --v) e.voice(uint8_t(v)).reg8(0x00, 0x03).reg8(0x0D, 0x03);
  e.readReg(0x41).readReg(0x49).readReg(0x8F).reg8(0x4C, 0x07);
  for (int v = 0; v < 20; ++v)
    e.voice(uint8_t(v)).reg8(0x06, 0x3F).w8(0x103, 0x09).w16(0x104, 0x4E20);
  EXPECT_EQ(recorder.log, e.v);
}

TEST_F(CardTest, FrequencyTableValues) {
  player.FrequencyTable.fill(0xBEEF);
  setUpCard(player, pc);
  const std::pair<int, uint16_t> cases[] = {{108, 1094},
                                            {113, 1045},
                                            {428, 276},
                                            {856, 138},
                                            {907, 130},
                                            // the first division truncates before the scaling
                                            {270, 437},
                                            {350, 337},
                                            {630, 187},
                                            {736, 160},
                                            {750, 157},
                                            {859, 137}};
  for (auto [period, value] : cases) EXPECT_EQ(player.FrequencyTable[period], value) << period;
  for (int p = 0; p < FirstTabledPeriod; ++p) EXPECT_EQ(player.FrequencyTable[p], 0) << p;

  // Everywhere else the table is 3579364 x 100 / (p x 3030) rounded to nearest, halves up.
  std::set<int> differ;
  for (uint64_t p = FirstTabledPeriod; p <= LastTabledPeriod; ++p) {
    uint64_t exact = (3579364ull * 100 * 2 + p * 3030) / (2 * p * 3030);
    if (player.FrequencyTable[p] != exact) differ.insert(int(p));
  }
  EXPECT_EQ(differ, (std::set<int>{270, 350, 630, 736, 750, 859}));
}

TEST_F(CardTest, PanSetUpPerChannelCount) {
  const std::pair<uint16_t, std::vector<uint8_t>> cases[] = {
      {4, {4, 11, 11, 4}}, {6, {4, 11, 11, 4, 4, 11}}, {8, {4, 11, 11, 4, 4, 11, 11, 4}}};
  for (const auto& [channels, pans] : cases) {
    CardRecorder recorder(pc, Base);
    player.module.ChannelCount = channels;
    setUpPans(player, pc);
    Expect e{Base, {}};
    for (size_t i = 0; i < pans.size(); ++i) e.voice(uint8_t(i)).reg8(0x0C, pans[i]);
    EXPECT_EQ(recorder.log, e.v) << channels << " channels";
  }
}

TEST_F(CardTest, UploadWritesEveryByteWithItsAddressThenRepeatsTheLast) {
  CardRecorder recorder(pc, Base);
  const uint8_t data[] = {0x10, 0x80, 0xFF, 0x00, 0x7F, 0x81};
  ASSERT_TRUE(uploadSample(player, pc, 3, data, 6));

  Expect e{Base, {}};
  for (uint16_t a = 0; a < 7; ++a)
    e.w8(0x103, 0x43).w16(0x104, a).w8(0x103, 0x44).w8(0x105, 0).w8(0x107, data[a < 6 ? a : 5]);
  EXPECT_EQ(recorder.log, e.v);
  EXPECT_EQ(player.samples.CardAddress[3], 0u);
  EXPECT_EQ(player.loader.CardWriteAddress, 7u);
}

TEST_F(CardTest, UploadPlacement) {
  struct Case {
    const char* name;
    uint32_t start;
    std::vector<uint16_t> lengths;
    std::vector<uint32_t> addresses;  // CardAddress of each, or ~0 when not uploaded
    uint32_t end;
  };
  constexpr uint32_t No = ~0u;
  const Case cases[] = {
      {"back to back", 0, {6, 8, 10}, {0, 7, 16}, 27},
      {"carry into the high part", 65534, {6}, {65534}, 65541},
      {"exactly fills the card", CardMemoryBytes - 7, {6}, {CardMemoryBytes - 7}, CardMemoryBytes},
      {"one byte too many", CardMemoryBytes - 6, {6}, {No}, CardMemoryBytes - 6},
      {"a later small one still fits",
       CardMemoryBytes - 20,
       {20, 12},
       {No, CardMemoryBytes - 20},
       CardMemoryBytes - 7},
      {"empty", 100, {0}, {No}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerData p;
    p.GusPort = Base;
    p.loader.CardWriteAddress = c.start;
    CardRecorder recorder(pc, Base);
    uint64_t expectedWrites = 0;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::vector<uint8_t> data(c.lengths[i]);
      for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(i * 40 + k);
      p.samples.CardAddress[i] = 0xABCDEF;
      bool uploaded = uploadSample(p, pc, int(i), data.data(), c.lengths[i]);
      EXPECT_EQ(uploaded, c.addresses[i] != No) << i;
      if (!uploaded) {
        EXPECT_EQ(p.samples.CardAddress[i], 0xABCDEFu) << i;
        continue;
      }
      expectedWrites += data.size() + 1;
      EXPECT_EQ(p.samples.CardAddress[i], c.addresses[i]) << i;
      std::vector<int> image(data.begin(), data.end());
      image.push_back(data.back());
      EXPECT_EQ(recorder.bytesAt(c.addresses[i], uint32_t(image.size())), image) << i;
    }
    EXPECT_EQ(recorder.dramWrites, expectedWrites);
    EXPECT_EQ(p.loader.CardWriteAddress, c.end);
  }
}

// The set-up, an upload of more than one block and a voice's start, with reads between, on a
// card reached straight (interrupts off, nothing traced), through the bus (traced), and not at
// all (unplugged: reads give FFh, as the bus has them, and the card stays as it was).
TEST(CardRoutes, StraightThroughTheBusOrNowhere) {
  struct Run {
    bool direct = false;
    std::vector<uint16_t> reads;
  };
  auto program = [](Pc& pc) {
    PlayerData player;
    player.GusPort = Base;
    setUpCard(player, pc);
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
    EXPECT_TRUE(uploadSample(player, pc, 0, data.data(), uint16_t(data.size())));
    InterruptsOff off(pc);
    CardRegisters card(pc, Base);
    Run run{card.direct(), {}};
    card.selectVoice(3);
    card.writeWord(gf1::SetEndHigh, 0x0009);
    card.writeWord(gf1::SetAccLow, 0x2000);
    card.writeWord(gf1::SetFrequency, 0x0C01);
    card.writeByte(gf1::SetBalance, 0x1E);
    card.writeByte(gf1::SetControl, gf1::VoiceLoop | gf1::VoiceIrqEnable);
    card.delay();
    run.reads = {card.readWord(gf1::GetEndHigh),   card.readWord(gf1::GetAccLow),
                 card.readWord(gf1::GetFrequency), card.readByte(gf1::GetBalance),
                 card.readByte(gf1::GetControl),   card.readByte(gf1::GetVoices),
                 card.readWord(gf1::SetDramLow)};
    return run;
  };
  TestMachine straight{".", Base}, traced{".", Base}, unplugged{".", Base};
  CardRecorder recorder(traced.pc, Base, false);
  Run direct = program(straight.pc), bus = program(traced.pc);
  EXPECT_TRUE(direct.direct);
  EXPECT_FALSE(bus.direct);
  EXPECT_EQ(recorder.dramWrites, 5001u);
  EXPECT_EQ(direct.reads, bus.reads);
  EXPECT_EQ(bus.reads, (std::vector<uint16_t>{0x0009, 0x2000, 0x0C01, 0x0E, 0x28, 0xD3, 5000}));
  EXPECT_TRUE(straight.pc.card.state() == traced.pc.card.state());

  unplugged.pc.unplugCard();
  const Gf1State before = unplugged.pc.card.state();
  Run nowhere = program(unplugged.pc);
  EXPECT_FALSE(nowhere.direct);
  EXPECT_EQ(nowhere.reads,
            (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFFFF}));
  EXPECT_TRUE(unplugged.pc.card.state() == before);
}

}  // namespace
}  // namespace kv
