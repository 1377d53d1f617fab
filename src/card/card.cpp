// Card set-up, pan set-up and sample upload: the GF1 programmed register by register through the
// PC's I/O bus at GusPort. Runs in the foreground before the timer service is installed.
#include "card/card.h"

#include <algorithm>
#include <cassert>

#include "card/card_registers.h"
#include "card/card_tables.h"

namespace kv {

using namespace gf1;

namespace {

constexpr uint8_t ActiveVoicesBase = 0xC0;  // + voices - 1: D3h for 20
constexpr uint8_t SetUpRampRate = 0x3F;
constexpr uint8_t StopBits = VoiceStopped | VoiceStop;  // 03h: stops a voice or a ramp
constexpr uint8_t ResetHold = 0x00;
constexpr uint8_t ResetRunning = ResetRun | ResetDacEnable | ResetIrqEnable;  // 07h
// Sample bytes poked with interrupts off at once.
constexpr uint32_t UploadBlockBytes = 4096;

// Reads that acknowledge pending DMA, sampling and voice interrupts.
void clearInterrupts(CardRegisters& card) {
  card.readByte(DmaControl);
  card.readByte(SampleControl);
  card.readByte(GetIrqv);
}

}  // namespace

void fillFrequencyTable(PlayerData& player) {
  std::fill(player.FrequencyTable.begin(), player.FrequencyTable.end(), 0);
  for (int p = FirstTabledPeriod; p <= LastTabledPeriod; ++p)
    player.FrequencyTable[p] = frequencyForPeriod(p);
}

void setUpCard(PlayerData& player, Pc& pc) {
  fillFrequencyTable(player);

  CardRegisters card(pc, player.GusPort);
  card.writeByte(MasterReset, ResetHold);
  card.delay();
  card.writeByte(MasterReset, ResetRun);
  card.delay();
  card.writeByte(DmaControl, 0);
  card.writeByte(TimerControl, 0);
  card.writeByte(SampleControl, 0);
  card.writeByte(SetVoices, static_cast<uint8_t>(ActiveVoicesBase + activeVoices(player) - 1));

  pc.bus.in8(card.port(IrqStatusPort));
  clearInterrupts(card);
  for (int voice = CardVoices - 1; voice >= 0; --voice) {
    card.selectVoice(static_cast<uint8_t>(voice));
    card.writeByte(SetControl, StopBits);
    card.writeByte(SetVolumeControl, StopBits);
  }
  clearInterrupts(card);
  card.writeByte(MasterReset, ResetRunning);

  // The intro's voices wait at its quietest level; the complete profile's at the card's lowest,
  // silent (a stopped voice sends the byte under it at its volume).
  const uint16_t waiting = player.profile == PlayerProfile::Complete ? 0 : VolumeTable[0];
  for (int voice = 0; voice < activeVoices(player); ++voice) {
    card.selectVoice(static_cast<uint8_t>(voice));
    card.writeByte(SetVolumeRate, SetUpRampRate);
    card.writeWord(SetVolume, waiting);
  }
}

void setUpPans(PlayerData& player, Pc& pc) {
  const int channels = std::min<int>(player.module.ChannelCount, MaxChannels);
  static_assert(MaxChannels <= PanTableChannels && MaxChannels <= CardVoices);
  const auto& pans = player.profile == PlayerProfile::Complete ? FullPanTable : PanTable;
  CardRegisters card(pc, player.GusPort);
  for (int i = 0; i < channels; ++i) {
    card.selectVoice(static_cast<uint8_t>(i));
    card.writeByte(SetBalance, pans[size_t(i)]);
  }
}

bool uploadSample(PlayerData& player, Pc& pc, int index, const uint8_t* data, uint16_t length) {
  assert(index >= 0 && index < SampleCount);
  uint32_t address = player.loader.CardWriteAddress;
  // The sample takes length + 1 bytes (its last byte is repeated).
  if (length == 0 || address + length + 1 > CardMemoryBytes) return false;

  auto poke = [&](CardRegisters& card, uint8_t byte) {
    card.writeWord(SetDramLow, static_cast<uint16_t>(address));
    card.writeByte(SetDramHigh, static_cast<uint8_t>(address >> 16));
    card.writeMemory(byte);
    ++address;  // carries from the low 16 bits into the high 8
  };
  player.samples.CardAddress[index] = player.loader.CardWriteAddress;
  // Interrupts off over a block of bytes at a time: the card accesses inside take no lock each
  // (and go straight to the card when nothing traces them), and the timer still gets in between
  // blocks. The last byte goes once more at the end.
  const uint32_t pokes = uint32_t{length} + 1;
  for (uint32_t k = 0; k < pokes;) {
    InterruptsOff off(pc);
    CardRegisters card(pc, player.GusPort);
    for (uint32_t end = std::min(pokes, k + UploadBlockBytes); k < end; ++k)
      poke(card, data[std::min<uint32_t>(k, length - 1u)]);
  }
  player.loader.CardWriteAddress = address;
  return true;
}

}  // namespace kv
