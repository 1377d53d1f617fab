// sinetest OUT.wav [--instant]: plays a 64-byte sine loop on voice 0 of the card at 20 active
// voices, driven from a 1000 Hz timer handler as the player drives it: at 0.1 s the volume ramps
// up (rate 3Fh) and the voice starts, at 1.1 s it ramps down, at 1.2 s it stops. FC 934 gives
// 30870 x 934 / 1024 / 64 = 439.94 Hz. --instant writes the volumes directly instead of ramping,
// for comparison. Writes 1.5 s of 48 kHz stereo through the audio clock.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "clock/audio_clock.h"
#include "machine/bare_pc.h"
#include "machine/gf1/gf1_registers.h"
#include "output/wav_writer.h"

namespace {

using namespace kv;
using namespace kv::gf1;

constexpr uint16_t Base = 0x220;
constexpr uint16_t Quiet = 0x4E20, Loud = 0xD800;

struct Tool {
  Pc& pc;
  bool instant;
  uint64_t ticks = 0;

  void set8(uint8_t reg, uint8_t v) {
    pc.bus.out8(Base + RegisterSelectPort, reg);
    pc.bus.out8(Base + DataHighPort, v);
  }
  void set16(uint8_t reg, uint16_t v) {
    pc.bus.out8(Base + RegisterSelectPort, reg);
    pc.bus.out16(Base + DataLowPort, v);
  }
  void rampTo(uint16_t from, uint16_t to) {
    if (instant) {
      set16(SetVolume, to);
      return;
    }
    set8(SetVolumeControl, VoiceStop | VoiceStopped);
    set16(SetVolume, from);
    set8(SetVolumeStart, static_cast<uint8_t>(std::min(from, to) >> 8));
    set8(SetVolumeEnd, static_cast<uint8_t>(std::max(from, to) >> 8));
    set8(SetVolumeControl, to > from ? 0x00 : VoiceDecreasing);
  }
  static void tick(void* self) {
    Tool& t = *static_cast<Tool*>(self);
    ++t.ticks;
    t.pc.bus.out8(Base + VoiceSelectPort, 0);
    if (t.ticks == 100) {
      t.rampTo(Quiet, Loud);
      t.set8(SetControl, VoiceLoop);
    } else if (t.ticks == 1100) {
      t.rampTo(Loud, Quiet);
    } else if (t.ticks == 1200) {
      t.set8(SetControl, VoiceStop | VoiceStopped);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sinetest OUT.wav [--instant]\n");
    return 2;
  }
  try {
    BarePc machine(Base);
    Pc& pc = machine.pc;
    Tool tool{pc, argc > 2 && std::strcmp(argv[2], "--instant") == 0};
    // Card set-up: reset, 20 voices, all stopped at the quiet level, ramp rate 3Fh.
    tool.set8(MasterReset, 0x00);
    tool.set8(MasterReset, 0x01);
    tool.set8(SetVoices, 0xD3);
    tool.set8(MasterReset, 0x07);
    for (int v = 0; v < 20; ++v) {
      pc.bus.out8(Base + VoiceSelectPort, static_cast<uint8_t>(v));
      tool.set8(SetControl, 0x03);
      tool.set8(SetVolumeControl, 0x03);
      tool.set8(SetVolumeRate, 0x3F);
      tool.set16(SetVolume, Quiet);
    }
    // 64 bytes of sine at 1000h and the first bytes again after the loop for interpolation.
    for (uint32_t i = 0; i < 72; ++i) {
      tool.set16(SetDramLow, static_cast<uint16_t>(0x1000 + i));
      tool.set8(SetDramHigh, 0);
      double s = std::sin(2 * M_PI * (i % 64) / 64.0);
      pc.bus.out8(Base + DramPort, static_cast<uint8_t>(static_cast<int8_t>(std::lround(127 * s))));
    }
    pc.bus.out8(Base + VoiceSelectPort, 0);
    tool.set16(SetStartHigh, 0x1000 >> 7);
    tool.set16(SetStartLow, 0);
    tool.set16(SetEndHigh, 0x1040 >> 7);
    tool.set16(SetEndLow, (0x1040 & 0x7F) << 9);
    tool.set16(SetAccHigh, 0x1000 >> 7);
    tool.set16(SetAccLow, 0);
    tool.set16(SetFrequency, 934);
    tool.set8(SetBalance, 7);
    pc.bus.out8(Base, 0x01);  // output on
    // 1000 Hz timer, the handler above.
    pc.bus.out8(PitControlPort, 0x36);
    pc.bus.out8(PitChannel0Port, 0xA9);
    pc.bus.out8(PitChannel0Port, 0x04);
    pc.setVector8({&Tool::tick, &tool});

    WavWriter wav(argv[1]);
    AudioClock clock(pc, 48000);
    std::vector<int16_t> buffer(480 * 2);
    for (int i = 0; i < 150; ++i) {
      clock.produce(buffer.data(), 480);
      wav.write(buffer.data(), 480);
    }
    if (!wav.close()) throw std::runtime_error(std::string("write failed: ") + argv[1]);
    std::printf("%s: %llu frames, resampler delay %.1f frames\n", argv[1],
                static_cast<unsigned long long>(wav.framesWritten()), clock.resamplerDelayFrames());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sinetest: %s\n", e.what());
    return 1;
  }
  return 0;
}
