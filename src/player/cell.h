// A pattern cell as the player reads it, decoded once where the row is read: the sample number,
// the period, and the effect. The extended commands Exy get numbers of their own (ExtendedEffects
// + x, their parameter y alone), so that every handler table indexes by one number and no code
// looks into E's parameter again.
#pragma once
#include <cstdint>

namespace kv {

constexpr uint8_t ExtendedEffects = 0x10;  // Exy decodes to ExtendedEffects + x
constexpr int EffectCount = 0x20;          // 0..F, then E0..EF

// The effects that the row reading and the profiles' readings name; the handler tables
// (effects.cpp) hold every number.
constexpr uint8_t EffectTonePortamento = 0x3;
constexpr uint8_t EffectTonePortamentoVolumeSlide = 0x5;
constexpr uint8_t EffectTremolo = 0x7;
constexpr uint8_t EffectPanning = 0x8;
constexpr uint8_t EffectSampleOffset = 0x9;
constexpr uint8_t EffectPatternBreak = 0xD;
constexpr uint8_t EffectExtended = 0xE;  // as written; never a decoded number
constexpr uint8_t EffectSpeedOrTempo = 0xF;
constexpr uint8_t EffectAmigaFilter = ExtendedEffects + 0x0;
constexpr uint8_t EffectSetFinetune = ExtendedEffects + 0x5;
constexpr uint8_t EffectCoarsePan = ExtendedEffects + 0x8;
constexpr uint8_t EffectNoteCut = ExtendedEffects + 0xC;
constexpr uint8_t EffectNoteDelay = ExtendedEffects + 0xD;

struct Effect {
  uint8_t number = 0;  // 0..F, or ExtendedEffects + x for Exy
  uint8_t param = 0;   // y alone for Exy
};

struct Cell {
  uint8_t sample = 0;
  uint16_t period = 0;
  Effect effect;
};

// An effect as written (command 0..F, parameter) decoded.
constexpr Effect decodeEffect(uint8_t command, uint8_t param) {
  if (command != EffectExtended) return {command, param};
  return {static_cast<uint8_t>(ExtendedEffects + (param >> 4)), static_cast<uint8_t>(param & 0x0F)};
}

// The four bytes of a cell: the sample number's high nibble and the period's 12 bits, the period's
// low byte, the sample number's low nibble and the command, the parameter.
constexpr Cell decodeCell(const uint8_t* bytes) {
  return {static_cast<uint8_t>((bytes[0] & 0xF0) | bytes[2] >> 4),
          static_cast<uint16_t>((bytes[0] & 0x0F) << 8 | bytes[1]),
          decodeEffect(bytes[2] & 0x0F, bytes[3])};
}

}  // namespace kv
