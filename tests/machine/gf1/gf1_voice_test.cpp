// Voice stepping, volume ramps, the volume and pan laws and interpolation, each as a table of
// small register programs with results worked out by hand from the chip's rules.
#include <gtest/gtest.h>

#include <cmath>

#include "support/chip_rig.h"

namespace kv::test {
namespace {

using namespace gf1;

constexpr int32_t Top = (1 << 29);  // positions wrap modulo 2^20 samples

TEST(Gf1Voice, WaveStepping) {
  struct Case {
    const char* name;
    int voice;
    int32_t start, end, current;
    uint16_t fc;
    uint8_t control, rampControl;
    int frames;
    int32_t position;
    uint8_t controlAfter;
  };
  const Case cases[] = {
      {"one-shot runs", 0, pos(0), pos(10), pos(8), 0x0400, 0x00, 0x03, 1, pos(9), 0x00},
      {"one-shot stops on reaching end exactly (>=)", 0, pos(0), pos(10), pos(9), 0x0400, 0x00,
       0x03, 1, pos(10), 0x01},
      {"one-shot stops and stays on the boundary", 0, pos(0), pos(10), pos(8), 0x0600, 0x00, 0x03,
       5, pos(10), 0x01},
      {"FC bit 0 is ignored", 0, pos(0), pos(100), pos(0), 0x0401, 0x00, 0x03, 3, pos(3), 0x00},
      // step 2B3h (1.3496): 4096 -> 4787 -> 5478 (over 358 past 5120) -> 2048 + 358 -> 3097
      {"forward loop carries the overshoot", 0, pos(4), pos(10), pos(8), 0x0566, 0x08, 0x03, 3,
       3097, 0x08},
      // up 768: 4608 -> 5376, 256 past the end: reflected to 4864, now down; then 4096
      {"bidirectional reflects at the end", 0, pos(4), pos(10), pos(9), 0x0600, 0x18, 0x03, 2,
       pos(8), 0x58},
      // down 768: 2304 -> 1536, 512 below the start: reflected to 2560, now up
      {"bidirectional reflects at the start", 0, pos(4), pos(10), pos(4, 256), 0x0600, 0x58, 0x03,
       1, pos(5), 0x18},
      {"backward one-shot stops on start", 0, pos(2), pos(10), pos(3), 0x0400, 0x40, 0x03, 2,
       pos(2), 0x41},
      {"backward loop jumps to end minus overshoot", 0, pos(2), pos(10), pos(2, 256), 0x0600, 0x48,
       0x03, 1, pos(9), 0x48},
      {"rollover passes the end, IRQ on each frame", 0, pos(0), pos(10), pos(9), 0x0400, 0x20, 0x07,
       2, pos(11), 0xA0},
      {"loop wins over rollover", 0, pos(4), pos(10), pos(9), 0x0600, 0x08, 0x07, 1, pos(4, 256),
       0x08},
      {"backward step below 0 wraps and passes a small start", 0, pos(0, 128), pos(10), pos(0, 256),
       0x0400, 0x40, 0x03, 1, Top - 256, 0x40},
      {"forward step wraps at the top of memory", 0, pos(0), pos(0xFFFFF, 0x1E0), pos(0xFFFFF),
       0x0400, 0x00, 0x03, 1, pos(0), 0x00},
      {"stopped voice does not move", 0, pos(0), pos(10), pos(5), 0x0400, 0x01, 0x03, 4, pos(5),
       0x01},
      {"stop bit alone holds it", 0, pos(0), pos(10), pos(5), 0x0400, 0x02, 0x03, 4, pos(5), 0x02},
      {"voices beyond the active count do not move", 14, pos(0), pos(10), pos(5), 0x0400, 0x00,
       0x03, 4, pos(5), 0x00},
      {"voice 13 of 14 moves", 13, pos(0), pos(10), pos(5), 0x0400, 0x00, 0x03, 4, pos(9), 0x00},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    rig.voice(c.voice);
    rig.setPosition(SetStartHigh, c.start);
    rig.setPosition(SetEndHigh, c.end);
    rig.setPosition(SetAccHigh, c.current);
    rig.set16(SetFrequency, c.fc);
    rig.set8(SetVolumeControl, c.rampControl);
    rig.set8(SetControl, c.control);
    rig.render(static_cast<size_t>(c.frames));
    EXPECT_EQ(rig.state(c.voice).wave.current, c.position) << c.name;
    EXPECT_EQ(rig.get8(GetControl), c.controlAfter) << c.name;
  }
}

TEST(Gf1Voice, VolumeRamps) {
  struct Case {
    const char* name;
    uint8_t rate, start, end;
    uint16_t volume;
    uint8_t control;
    int frames;
    bool stopsOnLastFrame;
    uint16_t volumeAfter;
    uint8_t controlAfter;
  };
  const Case cases[] = {
      // 40h up by 63 a frame: 3781 after 59 frames, 3844 >= F00h on the 60th
      {"up at the fastest rate", 0x3F, 0x04, 0xF0, 0x0400, 0x00, 60, true, 0xF000, 0x01},
      {"down at the fastest rate", 0x3F, 0x04, 0xF0, 0xF000, 0x40, 60, true, 0x0400, 0x41},
      {"one step every 8 frames", 0x41, 0x80, 0x81, 0x8000, 0x00, 128, true, 0x8100, 0x01},
      {"10 every 64 frames", 0x8A, 0x10, 0x11, 0x1000, 0x00, 128, true, 0x1100, 0x01},
      {"one step every 512 frames, not yet", 0xC1, 0x10, 0x11, 0x1000, 0x00, 511, false, 0x1000,
       0x00},
      {"one step every 512 frames", 0xC1, 0x10, 0x11, 0x1000, 0x00, 512, false, 0x1010, 0x00},
      {"IRQ when it stops", 0x3F, 0x04, 0xF0, 0xEC00, 0x20, 2, true, 0xF000, 0xA1},
      {"looping ramp carries the overshoot", 0x3F, 0x10, 0x20, 0x1F00, 0x08, 1, false, 0x12F0,
       0x08},
      {"bidirectional ramp turns down", 0x3F, 0x10, 0x20, 0x1F00, 0x18, 1, false, 0x1D10, 0x58},
      {"down towards 0 clamps on the start", 0x3F, 0x00, 0x20, 0x0100, 0x40, 1, true, 0x0000, 0x41},
      {"stopped ramp holds", 0x3F, 0x04, 0xF0, 0x8000, 0x03, 10, false, 0x8000, 0x03},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    rig.voice(1);
    rig.set8(SetVolumeStart, c.start);
    rig.set8(SetVolumeEnd, c.end);
    rig.set16(SetVolume, c.volume);
    rig.set8(SetVolumeRate, c.rate);
    rig.set8(SetVolumeControl, c.control);
    if (c.stopsOnLastFrame) {
      rig.render(static_cast<size_t>(c.frames - 1));
      EXPECT_FALSE(rig.get8(GetVolumeControl) & VoiceStopped) << c.name << ": stopped early";
      rig.render(1);
    } else {
      rig.render(static_cast<size_t>(c.frames));
    }
    EXPECT_EQ(rig.get16(GetVolume), c.volumeAfter) << c.name;
    EXPECT_EQ(rig.get8(GetVolumeControl), c.controlAfter) << c.name;
  }
}

TEST(Gf1Voice, VolumeLaw) {
  // g(V) = (256 + M) * 2^(E - 24), in units of 2^-24.
  struct Case {
    int32_t v;
    double gain;
  };
  const Case cases[] = {{0xFFF, 511.0 / 512}, {0x000, 1.0 / 65536}, {0x800, 1.0 / 256},
                        {0xC00, 1.0 / 16},    {0xF00, 0.5},         {0xE80, 0.375},
                        {0x400, 1.0 / 4096},  {-5, 1.0 / 65536},    {0x1234, 511.0 / 512}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(std::ldexp(double(volumeGain(c.v)), -VolumeGainShift), c.gain) << c.v;
  // One step averages 0.0235 dB: 4095 steps span 96.3 dB.
  EXPECT_NEAR(20 * std::log10(double(volumeGain(0xFFF)) / double(volumeGain(0))), 96.3, 0.05);
}

TEST(Gf1Voice, PanLawIsTheConstantPowerTable) {
  // Right-side attenuation per pan position, round(-128 log2(p / 15)); left uses 15 - p.
  const int32_t right[16] = {4095, 500, 372, 297, 244, 203, 169, 141,
                             116,  94,  75,  57,  41,  26,  13,  0};
  for (int p = 0; p < 16; ++p) EXPECT_EQ(PanAttenuation[p], right[p]) << p;
  // Through the chip: a stopped voice at 0F00h over the byte 40h (16384), each side at the
  // volume minus its attenuation, through g(V) = (256 + M) 2^(E - 24), rounded.
  auto g = [](int v) {
    v = v < 0 ? 0 : v;
    return (256 + (v & 255)) * std::ldexp(1.0, (v >> 8) - 24);
  };
  for (int p = 0; p < 16; ++p) {
    ChipRig rig;
    rig.poke(0x10, 0x40);  // the other voices rest on address 0, which holds 0
    rig.setPosition(SetAccHigh, pos(0x10));
    rig.set16(SetVolume, 0xF000);
    rig.set8(SetBalance, static_cast<uint8_t>(p));
    auto out = rig.render(1);
    EXPECT_EQ(out[0], std::floor(16384 * g(0xF00 - right[15 - p]) + 0.5)) << "pan " << p;
    EXPECT_EQ(out[1], std::floor(16384 * g(0xF00 - right[p]) + 0.5)) << "pan " << p;
  }
  // Constant power: both sides together within 0.6 dB of one side alone, at every position.
  for (int p = 0; p < 16; ++p) {
    double power = std::pow(g(0xFFF - right[15 - p]), 2) + std::pow(g(0xFFF - right[p]), 2);
    EXPECT_NEAR(10 * std::log10(power / std::pow(g(0xFFF), 2)), 0, 0.6) << "pan " << p;
  }
}

// A stopped voice at 0F00h (gain exactly 1/2), pan 0 (the right side is at 2^-16 and rounds to
// 0): the left output is half the interpolated sample, s[n] + (s[n+1] - s[n]) frac / 512.
TEST(Gf1Voice, Interpolation) {
  struct Case {
    const char* name;
    bool sixteenBit;
    int32_t position;
    int16_t left;
  };
  const Case cases[] = {
      {"on the sample", false, pos(0x100), 2048},            // 10h x 256 / 2
      {"half way", false, pos(0x100, 256), 4096},            // (4096 + 12288) / 2 / 2
      {"last fraction step", false, pos(0x100, 511), 6136},  // (4096 + 8192 x 511/512) / 2
      {"falling", false, pos(0x101, 128), 3584},             // (12288 - 20480 / 4) / 2
      {"reads the byte after the loop end", false, pos(0x102, 256), -2048},  // (-8192 + 0) / 4
      {"wraps at the top of memory", false, pos(0xFFFFF, 256), 4096},        // (16384 + 0) / 4
      {"16-bit word in bank 1", true, pos(0x40008), 500},
      {"16-bit half way", true, pos(0x40008, 256), -500},  // (1000 - 3000) / 2 / 2
      {"16-bit next word", true, pos(0x40009), -1500},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    for (auto [address, byte] : {std::pair{0x100u, 0x10},
                                 {0x101u, 0x30},
                                 {0x102u, 0xE0},
                                 {0x103u, 0x00},
                                 {0xFFFFFu, 0x40},
                                 {0x0u, 0x00}})
      rig.poke(address, static_cast<uint8_t>(byte));
    // Words 1000, -3000 at byte address 40010h: bank 1, word index 8.
    for (auto [address, byte] :
         {std::pair{0x40010u, 0xE8}, {0x40011u, 0x03}, {0x40012u, 0x48}, {0x40013u, 0xF4}})
      rig.poke(address, static_cast<uint8_t>(byte));
    rig.setPosition(SetEndHigh, pos(0x102));
    rig.setPosition(SetAccHigh, c.position);
    rig.set16(SetVolume, 0xF000);
    rig.set8(SetBalance, 0);
    rig.set8(SetControl, static_cast<uint8_t>(VoiceStopped | (c.sixteenBit ? Voice16Bit : 0)));
    auto out = rig.render(2);
    EXPECT_EQ(out[0], c.left) << c.name;
    EXPECT_EQ(out[1], 0) << c.name;
    EXPECT_EQ(out[2], c.left) << c.name << ": a stopped voice keeps sounding";
  }
}

}  // namespace
}  // namespace kv::test
