// The effect commands, each with its two halves side by side: the row part (once, on the tick
// its row is read) and the tick part (on each later tick of the row). Handlers change channel
// and player state only; the voice update phases carry the result to the card.
// The two profiles' tables close the file, one slot per effect with its name, the empty ones
// too: the intro's player as it is, and the complete one modplay uses, which plays what
// ProTracker and libopenmpt play. The tables index by the effect as the row reading decoded it
// (player/cell.h): the commands 0..F, then E0..EF, whose handlers are given y alone.
#include <algorithm>
#include <array>

#include "player/pitch_tables.h"
#include "player/player.h"

namespace kv {

namespace {

using Handler = void (*)(PlayerData&, ChannelState&, uint8_t);

struct EffectHalves {
  Handler row;
  Handler tick;
};
using EffectTable = std::array<EffectHalves, EffectCount>;

constexpr uint16_t LastRow = PatternRows - 1;
constexpr uint8_t HighestDecimalBreak = 0x63;
constexpr uint8_t FirstTempo = 0x20;
constexpr uint8_t WaveHalf = 0x80;  // position bit 7: the wave's second half
constexpr uint8_t WaveShapeMask = 0x03;
constexpr int TremoloShift = 6;  // tremolo: wave x depth / 64 volume steps

void setPeriod(PlayerData& player, ChannelState& channel, int64_t period) {
  channel.period = static_cast<uint32_t>(period);
  channel.frequency = frequencyOf(player, channel.period);
}

int64_t heldInRange(const PlayerData& player, const ChannelState& channel, int64_t period) {
  return std::clamp(period, int64_t{lowestPeriodOf(player, channel.finetuneRow)},
                    int64_t{highestPeriodOf(player, channel.finetuneRow)});
}

// The magnitude (0..255) of a vibrato or tremolo wave at `position` (64 steps a cycle, 4 units a
// step): sine, ramp down, square; shape 3 (random in ProTracker) plays as the sine here.
int waveAt(uint8_t shape, uint8_t position) {
  int step = (position >> 2) & (SineSteps - 1);
  switch (shape & WaveShapeMask) {
    case 1: {
      int ramp = step * 8;
      return (position & WaveHalf) ? ramp : 255 - ramp;
    }
    case 2:
      return 255;
    default:
      return SineTable[step];
  }
}

// ---- 0xy arpeggio --------------------------------------------------------------------------

// The base is the note at or just below the current pitch in the channel's own finetune row: the
// note whose period there is the smallest one at or above `period`. The finetune-0 note is at
// most one place off, since a finetune moves a row by less than a semitone (up to one for -8):
// one below for positive finetunes, one above for negative ones. For finetune 0 neither step
// applies.
void arpeggioSetUp(PlayerData& player, ChannelState& channel, uint8_t param) {
  uint16_t row = channel.finetuneRow;
  int note = noteAtOrBelow(player, channel.period);
  if (note > 0 && notePeriod(player, row, note) < channel.period)
    --note;
  else if (note < lastNote(player) && notePeriod(player, row, note + 1) >= channel.period)
    ++note;
  channel.arpeggioPeriods = {notePeriod(player, row, note),
                             notePeriod(player, row, note + (param >> 4)),
                             notePeriod(player, row, note + (param & 0x0F))};
}

void arpeggio(PlayerData& player, ChannelState& channel, uint8_t) {
  channel.frequency = frequencyOf(player, channel.arpeggioPeriods[channel.arpeggioStep % 3]);
}

// ---- 1xx, 2xx pitch slides (tick), E1y, E2y fine slides (row) ----------------------------------

void pitchSlideUp(PlayerData& player, ChannelState& channel, uint8_t param) {
  setPeriod(player, channel,
            std::max(int64_t{channel.period} - periodUnits(player, param),
                     int64_t{lowestPeriodOf(player, channel.finetuneRow)}));
}

void pitchSlideDown(PlayerData& player, ChannelState& channel, uint8_t param) {
  setPeriod(player, channel,
            std::min(int64_t{channel.period} + periodUnits(player, param),
                     int64_t{highestPeriodOf(player, channel.finetuneRow)}));
}

void finePeriodSlideDown(PlayerData& player, ChannelState& channel, uint8_t y) {
  pitchSlideUp(player, channel, y);
}

void finePeriodSlideUp(PlayerData& player, ChannelState& channel, uint8_t y) {
  pitchSlideDown(player, channel, y);
}

// ---- 3xx tone portamento, E3y glissando ----------------------------------------------------

void tonePortamentoSpeed(PlayerData&, ChannelState& channel, uint8_t param) {
  uint8_t speed = param ? param : channel.portamentoSpeed;
  channel.portamentoSpeed = speed;
  channel.effectParam = speed;
}

// With glissando on, the voice sounds the note of the finetune row at or just above the slid
// period's pitch (the row's first period at or below it), as ProTracker does.
void slideToTarget(PlayerData& player, ChannelState& channel, uint8_t speed) {
  int64_t period = channel.period, target = channel.targetPeriod, step = periodUnits(player, speed);
  if (period < target)
    period = std::min(period + step, target);
  else if (period > target)
    period = std::max(period - step, target);
  setPeriod(player, channel, period);
  if (!channel.glissando) return;
  int note = 0;
  while (note < lastNote(player) && notePeriod(player, channel.finetuneRow, note) > period) ++note;
  channel.frequency = frequencyOf(player, notePeriod(player, channel.finetuneRow, note));
}

void tonePortamento(PlayerData& player, ChannelState& channel, uint8_t param) {
  slideToTarget(player, channel, param);
}

void setGlissando(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.glissando = y != 0;
}

// ---- 4xy vibrato, E4y its waveform ----------------------------------------------------------

// vibratoSpeed keeps the speed in its high nibble.
void vibratoSpeedAndDepth(PlayerData&, ChannelState& channel, uint8_t param) {
  uint8_t depth = (param & 0x0F) ? (param & 0x0F) : channel.vibratoDepth;
  uint8_t speedNibble = (param & 0xF0) ? (param & 0xF0) : channel.vibratoSpeed;
  channel.vibratoDepth = depth;
  channel.vibratoSpeed = speedNibble;
  channel.effectParam = static_cast<uint8_t>(speedNibble | depth);
}

// Quirk: the position moves on before it is read, and its first half raises the pitch;
// ProTracker reads first and lowers the pitch in the first half (the same wave, one step and
// half a cycle apart).
void vibrateIntro(PlayerData& player, ChannelState& channel, uint8_t speed, uint8_t depth) {
  channel.vibratoPosition = static_cast<uint8_t>(channel.vibratoPosition + 4 * speed);
  int64_t delta = SineTable[(channel.vibratoPosition >> 2) & (SineSteps - 1)] * depth / 128;
  int64_t period =
      (channel.vibratoPosition & WaveHalf) ? channel.period + delta : channel.period - delta;
  channel.frequency =
      frequencyOf(player, static_cast<uint32_t>(heldInRange(player, channel, period)));
}

// As ProTracker: the wave read at the position, then the position moved on.
void vibrateComplete(PlayerData& player, ChannelState& channel, uint8_t speed, uint8_t depth) {
  int64_t delta = periodUnits(
      player, uint32_t(waveAt(channel.vibratoWaveform, channel.vibratoPosition)) * depth / 128);
  int64_t period =
      (channel.vibratoPosition & WaveHalf) ? channel.period - delta : channel.period + delta;
  channel.frequency =
      frequencyOf(player, static_cast<uint32_t>(heldInRange(player, channel, period)));
  channel.vibratoPosition = static_cast<uint8_t>(channel.vibratoPosition + 4 * speed);
}

void vibratoIntro(PlayerData& player, ChannelState& channel, uint8_t param) {
  vibrateIntro(player, channel, param >> 4, param & 0x0F);
}

void vibratoComplete(PlayerData& player, ChannelState& channel, uint8_t param) {
  vibrateComplete(player, channel, param >> 4, param & 0x0F);
}

void setVibratoWaveform(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.vibratoWaveform = y;
}

// ---- Axy volume slide, and its halves in 5xy and 6xy ---------------------------------------

// x up alone when it is not 0, else y down.
void volumeSlide(PlayerData&, ChannelState& channel, uint8_t param) {
  int volume = (param >> 4) ? channel.volume + (param >> 4) : channel.volume - (param & 0x0F);
  channel.volume = static_cast<uint16_t>(std::clamp<int>(volume, 0, LoudestVolume));
}

// Quirk: in 5xy and 6xy both nibbles count (x up and y down at once), where Axy and ProTracker
// take x alone when it is not 0.
void slideVolumeBoth(ChannelState& channel, uint8_t param) {
  int volume = channel.volume + (param >> 4) - (param & 0x0F);
  channel.volume = static_cast<uint16_t>(std::clamp<int>(volume, 0, LoudestVolume));
}

// ---- 5xy tone portamento and volume slide, 6xy vibrato and volume slide --------------------

void tonePortamentoVolumeSlideIntro(PlayerData& player, ChannelState& channel, uint8_t param) {
  slideVolumeBoth(channel, param);
  slideToTarget(player, channel, channel.portamentoSpeed);
}

void tonePortamentoVolumeSlide(PlayerData& player, ChannelState& channel, uint8_t param) {
  volumeSlide(player, channel, param);
  slideToTarget(player, channel, channel.portamentoSpeed);
}

void vibratoVolumeSlideIntro(PlayerData& player, ChannelState& channel, uint8_t param) {
  slideVolumeBoth(channel, param);
  vibrateIntro(player, channel, channel.vibratoSpeed >> 4, channel.vibratoDepth);
}

void vibratoVolumeSlide(PlayerData& player, ChannelState& channel, uint8_t param) {
  volumeSlide(player, channel, param);
  vibrateComplete(player, channel, channel.vibratoSpeed >> 4, channel.vibratoDepth);
}

// ---- 7xy tremolo, E7y its waveform ----------------------------------------------------------

void tremoloSpeedAndDepth(PlayerData&, ChannelState& channel, uint8_t param) {
  if (param & 0x0F) channel.tremoloDepth = param & 0x0F;
  if (param >> 4) channel.tremoloSpeed = param >> 4;
}

// The volume moves by wave x depth / 64 for this tick only (up in the wave's first half, as
// ProTracker has it); the channel's own volume stays.
void tremolo(PlayerData&, ChannelState& channel, uint8_t) {
  int delta = waveAt(channel.tremoloWaveform, channel.tremoloPosition) * channel.tremoloDepth >>
              TremoloShift;
  int volume =
      (channel.tremoloPosition & WaveHalf) ? channel.volume - delta : channel.volume + delta;
  volume = std::clamp<int>(volume, 0, LoudestVolume);
  channel.volumeOffset = static_cast<int8_t>(volume - int(channel.volume));
  channel.tremoloPosition =
      static_cast<uint8_t>(channel.tremoloPosition + 4 * channel.tremoloSpeed);
}

void setTremoloWaveform(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.tremoloWaveform = y;
}

// ---- 8xx, E8y panning ------------------------------------------------------------------------

// Onto the card's 16 pan positions (0 left .. 15 right), as the card's players did. A4 in a
// module that pans over 00..80 means surround, played as the middle.
void setPan(PlayerData& player, ChannelState& channel, uint8_t param) {
  constexpr uint8_t Surround = 0xA4;
  if (player.state.panIgnored) return;
  if (player.state.panDoubled)
    param = param == Surround ? 0x80 : uint8_t(std::min(param * 2, 0xFF));
  channel.panChange = param >> 4;
}

void setCoarsePan(PlayerData& player, ChannelState& channel, uint8_t y) {
  if (!player.state.panIgnored) channel.panChange = y;
}

// ---- 9xx sample offset -----------------------------------------------------------------------

// Held inside the sample; a channel without sample data starts at 0.
void sampleOffset(PlayerData&, ChannelState& channel, uint8_t param) {
  uint16_t offset = static_cast<uint16_t>(param << 8);
  if (offset >= channel.endOffset) offset = channel.endOffset ? channel.endOffset - 1 : 0;
  channel.sampleOffset = offset;
}

// ---- Bxx position jump, Dxy pattern break, E6y pattern loop, EEy pattern delay ---------------

void positionJump(PlayerData& player, ChannelState&, uint8_t param) {
  player.state.row = LastRow;
  player.state.orderPosition = param;
}

// Two decimal digits; a low digit above 9 counts at its value. D5E and D5F would name rows 64
// and 65, beyond the pattern: they break to the last row instead. In a NoiseTracker module
// every break goes to row 0.
void patternBreak(PlayerData& player, ChannelState&, uint8_t param) {
  if (player.state.breaksToRowZero) param = 0;
  uint8_t p = std::min(param, HighestDecimalBreak);
  uint16_t row = static_cast<uint16_t>((p >> 4) * 10 + (p & 0x0F));
  player.state.row = LastRow;
  player.state.breakRow = std::min(row, LastRow);
}

// E60 marks the row where the channel's loop starts; E6y jumps back there y times. The jump is
// taken once the whole row is read (processRowTick). Each channel keeps its own loop.
void patternLoop(PlayerData& player, ChannelState& channel, uint8_t y) {
  PlayerState& state = player.state;
  if (y == 0) {
    channel.loopRow = static_cast<uint8_t>(state.rowRead);
    return;
  }
  if (channel.loopCount == 0)
    channel.loopCount = y;
  else if (--channel.loopCount == 0)
    return;
  state.loopJumpRow = channel.loopRow;
}

// The row is held for y more rows' worth of ticks, its cells not read again; a delay met while
// one runs is not taken.
void patternDelay(PlayerData& player, ChannelState&, uint8_t y) {
  if (player.state.patternDelay == 0) player.state.patternDelay = y;
}

// ---- Cxx volume, EAy, EBy fine volume slides -------------------------------------------------

void setVolume(PlayerData&, ChannelState& channel, uint8_t param) {
  channel.volume = std::min<uint16_t>(param, LoudestVolume);
}

void fineVolumeSlideUp(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.volume = std::min<uint16_t>(channel.volume + y, LoudestVolume);
}

void fineVolumeSlideDown(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.volume = static_cast<uint16_t>(std::max(int(channel.volume) - y, 0));
}

// ---- E5y set finetune ------------------------------------------------------------------------

// Stored finetune y (0..7 up, 8..15 down); taken before the row's note (effectBeforeNote), so
// that a note on the same row already sounds with it, as in ProTracker.
void setFinetune(PlayerData&, ChannelState& channel, uint8_t y) {
  channel.finetuneRow = y % FinetuneRows;
}

// ---- E9y retrigger, ECy note cut, EDy note delay ---------------------------------------------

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

// As ProTracker: the volume goes to 0 (the voice plays on, unheard).
void noteCutComplete(PlayerData&, ChannelState& channel, uint8_t y) {
  if (channel.rowTick == y) channel.volume = 0;
}

void noteDelay(PlayerData& player, ChannelState& channel, uint8_t y) {
  if (channel.rowTick != y) return;
  channel.trigger = TriggerStart;
  channel.vibratoPosition = 0;
  setPeriod(player, channel, channel.targetPeriod);
}

// ---- Fxx speed or tempo ----------------------------------------------------------------------

void setSpeed(PlayerData& player, uint8_t param) {
  player.state.speed = param;
  player.state.tickCountdown = param;
}

// Quirk: a tempo becomes whole ticks a second, rounded down (2 x tempo / 5), so a tempo that is
// not a multiple of 5 / 2 plays slower than written (112 plays as 110).
void setSpeedOrRoundedTempo(PlayerData& player, ChannelState&, uint8_t param) {
  if (param == 0) return;
  if (param < FirstTempo) return setSpeed(player, param);
  player.state.tempoStep = tempoStepForRate(2u * param / 5u);
}

// Ticks of 2.5 / tempo seconds on average, from the timer's real rate.
void setSpeedOrTempo(PlayerData& player, ChannelState&, uint8_t param) {
  if (param == 0) return;
  if (player.state.speedOnly) return setSpeed(player, std::min<uint8_t>(param, FirstTempo - 1));
  if (param < FirstTempo) return setSpeed(player, param);
  if (player.state.tempoOnSecondTick)
    player.state.pendingTempoStep = exactTempoStep(param);
  else
    player.state.tempoStep = exactTempoStep(param);
}

// ---- the profiles ----------------------------------------------------------------------------

// clang-format off
constexpr EffectTable IntroTable = {{
    {arpeggioSetUp, arpeggio},                          // 0 arpeggio
    {nullptr, pitchSlideUp},                            // 1 portamento up
    {nullptr, pitchSlideDown},                          // 2 portamento down
    {tonePortamentoSpeed, tonePortamento},              // 3 tone portamento
    {vibratoSpeedAndDepth, vibratoIntro},               // 4 vibrato
    {nullptr, tonePortamentoVolumeSlideIntro},          // 5 tone portamento + volume slide
    {nullptr, vibratoVolumeSlideIntro},                 // 6 vibrato + volume slide
    {nullptr, nullptr},                                 // 7 tremolo: not played
    {nullptr, nullptr},                                 // 8 panning: not played
    {sampleOffset, nullptr},                            // 9 sample offset
    {nullptr, volumeSlide},                             // A volume slide
    {positionJump, nullptr},                            // B position jump
    {setVolume, nullptr},                               // C set volume
    {patternBreak, nullptr},                            // D pattern break
    {nullptr, nullptr},                                 // E extended: decoded as E0..EF
    {setSpeedOrRoundedTempo, nullptr},                  // F speed or tempo
    {nullptr, nullptr},                                 // E0 Amiga filter: nothing on this card
    {finePeriodSlideDown, nullptr},                     // E1 fine portamento up
    {finePeriodSlideUp, nullptr},                       // E2 fine portamento down
    {nullptr, nullptr},                                 // E3 glissando: not played
    {nullptr, nullptr},                                 // E4 vibrato waveform: not played
    {nullptr, nullptr},                                 // E5 set finetune: not played
    {nullptr, nullptr},                                 // E6 pattern loop: not played
    {nullptr, nullptr},                                 // E7 tremolo waveform: not played
    {nullptr, nullptr},                                 // E8 panning: not played
    {nullptr, retrigger},                               // E9 retrigger
    {fineVolumeSlideUp, nullptr},                       // EA fine volume slide up
    {fineVolumeSlideDown, nullptr},                     // EB fine volume slide down
    {nullptr, noteCut},                                 // EC note cut
    {nullptr, noteDelay},                               // ED note delay
    {nullptr, nullptr},                                 // EE pattern delay: not played
    {nullptr, nullptr},                                 // EF invert loop: not played
}};

constexpr EffectTable CompleteTable = {{
    {arpeggioSetUp, arpeggio},                          // 0 arpeggio
    {nullptr, pitchSlideUp},                            // 1 portamento up
    {nullptr, pitchSlideDown},                          // 2 portamento down
    {tonePortamentoSpeed, tonePortamento},              // 3 tone portamento
    {vibratoSpeedAndDepth, vibratoComplete},            // 4 vibrato
    {nullptr, tonePortamentoVolumeSlide},               // 5 tone portamento + volume slide
    {nullptr, vibratoVolumeSlide},                      // 6 vibrato + volume slide
    {tremoloSpeedAndDepth, tremolo},                    // 7 tremolo
    {setPan, nullptr},                                  // 8 panning, 16 positions
    {sampleOffset, nullptr},                            // 9 sample offset
    {nullptr, volumeSlide},                             // A volume slide
    {positionJump, nullptr},                            // B position jump
    {setVolume, nullptr},                               // C set volume
    {patternBreak, nullptr},                            // D pattern break
    {nullptr, nullptr},                                 // E extended: decoded as E0..EF
    {setSpeedOrTempo, nullptr},                         // F speed or exact tempo
    {nullptr, nullptr},                                 // E0 Amiga filter: nothing on this card
    {finePeriodSlideDown, nullptr},                     // E1 fine portamento up
    {finePeriodSlideUp, nullptr},                       // E2 fine portamento down
    {setGlissando, nullptr},                            // E3 glissando
    {setVibratoWaveform, nullptr},                      // E4 vibrato waveform
    {nullptr, nullptr},                                 // E5 set finetune: before the note
    {patternLoop, nullptr},                             // E6 pattern loop
    {setTremoloWaveform, nullptr},                      // E7 tremolo waveform
    {setCoarsePan, nullptr},                            // E8 panning, 16 positions
    {nullptr, retrigger},                               // E9 retrigger
    {fineVolumeSlideUp, nullptr},                       // EA fine volume slide up
    {fineVolumeSlideDown, nullptr},                     // EB fine volume slide down
    {nullptr, noteCutComplete},                                      // EC note cut
    {nullptr, noteDelay},                               // ED note delay
    {patternDelay, nullptr},                            // EE pattern delay
    {nullptr, nullptr},                                 // EF invert loop: left out (it
                                                        //    rewrites sample memory)
}};
// clang-format on

const EffectTable& tableOf(const PlayerData& player) {
  return player.profile == PlayerProfile::Complete ? CompleteTable : IntroTable;
}

}  // namespace

void effectBeforeNote(PlayerData& player, ChannelState& channel, Effect effect) {
  if (player.profile == PlayerProfile::Complete && effect.number == EffectSetFinetune)
    setFinetune(player, channel, effect.param);
}

void rowEffect(PlayerData& player, ChannelState& channel) {
  if (Handler handler = tableOf(player)[channel.effectNumber % EffectCount].row)
    handler(player, channel, channel.effectParam);
}

void tickEffect(PlayerData& player, ChannelState& channel) {
  if (Handler handler = tableOf(player)[channel.effectNumber % EffectCount].tick)
    handler(player, channel, channel.effectParam);
}

}  // namespace kv
