// The row part of the effect commands: what a command does once, on the tick its row is read.
// Handlers change channel and player state only. Effect E dispatches on x to a second table and
// hands its handler y alone; commands without a row part have no handler.
#include <algorithm>
#include <array>

#include "player/pitch_tables.h"
#include "player/player.h"

namespace kv {

namespace {

using Handler = void (*)(PlayerData&, ChannelState&, uint8_t);

constexpr uint16_t LastRow = PatternRows - 1;
constexpr uint8_t HighestDecimalBreak = 0x63;
constexpr uint8_t FirstTempo = 0x20;

// The base is the note at or just below the current pitch in the channel's own finetune row: the
// note whose period there is the smallest one at or above `period`. The finetune-0 note is at
// most one place off, since a finetune moves a row by less than a semitone (up to one for -8):
// one below for positive finetunes, one above for negative ones. For finetune 0 neither step
// applies.
void arpeggioSetUp(PlayerData&, ChannelState& channel, uint8_t param) {
  uint16_t row = channel.finetuneRow;
  int note = noteOfPeriod(channel.period);
  if (note > 0 && periodOfNote(row, note) < channel.period)
    --note;
  else if (note < LastNote && periodOfNote(row, note + 1) >= channel.period)
    ++note;
  channel.arpeggioPeriods = {periodOfNote(row, note), periodOfNote(row, note + (param >> 4)),
                             periodOfNote(row, note + (param & 0x0F))};
}

void tonePortamentoSpeed(PlayerData&, ChannelState& channel, uint8_t param) {
  uint8_t speed = param ? param : channel.portamentoSpeed;
  channel.portamentoSpeed = speed;
  channel.effectParam = speed;
}

// vibratoSpeed keeps the speed in its high nibble.
void vibratoSpeedAndDepth(PlayerData&, ChannelState& channel, uint8_t param) {
  uint8_t depth = (param & 0x0F) ? (param & 0x0F) : channel.vibratoDepth;
  uint8_t speedNibble = (param & 0xF0) ? (param & 0xF0) : channel.vibratoSpeed;
  channel.vibratoDepth = depth;
  channel.vibratoSpeed = speedNibble;
  channel.effectParam = static_cast<uint8_t>(speedNibble | depth);
}

// Held inside the sample; a channel without sample data starts at 0.
void sampleOffset(PlayerData&, ChannelState& channel, uint8_t param) {
  uint16_t offset = static_cast<uint16_t>(param << 8);
  if (offset >= channel.endOffset) offset = channel.endOffset ? channel.endOffset - 1 : 0;
  channel.sampleOffset = offset;
}

void positionJump(PlayerData& player, ChannelState&, uint8_t param) {
  player.state.row = LastRow;
  player.state.orderPosition = param;
}

void setVolume(PlayerData&, ChannelState& channel, uint8_t param) {
  channel.volume = std::min<uint16_t>(param, LoudestVolume);
}

// Two decimal digits; a low digit above 9 counts at its value. D5E and D5F would name rows 64
// and 65, beyond the pattern: they break to the last row instead.
void patternBreak(PlayerData& player, ChannelState&, uint8_t param) {
  uint8_t p = std::min(param, HighestDecimalBreak);
  uint16_t row = static_cast<uint16_t>((p >> 4) * 10 + (p & 0x0F));
  player.state.row = LastRow;
  player.state.breakRow = std::min(row, LastRow);
}

void setSpeedOrTempo(PlayerData& player, ChannelState&, uint8_t param) {
  if (param == 0) return;
  if (param < FirstTempo) {
    player.state.speed = param;
    player.state.tickCountdown = param;
    return;
  }
  player.state.tempoStep = tempoStepForRate(2u * param / 5u);
}

void finePeriodSlideDown(PlayerData& player, ChannelState& channel, uint8_t y) {
  int lowest = lowestPeriod(channel.finetuneRow);
  channel.period = static_cast<uint16_t>(std::max(int(channel.period) - y, lowest));
  channel.frequency = frequencyOf(player, channel.period);
}

void finePeriodSlideUp(PlayerData& player, ChannelState& channel, uint8_t y) {
  int highest = highestPeriod(channel.finetuneRow);
  channel.period = static_cast<uint16_t>(std::min(int(channel.period) + y, highest));
  channel.frequency = frequencyOf(player, channel.period);
}

void fineVolumeSlideUp(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.volume = std::min<uint16_t>(channel.volume + y, LoudestVolume);
}

void fineVolumeSlideDown(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.volume = static_cast<uint16_t>(std::max(int(channel.volume) - y, 0));
}

constexpr std::array<Handler, 16> ExtendedRowHandlers = {
    nullptr,              // E0
    finePeriodSlideDown,  // E1
    finePeriodSlideUp,    // E2
    nullptr,              // E3
    nullptr,              // E4
    nullptr,              // E5
    nullptr,              // E6
    nullptr,              // E7
    nullptr,              // E8
    nullptr,              // E9
    fineVolumeSlideUp,    // EA
    fineVolumeSlideDown,  // EB
    nullptr,              // EC
    nullptr,              // ED
    nullptr,              // EE
    nullptr,              // EF
};

void extendedRow(PlayerData& player, ChannelState& channel, uint8_t param) {
  if (Handler handler = ExtendedRowHandlers[param >> 4]) handler(player, channel, param & 0x0F);
}

constexpr std::array<Handler, 16> RowHandlers = {
    arpeggioSetUp,         // 0
    nullptr,               // 1
    nullptr,               // 2
    tonePortamentoSpeed,   // 3
    vibratoSpeedAndDepth,  // 4
    nullptr,               // 5
    nullptr,               // 6
    nullptr,               // 7
    nullptr,               // 8
    sampleOffset,          // 9
    nullptr,               // A
    positionJump,          // B
    setVolume,             // C
    patternBreak,          // D
    extendedRow,           // E
    setSpeedOrTempo,       // F
};

}  // namespace

void rowEffect(PlayerData& player, ChannelState& channel) {
  if (Handler handler = RowHandlers[channel.effectNumber & 0x0F])
    handler(player, channel, channel.effectParam);
}

}  // namespace kv
