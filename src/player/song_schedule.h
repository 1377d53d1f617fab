// The song's own schedule, run silently: the player on its machine, the timer interrupts raised
// at the card-frame boundaries where the audio clock delivers them, and no sound rendered. It
// tells where the song ends the way openmpt123 and xmp count it, at the first row tick that comes
// back to an order position and row already played (through the order list's end and restart,
// or a jump; the rows a pattern loop plays again do not count), and at which card frame each row
// begins; so the song's length in frames at any
// output rate, without rendering it.
// Thread rules: foreground; nothing else drives the machine meanwhile.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

#include "data/channel_state.h"
#include "machine/pc.h"

namespace kv {

// The rows of a song already played, by order position and row.
class PlayedRows {
 public:
  // Marks a row as played; true when it had been played before.
  bool visit(unsigned position, unsigned row) {
    size_t index = (position % OrderTableSize) * PatternRows + row % PatternRows;
    bool before = rows_.test(index);
    rows_.set(index);
    return before;
  }
  // A pattern loop plays the rows from `first` to `last` again: they count as not played.
  void forget(unsigned position, unsigned first, unsigned last) {
    for (unsigned row = first; row <= last && row < PatternRows; ++row)
      rows_.reset((position % OrderTableSize) * PatternRows + row);
  }
  void clear() { rows_.reset(); }

 private:
  std::bitset<OrderTableSize * PatternRows> rows_;
};

struct RowStart {
  uint8_t position = 0;
  uint8_t pattern = 0;
  uint8_t row = 0;
  uint64_t cardFrame = 0;  // the first card frame rendered after the row's tick
  uint16_t speed = 0;      // the speed and tempo step the row starts with (for seeking)
  uint32_t tempoStep = 0;
};

// Card frames count from the first tick's (the first timer interrupt's), which is where the song
// begins in the output: every tick's notes start on the card a fixed RestartPhase interrupts after
// it, so the output begins with the first tick's notes (SongPlayback), as the song's time 0.
struct SongSchedule {
  std::vector<RowStart> rows;  // every row played, in playing order, up to the end
  uint64_t endCardFrame = 0;   // where the song ends: the repeated row's tick, or the limit
  bool ended = false;          // false: no row came back before the limit
  uint32_t cardVoices = 0;     // N: the card runs at 617,400 / N frames a second

  // The index in `rows` of the first row played at an order position; rows.size() when none.
  size_t firstRowAt(unsigned position) const;
  // The song's length in output frames at hostRateHz (hostFramesBefore its end).
  uint64_t lengthFrames(uint32_t hostRateHz) const;
};

// Starts the player on a loaded module, raises timer interrupts until the song ends or
// limitCardFrames have passed, and stops the player. The machine is used up: its card is taken
// off the bus (Pc::unplugCard) and left as the set-up left it, the player's state as the song's
// end found it.
// The song may start at another order position (a subsong's first), with rows played already
// (the earlier subsongs': reaching one ends this song, as libopenmpt counts subsongs).
SongSchedule runSongSchedule(PlayerData& player, Pc& pc, uint64_t limitCardFrames,
                             unsigned startPosition = 0,
                             const PlayedRows& playedBefore = PlayedRows{});

// The output frames at hostRateHz that begin before card frame `cardFrame` at N voices:
// ceil(cardFrame x N x hostRateHz / 617,400). The resampled output is aligned in time with the
// card's, so this is where a row that begins at that card frame begins in the output.
uint64_t hostFramesBefore(uint64_t cardFrame, uint32_t voices, uint32_t hostRateHz);

// Card frames in `seconds` at N voices, rounded down.
uint64_t cardFramesIn(double seconds, uint32_t voices);

}  // namespace kv
