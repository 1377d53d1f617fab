// One song playing: its player started on its machine, the audio clock built after the start
// (so the first timer interrupt comes one period of the player's divisor in, and the first row
// at the 21st), and the song's end found where it comes back to a row it has played; from there
// on the output is silence. With `repeat` the song goes on from there that many more times (or
// for ever).
// Thread rules: render() runs on one thread at a time (the audio device's thread live, the
// foreground with --wav); the row observer runs inside it, under the PC's interrupt lock.
// seek(), seekSeconds(), toggleChannel() and status() take that lock from the foreground;
// ended(), framesRendered(), setLoop(), setGainDb(), setStereo() and clippedSamples() may be used
// from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/trace.h"
#include "base/host_audio_rate.h"
#include "clock/audio_clock.h"
#include "modplay/song.h"
#include "modplay/status.h"
#include "player/song_schedule.h"

namespace kv::modplay {

constexpr int RepeatForever = -1;

struct PlaybackSettings {
  uint32_t rateHz = HostAudioRateHz;  // the output rate, resampled from the card's
  bool native = false;           // the card's own output at its own rate instead (617,400 / N Hz)
  int repeat = 0;                // the song's end passed this many times (or RepeatForever)
  TraceWriter* trace = nullptr;  // told of every row tick
  double gainDb = 0;             // the output's gain (0: the card's output as it is)
  int stereoPercent = 100;       // the card's stereo separation kept (0: mono)
  uint32_t muted = 0;            // channels muted from the start (bit n: channel n + 1)
  unsigned startOrder = 0;       // the order position the song starts at (within the song)
  const PlayedRows* playedBefore = nullptr;  // a subsong's: the earlier songs' rows
};

class SongPlayback {
 public:
  // Starts the player. `schedule` is the song's own (scheduleSong), kept by the caller.
  SongPlayback(Song& song, const SongSchedule& schedule, const PlaybackSettings& settings);
  // Starts the player before the schedule is known; useSchedule() gives it (kept by the caller)
  // before anything seeks. Until then the song ends only where it comes back to a row.
  SongPlayback(Song& song, const PlaybackSettings& settings);
  void useSchedule(const SongSchedule& schedule);
  // Stops the player.
  ~SongPlayback();
  SongPlayback(const SongPlayback&) = delete;
  SongPlayback& operator=(const SongPlayback&) = delete;

  // Fills `frames` stereo frames at rateHz() (interleaved int16); the part after the song's end
  // is silence. Returns the frames that are song.
  size_t render(int16_t* stereo, size_t frames);
  // The whole song has been rendered.
  bool ended() const { return ended_.load(); }
  uint64_t framesRendered() const { return rendered_.load(); }
  uint32_t rateHz() const { return rateHz_; }
  // The output frame where the song ends, as far as known (the schedule's, or the limit).
  uint64_t songFrames() const;

  // Goes `step` order positions forward or back (held inside the song) at the next row tick.
  // The rows that lead to the new position on the song's way count as played, as openmpt123
  // counts them after a seek, so the song still ends where it comes back to its start.
  void seek(int step);
  // Goes `seconds` on or back through the song's schedule (held inside the song) at the next
  // row tick: the row that starts there, with the speed and tempo the song has there.
  void seekSeconds(double seconds);
  // Mutes or unmutes channel `channel` (0-based) from the next tick on.
  void toggleChannel(int channel);
  // Repeats the song at its end for ever, or not at all (from the next row on).
  void setLoop(bool loop);
  bool loop() const { return repeats_.load() != 0; }
  // The output's gain in dB and its stereo separation in percent (mixOutput).
  void setGainDb(double db) { gainDb_ = db; }
  double gainDb() const { return gainDb_.load(); }
  void setStereo(int percent) { stereo_ = percent; }
  int stereo() const { return stereo_.load(); }
  // Why the sound stopped (the resampler could not be made for the rates), or "". Foreground.
  std::string error() const { return clock_->failed() ? clock_->error() : std::string(); }
  // Output samples saturated so far (by a gain that was too high).
  uint64_t clippedSamples() const { return clipped_.load(); }
  // Where the song is, for the status line; with voices, what each sounding voice plays.
  Status status(bool voices = false) const;

 private:
  static void onRow(void* self, uint16_t position, uint8_t pattern, uint16_t row);
  static void onLoop(void* self, uint16_t position, uint16_t first, uint16_t last);
  // The next row tick reads `row` at order position `position` (the interrupt lock held).
  void goTo(unsigned position, unsigned row);
  // The output frame of a card frame counted from the first tick's (as the schedule counts).
  uint64_t outputFrameAt(uint64_t cardFrame) const;
  // The rows of the schedule before index `end` count as played, and no other.
  void markPlayedBefore(size_t end);

  Song& song_;
  const SongSchedule* schedule_ = nullptr;  // set under the interrupt lock
  uint32_t cardVoices_;
  uint32_t rateHz_;
  bool native_;
  std::atomic<int> repeats_;  // the song's end passed this many more times (-1: for ever)
  unsigned startOrder_;
  PlayedRows before_;  // rows that count as played from the start (the earlier subsongs')
  std::atomic<double> gainDb_;
  std::atomic<int> stereo_;
  std::atomic<uint64_t> clipped_{0};
  TraceWriter* trace_;
  std::unique_ptr<AudioClock> clock_;
  uint64_t firstTickFrame_ = 0;         // the card frame of the first tick
  std::vector<int32_t> scheduleIndex_;  // (position, row) -> index in schedule_.rows, or -1

  // Audio side (under the interrupt lock).
  PlayedRows played_;
  unsigned position_ = 0, pattern_ = 0, row_ = 0;
  bool rebase_ = false;        // the next row sets the elapsed time from the schedule
  int seekTarget_ = -1;        // the position a seek goes to at the next row tick, or -1
  double seekSeconds_ = -1;    // the song time a seek by seconds goes to, or -1
  int64_t elapsedOffset_ = 0;  // song time minus frames rendered, in output frames
  std::atomic<uint64_t> endFrame_{std::numeric_limits<uint64_t>::max()};
  std::atomic<uint64_t> rendered_{0};
  std::atomic<bool> ended_{false};
};

}  // namespace kv::modplay
