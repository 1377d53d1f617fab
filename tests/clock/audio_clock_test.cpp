// The audio clock: where timer interrupts fall among the card's frames, divisor and voice-count
// changes, resampled output length, determinism, the output as the card's stream resampled; and
// the WAV writer.
#include "clock/audio_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "machine/gf1/gf1_registers.h"
#include "output/wav_writer.h"
#include "support/chip_rig.h"
#include "support/fake_machine.h"
#include "support/temp_folder.h"

namespace kv::test {
namespace {

using namespace gf1;

struct ClockRig {
  FrameCounter retrace;
  ScriptConsole console;
  Pc pc{retrace, console, 0x220};
  ChipPorts card{pc.card, 0x220};
  std::unique_ptr<AudioClock> clock;
  std::vector<uint64_t> interruptFrames;  // card frames rendered when each interrupt ran
  std::function<void(ClockRig&)> onInterrupt;

  ClockRig(uint32_t voices, uint32_t divisor) {
    card.set8(SetVoices, static_cast<uint8_t>(0xC0 + voices - 1));
    setDivisor(divisor);
    clock = std::make_unique<AudioClock>(pc, 48000);
    pc.setVector8({&ClockRig::handler, this});
  }
  void setDivisor(uint32_t divisor) {
    pc.bus.out8(PitControlPort, 0x36);
    pc.bus.out8(PitChannel0Port, static_cast<uint8_t>(divisor));
    pc.bus.out8(PitChannel0Port, static_cast<uint8_t>(divisor >> 8));
  }
  static void handler(void* self) {
    auto& rig = *static_cast<ClockRig*>(self);
    rig.interruptFrames.push_back(rig.clock->cardFramesRendered());
    if (rig.onInterrupt) rig.onInterrupt(rig);
  }
  std::vector<int16_t> produce(size_t frames, size_t perCall) {
    std::vector<int16_t> out(frames * 2);
    for (size_t done = 0; done < frames; done += perCall)
      clock->produce(out.data() + 2 * done, std::min(perCall, frames - done));
    return out;
  }
};

// Interrupt k falls after ceil(k x 617400 x divisor / (N x 1193182)) card frames.
TEST(AudioClock, InterruptsFallOnExactFrames) {
  struct Case {
    uint32_t voices, divisor;
    std::vector<uint64_t> frames;  // of interrupts 1, 2, 3, ...
    double perSecond;
  };
  const Case cases[] = {
      {20, 0x04A9, {31, 62, 93}, 1000.152},  // 30.865 frames apart at 30,870 Hz
      {14, 0, {2423, 4845, 7267}, 18.2065},  // 65536: 2422.2 frames apart at 44,100 Hz
  };
  for (const auto& c : cases) {
    ClockRig rig(c.voices, c.divisor);
    rig.produce(48000, 480);  // one second
    ASSERT_GE(rig.interruptFrames.size(), c.frames.size());
    for (size_t k = 0; k < c.frames.size(); ++k)
      EXPECT_EQ(rig.interruptFrames[k], c.frames[k]) << "interrupt " << k + 1;
    double seconds = rig.clock->cardFramesRendered() / rig.pc.card.frameRateHz();
    EXPECT_NEAR(rig.interruptFrames.size() / seconds, c.perSecond, 1.0 / seconds);
    EXPECT_EQ(rig.clock->interruptsRaised(), rig.interruptFrames.size());
    EXPECT_EQ(rig.pc.interruptsSinceVectorSet(), rig.interruptFrames.size());
  }
  ClockRig rig(20, 0x04A9);
  rig.produce(48000 * 10, 512);
  EXPECT_EQ(rig.interruptFrames[999], 30866u);  // 1000 x 30.8654 rounded up
}

// The divisor is read again after each interrupt; a new voice count changes the frame length
// from then on, while time itself runs on exactly.
TEST(AudioClock, FollowsDivisorAndVoiceChanges) {
  ClockRig rig(14, 0);
  rig.onInterrupt = [](ClockRig& r) {
    if (r.interruptFrames.size() == 1) r.setDivisor(0x04A9);
  };
  rig.produce(4800, 480);
  // 65536 + 1193 clocks: 2466.3 frames at 14 voices.
  ASSERT_GE(rig.interruptFrames.size(), 3u);
  EXPECT_EQ(rig.interruptFrames[0], 2423u);
  EXPECT_EQ(rig.interruptFrames[1], 2467u);

  ClockRig voices(14, 0x04A9);
  voices.onInterrupt = [](ClockRig& r) {
    if (r.interruptFrames.size() == 2) r.card.set8(SetVoices, 0xD3);
  };
  std::vector<int16_t> out = voices.produce(9600, 480);
  // Interrupt 2 at frame ceil(2 x 44.0933) = 89, which overshoots its time by 0.8135 frames of
  // 14 voices; interrupt 3 then lies (44.0933 - 0.8135) x 14/20 = 30.30 frames of 20 voices on.
  ASSERT_GE(voices.interruptFrames.size(), 4u);
  EXPECT_EQ(voices.interruptFrames[0], 45u);
  EXPECT_EQ(voices.interruptFrames[1], 89u);
  EXPECT_EQ(voices.interruptFrames[2], 89u + 31u);
  EXPECT_EQ(voices.pc.card.activeVoices(), 20u);
  double seconds = 89 / 44100.0 + (voices.clock->cardFramesRendered() - 89) / 30870.0;
  EXPECT_NEAR(voices.interruptFrames.size() / seconds, 1000.152, 1.0 / seconds);
}

// A voice looping a short waveform through the whole path: the output has the length asked
// for, is heard, and is the same on every run, whatever the call sizes.
TEST(AudioClock, OutputIsDeterministic) {
  auto run = [](size_t perCall) {
    ClockRig rig(20, 0x04A9);
    const int8_t wave[8] = {0, 90, 127, 90, 0, -90, -127, -90};
    for (int i = 0; i < 10; ++i) {
      rig.card.set16(SetDramLow, static_cast<uint16_t>(0x100 + i));
      rig.card.set8(SetDramHigh, 0);
      rig.pc.bus.out8(0x220 + DramPort, static_cast<uint8_t>(wave[i % 8]));
    }
    rig.pc.bus.out8(0x220 + VoiceSelectPort, 0);
    rig.card.set16(SetStartHigh, 0x0002);  // 100h
    rig.card.set16(SetStartLow, 0);
    rig.card.set16(SetEndHigh, 0x0002);  // 108h
    rig.card.set16(SetEndLow, 0x1000);
    rig.card.set16(SetAccHigh, 0x0002);
    rig.card.set16(SetAccLow, 0);
    rig.card.set16(SetFrequency, 0x0400);
    rig.card.set16(SetVolume, 0xF000);
    rig.card.set8(SetControl, VoiceLoop);
    return rig.produce(24000, perCall);
  };
  std::vector<int16_t> a = run(480), b = run(480), c = run(1111);
  ASSERT_EQ(a.size(), 48000u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  int16_t peak = 0;
  for (size_t i = 24000; i < a.size(); ++i)
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(a[i])));
  EXPECT_GT(peak, 10000);
}

// At the card's own rate: exactly the frames asked for, interrupts on the same frames as when
// resampled, and the same output whatever the call sizes.
TEST(AudioClock, NativeOutputIsTheCardsOwn) {
  auto run = [](size_t perCall, std::vector<uint64_t>& interrupts) {
    ClockRig rig(20, 0x04A9);
    rig.pc.bus.out8(0x220 + VoiceSelectPort, 0);
    rig.card.set16(SetFrequency, 0x0400);
    rig.card.set16(SetVolume, 0xF000);
    rig.card.set8(SetControl, VoiceLoop);
    rig.card.set16(SetEndHigh, 0x0001);
    std::vector<int16_t> out(30870 * 2);
    for (size_t done = 0; done < 30870; done += perCall)
      rig.clock->produceNative(out.data() + 2 * done, std::min(perCall, 30870 - done));
    EXPECT_EQ(rig.clock->cardFramesRendered(), 30870u);
    EXPECT_DOUBLE_EQ(rig.clock->cardRateHz(), 30870.0);
    interrupts = rig.interruptFrames;
    return out;
  };
  std::vector<uint64_t> i1, i2;
  std::vector<int16_t> a = run(30870, i1), b = run(7, i2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(i1, i2);
  ASSERT_GE(i1.size(), 1000u);
  EXPECT_EQ(i1[0], 31u);
  EXPECT_EQ(i1[999], 30866u);
}

// Unheard, the card renders exactly the frames that start before the host's time, with the
// interrupts on the same frames, and moves its voices as the card's own output does.
TEST(AudioClock, UnheardKeepsTheHostsTimeWithoutSound) {
  auto program = [](ClockRig& rig) {
    rig.pc.bus.out8(0x220 + VoiceSelectPort, 3);
    rig.card.set16(SetFrequency, 0x0C01);
    rig.card.set16(SetEndHigh, 0x0001);
    rig.card.set16(SetVolume, 0xA000);
    rig.card.set8(SetVolumeRate, 0x02);
    rig.card.set8(SetVolumeEnd, 0xE0);
    rig.card.set8(SetControl, VoiceLoop | VoiceBidirectional);
  };
  ClockRig unheard(20, 0x04A9), native(20, 0x04A9);
  program(unheard);
  program(native);
  unheard.clock->setUnheard(true);
  std::vector<int16_t> out = unheard.produce(48000, 685);
  EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
  EXPECT_EQ(unheard.clock->cardFramesRendered(), 30870u);  // one second, to the frame
  unheard.produce(1, 1);
  EXPECT_EQ(unheard.clock->cardFramesRendered(), 30871u);  // 0.64 card frames: one starts
  std::vector<int16_t> sound(30871 * 2);
  native.clock->produceNative(sound.data(), 30871);
  EXPECT_EQ(unheard.interruptFrames, native.interruptFrames);
  const Gf1Voice &a = unheard.pc.card.state().voices[3], &b = native.pc.card.state().voices[3];
  EXPECT_EQ(a.wave.current, b.wave.current);
  EXPECT_EQ(a.wave.control, b.wave.control);
  EXPECT_EQ(a.ramp.current, b.ramp.current);
}

// What the clock hands out is the card's own stream through one resampler fed in one piece:
// chunking, buffering and interrupts change nothing in it.
TEST(AudioClock, HeardOutputIsTheCardsStreamResampled) {
  auto program = [](ClockRig& rig) {
    for (uint32_t i = 0; i < 64; ++i) {
      rig.card.set16(SetDramLow, static_cast<uint16_t>(0x100 + i));
      rig.card.set8(SetDramHigh, 0);
      rig.pc.bus.out8(0x220 + DramPort, static_cast<uint8_t>(i * 37));
    }
    rig.pc.bus.out8(0x220 + VoiceSelectPort, 5);
    rig.card.set16(SetStartHigh, 0x0002);
    rig.card.set16(SetEndHigh, 0x0002);
    rig.card.set16(SetEndLow, 0x7E00);
    rig.card.set16(SetAccHigh, 0x0002);
    rig.card.set16(SetFrequency, 0x0533);
    rig.card.set16(SetVolume, 0xE800);
    rig.card.set8(SetControl, VoiceLoop);
  };
  ClockRig heard(20, 0x04A9), native(20, 0x04A9);
  program(heard);
  program(native);
  std::vector<int16_t> out = heard.produce(48000, 685);
  size_t cardFrames = heard.clock->cardFramesRendered();
  std::vector<int16_t> card(cardFrames * 2);
  native.clock->produceNative(card.data(), cardFrames);

  // The card's stream resampled in one piece.
  Resampler once(2, {FrameClockHz, 20}, 48000);
  ASSERT_TRUE(once.process(card.data(), cardFrames));
  ASSERT_GE(once.waiting(), 48000u);
  std::vector<int16_t> whole(out.size());
  once.take(whole.data(), out.size() / 2);
  EXPECT_TRUE(out == whole);
}

TEST(AudioClock, KeepsCardAndHostTimeTogether) {
  ClockRig rig(20, 0x04A9);
  rig.produce(480000, 685);  // ten seconds in headless-sized steps
  // The card runs ahead of the host only by the resampler's delay and one chunk.
  double ahead = rig.clock->cardFramesRendered() / 30870.0 - 10.0;
  EXPECT_GE(ahead, 0.0);
  EXPECT_LT(ahead, 0.05);
}

// A player's work in every interrupt: a looping voice whose pitch and volume move each tick,
// and the voice count raised part-way, which changes the card's rate (and the resampler).
void playAlong(ClockRig& rig) {
  for (uint32_t i = 0; i < 256; ++i) {
    rig.card.set16(SetDramLow, static_cast<uint16_t>(0x100 + i));
    rig.card.set8(SetDramHigh, 0);
    rig.pc.bus.out8(0x220 + DramPort, static_cast<uint8_t>(i * i * 7));
  }
  rig.pc.bus.out8(0x220 + VoiceSelectPort, 3);
  rig.card.set16(SetStartHigh, 0x0002);
  rig.card.set16(SetEndHigh, 0x0003);
  rig.card.set16(SetAccHigh, 0x0002);
  rig.card.set16(SetVolume, 0xE000);
  rig.card.set8(SetControl, VoiceLoop | VoiceBidirectional);
  rig.onInterrupt = [](ClockRig& r) {
    size_t tick = r.interruptFrames.size();
    r.pc.bus.out8(0x220 + VoiceSelectPort, 3);
    r.card.set16(SetFrequency, static_cast<uint16_t>(0x0300 + (tick * 37) % 0x0900));
    r.card.set16(SetVolume, static_cast<uint16_t>(0xC000 + (tick * 911) % 0x3000));
    if (tick == 700) r.card.set8(SetVoices, 0xC0 + 24 - 1);
  };
}

// Through a new voice count and a player's writes at every interrupt, whatever the call sizes:
// the interrupts on the card frames of its own output, and the output that stream resampled,
// the old rate drained where the new one starts.
TEST(AudioClock, OutputThroughAVoiceChangeIsTheCardsStreamResampled) {
  auto run = [](size_t perCall, std::vector<uint64_t>& interrupts) {
    ClockRig rig(20, 0x04A9);
    playAlong(rig);
    const size_t frames = 96000;
    std::vector<int16_t> out(frames * 2);
    for (size_t done = 0; done < frames; done += perCall)
      rig.clock->produce(out.data() + 2 * done, std::min(perCall, frames - done));
    EXPECT_FALSE(rig.clock->failed()) << rig.clock->error();
    interrupts = rig.interruptFrames;
    return out;
  };
  std::vector<uint64_t> ticks, oddTicks, nativeTicks;
  std::vector<int16_t> out = run(4800, ticks), odd = run(1111, oddTicks);
  ASSERT_GT(ticks.size(), 1500u);  // past the voice change
  EXPECT_TRUE(out == odd);

  ClockRig native(20, 0x04A9);
  playAlong(native);
  const uint64_t change = ticks[699];  // card frames at 20 voices, before the 700th tick's change
  const size_t later = 2 * 48000 * 24 / 20;  // more than enough at 24 voices
  std::vector<int16_t> card((change + later) * 2);
  native.clock->produceNative(card.data(), change + later);
  ASSERT_EQ(native.interruptFrames[699], change);
  EXPECT_TRUE(std::equal(ticks.begin(), ticks.end(), native.interruptFrames.begin()));
  Resampler once(2, {FrameClockHz, 20}, 48000);
  ASSERT_TRUE(once.process(card.data(), change));
  once.setInputRate({FrameClockHz, 24});
  ASSERT_TRUE(once.process(card.data() + 2 * change, later));
  ASSERT_GE(once.waiting(), out.size() / 2);
  std::vector<int16_t> whole(out.size());
  once.take(whole.data(), out.size() / 2);
  EXPECT_TRUE(out == whole);
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(WavWriter, WritesHeaderAndSamples) {
  const test::TempFolder folder;
  auto path = folder.path() / "writer.wav";
  {
    WavWriter wav(path);
    const int16_t frames[6] = {1, -1, 0x1234, -32768, 32767, 0};
    wav.write(frames, 2);
    wav.write(frames + 4, 1);
    EXPECT_EQ(wav.framesWritten(), 3u);
  }
  std::vector<uint8_t> b = readFile(path);
  ASSERT_EQ(b.size(), 44u + 12u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(le32(b, 4), 36u + 12u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le32(b, 20), 0x00020001u);  // PCM, 2 channels
  EXPECT_EQ(le32(b, 24), 48000u);
  EXPECT_EQ(le32(b, 28), 192000u);
  EXPECT_EQ(le32(b, 32), 0x00100004u);  // 4 bytes a frame, 16 bits
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(le32(b, 40), 12u);
  const uint8_t samples[12] = {1, 0, 0xFF, 0xFF, 0x34, 0x12, 0, 0x80, 0xFF, 0x7F, 0, 0};
  EXPECT_TRUE(std::equal(samples, samples + 12, b.begin() + 44));
}

// Sound written in pieces across the writer's blocks lands in order, every sample, and a full
// device is reported at the latest by finish().
TEST(WavWriter, BlocksKeepEverySampleInOrder) {
  const test::TempFolder folder;
  auto path = folder.path() / "blocks.wav";
  std::vector<int16_t> sound(2 * 70000);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(i * 2654435761u >> 7);
  {
    WavWriter wav(path);
    wav.write(sound.data(), 3);
    EXPECT_TRUE(wav.flush());
    for (size_t done = 3; done < 70000;) {
      size_t n = std::min<size_t>(done % 3 ? 16383 : 1, 70000 - done);
      wav.write(sound.data() + 2 * done, n);
      done += n;
    }
    EXPECT_EQ(wav.finish(), "");
  }
  std::vector<uint8_t> b = readFile(path);
  ASSERT_EQ(b.size(), 44u + 4u * 70000);
  EXPECT_EQ(le32(b, 40), 4u * 70000);
  for (size_t i = 0; i < sound.size(); ++i)
    ASSERT_EQ(int16_t(b[44 + 2 * i] | b[45 + 2 * i] << 8), sound[i]) << "sample " << i;

  WavWriter full("/dev/full");
  full.write(sound.data(), 100);
  EXPECT_EQ(full.finish(), "/dev/full: No space left on device");
}

TEST(WavWriter, UnwritablePathIsAClearError) {
  try {
    WavWriter wav("/nonexistent-folder/out.wav");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/out.wav"), std::string::npos);
  }
}

}  // namespace
}  // namespace kv::test
