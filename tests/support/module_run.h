// Arbitrary bytes as kelvado.mod, through the card set-up, the loader and a few hundred player
// ticks with the card rendering between interrupts, in either profile; and what the loader promises
// the player: every table and block the player reads stays within its bounds. Shared by the fuzz
// target and the loader tests' kept inputs (tests/module/findings/).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "data/program.h"
#include "machine/bare_pc.h"
#include "module/loader.h"
#include "player/player.h"

namespace kv::test {

// The first promise the loaded module breaks, or "" when it keeps them all.
inline std::string brokenPromise(const PlayerData& player, Pc& pc) {
  const Module& m = player.module;
  const bool channelsKnown =
      player.profile == PlayerProfile::Complete
          ? m.ChannelCount >= 1 && m.ChannelCount <= MaxChannels
          : m.ChannelCount == 4 || m.ChannelCount == 6 || m.ChannelCount == 8;
  if (!channelsKnown) return "channel count";
  if (m.SongLength > OrderTableSize) return "song length";
  if (m.PatternBytes % (PatternRows * CellBytes * m.ChannelCount) != 0) return "pattern size";
  if (m.PatternBytes > pc.dos.bytesFrom(m.PatternMemory)) return "pattern block inside memory";
  for (uint8_t order : m.OrderTable)
    if ((order + 1u) * PatternRows * CellBytes * m.ChannelCount > m.PatternBytes)
      return "order entry inside the pattern block";
  const SampleInfo& s = player.samples;
  for (int i = 0; i < SampleCount; ++i) {
    if (s.Finetune[i] > 15) return "finetune";
    if (s.Volume[i] > 64) return "volume";
    if (uint32_t(s.LoopStart[i]) + s.LoopLength[i] > s.Length[i]) return "loop inside sample";
    if (s.CardAddress[i] + s.Length[i] + (s.Length[i] ? 1 : 0) > CardMemoryBytes)
      return "sample inside card memory";
  }
  return "";
}

struct ModuleRun {
  bool loaded = false;
  std::string broken;  // the broken promise, "" when none
};

// Writes `bytes` as kelvado.mod in `folder`, loads it with the player's profile (the intro's, or
// modplay's complete one) and, when it loads, plays `interrupts` timer interrupts (4000: about
// 200 ticks at the starting tempo).
inline ModuleRun runModuleBytes(const std::filesystem::path& folder, const uint8_t* bytes,
                                size_t size, PlayerProfile profile = PlayerProfile::Intro,
                                int interrupts = 4000) {
  {
    std::ofstream file(folder / "kelvado.mod", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  constexpr size_t FramesPerInterrupt = 31;  // 30,870 frames a second, 1000 interrupts
  BarePc machine(DefaultCardPort, folder);
  Pc& pc = machine.pc;
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  auto player = std::make_unique<PlayerData>();
  player->profile = profile;
  setUpCard(*player, pc);
  resetPlayer(*player);
  ModuleRun run;
  run.loaded = loadModule(*player, pc, "kelvado.mod");
  if (!run.loaded) return run;
  run.broken = brokenPromise(*player, pc);
  if (!run.broken.empty()) return run;
  std::vector<int16_t> audio(FramesPerInterrupt * 2);
  startPlayer(*player, pc);
  for (int i = 0; i < interrupts; ++i) {
    pc.card.render(audio.data(), FramesPerInterrupt);
    timerService(*player, pc);
  }
  stopPlayer(*player, pc);
  freeModuleMemory(*player, pc);
  return run;
}

}  // namespace kv::test
