// Port access, register packing and the chip-wide registers, from register programs.
#include <gtest/gtest.h>

#include <functional>

#include "support/chip_rig.h"

namespace kv::test {
namespace {

using namespace gf1;

struct PortCase {
  const char* name;
  std::function<void(ChipRig&)> program;
  std::function<uint16_t(ChipRig&)> readBack;
  uint16_t expected;
};

TEST(Gf1Ports, AccessSequencesGiveRegisterValues) {
  const PortCase cases[] = {
      {"word write at 3X4 commits a 16-bit register",
       [](ChipRig& r) {
         r.voice(3);
         r.set16(SetFrequency, 0x1234);
       },
       [](ChipRig& r) {
         r.voice(3);
         return r.get16(GetFrequency);
       },
       0x1234},
      {"byte 3X4 then byte 3X5 commits",
       [](ChipRig& r) {
         r.voice(3);
         r.out(RegisterSelectPort, SetFrequency);
         r.out(DataLowPort, 0x34);
         r.out(DataHighPort, 0x12);
       },
       [](ChipRig& r) {
         r.voice(3);
         return r.get16(GetFrequency);
       },
       0x1234},
      {"a lone byte at 3X4 only latches",
       [](ChipRig& r) {
         r.voice(3);
         r.set16(SetFrequency, 0x0800);
         r.out(RegisterSelectPort, SetFrequency);
         r.out(DataLowPort, 0x99);
       },
       [](ChipRig& r) {
         r.voice(3);
         return r.get16(GetFrequency);
       },
       0x0800},
      {"8-bit register through 3X5, read at +80h",
       [](ChipRig& r) {
         r.voice(5);
         r.set8(SetBalance, 0x0B);
       },
       [](ChipRig& r) {
         r.voice(5);
         return uint16_t{r.get8(GetBalance)};
       },
       0x0B},
      {"word write to a ramp bound keeps its high byte",
       [](ChipRig& r) {
         r.voice(1);
         r.set16(SetVolumeEnd, 0x4E20);
       },
       [](ChipRig& r) {
         r.voice(1);
         return uint16_t{r.get8(GetVolumeEnd)};
       },
       0x4E},
      {"voice registers are per voice",
       [](ChipRig& r) {
         r.voice(2);
         r.set16(SetVolume, 0x8000);
         r.voice(4);
         r.set16(SetVolume, 0x4000);
       },
       [](ChipRig& r) {
         r.voice(2);
         return r.get16(GetVolume);
       },
       0x8000},
      {"volume keeps bits 15..4", [](ChipRig& r) { r.set16(SetVolume, 0x4E2F); },
       [](ChipRig& r) { return r.get16(GetVolume); }, 0x4E20},
      {"a word OUT at 3X2 selects voice and register",
       [](ChipRig& r) {
         r.chip.out16(ChipRig::Base + VoiceSelectPort, SetVolume << 8 | 6);
         r.chip.out16(ChipRig::Base + DataLowPort, 0xC000);
       },
       [](ChipRig& r) {
         r.voice(6);
         return r.get16(GetVolume);
       },
       0xC000},
      {"3X2 reads back the voice", [](ChipRig& r) { r.voice(17); },
       [](ChipRig& r) { return uint16_t{r.in(VoiceSelectPort)}; }, 17},
      {"44h keeps only bits 3..0",
       [](ChipRig& r) {
         r.set16(SetDramLow, 0x1234);
         r.set8(SetDramHigh, 0xFF);
       },
       [](ChipRig& r) { return uint16_t{r.get8(SetDramHigh)}; }, 0x0F},
      {"active voices from C0h + N - 1", [](ChipRig& r) { r.set8(SetVoices, 0xD3); },
       [](ChipRig& r) { return static_cast<uint16_t>(r.chip.activeVoices()); }, 20},
      {"active voices below 14 are forced to 14", [](ChipRig& r) { r.set8(SetVoices, 0xC3); },
       [](ChipRig& r) { return uint16_t{r.get8(GetVoices)}; }, 0xCD},
      {"reset 00h then 07h reads back 01h",
       [](ChipRig& r) {
         r.set8(MasterReset, 0x00);
         r.set8(MasterReset, 0x07);
       },
       [](ChipRig& r) { return uint16_t{r.get8(MasterReset)}; }, 0x01},
      {"reset 00h, 01h, 07h reads back 07h",
       [](ChipRig& r) {
         r.set8(MasterReset, 0x00);
         r.set8(MasterReset, 0x01);
         r.set8(MasterReset, 0x07);
       },
       [](ChipRig& r) { return uint16_t{r.get8(MasterReset)}; }, 0x07},
      {"reset keeps bits 2..0 only",
       [](ChipRig& r) {
         r.set8(MasterReset, 0x01);
         r.set8(MasterReset, 0xFB);
       },
       [](ChipRig& r) { return uint16_t{r.get8(MasterReset)}; }, 0x03},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    c.program(rig);
    EXPECT_EQ(c.readBack(rig), c.expected) << c.name;
  }
}

// Positions as (address, fraction) against the (high, low) register words.
TEST(Gf1Ports, AddressPacking) {
  struct Case {
    uint32_t address, frac;
    uint16_t high, low;
  };
  const Case cases[] = {
      {0x00000, 0x000, 0x0000, 0x0000}, {0xFFFFF, 0x1FF, 0x1FFF, 0xFFFF},
      {0x12345, 0x100, 0x0246, 0x8B00}, {0x0007F, 0x001, 0x0000, 0xFE01},
      {0x00080, 0x000, 0x0001, 0x0000}, {0xC0001, 0x0A5, 0x1800, 0x02A5},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    rig.set16(SetAccHigh, c.high);
    rig.set16(SetAccLow, c.low);
    EXPECT_EQ(rig.state(0).wave.current, pos(c.address, c.frac)) << std::hex << c.address;
    EXPECT_EQ(rig.get16(GetAccHigh), c.high);
    EXPECT_EQ(rig.get16(GetAccLow), c.low);
    // The read-back the program uses: address bits 15..0 = high << 7 | (low >> 9 & 7Fh).
    EXPECT_EQ(static_cast<uint16_t>(c.high << 7 | (c.low >> 9 & 0x7F)),
              static_cast<uint16_t>(c.address));
  }
  ChipRig rig;
  rig.set16(SetStartHigh, 0xE246);  // bits 15..13 unused
  rig.set16(SetStartLow, 0x8BFF);   // loop bounds keep 4 fraction bits
  rig.set16(SetEndHigh, 0x0001);
  rig.set16(SetEndLow, 0x001F);
  EXPECT_EQ(rig.state(0).wave.start, pos(0x12345, 0x1E0));
  EXPECT_EQ(rig.state(0).wave.end, pos(0x00080, 0));
}

TEST(Gf1Ports, MemoryPortIsPlainAndReadsHaveNoSideEffects) {
  ChipRig rig;
  rig.poke(0xABCDE, 0x5A);
  rig.poke(0xABCDF, 0xA5);
  rig.set16(SetDramLow, 0xBCDE);
  rig.set8(SetDramHigh, 0x0A);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.in(DramPort), 0x5A) << "no auto-increment";
  EXPECT_EQ(rig.chip.state().memory[0xABCDF], 0xA5);
  // Delay reads of the mix control and status ports change nothing.
  rig.voice(2);
  rig.set16(SetFrequency, 0x0777);
  for (int i = 0; i < 6; ++i) rig.in(MixControlPort), rig.in(IrqStatusPort);
  EXPECT_EQ(rig.get16(GetFrequency), 0x0777);
  EXPECT_EQ(rig.chip.state().dramAddress, 0xABCDEu);
}

TEST(Gf1Ports, FrameRateFollowsActiveVoices) {
  struct Case {
    uint8_t code;
    uint32_t voices;
    double hz;
  };
  const Case cases[] = {{0xCD, 14, 44100.0}, {0xD3, 20, 30870.0}, {0xDF, 32, 19293.75}};
  for (const auto& c : cases) {
    ChipRig rig;
    rig.set8(SetVoices, c.code);
    EXPECT_EQ(rig.chip.activeVoices(), c.voices);
    EXPECT_DOUBLE_EQ(rig.chip.frameRateHz(), c.hz);
  }
}

// Two voices end one-shot with their wave IRQ enabled, one of them also ends a ramp with its ramp
// IRQ enabled; 8Fh reports each voice once, lowest first, and 2X6 drops its bits when all are
// read. A stopped voice left on its boundary with the IRQ enabled raises it again.
TEST(Gf1Ports, IrqSourceReportsAndClearsEachVoice) {
  ChipRig rig;
  for (int v : {2, 5}) {
    rig.voice(v);
    rig.setPosition(SetEndHigh, pos(0x10));
    rig.setPosition(SetAccHigh, pos(0x10));
    rig.set8(SetControl, VoiceIrqEnable);
  }
  rig.set8(SetVolumeStart, 0x10);
  rig.set8(SetVolumeEnd, 0x20);
  rig.set16(SetVolume, 0x2000);
  rig.set8(SetVolumeRate, 0x01);
  rig.set8(SetVolumeControl, VoiceIrqEnable);
  rig.voice(20);  // beyond the 14 active voices: raises nothing
  rig.set8(SetControl, VoiceIrqEnable);
  rig.render(1);
  EXPECT_EQ(rig.in(IrqStatusPort), IrqStatusWave | IrqStatusRamp);
  rig.voice(9);  // the handler's selected voice plays no part
  EXPECT_EQ(rig.get8(GetIrqv), 0x62) << "voice 2, wave only";
  EXPECT_EQ(rig.in(IrqStatusPort), IrqStatusWave | IrqStatusRamp);
  EXPECT_EQ(rig.get16(GetIrqv), 0x2525) << "voice 5, both; a word read clears once";
  EXPECT_EQ(rig.in(IrqStatusPort), 0);
  EXPECT_EQ(rig.get8(GetIrqv), 0xE0);
  EXPECT_EQ(rig.state(2).wave.control, VoiceIrqEnable | VoiceStopped);
  rig.render(1);
  EXPECT_EQ(rig.get8(GetIrqv), 0x62) << "re-raised on its boundary";
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// Random port traffic: a number from a fixed seed, and the chip port it names (either bank's
// sixteen ports).
struct Traffic {
  uint32_t seed;
  uint32_t next() { return seed = seed * 1664525u + 1013904223u; }
  static uint16_t port(uint32_t r) {
    return static_cast<uint16_t>(ChipRig::Base + ((r & 1) ? 0x100 : 0) + (r >> 1 & 0x0F));
  }
};

// Whatever a program writes, in any order, the chip stays defined (run under the sanitizers):
// random bytes and words to every port, random renders in between.
TEST(Gf1Ports, ArbitraryPortTrafficStaysDefined) {
  ChipRig rig;
  Traffic traffic{12345};
  for (int i = 0; i < 200000; ++i) {
    uint32_t r = traffic.next();
    uint16_t port = Traffic::port(r);
    uint8_t value = static_cast<uint8_t>(r >> 8);
    switch (r >> 29) {
      case 0:
        rig.chip.in8(port);
        break;
      case 1:
        rig.chip.out16(port, static_cast<uint16_t>(r >> 8));
        break;
      case 2:
        rig.render(r >> 16 & 0x3F);
        break;
      default:
        rig.chip.out8(port, value);
        break;
    }
    if ((r & 0xFF) == 0) rig.set8(gf1::SetVoices, value);  // exercise every voice count
  }
  EXPECT_GE(rig.chip.activeVoices(), 14u);
  EXPECT_LE(rig.chip.activeVoices(), 32u);
}

// A word write is the two byte writes it stands for (low port first), at every port and every
// register: two chips, one given words and one given byte pairs, stay the same chip.
TEST(Gf1Ports, WordWritesAreTheirTwoByteWrites) {
  ChipRig words, bytes;
  Traffic traffic{777};
  for (int i = 0; i < 50000; ++i) {
    uint32_t r = traffic.next();
    uint16_t port = Traffic::port(r);
    uint16_t value = static_cast<uint16_t>(r >> 8);
    if (r >> 30 == 0) {  // select a register or voice, mostly the voice registers
      uint8_t reg = static_cast<uint8_t>(r >> 24 & 0x4F);
      for (ChipRig* rig : {&words, &bytes}) rig->out(RegisterSelectPort, reg);
      continue;
    }
    if (r >> 28 == 4) port = ChipRig::Base + DataLowPort;  // the word port, often
    words.chip.out16(port, value);
    bytes.chip.out8(port, static_cast<uint8_t>(value));
    bytes.chip.out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    ASSERT_TRUE(words.chip.state() == bytes.chip.state()) << "write " << i;
  }
}

}  // namespace
}  // namespace kv::test
