// The card's cost: the chip's mixing alone, and the audio clock's produce() (mix, interrupts,
// resampling to 48 kHz), with the intro's load: 20 active voices, 8 of them playing looped
// 8-bit samples, the rest stopped at the quiet level. "core_%" is the share of one core that
// real-time playback costs (CPU time per second of sound).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "clock/audio_clock.h"
#include "machine/bare_pc.h"
#include "machine/gf1/gf1_registers.h"

namespace {

using namespace kv;
using namespace kv::gf1;

constexpr uint16_t Base = 0x220;

struct Port {
  IoDevice& device;
  void set8(uint8_t reg, uint8_t v) {
    device.out8(Base + RegisterSelectPort, reg);
    device.out8(Base + DataHighPort, v);
  }
  void set16(uint8_t reg, uint16_t v) {
    device.out8(Base + RegisterSelectPort, reg);
    device.out16(Base + DataLowPort, v);
  }
  void setAddress(uint8_t highReg, uint32_t address) {
    set16(highReg, static_cast<uint16_t>(address >> 7));
    set16(static_cast<uint8_t>(highReg + 1), static_cast<uint16_t>((address & 0x7F) << 9));
  }
};

// 20 voices; voices 0-7 loop 4 KB samples at different pitches; `ramping` keeps their volume
// ramps running up and down between two levels.
void loadIntroVoices(IoDevice& card, bool ramping) {
  Port p{card};
  p.set8(SetVoices, 0xD3);
  for (uint32_t i = 0; i < 8 * 4096 + 16; ++i) {
    p.set16(SetDramLow, static_cast<uint16_t>(i));
    p.set8(SetDramHigh, static_cast<uint8_t>(i >> 16));
    card.out8(Base + DramPort, static_cast<uint8_t>(std::lround(100 * std::sin(i * 0.05))));
  }
  for (int v = 0; v < 20; ++v) {
    card.out8(Base + VoiceSelectPort, static_cast<uint8_t>(v));
    p.set8(SetVolumeRate, 0x3F);
    p.set8(SetBalance, v % 2 ? 11 : 4);
    if (v >= 8) {
      p.set16(SetVolume, 0x4E20);
      continue;
    }
    uint32_t start = static_cast<uint32_t>(v) * 4096;
    p.setAddress(SetStartHigh, start + 16);
    p.setAddress(SetEndHigh, start + 4096);
    p.setAddress(SetAccHigh, start);
    p.set16(SetFrequency, static_cast<uint16_t>(300 + 250 * v));
    p.set16(SetVolume, 0xD000);
    p.set8(SetVolumeStart, 0x80);
    p.set8(SetVolumeEnd, 0xD8);
    p.set8(SetVolumeRate, ramping ? 0x01 : 0x3F);
    p.set8(SetVolumeControl, ramping ? VoiceLoop | VoiceBidirectional : VoiceStop | VoiceStopped);
    p.set8(SetControl, VoiceLoop);
  }
  card.out8(Base + MixControlPort, 0x01);
}

void BM_Gf1Mix(benchmark::State& state) {
  Gf1 chip(Base);
  loadIntroVoices(chip, state.range(1) != 0);
  const auto chunk = static_cast<size_t>(state.range(0));
  std::vector<int16_t> out(chunk * 2);
  for (auto _ : state) {
    chip.render(out.data(), chunk);
    benchmark::DoNotOptimize(out.data());
  }
  double frames = double(state.iterations()) * double(chunk);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["core_%"] = benchmark::Counter(
      frames / chip.frameRateHz() / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Chunk of 31 frames: one timer interrupt apart at 1000 Hz; 512: a long block.
BENCHMARK(BM_Gf1Mix)->ArgNames({"chunk", "ramping"})->Args({31, 0})->Args({512, 0})->Args({31, 1});

void endOfInterrupt(void* pc) {
  static_cast<Pc*>(pc)->bus.out8(PicCommandPort, EndOfInterrupt);
}

void BM_AudioClockProduce(benchmark::State& state) {
  BarePc machine(Base);
  Pc& pc = machine.pc;
  loadIntroVoices(pc.card, false);
  pc.bus.out8(PitControlPort, 0x36);
  pc.bus.out8(PitChannel0Port, 0xA9);
  pc.bus.out8(PitChannel0Port, 0x04);
  pc.setVector8({&endOfInterrupt, &pc});
  AudioClock clock(pc, 48000);
  const auto frames = static_cast<size_t>(state.range(0));
  std::vector<int16_t> out(frames * 2);
  for (auto _ : state) {
    clock.produce(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  double total = double(state.iterations()) * double(frames);
  state.counters["host_frames/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["core_%"] = benchmark::Counter(
      total / 48000.0 / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 512 frames: the windowed host's audio buffer; 686: one 1/70 s headless frame.
BENCHMARK(BM_AudioClockProduce)->ArgName("frames")->Arg(512)->Arg(686);

// The port path: a sample byte poked into card memory as the upload pokes it (address low word,
// high byte, then the byte at 3X7h: five port accesses) through the PC's bus, from the
// foreground, with interrupts on (each access takes the interrupt lock) or off for the block.
void BM_CardPortPokes(benchmark::State& state) {
  BarePc machine(Base);
  Pc& pc = machine.pc;
  const bool interruptsOff = state.range(0) != 0;
  uint32_t address = 0;
  auto poke = [&] {
    pc.bus.out8(Base + RegisterSelectPort, SetDramLow);
    pc.bus.out16(Base + DataLowPort, static_cast<uint16_t>(address));
    pc.bus.out8(Base + RegisterSelectPort, SetDramHigh);
    pc.bus.out8(Base + DataHighPort, static_cast<uint8_t>(address >> 16));
    pc.bus.out8(Base + DramPort, static_cast<uint8_t>(address));
    address = (address + 1) & 0xFFFFF;
  };
  for (auto _ : state) {
    if (interruptsOff) {
      InterruptsOff off(pc);
      for (int i = 0; i < 4096; ++i) poke();
    } else {
      for (int i = 0; i < 4096; ++i) poke();
    }
  }
  state.counters["bytes/s"] =
      benchmark::Counter(double(state.iterations()) * 4096, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CardPortPokes)->ArgName("interrupts_off")->Arg(0)->Arg(1);

}  // namespace
