// How the complete profile reads a module's commands. MOD files do not say which tracker wrote
// them, and some commands meant different things in different trackers; these are the readings
// libopenmpt takes from the signature and the pattern data, so that modplay plays such files as
// it does:
// - an M.K. module whose notes all lie in ProTracker's three octaves and which uses none of the
//   later commands (7xy, 8xx, 9xx, Exy above E01, tempos, more than one Dxy in a pattern) was
//   written for NoiseTracker, where Dxy breaks to row 0 whatever its parameter;
// - in such an M.K. module (Amiga notes only), 8xx and E8y that never pass 1F are sync marks for
//   a demo, not pans;
// - a module whose 8xx stay within 00..8F (A4 aside) and go below 80 pans over 00..80;
// - in an M.K. module with Amiga notes only, a tempo takes effect from the row's second tick, as
//   ProTracker sets its timer.
// M!K! (ProTracker's tag for more than 64 patterns) is read as M.K. but for the NoiseTracker
// test; M&K! is NoiseTracker's own tag, whose Dxy always breaks to row 0; in Startrekker's FLT4
// and FLT8 every Fxx sets the speed (the Amiga's vertical blank timing), at most 31.
#include <algorithm>
#include <string_view>

#include "data/mod_format.h"
#include "player/player.h"

namespace kv {

namespace {

constexpr uint16_t LowestAmigaPeriod = 110;   // nearer B-3 (113) than C-4
constexpr uint16_t HighestAmigaPeriod = 881;  // nearer C-1 (856) than B-0
// ProTracker's signature, the first of the 31-sample layout's.
constexpr std::string_view ProTrackerSignature{ModuleSignatures[0].text, SignatureBytes};

bool tagIs(const Module& module, std::string_view tag) {
  return module.Has31Samples &&
         std::equal(tag.begin(), tag.end(), module.ModuleHeader.begin() + SignatureOffset);
}

}  // namespace

void readModuleConventions(PlayerData& player, Pc& pc) {
  PlayerState& state = player.state;
  const Module& module = player.module;
  state.breaksToRowZero = state.panIgnored = state.panDoubled = state.tempoOnSecondTick = false;
  state.speedOnly = tagIs(module, "FLT4") || tagIs(module, "FLT8");
  if (!module.PatternMemory) return;
  const uint32_t bytes = std::min(module.PatternBytes, pc.dos.bytesFrom(module.PatternMemory));
  const uint8_t* data = pc.dos.memory(module.PatternMemory);
  const uint32_t patternBytes = uint32_t(activeChannels(player)) * PatternRows * CellBytes;
  bool amigaNotes = true, noiseTracker = true, leftPan = false, widePan = false;
  unsigned widestPan = 0;
  for (uint32_t pattern = 0; pattern + patternBytes <= bytes; pattern += patternBytes) {
    int breaks = 0;
    for (uint32_t at = pattern; at < pattern + patternBytes; at += CellBytes) {
      const Cell cell = decodeCell(data + at);
      const uint16_t period = cell.period;
      const uint8_t effect = cell.effect.number, param = cell.effect.param;
      if (period && (period < LowestAmigaPeriod || period > HighestAmigaPeriod))
        amigaNotes = noiseTracker = false;
      const bool aboveE01 =
          effect > EffectAmigaFilter || (effect == EffectAmigaFilter && param > 1);
      if ((effect >= EffectTremolo && effect <= EffectSampleOffset) || aboveE01 ||
          (effect == EffectSpeedOrTempo && param > 0x1F) ||
          (effect == EffectPatternBreak && ++breaks > 1))
        noiseTracker = false;
      if (effect == EffectPanning) {
        widestPan = std::max<unsigned>(widestPan, param);
        if (param < 0x80) leftPan = true;
        if (param > 0x8F && param != 0xA4) widePan = true;
      } else if (effect == EffectCoarsePan) {
        widestPan = std::max<unsigned>(widestPan, param << 4);
      }
    }
  }
  const bool mk = tagIs(module, ProTrackerSignature);
  const bool proTracker = mk || tagIs(module, "M!K!");
  constexpr unsigned WidestSyncMark = 0x1F;
  state.breaksToRowZero = (mk && noiseTracker) || tagIs(module, "M&K!");
  state.panIgnored = proTracker && amigaNotes && widestPan <= WidestSyncMark;
  state.panDoubled = leftPan && !widePan;
  state.tempoOnSecondTick = proTracker && amigaNotes;
}

}  // namespace kv
