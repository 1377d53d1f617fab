// The optimised mixer against the plain one (reference_mixer.h): random voice programs covering
// every loop mode, direction, rollover, IRQ, ramp rate, stopped voices, positions past their
// bounds, the 1 MB and 2^29 wraps and 16-bit banks, rendered in chunks of many sizes with
// register writes and IRQ reads between them. Output and voice state must match frame for frame;
// advance() must leave the same state as render(), and chunks rendered later (in runs up to the
// next port access) the same samples and state as chunks rendered at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "support/chip_rig.h"
#include "support/reference_mixer.h"

namespace kv::test {
namespace {

using namespace gf1;

::testing::AssertionResult sameVoices(const Gf1State& a, const Gf1State& b) {
  for (uint32_t i = 0; i < MaxVoices; ++i) {
    const Gf1Voice &x = a.voices[i], &y = b.voices[i];
    auto same = [](const Gf1Counter& p, const Gf1Counter& q) {
      return p.current == q.current && p.start == q.start && p.end == q.end &&
             p.increment == q.increment && p.control == q.control;
    };
    if (!same(x.wave, y.wave) || !same(x.ramp, y.ramp) || x.rampWait != y.rampWait)
      return ::testing::AssertionFailure()
             << "voice " << i << ": wave " << x.wave.current << "/" << y.wave.current << " ctl "
             << int(x.wave.control) << "/" << int(y.wave.control) << ", volume " << x.ramp.current
             << "/" << y.ramp.current << " ctl " << int(x.ramp.control) << "/"
             << int(y.ramp.control) << ", wait " << x.rampWait << "/" << y.rampWait;
  }
  return ::testing::AssertionSuccess();
}

// Positions and bounds drawn from the places where the counters change behaviour.
struct Program {
  std::mt19937 rng;
  explicit Program(uint32_t seed) : rng(seed) {}

  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  int32_t address() {
    switch (pick(5)) {
      case 0:
        return pos(0x1000 + pick(64), pick(512));
      case 1:
        return pos(0xFFFF0 + pick(16), pick(512));  // next to the 1 MB wrap
      case 2:
        return pos(0x3FFF8 + pick(16), pick(512));  // a 16-bit bank's end
      case 3:
        return pos(pick(0x100000), pick(512));
      default:
        return pos(0x1000 + pick(8), pick(512));  // short loops
    }
  }
  uint8_t waveControl() {
    uint8_t c = 0;
    if (pick(3) == 0) c |= VoiceLoop;
    if (pick(3) == 0) c |= VoiceBidirectional;
    if (pick(3) == 0) c |= VoiceDecreasing;
    if (pick(3) == 0) c |= VoiceIrqEnable;
    if (pick(4) == 0) c |= Voice16Bit;
    if (pick(6) == 0) c |= pick(2) ? VoiceStopped : VoiceStop;
    return c;
  }
  uint8_t rampControl() {
    uint8_t c = 0;
    if (pick(3) == 0) c |= VoiceLoop;
    if (pick(3) == 0) c |= VoiceBidirectional;
    if (pick(2) == 0) c |= VoiceDecreasing;
    if (pick(3) == 0) c |= VoiceIrqEnable;
    if (pick(4) == 0) c |= RampRollover;
    if (pick(3) == 0) c |= VoiceStopped;
    return c;
  }
  uint16_t frequency() {
    switch (pick(4)) {
      case 0:
        return static_cast<uint16_t>(pick(4));  // standing still
      case 1:
        return static_cast<uint16_t>(0xF000 + pick(0x1000));
      default:
        return static_cast<uint16_t>(pick(0x2000));
    }
  }

  void voice(ChipPorts& chip, int v) {
    chip.voice(v);
    int32_t a = address(), b = address();
    if (pick(4) != 0 && a > b) std::swap(a, b);
    chip.setPosition(SetStartHigh, a);
    chip.setPosition(SetEndHigh, b);
    int32_t at = pick(3) ? static_cast<int32_t>(
                               (int64_t{a} + pick(uint32_t(std::abs(b - a)) + 64)) & WaveWrapMask)
                         : address();
    if (pick(20) == 0) at = WaveWrapMask - static_cast<int32_t>(pick(2048));  // near 2^29
    chip.setPosition(SetAccHigh, at & WaveWrapMask);
    chip.set16(SetFrequency, frequency());
    chip.set16(SetVolume, static_cast<uint16_t>(pick(0x1000) << 4));
    chip.set8(SetVolumeStart, static_cast<uint8_t>(pick(256)));
    chip.set8(SetVolumeEnd, static_cast<uint8_t>(pick(256)));
    chip.set8(SetVolumeRate, static_cast<uint8_t>(pick(256)));
    chip.set8(SetBalance, static_cast<uint8_t>(pick(16)));
    chip.set8(SetVolumeControl, rampControl());
    chip.set8(SetControl, waveControl());
  }
};

TEST(MixerIdentity, RandomVoiceProgramsMatchThePlainMixer) {
  const size_t chunks[] = {1, 3, 31, 255, 256, 512, 513, 1000};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ChipRig chip;
    Program program(seed);
    for (uint32_t i = 0; i < 4096; ++i) {
      for (uint32_t at : {0x1000u, 0xFFFF0u, 0x3FFF0u, 0x7FFF0u})
        chip.poke((at + i) & (MemoryBytes - 1), static_cast<uint8_t>(program.pick(256)));
    }
    chip.set8(SetVoices, static_cast<uint8_t>(0xC0 | (13 + program.pick(19))));
    for (int v = 0; v < 32; ++v) program.voice(chip, v);
    if (seed % 7 == 0) chip.out(MixControlPort, MixLineOutOff);
    Gf1State ref = chip.chip.state();
    Gf1 twin(ChipRig::Base);  // moved by advance() only
    ZeroedBytes memory = ref.memory;
    for (int round = 0; round < 24; ++round) {
      size_t frames = chunks[program.pick(8)];
      std::vector<int16_t> want(frames * 2);
      referenceRender(ref, memory.data(), want.data(), frames);
      ASSERT_EQ(chip.render(frames), want) << "round " << round << ", " << frames << " frames";
      ASSERT_TRUE(sameVoices(chip.chip.state(), ref)) << "round " << round;
      // Between chunks, what a program does: take an IRQ, rewrite a voice.
      if (program.pick(2)) chip.get8(GetIrqv);
      if (program.pick(3) == 0) program.voice(chip, static_cast<int>(program.pick(32)));
      memory = chip.chip.state().memory;
      ref = chip.chip.state();
    }
  }
}

TEST(MixerIdentity, AdvanceMovesTheVoicesAsRenderDoes) {
  for (uint32_t seed = 100; seed <= 130; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ChipRig heard, unheard;
    Program a(seed), b(seed);
    heard.set8(SetVoices, 0xDF);
    unheard.set8(SetVoices, 0xDF);
    for (int v = 0; v < 32; ++v) {
      a.voice(heard, v);
      b.voice(unheard, v);
    }
    for (size_t frames : {1, 31, 700, 5000}) {
      heard.render(frames);
      unheard.chip.advance(frames);
      ASSERT_TRUE(sameVoices(heard.chip.state(), unheard.chip.state())) << frames;
    }
  }
}

// Chunks heard and unheard, in a row in one buffer or apart, with port accesses after some:
// renderLater() on one chip, render() and advance() on its twin.
TEST(MixerIdentity, ChunksRenderedLaterAsAtOnce) {
  for (uint32_t seed = 200; seed <= 240; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ChipRig now, later;
    Program a(seed), b(seed), pick(seed + 1000);
    for (ChipRig* chip : {&now, &later})
      for (uint32_t i = 0; i < 4096; ++i) chip->poke(0x1000 + i, static_cast<uint8_t>(i * 7));
    now.set8(SetVoices, 0xD3);
    later.set8(SetVoices, 0xD3);
    for (int v = 0; v < 32; ++v) {
      a.voice(now, v);
      b.voice(later, v);
    }
    std::vector<int16_t> want(20000 * 2, 0x5555), got(20000 * 2, 0x5555);
    size_t at = 0;
    for (int round = 0; round < 40 && at < 19000; ++round) {
      const size_t frames = 1 + pick.pick(60);
      const uint32_t what = pick.pick(8);
      if (what == 0) {  // nobody hears these
        now.chip.advance(frames);
        later.chip.renderLater(nullptr, frames);
        continue;
      }
      if (what == 1) at += 3;  // not next to the chunk before
      now.chip.render(want.data() + 2 * at, frames);
      later.chip.renderLater(got.data() + 2 * at, frames);
      at += frames;
      if (what == 2) {  // the IRQ summary, which the waiting frames may have raised, then an IRQ
        ASSERT_EQ(later.in(IrqStatusPort), now.in(IrqStatusPort)) << "round " << round;
        ASSERT_EQ(later.get8(GetIrqv), now.get8(GetIrqv)) << "round " << round;
      } else if (what == 3) {
        const int v = static_cast<int>(pick.pick(32));
        a.voice(now, v);
        b.voice(later, v);
      }
    }
    later.chip.flush();
    for (size_t i = 0; i < 2 * at; ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
    ASSERT_TRUE(sameVoices(now.chip.state(), later.chip.state()));
  }
}

}  // namespace
}  // namespace kv::test
