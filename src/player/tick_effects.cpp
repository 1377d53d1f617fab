// The tick part of the effect commands: what a command does on each tick of its row after the
// row tick. Handlers change channel state only. Effect E dispatches on x to a second table and
// hands its handler y alone; commands without a tick part have no handler.
#include <algorithm>
#include <array>

#include "player/pitch_tables.h"
#include "player/player.h"

namespace kv {

namespace {

using Handler = void (*)(PlayerData&, ChannelState&, uint8_t);

constexpr uint8_t VibratoLowerHalf = 0x80;  // position bit 7: the half that lowers the pitch

int heldInRow(const ChannelState& channel, int period) {
  return std::clamp(period, int(lowestPeriod(channel.finetuneRow)),
                    int(highestPeriod(channel.finetuneRow)));
}

void setPeriod(PlayerData& player, ChannelState& channel, int period) {
  channel.period = static_cast<uint16_t>(period);
  channel.frequency = frequencyOf(player, channel.period);
}

void slideToTarget(PlayerData& player, ChannelState& channel, uint8_t speed) {
  int period = channel.period, target = channel.targetPeriod;
  if (period < target)
    period = std::min(period + speed, target);
  else if (period > target)
    period = std::max(period - speed, target);
  setPeriod(player, channel, period);
}

void vibrate(PlayerData& player, ChannelState& channel, uint8_t speed, uint8_t depth) {
  channel.vibratoPosition = static_cast<uint8_t>(channel.vibratoPosition + 4 * speed);
  int delta = SineTable[(channel.vibratoPosition >> 2) & (SineSteps - 1)] * depth / 128;
  int period = (channel.vibratoPosition & VibratoLowerHalf) ? channel.period + delta
                                                            : channel.period - delta;
  channel.frequency = frequencyOf(player, static_cast<uint32_t>(heldInRow(channel, period)));
}

// Both nibbles count: x up, y down.
void slideVolumeBoth(ChannelState& channel, uint8_t param) {
  int volume = channel.volume + (param >> 4) - (param & 0x0F);
  channel.volume = static_cast<uint16_t>(std::clamp<int>(volume, 0, LoudestVolume));
}

void arpeggio(PlayerData& player, ChannelState& channel, uint8_t) {
  channel.frequency = frequencyOf(player, channel.arpeggioPeriods[channel.arpeggioStep % 3]);
}

void pitchSlideUp(PlayerData& player, ChannelState& channel, uint8_t param) {
  setPeriod(player, channel,
            std::max(int(channel.period) - param, int(lowestPeriod(channel.finetuneRow))));
}

void pitchSlideDown(PlayerData& player, ChannelState& channel, uint8_t param) {
  setPeriod(player, channel,
            std::min(int(channel.period) + param, int(highestPeriod(channel.finetuneRow))));
}

void tonePortamento(PlayerData& player, ChannelState& channel, uint8_t param) {
  slideToTarget(player, channel, param);
}

void vibrato(PlayerData& player, ChannelState& channel, uint8_t param) {
  vibrate(player, channel, param >> 4, param & 0x0F);
}

void tonePortamentoVolumeSlide(PlayerData& player, ChannelState& channel, uint8_t param) {
  slideVolumeBoth(channel, param);
  slideToTarget(player, channel, channel.portamentoSpeed);
}

void vibratoVolumeSlide(PlayerData& player, ChannelState& channel, uint8_t param) {
  slideVolumeBoth(channel, param);
  vibrate(player, channel, channel.vibratoSpeed >> 4, channel.vibratoDepth);
}

// x up alone when it is not 0, else y down.
void volumeSlide(PlayerData&, ChannelState& channel, uint8_t param) {
  int volume = (param >> 4) ? channel.volume + (param >> 4) : channel.volume - (param & 0x0F);
  channel.volume = static_cast<uint16_t>(std::clamp<int>(volume, 0, LoudestVolume));
}

void retrigger(PlayerData&, ChannelState& channel, uint8_t y) {
  if (channel.rowTick != y) return;
  channel.rowTick = 0;
  channel.trigger = TriggerStart;
}

void noteCut(PlayerData&, ChannelState& channel, uint8_t y) {
  if (channel.rowTick != y) return;
  channel.period = 0;
  channel.frequency = 0;
}

void noteDelay(PlayerData& player, ChannelState& channel, uint8_t y) {
  if (channel.rowTick != y) return;
  channel.trigger = TriggerStart;
  channel.vibratoPosition = 0;
  setPeriod(player, channel, channel.targetPeriod);
}

constexpr std::array<Handler, 16> ExtendedTickHandlers = {
    nullptr,    // E0
    nullptr,    // E1
    nullptr,    // E2
    nullptr,    // E3
    nullptr,    // E4
    nullptr,    // E5
    nullptr,    // E6
    nullptr,    // E7
    nullptr,    // E8
    retrigger,  // E9
    nullptr,    // EA
    nullptr,    // EB
    noteCut,    // EC
    noteDelay,  // ED
    nullptr,    // EE
    nullptr,    // EF
};

void extendedTick(PlayerData& player, ChannelState& channel, uint8_t param) {
  if (Handler handler = ExtendedTickHandlers[param >> 4]) handler(player, channel, param & 0x0F);
}

constexpr std::array<Handler, 16> TickHandlers = {
    arpeggio,                   // 0
    pitchSlideUp,               // 1
    pitchSlideDown,             // 2
    tonePortamento,             // 3
    vibrato,                    // 4
    tonePortamentoVolumeSlide,  // 5
    vibratoVolumeSlide,         // 6
    nullptr,                    // 7
    nullptr,                    // 8
    nullptr,                    // 9
    volumeSlide,                // A
    nullptr,                    // B
    nullptr,                    // C
    nullptr,                    // D
    extendedTick,               // E
    nullptr,                    // F
};

}  // namespace

void tickEffect(PlayerData& player, ChannelState& channel) {
  if (Handler handler = TickHandlers[channel.effectNumber & 0x0F])
    handler(player, channel, channel.effectParam);
}

}  // namespace kv
