// The chip's output: the output switches, full scale and saturation, stopped and inactive
// voices, and one end-to-end render against a reference built from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "support/chip_rig.h"

namespace kv::test {
namespace {

using namespace gf1;

// g(V) = (256 + M) 2^(E - 24) of the 12-bit volume, clamped below at 0.
double gain(int v) {
  v = v < 0 ? 0 : v;
  return (256 + (v & 255)) * std::ldexp(1.0, (v >> 8) - 24);
}
int16_t rounded(double x) {
  return static_cast<int16_t>(std::floor(x + 0.5));
}

// A stopped voice at 0F00h (gain 1/2), pan 0, over the byte 40h: 8192 on the left when heard.
void parkLoudVoice(ChipRig& rig, int voice, uint32_t address = 0x10) {
  rig.voice(voice);
  rig.poke(address, 0x40);
  rig.setPosition(SetAccHigh, pos(address));
  rig.set16(SetVolume, 0xF000);
  rig.set8(SetBalance, 0);
}

TEST(Gf1Render, OutputSwitches) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> resets;
    int mix;  // -1: not written
    int16_t left;
  };
  const Case cases[] = {
      {"power-on state plays", {}, -1, 8192},
      {"mix control 01h: output on", {}, 0x01, 8192},
      {"mix control 03h: output off", {}, 0x03, 0},
      {"mix control 08h: latches on, output on", {}, 0x08, 8192},
      {"mix control 0Bh: output off", {}, 0x0B, 0},
      {"held in reset", {0x00}, 0x01, 0},
      {"running without the DAC", {0x00, 0x01}, 0x01, 0},
      {"00h, 01h, 07h: running with the DAC", {0x00, 0x01, 0x07}, 0x01, 8192},
      {"00h then 07h leaves the DAC off", {0x00, 0x07}, 0x01, 0},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    for (uint8_t r : c.resets) rig.set8(MasterReset, r);
    parkLoudVoice(rig, 0);
    if (c.mix >= 0) rig.out(MixControlPort, static_cast<uint8_t>(c.mix));
    EXPECT_EQ(rig.render(1)[0], c.left) << c.name;
    EXPECT_EQ(rig.chip.outputEnabled(), c.left != 0) << c.name;
  }
}

// Held in reset nothing moves; with the DAC off the voices run unheard.
TEST(Gf1Render, VoicesRunOnlyOutOfReset) {
  for (uint8_t reset : {0x00, 0x01}) {
    ChipRig rig;
    if (reset == 0x01) rig.set8(MasterReset, 0x00);
    rig.set8(MasterReset, reset);
    rig.setPosition(SetEndHigh, pos(100));
    rig.set16(SetFrequency, 0x0400);
    rig.set8(SetControl, 0x00);
    rig.render(4);
    EXPECT_EQ(rig.state(0).wave.current, reset ? pos(4) : pos(0)) << int(reset);
  }
}

TEST(Gf1Render, FullScaleAndSaturation) {
  struct Case {
    uint8_t byte;
    int voices;
    int16_t left, right;  // right: the muted side at 2^-16
  };
  const Case cases[] = {
      {0x7F, 1, 32449, 0},   // 32512 x 511/512 = 32448.5, rounded up
      {0x80, 1, -32704, 0},  // -32768 x 511/512
      {0x7F, 2, 32767, 1},   // 2 x 0.496
      {0x80, 2, -32768, -1},
  };
  for (const auto& c : cases) {
    ChipRig rig;
    rig.poke(0x10, c.byte);
    for (int v = 0; v < c.voices; ++v) {
      rig.voice(v);
      rig.setPosition(SetAccHigh, pos(0x10));
      rig.set16(SetVolume, 0xFFF0);
      rig.set8(SetBalance, 0);
    }
    auto out = rig.render(1);
    EXPECT_EQ(out[0], c.left) << int(c.byte) << " x " << c.voices;
    EXPECT_EQ(out[1], c.right) << int(c.byte) << " x " << c.voices;
  }
}

// The program's idle state: 20 active voices stopped at its quietest level 4E20h, centre pan,
// each parked on the byte 40h. They still sound: per voice 16384 x g(4E2h - attenuation).
// A loud voice beyond the 20 active ones adds nothing.
TEST(Gf1Render, StoppedVoicesSoundAndInactiveOnesDoNot) {
  ChipRig rig;
  rig.set8(SetVoices, 0xD3);
  rig.poke(0x20, 0x40);
  for (int v = 0; v < 32; ++v) {
    rig.voice(v);
    rig.setPosition(SetAccHigh, pos(0x20));
    rig.set16(SetVolume, v < 20 ? 0x4E20 : 0xFFF0);
    rig.set8(SetBalance, 7);
  }
  auto out = rig.render(3);
  // Left: 4E2h - 116 = 46Eh, 366 x 2^-20; right: 4E2h - 141 = 455h, 341 x 2^-20.
  EXPECT_EQ(out[0], 114);  // 20 x 5.71875 = 114.375
  EXPECT_EQ(out[1], 107);  // 20 x 5.328125 = 106.5625
  EXPECT_EQ(out[4], 114);
  EXPECT_EQ(out[5], 107);
}

// A standing voice sounds what each port access makes of it: the byte under it written through
// the DRAM port, its volume (a word write) and its pan (a byte write); selecting a voice or a
// register alone changes nothing. Each change comes after a render, which the chip keeps the
// standing voices' sum from.
TEST(Gf1Render, AStandingVoiceFollowsEveryChangeThePortsMake) {
  ChipRig rig;
  parkLoudVoice(rig, 0);
  rig.set16(SetDramLow, 0x10);
  rig.set8(SetDramHigh, 0);
  EXPECT_EQ(rig.render(1)[0], 8192);
  rig.out(DramPort, 0x20);
  EXPECT_EQ(rig.render(1)[0], 4096);
  rig.set16(SetVolume, 0xE000);  // gain 1/4
  EXPECT_EQ(rig.render(1)[0], 2048);
  rig.voice(5);
  rig.out(RegisterSelectPort, SetBalance);
  EXPECT_EQ(rig.render(1)[0], 2048);
  rig.voice(0);
  rig.set8(SetBalance, 15);  // full right: the left side muted
  EXPECT_EQ(rig.render(1)[0], 0);
}

// One voice: a 16-byte sample with a loop, at FC 0533h, ramping up 10 a frame to F00h, pan 3;
// a second voice plays a 16-bit sample backwards in a bidirectional loop at a fixed volume.
// Compared frame by frame with the rules worked in floating point.
TEST(Gf1Render, EndToEndAgainstTheRules) {
  const int8_t bytes[16] = {0, 40, 90, 120, 70, -10, -80, -127, -60, 5, 60, 110, 0, 40, 90, 120};
  const int16_t words[8] = {1000, -20000, 32767, -32768, 12345, -5, 7000, 0};
  ChipRig rig;
  for (int i = 0; i < 16; ++i) rig.poke(0x1000 + i, static_cast<uint8_t>(bytes[i]));
  for (int i = 0; i < 8; ++i) {
    rig.poke(0x42000 + 2 * i, static_cast<uint8_t>(words[i]));
    rig.poke(0x42001 + 2 * i, static_cast<uint8_t>(words[i] >> 8));
  }
  rig.voice(0);
  rig.setPosition(SetStartHigh, pos(0x1002));
  rig.setPosition(SetEndHigh, pos(0x100C));
  rig.setPosition(SetAccHigh, pos(0x1000));
  rig.set16(SetFrequency, 0x0533);
  rig.set8(SetBalance, 3);
  rig.set8(SetVolumeStart, 0x10);
  rig.set8(SetVolumeEnd, 0xF0);
  rig.set16(SetVolume, 0x8000);
  rig.set8(SetVolumeRate, 0x0A);
  rig.set8(SetVolumeControl, 0x00);
  rig.set8(SetControl, VoiceLoop);
  // 16-bit words at byte 42000h: bank 1, word index 1000h.
  const int32_t wordBase = 0x41000;
  rig.voice(1);
  rig.setPosition(SetStartHigh, pos(wordBase + 1, 0x100));
  rig.setPosition(SetEndHigh, pos(wordBase + 6));
  rig.setPosition(SetAccHigh, pos(wordBase + 5));
  rig.set16(SetFrequency, 0x0CCD);
  rig.set8(SetBalance, 12);
  rig.set16(SetVolume, 0xE800);
  rig.set8(SetControl, Voice16Bit | VoiceLoop | VoiceBidirectional | VoiceDecreasing);
  const int frames = 300;
  auto out = rig.render(frames);

  int32_t p0 = pos(0x1000), v0 = 0x800;
  int32_t p1 = pos(wordBase + 5);
  bool down1 = true;
  for (int f = 0; f < frames; ++f) {
    auto at8 = [&](int32_t a) { return bytes[a - 0x1000] * 256.0; };
    auto at16 = [&](int32_t a) { return double(words[a - wordBase]); };
    double s0 = at8(p0 >> 9) + (at8((p0 >> 9) + 1) - at8(p0 >> 9)) * (p0 & 511) / 512;
    double s1 = at16(p1 >> 9) + (at16((p1 >> 9) + 1) - at16(p1 >> 9)) * (p1 & 511) / 512;
    double l = s0 * gain(v0 - PanAttenuation[15 - 3]) + s1 * gain(0xE80 - PanAttenuation[15 - 12]);
    double r = s0 * gain(v0 - PanAttenuation[3]) + s1 * gain(0xE80 - PanAttenuation[12]);
    int16_t want[2] = {rounded(l), rounded(r)};
    if (f == 150) {
      EXPECT_GT(std::abs(want[0]) + std::abs(want[1]), 1000) << "the voices are heard";
    }
    ASSERT_EQ(out[2 * f], want[0]) << "left, frame " << f;
    ASSERT_EQ(out[2 * f + 1], want[1]) << "right, frame " << f;
    // Voice 0: forward loop with the overshoot carried; ramp up to F00h and stop.
    p0 += 0x533 >> 1;
    if (p0 >= pos(0x100C)) p0 = pos(0x1002) + (p0 - pos(0x100C));
    v0 = std::min(v0 + 10, 0xF00);
    // Voice 1: bidirectional, reflecting at both bounds.
    p1 += down1 ? -(0xCCD >> 1) : (0xCCD >> 1);
    if (down1 && p1 <= pos(wordBase + 1, 0x100)) {
      p1 = pos(wordBase + 1, 0x100) + (pos(wordBase + 1, 0x100) - p1);
      down1 = false;
    } else if (!down1 && p1 >= pos(wordBase + 6)) {
      p1 = pos(wordBase + 6) - (p1 - pos(wordBase + 6));
      down1 = true;
    }
  }
}

}  // namespace
}  // namespace kv::test
