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
// Pipelined (setPipelined, for renders to a file): a render thread of the clock's own runs the
// card and the interrupts, in the same chunks, into a bounded queue of blocks (render_queue.h)
// and resamples each block's left channel; produce() resamples the right channel on the
// caller's thread and puts the two side by side, so the two threads share the work. The
// interrupts (and what they call) then run on that render thread, ahead of the output by at most
// the queue. The output is the same either way. Destroy the clock before anything its interrupts
// use: the destructor stops and joins the thread.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "clock/render_queue.h"
#include "clock/resampler.h"
#include "machine/pc.h"

namespace kv {

class AudioClock {
 public:
  explicit AudioClock(Pc& pc, uint32_t hostRateHz = 48000);
  ~AudioClock();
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
  // Renders on a thread of its own (see above). Set before the first produce(); not with
  // setUnheard, and not where interrupts must run on the caller's thread (a trace, a live run).
  void setPipelined(bool pipelined) { pipelined_ = pipelined; }
  // Starts the render thread ahead of the first produce() (`resampled`) or produceNative(), when
  // pipelined.
  void startAhead(bool resampled) {
    if (pipelined_) startPipeline(resampled);
  }
  // Stops and joins the render thread; the clock produces nothing more after it.
  void stopPipeline();

  // Card frames rendered; when pipelined, read it on the render thread (in an interrupt).
  uint64_t cardFramesRendered() const { return cardFrames_.load(std::memory_order_relaxed); }
  // Timer interrupts raised (the PIC may have kept some from the handler).
  uint64_t interruptsRaised() const { return interrupts_.load(std::memory_order_relaxed); }
  // Whether the resampler failed; error() then says how. Read on the foreground.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  const std::string& error() const { return error_; }
  // The resampler's current delay in host frames (not while pipelined).
  double resamplerDelayFrames() const;

  // Card frames in one chunk at most, so a slow interrupt rate still gives short chunks.
  static constexpr size_t MaxChunkFrames = 512;

 private:
  // Starts the render thread, resampling the left channel when `resampled`; when no thread can
  // be had, the clock is not pipelined.
  void startPipeline(bool resampled);
  // The next full block of the render thread's, or null once it has failed or stopped.
  RenderQueue::Block* takeBlock();
  // The pipelined produceNative(): `frames` frames from the render thread's blocks.
  void copyBlocks(int16_t* stereo, size_t frames);
  // The render thread's render function: renderChunk() with the lock held through a block.
  size_t renderInBlock(int16_t* out, size_t limit, uint32_t& voices);
  // The render thread's part of resampling: the block's left channel, into block.made.
  void resampleLeft(RenderQueue::Block& block);
  // The pipelined produce(): the right channel of the blocks resampled here, beside their left.
  void producePipelined(int16_t* stereo, size_t frames);

  // Renders one chunk of at most `limit` frames into `out` (or only moves the voices on, when
  // `out` is null) under the interrupt lock, ending at the next interrupt or where the card's time
  // passes `due` (in units x timeScale_); returns its frame count and sets `voices` to the
  // active-voice count it was rendered with. `later`: the card renders it with the chunks that
  // follow, up to the next access to it or a flush (Gf1::renderLater).
  size_t renderChunk(int16_t* out, size_t limit, uint32_t& voices, int64_t due = INT64_MAX,
                     bool later = false);
  void produceUnheard(int16_t* stereo, size_t frames);
  // Passes card frames to `resampler`; false after a failure.
  bool resample(Resampler& resampler, uint32_t voices, const int16_t* in, size_t frames);
  // Holds the render thread's next block, its right channel resampled; false after a failure or
  // once the queue ends.
  bool holdBlock();
  // Keeps the first failure for the foreground.
  void fail(std::string error);

  Pc& pc_;
  Resampler resampler_;  // both channels, on the caller's thread when not pipelined
  // Pipelined: the left channel on the render thread, the right on the caller's.
  Resampler left_, right_;
  // The render thread's block being handed out (its right channel fed to right_), and how many of
  // its left samples (block.made) are out.
  RenderQueue::Block* held_ = nullptr;
  size_t heldOffset_ = 0;
  int64_t untilInterrupt_;  // time left before the next interrupt, in the units above
  // Written by the rendering thread only.
  std::atomic<uint64_t> cardFrames_{0};
  std::atomic<uint64_t> interrupts_{0};
  std::vector<int16_t> chunk_;
  bool unheard_ = false;
  bool pipelined_ = false;
  bool resampleLeft_ = false;                  // set before the render thread starts
  std::unique_lock<InterruptLock> blockLock_;  // the render thread's, held through a block
  RenderQueue queue_;
  size_t blockOffset_ = 0;  // frames of the consumer's current block already handed out
  // Unheard timing: one host frame lasts hostStep_ / timeScale_ units; lead_ is how far the card
  // is ahead of the host, in units x timeScale_.
  int64_t hostStep_ = 0, timeScale_ = 1, lead_ = 0;
  std::string error_;  // written once, before failed_ is set
  std::atomic<bool> failed_{false};
};

}  // namespace kv
