#include "clock/audio_clock.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

namespace kv {

namespace {

// One card frame lasts N x PitClockHz units, one timer period divisor x FrameClockHz units.
constexpr int64_t frameUnits(uint32_t voices) {
  return int64_t{voices} * PitClockHz;
}
int64_t periodUnits(const Pc& pc) {
  return int64_t{pc.pit.divisor()} * gf1::FrameClockHz;
}

}  // namespace

AudioClock::AudioClock(Pc& pc, uint32_t hostRateHz)
    : pc_(pc),
      resampler_(hostRateHz),
      left_(hostRateHz, Resampler::Channels::Left),
      right_(hostRateHz, Resampler::Channels::Right),
      untilInterrupt_(0),
      blockLock_(pc.interruptLock(), std::defer_lock),
      queue_([this](int16_t* out, size_t limit,
                    uint32_t& voices) { return renderInBlock(out, limit, voices); },
             MaxChunkFrames,
             [this](RenderQueue::Block& block) {
               pc_.card.flush();  // the block's last chunks
               blockLock_.unlock();
               resampleLeft(block);
             }) {
  if (hostRateHz == 0) throw std::invalid_argument("audio rate must not be 0");
  chunk_.resize(MaxChunkFrames * 2);
  uint64_t unitsPerSecond = uint64_t{gf1::FrameClockHz} * PitClockHz;
  uint64_t common = std::gcd(unitsPerSecond, uint64_t{hostRateHz});
  hostStep_ = static_cast<int64_t>(unitsPerSecond / common);
  timeScale_ = static_cast<int64_t>(hostRateHz / common);
  std::lock_guard lock(pc_.interruptLock());
  untilInterrupt_ = periodUnits(pc_);
}

AudioClock::~AudioClock() {
  stopPipeline();
}

void AudioClock::startPipeline(bool resampled) {
  if (queue_.running()) return;
  resampleLeft_ = resampled;
  if (!queue_.start()) pipelined_ = false;  // no thread to be had: all on the caller's thread
}

void AudioClock::stopPipeline() {
  queue_.stop();
  held_ = nullptr;  // the clock produces nothing more
}

void AudioClock::fail(std::string error) {
  if (failed()) return;
  error_ = std::move(error);
  failed_.store(true, std::memory_order_release);
}

RenderQueue::Block* AudioClock::takeBlock() {
  RenderQueue::Block* block = queue_.take();
  if (!block && queue_.failed()) fail(queue_.error());
  return block;
}

void AudioClock::copyBlocks(int16_t* stereo, size_t frames) {
  for (size_t done = 0; done < frames;) {
    RenderQueue::Block* block = takeBlock();
    if (!block) {
      std::fill(stereo + 2 * done, stereo + 2 * frames, int16_t{0});
      break;
    }
    size_t n = std::min(frames - done, block->frames - blockOffset_);
    std::memcpy(stereo + 2 * done, block->stereo.data() + 2 * blockOffset_,
                n * 2 * sizeof(int16_t));
    done += n;
    blockOffset_ += n;
    if (blockOffset_ == block->frames) {
      queue_.release();
      blockOffset_ = 0;
    }
  }
}

// The render thread holds the interrupt lock from a block's first chunk to its end (taking it
// for every chunk of some 30 frames costs more than the chunk's own bookkeeping); renderChunk()
// then takes it again at no cost. The card mixes the chunks in runs, between the timer
// interrupts that change it, and the block's end.
size_t AudioClock::renderInBlock(int16_t* out, size_t limit, uint32_t& voices) {
  if (!blockLock_.owns_lock()) blockLock_.lock();
  try {
    return renderChunk(out, limit, voices, INT64_MAX, true);
  } catch (...) {
    pc_.card.flush();
    blockLock_.unlock();
    throw;
  }
}

void AudioClock::resampleLeft(RenderQueue::Block& block) {
  if (!resampleLeft_) return;
  const int16_t* in = block.stereo.data();
  for (const RenderQueue::Run& run : block.runs) {
    if (!left_.process(run.voices, in, run.frames)) throw std::runtime_error(left_.error());
    in += 2 * run.frames;
  }
  block.made.resize(left_.waiting());
  left_.take(block.made.data(), block.made.size());
}

double AudioClock::resamplerDelayFrames() const {
  return resampler_.delayFrames();
}

size_t AudioClock::renderChunk(int16_t* out, size_t limit, uint32_t& voices, int64_t due,
                               bool later) {
  std::lock_guard lock(pc_.interruptLock());
  voices = pc_.card.activeVoices();
  int64_t unit = frameUnits(voices);
  int64_t toInterrupt = (untilInterrupt_ + unit - 1) / unit;  // frames that start before it
  int64_t scaledUnit = unit * timeScale_;
  int64_t toDue = due == INT64_MAX ? toInterrupt : (due + scaledUnit - 1) / scaledUnit;
  size_t frames = static_cast<size_t>(std::min({toInterrupt, toDue, int64_t(limit)}));
  if (later)
    pc_.card.renderLater(out, frames);
  else if (out)
    pc_.card.render(out, frames);
  else
    pc_.card.advance(frames);
  cardFrames_.store(cardFrames_.load(std::memory_order_relaxed) + frames,
                    std::memory_order_relaxed);
  untilInterrupt_ -= static_cast<int64_t>(frames) * unit;
  // Several interrupts can fall inside one frame when the divisor is tiny.
  while (untilInterrupt_ <= 0) {
    interrupts_.store(interrupts_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    pc_.timerInterrupt();
    untilInterrupt_ += periodUnits(pc_);
  }
  return frames;
}

bool AudioClock::resample(Resampler& resampler, uint32_t voices, const int16_t* in, size_t frames) {
  if (failed()) return false;
  if (resampler.process(voices, in, frames)) return true;
  fail(resampler.error());
  return false;
}

void AudioClock::produce(int16_t* stereo, size_t frames) {
  if (unheard_) return produceUnheard(stereo, frames);
  if (pipelined_) startPipeline(true);
  if (pipelined_) return producePipelined(stereo, frames);
  while (resampler_.waiting() < frames) {
    uint32_t voices = 0;
    size_t rendered = renderChunk(chunk_.data(), MaxChunkFrames, voices);
    if (!resample(resampler_, voices, chunk_.data(), rendered)) break;
  }
  size_t have = resampler_.take(stereo, frames);
  std::fill(stereo + 2 * have, stereo + 2 * frames, int16_t{0});  // only after a failure
}

// A block's left samples match the right ones made of it: both channels of the same frames,
// through the same filter.
void AudioClock::producePipelined(int16_t* stereo, size_t frames) {
  size_t done = 0;
  while (done < frames) {
    if (!held_ && !holdBlock()) break;
    size_t n = std::min({frames - done, held_->made.size() - heldOffset_, right_.waiting()});
    const int16_t* left = held_->made.data() + heldOffset_;
    const int16_t* right = right_.waitingSamples();
    int16_t* out = stereo + 2 * done;
    for (size_t f = 0; f < n; ++f) {
      out[2 * f] = left[f];
      out[2 * f + 1] = right[f];
    }
    right_.drop(n);
    done += n;
    heldOffset_ += n;
    if (n == 0 || heldOffset_ == held_->made.size()) {
      held_ = nullptr;
      queue_.release();
    }
  }
  std::fill(stereo + 2 * done, stereo + 2 * frames, int16_t{0});  // only after a failure
}

bool AudioClock::holdBlock() {
  RenderQueue::Block* block = takeBlock();
  if (!block) return false;
  const int16_t* in = block->stereo.data();
  for (const RenderQueue::Run& run : block->runs) {
    if (!resample(right_, run.voices, in, run.frames)) {
      queue_.release();
      return false;
    }
    in += 2 * run.frames;
  }
  held_ = block;
  heldOffset_ = 0;
  return true;
}

// The card runs until its time reaches the host's: the frames that start before it, moved on in
// runs between the interrupts that change the card.
void AudioClock::produceUnheard(int16_t* stereo, size_t frames) {
  lead_ -= static_cast<int64_t>(frames) * hostStep_;
  while (lead_ < 0) {
    uint32_t voices = 0;
    size_t rendered = renderChunk(nullptr, MaxChunkFrames, voices, -lead_, true);
    lead_ += static_cast<int64_t>(rendered) * frameUnits(voices) * timeScale_;
  }
  {
    std::lock_guard lock(pc_.interruptLock());
    pc_.card.flush();
  }
  std::fill(stereo, stereo + frames * 2, int16_t{0});
}

void AudioClock::produceNative(int16_t* stereo, size_t cardFrames) {
  if (pipelined_) startPipeline(false);
  if (pipelined_) return copyBlocks(stereo, cardFrames);
  for (size_t done = 0; !pipelined_ && done < cardFrames;) {
    uint32_t voices = 0;
    done += renderChunk(stereo + 2 * done, std::min(cardFrames - done, MaxChunkFrames), voices);
  }
}

double AudioClock::cardRateHz() {
  std::lock_guard lock(pc_.interruptLock());
  return pc_.card.frameRateHz();
}

}  // namespace kv
