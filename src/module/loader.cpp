// The module load: reads kelvado.mod through the DOS file service, fills Module and SampleInfo,
// brings the patterns into one DOS memory block and sends the samples to the card through a
// 64 KB transfer buffer. Runs in the foreground before the timer service exists.
// Quirk: read results are not examined, so what a short file does not supply keeps the
// destination's previous bytes.
//
// Where a file goes beyond what the format allows, the load keeps every value inside the
// tables and memory that use it:
// - the pattern count is one more than the highest order entry, counted in 16 bits, so an
//   entry of 255 gives 256 patterns and every order entry names a pattern in the block;
// - SongLength is at most 128, the size of OrderTable;
// - a sample longer than 32767 words keeps its first 65534 bytes; the rest is passed over;
// - samples of 1 or 2 words are passed over in the file (not loaded);
// - Finetune keeps the low nibble only, Volume is at most 64;
// - the loop is cut against Length in 32 bits; a loop start beyond the sample becomes Length
//   with loop length 0;
// - a sample that does not fit in the card's 1 MB is not loaded (Length 0, silent);
// - no 64 KB transfer buffer: LoadStatus 3, like the pattern memory;
// - a pattern block of more than 65535 paragraphs (only the complete profile's tags of many
//   channels ask for one) is no memory either: DOS counts blocks in 16 bits.
//
// The complete profile (modplay's player) reads every tag of findTag (data/mod_format.h), up to
// 32 channels; FLT8's patterns, stored as two 4-channel halves each with order entries counting
// the halves, are joined into 8-channel patterns and its order entries halved, as libopenmpt
// reads them. The intro reads its five signatures and any other four bytes as the 15-sample
// layout.
#include "module/loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "card/card.h"
#include "data/mod_format.h"

namespace kv {

namespace {

constexpr uint16_t TransferParagraphs = TransferBufferBytes / ParagraphBytes;
constexpr uint16_t MaxReadBytes = 0xFFFF;  // one DOS read moves at most this many
constexpr uint32_t SegmentBytes = 0x10000;
constexpr uint16_t ParagraphsPerSegment = SegmentBytes / ParagraphBytes;
constexpr uint32_t MaxSampleBytes = 65534;  // the largest even 16-bit length
constexpr uint8_t MaxSampleVolume = 64;
constexpr uint32_t MostBlockParagraphs = 0xFFFF;
constexpr int HalfChannels = 4;  // FLT8's halves
constexpr uint32_t HalfRowBytes = HalfChannels * CellBytes;
constexpr uint32_t HalfPatternBytes = PatternRows * HalfRowBytes;

// Reads `count` bytes in pieces a DOS read can move and throws them away.
void skipBytes(Pc& pc, uint16_t handle, uint8_t* scratch, uint32_t count) {
  while (count > 0) {
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(count, MaxReadBytes));
    pc.dos.read(handle, scratch, piece);
    count -= piece;
  }
}

// S bytes into the block.
// Quirk: per whole 64 KB, 65535 bytes to its start (the most one DOS read moves) and 1 to its
// last offset; then the remainder (possibly none, still read) at the start of the next 64 KB.
void readPatterns(Pc& pc, uint16_t handle, uint16_t segment, uint32_t bytes) {
  for (uint32_t whole = bytes / SegmentBytes; whole > 0; --whole) {
    uint8_t* start = pc.dos.memory(segment);
    pc.dos.read(handle, start, MaxReadBytes);
    pc.dos.read(handle, start + MaxReadBytes, 1);
    segment = static_cast<uint16_t>(segment + ParagraphsPerSegment);
  }
  pc.dos.read(handle, pc.dos.memory(segment), static_cast<uint16_t>(bytes % SegmentBytes));
}

// FLT8: each pattern's two 4-channel halves, one after the other, become one pattern whose
// rows hold the first half's cells, then the second's.
void joinHalves(uint8_t* block, uint32_t patterns) {
  std::array<uint8_t, 2 * HalfPatternBytes> halves;
  for (uint32_t p = 0; p < patterns; ++p) {
    uint8_t* pattern = block + p * halves.size();
    std::memcpy(halves.data(), pattern, halves.size());
    for (uint32_t row = 0; row < PatternRows; ++row) {
      std::memcpy(pattern + 2 * row * HalfRowBytes, &halves[row * HalfRowBytes], HalfRowBytes);
      std::memcpy(pattern + (2 * row + 1) * HalfRowBytes,
                  &halves[HalfPatternBytes + row * HalfRowBytes], HalfRowBytes);
    }
  }
}

// The tag as the player's profile reads it; channels 0 for the 15-sample layout.
ModuleTag readTag(const PlayerData& player) {
  const uint8_t* bytes = player.module.ModuleHeader.data() + SignatureOffset;
  if (player.profile == PlayerProfile::Complete) return findTag(bytes);
  if (const ModuleSignature* s = findSignature(bytes)) return {s->channels, s->masterVolume};
  return {};
}

void setLoop(SampleInfo& samples, int i, uint32_t loopStart, uint32_t loopLength) {
  uint32_t length = samples.Length[i];
  if (loopStart + loopLength > length) {
    loopStart = std::min(loopStart, length);
    loopLength = length - loopStart;
  }
  samples.LoopStart[i] = static_cast<uint16_t>(loopStart);
  samples.LoopLength[i] = static_cast<uint16_t>(loopLength);
}

void loadSamples(PlayerData& player, Pc& pc, const ModuleLayout& layout) {
  const Module& module = player.module;
  SampleInfo& samples = player.samples;
  const uint16_t handle = player.loader.FileHandle;
  uint8_t* transfer = pc.dos.memory(player.loader.TransferBuffer);
  const uint32_t loopUnit = module.Has31Samples ? 2 : 1;

  for (int i = 0; i < layout.sampleCount; ++i) {
    const uint8_t* header =
        module.ModuleHeader.data() + SampleRecordsOffset + SampleRecordBytes * i;
    uint32_t fileBytes = 2u * bigEndian16(header + SampleLengthOffset);
    samples.Length[i] = 0;
    samples.CardAddress[i] = 0;
    if (fileBytes > 4) {
      uint16_t length = static_cast<uint16_t>(std::min(fileBytes, MaxSampleBytes));
      pc.dos.read(handle, transfer, length);
      if (uploadSample(player, pc, i, transfer, length)) samples.Length[i] = length;
      skipBytes(pc, handle, transfer, fileBytes - length);
    } else {
      skipBytes(pc, handle, transfer, fileBytes);
    }
    samples.Finetune[i] = header[SampleFinetuneOffset] & 0x0F;
    samples.Volume[i] = std::min(header[SampleVolumeOffset], MaxSampleVolume);
    setLoop(samples, i, loopUnit * bigEndian16(header + SampleLoopStartOffset),
            loopUnit * bigEndian16(header + SampleLoopLengthOffset));
  }
}

// Steps after the open: header, layout, patterns, samples. False on a failure (LoadStatus set).
bool parseModule(PlayerData& player, Pc& pc) {
  Module& module = player.module;
  LoaderState& loader = player.loader;
  const uint16_t handle = loader.FileHandle;

  module.MasterVolume = 64;
  pc.dos.read(handle, module.ModuleHeader.data(), ModuleHeaderSize);
  module.ChannelCount = 4;
  const ModuleTag tag = readTag(player);
  if (tag.channels) {
    module.Has31Samples = 1;
    module.ChannelCount = tag.channels;
    module.MasterVolume = tag.masterVolume;
  } else {
    // Quirk: any other four bytes, a channel count the list lacks or a letter in another case
    // among them, mean the 15-sample layout of 4 channels. Its 600 header bytes are read again
    // over the first read, whose rest stays in ModuleHeader.
    pc.dos.seekStart(handle, 0);
    pc.dos.read(handle, module.ModuleHeader.data(), Layout15HeaderBytes);
    module.Has31Samples = 0;
  }
  const ModuleLayout& layout = module.Has31Samples ? Layout31 : Layout15;

  const uint8_t* song = module.ModuleHeader.data() + layout.songLengthOffset;
  module.SongLength = std::min<uint8_t>(song[0], OrderTableSize);
  module.RestartPosition = song[1];
  std::copy_n(song + 2, OrderTableSize, module.OrderTable.begin());
  if (tag.halves)
    for (uint8_t& entry : module.OrderTable) entry /= 2;

  const uint32_t bytes = patternBlockBytes(module);
  std::optional<uint16_t> block;
  if (bytes / ParagraphBytes <= MostBlockParagraphs)
    block = pc.dos.allocate(static_cast<uint16_t>(bytes / ParagraphBytes));
  if (!block) {
    loader.LoadStatus = LoadNoMemory;
    setUpPans(player, pc);  // Quirk: the pans are set up on this failure too
    return false;
  }
  module.PatternMemory = *block;
  module.PatternBytes = bytes;
  readPatterns(pc, handle, module.PatternMemory, bytes);
  if (tag.halves) joinHalves(pc.dos.memory(module.PatternMemory), bytes / (2 * HalfPatternBytes));

  auto transfer = pc.dos.allocate(TransferParagraphs);
  if (!transfer) {
    freeModuleMemory(player, pc);
    loader.LoadStatus = LoadNoMemory;
    setUpPans(player, pc);
    return false;
  }
  loader.TransferBuffer = *transfer;
  loader.CardWriteAddress = 0;
  loadSamples(player, pc, layout);
  pc.dos.free(loader.TransferBuffer);
  loader.TransferBuffer = 0;

  loader.LoadStatus = LoadOk;
  setUpPans(player, pc);
  return true;
}

}  // namespace

bool loadModule(PlayerData& player, Pc& pc, const char* fileName) {
  auto handle = pc.dos.open(fileName);
  if (!handle) {
    player.loader.LoadStatus = LoadNoFile;
    return false;
  }
  player.loader.FileHandle = *handle;
  // Quirk: a failed parse leaves the file open; the program ends right after.
  if (!parseModule(player, pc)) return false;
  return pc.dos.close(player.loader.FileHandle);
}

uint32_t patternBlockBytes(const Module& module) {
  // Quirk: the pattern count comes from all 128 order entries, also those past SongLength.
  uint32_t patterns = 1u + *std::max_element(module.OrderTable.begin(), module.OrderTable.end());
  return patterns * PatternRows * CellBytes * module.ChannelCount;
}

void freeModuleMemory(PlayerData& player, Pc& pc) {
  if (player.module.PatternMemory == 0) return;
  pc.dos.free(player.module.PatternMemory);
  player.module.PatternMemory = 0;
  player.module.PatternBytes = 0;
}

}  // namespace kv
