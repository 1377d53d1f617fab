// Row processing: the order step, the take-over of each cell's sample, note and effect command,
// and the per-channel bookkeeping of the effect ticks. Only channel and player state change here;
// the voice update phases carry the result to the card.
#include <algorithm>

#include "machine/gf1/gf1_registers.h"
#include "player/cell.h"
#include "player/pitch_tables.h"
#include "player/player.h"

namespace kv {

namespace {

// Quirk: restart positions from 120 on mean position 0 (127 marked "no restart" in some trackers).
constexpr uint16_t RestartLimit = 120;
constexpr uint16_t ShortestLoop = 3;  // a loop of 2 bytes or less does not loop
constexpr uint8_t VoicePlayOnce = 0x00;
constexpr uint8_t VoiceLooping = gf1::VoiceLoop;
constexpr uint8_t KeepWavePosition = 0x04;

// A cell read from pattern memory; any byte beyond the loaded block reads as an empty cell.
Cell readCell(const PlayerData& player, Pc& pc, uint32_t offset) {
  const Module& module = player.module;
  uint32_t available = module.PatternMemory
                           ? std::min(module.PatternBytes, pc.dos.bytesFrom(module.PatternMemory))
                           : 0;
  if (offset > available || available - offset < CellBytes) return {};
  return decodeCell(pc.dos.memory(module.PatternMemory) + offset);
}

void stepOrder(PlayerData& player) {
  PlayerState& state = player.state;
  const Module& module = player.module;
  // The order table has 128 entries, whatever the song length says.
  uint16_t songLength = std::min<uint16_t>(module.SongLength, OrderTableSize);
  if (state.orderPosition >= songLength)
    state.orderPosition = module.RestartPosition < RestartLimit ? module.RestartPosition : 0;
  uint32_t pattern = module.OrderTable[state.orderPosition];
  uint32_t channels = static_cast<uint32_t>(activeChannels(player));
  state.rowPointer = pattern * channels * PatternRows * CellBytes +
                     uint32_t(state.breakRow) * channels * CellBytes;
  state.row = state.breakRow;
  state.breakRow = 0;
  ++state.orderPosition;
}

void takeOverSample(PlayerData& player, ChannelState& channel, uint8_t number) {
  const SampleInfo& samples = player.samples;
  int index = number - 1;
  channel.previousSample = channel.sample;
  channel.sample = number;
  // Quirk: volumes run 0..63, so a sample's 64 plays as 63 (as Cxx and the slides hold it).
  channel.volume = std::min<uint16_t>(samples.Volume[index], LoudestVolume);
  channel.trigger = TriggerSwap;
  channel.sampleStart = samples.CardAddress[index];
  channel.finetuneRow = samples.Finetune[index] % FinetuneRows;  // the format's high nibble is 0
  channel.voiceMode = VoicePlayOnce;
  channel.endOffset = samples.Length[index];
  channel.loopStart = samples.LoopStart[index];
  channel.loopLength = samples.LoopLength[index];
  if (channel.loopLength >= ShortestLoop) {
    channel.voiceMode = VoiceLooping;
    uint32_t loopEnd = uint32_t(channel.loopStart) + channel.loopLength;
    if (loopEnd <= channel.endOffset) channel.endOffset = static_cast<uint16_t>(loopEnd);
  }
}

void takeOverNote(PlayerData& player, ChannelState& channel, const Cell& cell) {
  channel.targetPeriod = writtenNotePeriod(player, channel.finetuneRow, cell.period);
  const Effect effect = cell.effect;
  if (effect.number == EffectTonePortamento || effect.number == EffectTonePortamentoVolumeSlide)
    return;
  if (effect.number == EffectNoteDelay && effect.param != 0) {
    channel.trigger = TriggerNone;
    return;
  }
  channel.trigger = TriggerStart;
  // A waveform with bit 2 set keeps its position over new notes (E4y, E7y; the intro's stay 0).
  if (!(channel.vibratoWaveform & KeepWavePosition)) channel.vibratoPosition = 0;
  if (!(channel.tremoloWaveform & KeepWavePosition)) channel.tremoloPosition = 0;
  channel.period = channel.targetPeriod;
  channel.frequency = frequencyOf(player, channel.period);
}

// The card holds the volume of the last tick; the tremolo's change lasts one tick.
void startTick(ChannelState& channel) {
  channel.cardVolume = soundingVolume(channel);
  channel.volumeOffset = 0;
}

void readCellInto(PlayerData& player, ChannelState& channel, const Cell& cell) {
  startTick(channel);
  // Numbers above 31 name no sample: such a cell changes no sample.
  if (cell.sample != 0 && cell.sample <= SampleCount) takeOverSample(player, channel, cell.sample);
  effectBeforeNote(player, channel, cell.effect);
  if (cell.period != 0) takeOverNote(player, channel, cell);
  channel.arpeggioStep = 0;
  channel.effectNumber = cell.effect.number;
  channel.effectParam = cell.effect.param;
  // Commands 0..6 (arpeggio, the pitch slides, tone portamento, vibrato and the two with a volume
  // slide), ECy and EDy keep the frequency the last tick left; the others start at the period.
  uint8_t number = cell.effect.number;
  bool keepsPitchOffset =
      number < EffectTremolo || number == EffectNoteCut || number == EffectNoteDelay;
  if (!keepsPitchOffset) channel.frequency = frequencyOf(player, channel.period);
  rowEffect(player, channel);
  channel.rowTick = 0;
}

}  // namespace

void processRowTick(PlayerData& player, Pc& pc) {
  PlayerState& state = player.state;
  state.tickCountdown = state.speed;
  if (state.patternDelay > 0) {  // the row held (EEy): its cells are not read again
    --state.patternDelay;
    processEffectTick(player);
    return;
  }
  if (state.row >= PatternRows) stepOrder(player);
  const uint16_t position = static_cast<uint16_t>(state.orderPosition - 1);
  if (player.rowObserver.onRow)
    player.rowObserver.onRow(player.rowObserver.context, position,
                             player.module.OrderTable[position % OrderTableSize], state.row);
  const int channels = activeChannels(player);
  const uint32_t rowBytes = static_cast<uint32_t>(channels) * CellBytes;
  const uint32_t patternStart = state.rowPointer - uint32_t(state.row) * rowBytes;
  const uint16_t nextPosition = state.orderPosition, nextBreak = state.breakRow;
  state.rowRead = state.row;
  for (int i = 0; i < channels; ++i)
    readCellInto(player, player.channels[i],
                 readCell(player, pc, state.rowPointer + CellBytes * i));
  ++state.row;
  state.rowPointer += rowBytes;
  if (state.loopJumpRow != NoLoopJump) {  // E6y: back to the loop's first row, same pattern
    // A position jump or pattern break on the same row wins.
    bool broken = state.row != state.rowRead + 1 || state.orderPosition != nextPosition ||
                  state.breakRow != nextBreak;
    if (!broken) {
      state.row = state.loopJumpRow;
      state.rowPointer = patternStart + uint32_t(state.row) * rowBytes;
      if (player.rowObserver.onLoop)
        player.rowObserver.onLoop(player.rowObserver.context, position, state.row, state.rowRead);
    }
    state.loopJumpRow = NoLoopJump;
  }
}

void processEffectTick(PlayerData& player) {
  for (int i = 0; i < activeChannels(player); ++i) {
    ChannelState& channel = player.channels[i];
    startTick(channel);
    ++channel.rowTick;
    if (++channel.arpeggioStep == 3) channel.arpeggioStep = 0;
    if (channel.effectNumber != 0 || channel.effectParam != 0) tickEffect(player, channel);
  }
}

}  // namespace kv
