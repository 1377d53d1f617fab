// The loaded module as the player reads it: the header fields, the pattern memory block and the
// sample tables (six parallel tables of 31 entries), plus the loader's own variables.
#pragma once
#include <array>
#include <cstdint>

#include "data/mod_format.h"

namespace kv {

constexpr int OrderTableSize = 128;
constexpr int SampleCount = 31;
// The intro plays 4, 6 or 8 channels; modplay up to 32, one card voice each.
constexpr int MaxChannels = 32;
constexpr int PatternRows = 64;
constexpr int CellBytes = 4;
constexpr uint16_t LoudestVolume = 63;  // module volumes run from 0 to 63

struct Module {
  std::array<uint8_t, ModuleHeaderSize> ModuleHeader{};
  uint8_t Has31Samples = 0;
  uint8_t SongLength = 0;
  uint8_t RestartPosition = 0;
  std::array<uint8_t, OrderTableSize> OrderTable{};
  uint16_t ChannelCount = 4;
  uint16_t MasterVolume = 64;
  uint16_t PatternMemory = 0;  // DOS segment of the pattern block; 0 when none is held
  uint32_t PatternBytes = 0;   // size of that block in bytes (P x ChannelCount x 256)
};

// CardAddress: 24-bit card address of the sample's first byte (16-bit low part, 8-bit high part).
struct SampleInfo {
  std::array<uint32_t, SampleCount> CardAddress{};
  std::array<uint16_t, SampleCount> Length{};
  std::array<uint16_t, SampleCount> Volume{};
  std::array<uint16_t, SampleCount> Finetune{};
  std::array<uint16_t, SampleCount> LoopStart{};
  std::array<uint16_t, SampleCount> LoopLength{};
};

enum LoadStatusCode : uint16_t { LoadOk = 0, LoadNoFile = 1, LoadNoMemory = 3 };

struct LoaderState {
  uint16_t FileHandle = 0;
  uint16_t LoadStatus = 0;
  uint16_t TransferBuffer = 0;    // DOS segment of the 64 KB buffer while samples are loaded
  uint32_t CardWriteAddress = 0;  // next free card address, 24 bits
};

}  // namespace kv
