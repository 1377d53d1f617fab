// The two voice update phases: four interrupts after a tick the voices about to restart or move
// are ramped down to the quietest level; one interrupt later every voice gets its position and
// loop (where it restarts or moves), its volume and its frequency, and the restarted voices start.
// Channel i drives card voice i. The order of the card accesses is what a real card relies on.
#include <algorithm>

#include "card/card_tables.h"
#include "player/card_access.h"
#include "player/player.h"

namespace kv {

namespace {

constexpr uint32_t CardAddressMask = 0xFFFFFF;

// The complete profile's levels: the card's logarithmic volume word (bits 15..4) whose gain is
// v / 63 of the loudest entry of VolumeTable, so that volumes scale the sound linearly, as
// trackers and libopenmpt have them (VolumeTable's low entries are much louder than that); 0 is
// the card's lowest level (-96 dB), silence, where VolumeTable's quietest is -46 dB.
constexpr std::array<uint16_t, VolumeTable.size()> LinearVolumeTable = [] {
  std::array<uint16_t, VolumeTable.size()> table{};
  const uint32_t loudest = VolumeTable.back() >> 4;
  const double loudestGain = double(256 + (loudest & 0xFF)) * double(1u << (loudest >> 8));
  table[0] = 0;
  for (size_t v = 1; v < table.size(); ++v) {
    double gain = loudestGain * double(v) / double(table.size() - 1);
    uint32_t exponent = 0;
    while (exponent < 15 && double(512u << exponent) <= gain) ++exponent;
    uint32_t mantissa = uint32_t(gain / double(1u << exponent) + 0.5) - 256;
    if (mantissa > 0xFF) mantissa = 0xFF;
    table[v] = static_cast<uint16_t>((exponent << 8 | mantissa) << 4);
  }
  return table;
}();

// The card level of a module volume, scaled by the module's master volume (rounded, halves up).
uint16_t level(const PlayerData& player, uint16_t volume) {
  uint32_t index = (uint32_t(volume) * player.module.MasterVolume + 32) >> 6;
  const auto& table = player.profile == PlayerProfile::Complete ? LinearVolumeTable : VolumeTable;
  return table[std::min<size_t>(index, table.size() - 1)];
}

// An address pair (high register, then low = high + 1) set to sampleStart + offset.
void writeAddress(CardRegisters& card, uint8_t highReg, const ChannelState& channel,
                  uint16_t offset) {
  uint32_t address = (channel.sampleStart + offset) & CardAddressMask;
  card.writeWord(highReg, static_cast<uint16_t>(address >> 7));
  card.writeWord(static_cast<uint8_t>(highReg + 1), static_cast<uint16_t>((address & 0x7F) << 9));
}

void writeLoop(CardRegisters& card, const ChannelState& channel) {
  writeAddress(card, gf1::SetEndHigh, channel, channel.endOffset);
  writeAddress(card, gf1::SetStartHigh, channel, channel.loopStart);
}

bool changesSample(const ChannelState& channel) {
  return channel.sample != channel.previousSample;
}

bool needsRampDown(const ChannelState& channel) {
  switch (channel.trigger) {
    case TriggerStart:
      return true;
    case TriggerSwap:
      return changesSample(channel);
    default:
      return channel.sampleOffset != 0;
  }
}

// Quirk: a sample number without a note swaps the sample at once, going on from the byte
// position the voice has reached in its previous sample, held inside the new sample.
// Without a previous sample, or with a new sample that has no data, the position is 0.
uint16_t swapPosition(const PlayerData& player, CardRegisters& card, const ChannelState& channel) {
  uint16_t high = card.readWord(gf1::GetAccHigh);
  uint16_t low = card.readWord(gf1::GetAccLow);
  if (channel.previousSample == 0 || channel.previousSample > SampleCount) return 0;
  uint16_t reached = static_cast<uint16_t>(high << 7 | (low >> 9 & 0x7F));
  uint16_t position = static_cast<uint16_t>(
      reached - static_cast<uint16_t>(player.samples.CardAddress[channel.previousSample - 1]));
  if (position >= channel.endOffset) position = channel.endOffset ? channel.endOffset - 1 : 0;
  return position;
}

void placeVoice(const PlayerData& player, CardRegisters& card, ChannelState& channel) {
  if (channel.trigger == TriggerStart) {
    card.writeByte(gf1::SetControl, VoiceHalt);
    card.delay();
    writeAddress(card, gf1::SetAccHigh, channel, channel.sampleOffset);
    card.delay();
    if (changesSample(channel)) {
      writeLoop(card, channel);
      card.writeByte(gf1::SetControl, VoiceHalt);
    }
  } else if (channel.trigger == TriggerSwap && changesSample(channel)) {
    uint16_t position = swapPosition(player, card, channel);
    if (channel.sampleOffset == 0) channel.sampleOffset = position;  // an offset from 9xx wins
    writeAddress(card, gf1::SetAccHigh, channel, channel.sampleOffset);
    card.delay();
    writeLoop(card, channel);
    card.writeByte(gf1::SetControl, channel.voiceMode);
    card.delay();
  } else if (channel.trigger == TriggerNone && channel.sampleOffset != 0) {
    writeAddress(card, gf1::SetAccHigh, channel, channel.sampleOffset);
    card.delay();
  }
}

// Ramps (or sets, when the ramp bounds could not tell them apart) the voice from one level to
// another. The ramp bounds keep only the high byte of the words written to them.
void moveVolume(CardRegisters& card, uint16_t from, uint16_t to) {
  card.writeByte(gf1::SetVolumeControl, VoiceHalt);
  if (from >> 8 == to >> 8) {
    card.writeWord(gf1::SetVolume, to);
  } else if (from < to) {
    card.writeWord(gf1::SetVolumeStart, from);
    card.writeWord(gf1::SetVolumeEnd, to);
    card.writeByte(gf1::SetVolumeControl, RampUp);
  } else {
    card.writeWord(gf1::SetVolumeStart, to);
    card.writeWord(gf1::SetVolumeEnd, from);
    card.writeByte(gf1::SetVolumeControl, RampDown);
  }
}

// The complete profile silences a voice whose sample has ended without a loop, as the card's
// own players do (a stopped GF1 voice goes on sending its last byte at its volume): once, with
// the card's ramp down to 0, which holds until the channel's next note.
bool silencesEndedSample(const PlayerData& player, CardRegisters& card, ChannelState& channel) {
  if (player.profile != PlayerProfile::Complete) return false;
  if (channel.trigger == TriggerStart) {
    channel.sampleEnded = false;
    return false;
  }
  if (!channel.sampleEnded && !(channel.voiceMode & gf1::VoiceLoop) &&
      (card.readByte(gf1::GetControl) & gf1::VoiceStopped)) {
    channel.sampleEnded = true;
    moveVolume(card, level(player, channel.cardVolume), 0);
  }
  return channel.sampleEnded;
}

}  // namespace

void runRampDownPhase(PlayerData& player, Pc& pc) {
  CardRegisters card(pc, player.GusPort);
  for (int i = 0; i < activeChannels(player); ++i) {
    ChannelState& channel = player.channels[i];
    card.selectVoice(static_cast<uint8_t>(i));
    if (!needsRampDown(channel)) continue;
    if (channel.sampleEnded) {  // (the complete profile's only)
      channel.cardVolume = 0;   // already silent: a ramp from the quietest level would click
      continue;
    }
    uint16_t current = level(player, channel.cardVolume);
    channel.cardVolume = 0;
    // The ramp down is not moveVolume: it always ramps, even when the two levels share their
    // high byte (the ramp then ends at once), and it ramps down when the levels are equal. The
    // player's card accesses at this phase depend on that, so the two stay apart.
    card.writeByte(gf1::SetVolumeControl, VoiceHalt);
    uint16_t quietest = VolumeTable[0];
    if (current >= quietest) {
      card.writeWord(gf1::SetVolumeStart, quietest);
      card.writeWord(gf1::SetVolumeEnd, current);
      card.writeByte(gf1::SetVolumeControl, RampDown);
    } else {
      card.writeWord(gf1::SetVolumeStart, current);
      card.writeWord(gf1::SetVolumeEnd, quietest);
      card.writeByte(gf1::SetVolumeControl, RampUp);
    }
  }
}

void runRestartPhase(PlayerData& player, Pc& pc) {
  PlayerState& state = player.state;
  CardRegisters card(pc, player.GusPort);
  int channels = activeChannels(player);
  for (int i = 0; i < channels; ++i) {
    ChannelState& channel = player.channels[i];
    card.selectVoice(static_cast<uint8_t>(i));
    if (silencesEndedSample(player, card, channel)) continue;
    placeVoice(player, card, channel);
    uint16_t target = (state.channelMask >> i & 1) ? soundingVolume(channel) : 0;
    moveVolume(card, level(player, channel.cardVolume), level(player, target));
    card.writeWord(gf1::SetFrequency, channel.frequency);
    if (channel.panChange != NoPanChange) {  // 8xx, E8y (the complete profile)
      card.writeByte(gf1::SetBalance, channel.panChange);
      channel.panChange = NoPanChange;
    }
  }
  for (int i = 0; i < channels; ++i) {
    ChannelState& channel = player.channels[i];
    card.selectVoice(static_cast<uint8_t>(i));
    if (channel.trigger == TriggerStart) {
      card.writeByte(gf1::SetControl, channel.voiceMode);
      card.delay();
    }
    channel.trigger = TriggerNone;
    channel.sampleOffset = 0;
  }
  // The intro's phase counter served as the channel's bit and so ends at 2^channels, far from
  // the phase values 4 and 5 until the next tick resets it; held from 8 (1 or 2 channels would
  // run the phases again) to 2^15 (more than 15 channels would wrap it).
  state.phaseCounter = static_cast<uint16_t>(1u << std::clamp(channels, 3, 15));
}

}  // namespace kv
