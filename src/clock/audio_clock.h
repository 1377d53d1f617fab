// The clock of the whole machine: the card's output drives time. produce() renders the card at
// its own rate (617,400 / N frames a second) in chunks that end exactly where a timer interrupt
// falls, delivers each interrupt there, and resamples the card's output to the host rate
// (resampler.h). So interrupts are sample-exact, and a run gives the same sound live and headless.
// Nothing is thrown from produce(), which runs on the audio thread: a failure there is kept for
// the foreground (failed(), error()) and the clock gives silence from then on.
// Timer interrupts fall every divisor / 1,193,182 s; the divisor is read again after each
// interrupt, as the interval timer reloads it. Time is kept as an exact integer count of
// 1 / (617,400 x 1,193,182) s, so no rounding accumulates.
// Thread rules: produce() runs on one thread at a time: the audio callback thread when windowed,
// the foreground between frames when headless. Each chunk is rendered and its interrupt
// delivered under the Pc's interrupt lock; the resampler runs outside it.
#pragma once
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/host_audio_rate.h"
#include "clock/resampler.h"
#include "machine/pc.h"

namespace kv {

class AudioClock {
 public:
  explicit AudioClock(Pc& pc, uint32_t hostRateHz = HostAudioRateHz);
  AudioClock(const AudioClock&) = delete;
  AudioClock& operator=(const AudioClock&) = delete;

  // Fills `frames` host-rate stereo frames (interleaved int16), running the card and the timer
  // interrupts that fall in that time.
  void produce(int16_t* stereo, size_t frames);
  // Fills `cardFrames` stereo frames at the card's own rate (cardRateHz(), 617,400 / N Hz), not
  // resampled, running the timer interrupts that fall in that time. A clock is driven either by
  // produce() or by this, not both.
  void produceNative(int16_t* stereo, size_t cardFrames);
  // The card's output rate now; it changes when the program writes the active-voice count.
  double cardRateHz();
  // Unheard: nobody listens (headless, nothing recorded or traced). produce() then gives silence:
  // the voices move without being mixed, nothing is resampled, and the card keeps the host's
  // time exactly instead of running ahead by the resampler's delay. Set before the first
  // produce().
  void setUnheard(bool unheard) { unheard_ = unheard; }
  // Runs the card unheard (the voices moved on, nothing mixed or resampled) until `count` timer
  // interrupts have been raised, the last at the frame boundary where it falls; the output then
  // begins there. Before the first produce(). Returns the card frames rendered.
  uint64_t skipToInterrupt(uint64_t count);
  // Card frames rendered.
  uint64_t cardFramesRendered() const { return cardFrames_.load(std::memory_order_relaxed); }
  // Timer interrupts raised (the PIC may have kept some from the handler).
  uint64_t interruptsRaised() const { return interrupts_.load(std::memory_order_relaxed); }
  // Whether the resampler failed; error() then says how. Read on the foreground.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  const std::string& error() const { return error_; }
  // The resampler's current delay in host frames.
  double resamplerDelayFrames() const { return resampler_.delayFrames(); }

  // Card frames in one chunk at most, so a slow interrupt rate still gives short chunks; card
  // frames resampled together at most.
  static constexpr size_t MaxChunkFrames = 512;
  static constexpr size_t BlockFrames = 8192;

 private:
  // Renders one chunk of at most `limit` frames into `out` (or only moves the voices on, when
  // `out` is null) under the interrupt lock, ending at the next interrupt or where the card's time
  // passes `due` (in units x timeScale_); returns its frame count and sets `voices` to the
  // active-voice count it was rendered with. `later`: the card renders it with the chunks that
  // follow, up to the next access to it or a flush (Gf1::renderLater).
  size_t renderChunk(int16_t* out, size_t limit, uint32_t& voices, int64_t due = INT64_MAX,
                     bool later = false);
  void produceUnheard(int16_t* stereo, size_t frames);
  // Mixes the chunks that wait in the card (under the interrupt lock).
  void flushCard();
  // Passes `frames` card frames of the block from `first` on to the resampler, unless it has
  // failed.
  void resample(size_t first, size_t frames);
  // Keeps the first failure for the foreground.
  void fail(std::string error);

  Pc& pc_;
  uint32_t voices_;  // the active voices of the resampler's input rate
  Resampler resampler_;
  int64_t untilInterrupt_;  // time left before the next interrupt, in the units above
  // Written by the rendering thread only.
  std::atomic<uint64_t> cardFrames_{0};
  std::atomic<uint64_t> interrupts_{0};
  std::vector<int16_t> block_;  // card frames to resample
  bool unheard_ = false;
  // Unheard timing: one host frame lasts hostStep_ / timeScale_ units; lead_ is how far the card
  // is ahead of the host, in units x timeScale_.
  int64_t hostStep_ = 0, timeScale_ = 1, lead_ = 0;
  std::string error_;  // written once, before failed_ is set
  std::atomic<bool> failed_{false};
};

}  // namespace kv
