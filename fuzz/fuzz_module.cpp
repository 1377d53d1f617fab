// libFuzzer target: arbitrary bytes as kelvado.mod, through the card set-up, the loader and a few
// hundred player ticks with the card rendering between interrupts. Besides the sanitizers, it
// checks what the loader promises the player: every table and block the player reads stays
// within its bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "card/card.h"
#include "data/program.h"
#include "module/loader.h"
#include "platform/bare_pc.h"
#include "player/player.h"

namespace {

constexpr int Interrupts = 4000;           // about 200 ticks at the starting tempo
constexpr size_t FramesPerInterrupt = 31;  // 30,870 frames a second, 1000 interrupts

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    char name[] = "/tmp/kv-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::filesystem::path(name);
  }();
  return path;
}

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "loader promise broken: %s\n", what);
  std::abort();
}

void checkLoaded(const kv::PlayerData& player, kv::Pc& pc) {
  const kv::Module& m = player.module;
  check(m.ChannelCount == 4 || m.ChannelCount == 6 || m.ChannelCount == 8, "channel count");
  check(m.SongLength <= kv::OrderTableSize, "song length");
  check(m.PatternBytes % (kv::PatternRows * kv::CellBytes * m.ChannelCount) == 0, "pattern size");
  check(m.PatternBytes <= pc.dos.bytesFrom(m.PatternMemory), "pattern block inside memory");
  for (uint8_t order : m.OrderTable)
    check((order + 1u) * kv::PatternRows * kv::CellBytes * m.ChannelCount <= m.PatternBytes,
          "order entry inside the pattern block");
  const kv::SampleInfo& s = player.samples;
  for (int i = 0; i < kv::SampleCount; ++i) {
    check(s.Finetune[i] <= 15, "finetune");
    check(s.Volume[i] <= 64, "volume");
    check(uint32_t(s.LoopStart[i]) + s.LoopLength[i] <= s.Length[i], "loop inside sample");
    check(s.CardAddress[i] + s.Length[i] + (s.Length[i] ? 1 : 0) <= kv::CardMemoryBytes,
          "sample inside card memory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(folder() / "kelvado.mod", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kv::BarePc machine(kv::DefaultCardPort, folder());
  kv::Pc& pc = machine.pc;
  pc.dos.resize(pc.dos.programSegment(), kv::ProgramParagraphs);
  auto player = std::make_unique<kv::PlayerData>();

  kv::setUpCard(*player, pc);
  kv::resetPlayer(*player);
  if (!kv::loadModule(*player, pc, "kelvado.mod")) return 0;
  checkLoaded(*player, pc);

  std::vector<int16_t> audio(FramesPerInterrupt * 2);
  kv::startPlayer(*player, pc);
  for (int i = 0; i < Interrupts; ++i) {
    pc.card.render(audio.data(), FramesPerInterrupt);
    kv::timerService(*player, pc);
  }
  kv::stopPlayer(*player, pc);
  kv::freeModuleMemory(*player, pc);
  return 0;
}
