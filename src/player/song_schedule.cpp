#include "player/song_schedule.h"

#include <cmath>

#include "player/player.h"

namespace kv {

namespace {

// The time units of the audio clock: one card frame lasts N x PitClockHz of them and one timer
// period divisor x FrameClockHz, both exact integers.
int64_t periodUnits(const Pc& pc) {
  return int64_t{pc.pit.divisor()} * gf1::FrameClockHz;
}

struct ScheduleRun {
  SongSchedule& schedule;
  const PlayerState& state;
  PlayedRows played;
  uint64_t cardFrame = 0;  // from the first tick's

  static void onLoop(void* self, uint16_t position, uint16_t first, uint16_t last) {
    static_cast<ScheduleRun*>(self)->played.forget(position, first, last);
  }

  static void onRow(void* self, uint16_t position, uint8_t pattern, uint16_t row) {
    auto& run = *static_cast<ScheduleRun*>(self);
    if (run.schedule.ended) return;
    if (run.played.visit(position, row)) {
      run.schedule.ended = true;
      run.schedule.endCardFrame = run.cardFrame;
      return;
    }
    run.schedule.rows.push_back({static_cast<uint8_t>(position), pattern, static_cast<uint8_t>(row),
                                 run.cardFrame, run.state.speed, run.state.tempoStep});
  }
};

}  // namespace

size_t SongSchedule::firstRowAt(unsigned position) const {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].position == position) return i;
  return rows.size();
}

uint64_t SongSchedule::lengthFrames(uint32_t hostRateHz) const {
  return hostFramesBefore(endCardFrame, cardVoices, hostRateHz);
}

SongSchedule runSongSchedule(PlayerData& player, Pc& pc, uint64_t limitCardFrames,
                             unsigned startPosition, const PlayedRows& playedBefore) {
  // Nobody hears this run, so the card comes off the bus and the player's writes go nowhere. The
  // song's times depend on nothing the card answers: the player's one read, a voice's position
  // at a sample swap, changes only what it writes next.
  pc.unplugCard();
  // Interrupts off throughout, as the audio clock has them around each chunk: each interrupt
  // then takes the lock again without waiting for it.
  InterruptsOff off(pc);
  SongSchedule schedule;
  ScheduleRun run{schedule, player.state, playedBefore, 0};
  RowObserver previous = player.rowObserver;
  player.rowObserver = {&ScheduleRun::onRow, &run, &ScheduleRun::onLoop};
  startPlayer(player, pc);
  player.state.orderPosition = static_cast<uint16_t>(startPosition);  // the first row tick's
  // The player never changes the voice count after the card set-up.
  schedule.cardVoices = pc.card.activeVoices();
  const int64_t frameUnits = int64_t{schedule.cardVoices} * PitClockHz;
  // As the audio clock counts: the first interrupt one period after the start, each delivered
  // after the card frames that begin before it.
  int64_t untilInterrupt = periodUnits(pc);
  bool first = true;
  while (!schedule.ended && run.cardFrame < limitCardFrames) {
    int64_t frames = (untilInterrupt + frameUnits - 1) / frameUnits;
    if (!first) run.cardFrame += static_cast<uint64_t>(frames);  // the first tick's is frame 0
    first = false;
    untilInterrupt -= frames * frameUnits;
    while (untilInterrupt <= 0 && !schedule.ended) {
      pc.timerInterrupt();
      untilInterrupt += periodUnits(pc);
    }
  }
  if (!schedule.ended) schedule.endCardFrame = limitCardFrames;
  stopPlayer(player, pc);
  player.rowObserver = previous;
  return schedule;
}

uint64_t hostFramesBefore(uint64_t cardFrame, uint32_t voices, uint32_t hostRateHz) {
  // Exact in 64 bits for days of sound at any rate and voice count.
  uint64_t scaled = cardFrame * voices * hostRateHz;
  return (scaled + gf1::FrameClockHz - 1) / gf1::FrameClockHz;
}

uint64_t cardFramesIn(double seconds, uint32_t voices) {
  return static_cast<uint64_t>(std::floor(seconds * gf1::FrameClockHz / voices));
}

}  // namespace kv
