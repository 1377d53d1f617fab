#include "modplay/playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "modplay/output_mix.h"
#include "player/player.h"

namespace kv::modplay {

namespace {

// The tempo a module writes (Fxx, ticks a second x 5 / 2) for a tempo step, at the timer's
// real interrupt rate, rounded.
unsigned tempoOf(uint32_t tempoStep) {
  double ticksPerSecond = std::ldexp(double(tempoStep), -32) * PitClockHz / TimerDivisor;
  return static_cast<unsigned>(std::lround(ticksPerSecond * 2.5));
}

size_t rowKey(unsigned position, unsigned row) {
  return (position % OrderTableSize) * PatternRows + row % PatternRows;
}

}  // namespace

SongPlayback::SongPlayback(Song& song, const SongSchedule& schedule,
                           const PlaybackSettings& settings)
    : SongPlayback(song, settings) {
  useSchedule(schedule);
}

SongPlayback::SongPlayback(Song& song, const PlaybackSettings& settings)
    : song_(song),
      // The player never changes the voice count the card set-up gave.
      cardVoices_(song.machine->pc.card.activeVoices()),
      // The card's rate is a whole number for the 20 voices the card set-up enables.
      rateHz_(settings.native ? gf1::FrameClockHz / cardVoices_ : settings.rateHz),
      native_(settings.native),
      repeats_(settings.repeat),
      startOrder_(settings.startOrder),
      gainDb_(settings.gainDb),
      stereo_(settings.stereoPercent),
      trace_(settings.trace),
      scheduleIndex_(OrderTableSize * PatternRows, -1) {
  if (settings.playedBefore) before_ = *settings.playedBefore;
  played_ = before_;
  PlayerData& player = *song.player;
  Pc& pc = song.machine->pc;
  player.rowObserver = {&SongPlayback::onRow, this, &SongPlayback::onLoop};
  startPlayer(player, pc);
  player.state.channelMask &= ~settings.muted;
  // The first row tick reads the start position (the clock below runs it).
  if (startOrder_ > 0) goTo(startOrder_, 0);
  // Built after the start, so that it counts its first period with the player's divisor. The
  // output begins with the first tick's notes, which the card starts RestartPhase interrupts
  // after the tick (the first interrupt's): the song's time 0, as the schedule counts it.
  clock_ = std::make_unique<AudioClock>(pc, settings.rateHz);
  firstTickFrame_ = clock_->skipToInterrupt(1);
  clock_->skipToInterrupt(1 + RestartPhase);
}

SongPlayback::~SongPlayback() {
  PlayerData& player = *song_.player;
  stopPlayer(player, song_.machine->pc);
  player.rowObserver = {};
}

void SongPlayback::useSchedule(const SongSchedule& schedule) {
  std::lock_guard lock(song_.machine->pc.interruptLock());
  schedule_ = &schedule;
  for (size_t i = 0; i < schedule.rows.size(); ++i)
    scheduleIndex_[rowKey(schedule.rows[i].position, schedule.rows[i].row)] = int32_t(i);
  if (repeats_.load() == 0 && !schedule.ended)
    endFrame_ = std::min(endFrame_.load(), outputFrameAt(schedule.endCardFrame));
  if (startOrder_ > 0) {  // the rows before the start count as played, as after a seek
    markPlayedBefore(schedule.firstRowAt(startOrder_));
    played_.visit(position_, row_);
    rebase_ = true;
  }
}

uint64_t SongPlayback::outputFrameAt(uint64_t cardFrame) const {
  // The card's own output is its frames (its rate, 617,400 / N Hz, need not be a whole number).
  if (native_) return cardFrame;
  return hostFramesBefore(cardFrame, cardVoices_, rateHz_);
}

uint64_t SongPlayback::songFrames() const {
  uint64_t end = endFrame_.load();
  if (end != std::numeric_limits<uint64_t>::max() || !schedule_) return end;
  return outputFrameAt(schedule_->endCardFrame);
}

void SongPlayback::onRow(void* self, uint16_t position, uint8_t pattern, uint16_t row) {
  auto& p = *static_cast<SongPlayback*>(self);
  if (p.trace_) p.trace_->row(position, pattern, row);
  uint64_t now = p.outputFrameAt(p.clock_->cardFramesRendered() - p.firstTickFrame_);
  const int repeats = p.repeats_.load();
  if (repeats == 0 && now >= p.endFrame_.load()) return;  // past the end: silence
  bool repeated = p.played_.visit(position, row);
  if (repeated && repeats == 0) {  // the song's end: the status keeps its last row
    p.endFrame_ = std::min(p.endFrame_.load(), now);
    return;
  }
  if (repeated && repeats > 0) p.repeats_ = repeats - 1;
  p.position_ = position;
  p.pattern_ = pattern;
  p.row_ = row;
  int32_t index = p.scheduleIndex_[rowKey(position, row)];
  if (repeated) {  // looping: the song starts over from here
    p.markPlayedBefore(index >= 0 ? size_t(index) : 0);
    p.played_.visit(position, row);
    p.rebase_ = true;
  }
  if (p.rebase_ && index >= 0) {
    uint64_t songTime = p.outputFrameAt(p.schedule_->rows[size_t(index)].cardFrame);
    p.elapsedOffset_ = int64_t(songTime) - int64_t(now);
  }
  p.rebase_ = false;
  p.seekTarget_ = -1;
  p.seekSeconds_ = -1;
}

void SongPlayback::onLoop(void* self, uint16_t position, uint16_t first, uint16_t last) {
  static_cast<SongPlayback*>(self)->played_.forget(position, first, last);
}

void SongPlayback::markPlayedBefore(size_t end) {
  played_ = before_;
  for (size_t i = 0; schedule_ && i < end && i < schedule_->rows.size(); ++i)
    played_.visit(schedule_->rows[i].position, schedule_->rows[i].row);
}

size_t SongPlayback::render(int16_t* stereo, size_t frames) {
  uint64_t start = rendered_.load();
  size_t song = 0;
  if (!ended_.load()) {
    if (native_)
      clock_->produceNative(stereo, frames);
    else
      clock_->produce(stereo, frames);
    uint64_t end = endFrame_.load();
    song = end >= start + frames ? frames : static_cast<size_t>(end > start ? end - start : 0);
    if (song < frames) ended_ = true;
    const double db = gainDb_.load();
    const int percent = stereo_.load();
    if (db != 0 || percent != 100) clipped_ += mixOutput(stereo, song, db, percent);
  }
  std::memset(stereo + 2 * song, 0, (frames - song) * 2 * sizeof(int16_t));
  rendered_ = start + frames;
  return song;
}

void SongPlayback::seek(int step) {
  Pc& pc = song_.machine->pc;
  PlayerData& player = *song_.player;
  std::lock_guard lock(pc.interruptLock());
  int last = std::max(1, int(player.module.SongLength)) - 1;
  // Steps taken before the next row tick add up.
  int from = seekTarget_ >= 0 ? seekTarget_ : int(position_);
  int target = std::clamp(from + step, 0, last);
  seekTarget_ = target;
  goTo(unsigned(target), 0);
  markPlayedBefore(schedule_ ? schedule_->firstRowAt(unsigned(target)) : 0);
  seekSeconds_ = -1;
  rebase_ = true;
}

void SongPlayback::goTo(unsigned position, unsigned row) {
  PlayerState& state = song_.player->state;
  // The next tick is a row tick, and its order step takes the new position and row.
  state.orderPosition = static_cast<uint16_t>(position);
  state.row = PatternRows;
  state.breakRow = static_cast<uint16_t>(row);
  state.tickCountdown = 1;
  state.patternDelay = 0;
  state.loopJumpRow = NoLoopJump;
  for (ChannelState& channel : song_.player->channels) channel.loopCount = 0;
}

void SongPlayback::seekSeconds(double seconds) {
  Pc& pc = song_.machine->pc;
  PlayerState& state = song_.player->state;
  std::lock_guard lock(pc.interruptLock());
  if (!schedule_ || schedule_->rows.empty()) return;
  // Where the song is now (or where a seek not yet taken goes), in seconds of the song.
  uint64_t played = std::min(rendered_.load(), endFrame_.load());
  double now =
      seekSeconds_ >= 0 ? seekSeconds_ : double(int64_t(played) + elapsedOffset_) / rateHz_;
  double cardRate = double(gf1::FrameClockHz) / cardVoices_;
  double target = std::max(0.0, now + seconds) * cardRate;
  // The last row that starts at or before the target; the song's last row at most.
  auto after =
      std::upper_bound(schedule_->rows.begin(), schedule_->rows.end(), target,
                       [](double frame, const RowStart& r) { return frame < double(r.cardFrame); });
  size_t index = after == schedule_->rows.begin() ? 0 : size_t(after - schedule_->rows.begin()) - 1;
  const RowStart& row = schedule_->rows[index];
  goTo(row.position, row.row);
  state.speed = row.speed;
  state.tempoStep = row.tempoStep;
  state.pendingTempoStep = 0;
  markPlayedBefore(index);
  seekTarget_ = row.position;
  seekSeconds_ = double(row.cardFrame) / cardRate;
  rebase_ = true;
}

void SongPlayback::toggleChannel(int channel) {
  Pc& pc = song_.machine->pc;
  std::lock_guard lock(pc.interruptLock());
  if (channel >= 0 && channel < activeChannels(*song_.player))
    song_.player->state.channelMask ^= 1u << channel;
}

void SongPlayback::setLoop(bool loop) {
  repeats_ = loop ? -1 : 0;
  if (loop && !ended_.load()) endFrame_ = std::numeric_limits<uint64_t>::max();
}

Status SongPlayback::status(bool voices) const {
  Pc& pc = song_.machine->pc;
  const PlayerData& player = *song_.player;
  Status s;
  s.title = songTitle(player);
  s.songLength = player.module.SongLength;
  s.channels = activeChannels(player);
  // The song's own length where the schedule knows it: after a seek, the frame where the output
  // ends is no song time.
  s.totalSeconds =
      double(schedule_ ? outputFrameAt(schedule_->endCardFrame) : songFrames()) / rateHz_;
  s.totalKnown = schedule_ && schedule_->ended;
  std::lock_guard lock(pc.interruptLock());
  s.position = position_;
  s.pattern = pattern_;
  s.row = row_;
  s.speed = player.state.speed;
  s.tempo = tempoOf(player.state.tempoStep);
  uint64_t played = std::min(rendered_.load(), endFrame_.load());  // not the silence after
  s.elapsedSeconds = double(int64_t(played) + elapsedOffset_) / rateHz_;
  const Gf1State& card = pc.card.state();
  for (int i = 0; i < s.channels; ++i) s.levels[size_t(i)] = voiceLevel(card.voices[size_t(i)]);
  s.muted = ~player.state.channelMask;
  s.gainDb = gainDb_.load();
  s.stereo = stereo_.load();
  s.loop = repeats_.load() != 0;
  // A seek taken as the song ended must not show a time past its end.
  if (s.totalKnown && !s.loop) s.elapsedSeconds = std::min(s.elapsedSeconds, s.totalSeconds);
  s.showVoices = voices;
  if (voices) s.voices = voiceLanes(player, card);
  return s;
}

}  // namespace kv::modplay
