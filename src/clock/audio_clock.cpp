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
      untilInterrupt_(0),
      queue_([this](int16_t* out, size_t limit,
                    uint32_t& voices) { return renderChunk(out, limit, voices); },
             MaxChunkFrames),
      hostQueue_([this](int16_t* out, size_t limit, uint32_t&) { return fillHost(out, limit); },
                 RenderQueue::BlockFrames) {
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
  if (!queue_.start()) {
    pipelined_ = false;  // no thread to be had: render on the caller's thread
    return;
  }
  if (resampled) resampleAhead_ = hostQueue_.start();  // else resample on the caller's
}

void AudioClock::stopPipeline() {
  hostQueue_.requestStop();  // its thread may be waiting for a render block
  queue_.stop();
  hostQueue_.stop();
}

void AudioClock::fail(std::string error) {
  if (failed()) return;
  error_ = std::move(error);
  failed_.store(true, std::memory_order_release);
}

RenderQueue::Block* AudioClock::takeBlock(bool host) {
  RenderQueue& queue = host ? hostQueue_ : queue_;
  RenderQueue::Block* block = queue.take();
  if (!block && queue.failed()) fail(queue.error());
  return block;
}

void AudioClock::copyBlocks(bool host, int16_t* stereo, size_t frames) {
  for (size_t done = 0; done < frames;) {
    RenderQueue::Block* block = takeBlock(host);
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
      (host ? hostQueue_ : queue_).release();
      blockOffset_ = 0;
    }
  }
}

size_t AudioClock::fillHost(int16_t* out, size_t limit) {
  while (resampler_.waiting() < limit)
    if (!resampleBlock()) throw std::runtime_error(failed() ? error_ : "stopped");
  return resampler_.take(out, limit);
}

double AudioClock::resamplerDelayFrames() const {
  return resampler_.delayFrames();
}

size_t AudioClock::renderChunk(int16_t* out, size_t limit, uint32_t& voices, int64_t due) {
  std::lock_guard lock(pc_.interruptLock());
  voices = pc_.card.activeVoices();
  int64_t unit = frameUnits(voices);
  int64_t toInterrupt = (untilInterrupt_ + unit - 1) / unit;  // frames that start before it
  int64_t scaledUnit = unit * timeScale_;
  int64_t toDue = due == INT64_MAX ? toInterrupt : (due + scaledUnit - 1) / scaledUnit;
  size_t frames = static_cast<size_t>(std::min({toInterrupt, toDue, int64_t(limit)}));
  if (out)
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

bool AudioClock::resample(uint32_t voices, const int16_t* in, size_t frames) {
  if (failed()) return false;
  if (resampler_.process(voices, in, frames)) return true;
  fail(resampler_.error());
  return false;
}

void AudioClock::produce(int16_t* stereo, size_t frames) {
  if (unheard_) return produceUnheard(stereo, frames);
  if (pipelined_) startPipeline(true);
  if (resampleAhead_) return copyBlocks(true, stereo, frames);
  while (resampler_.waiting() < frames) {
    if (pipelined_) {
      if (!resampleBlock()) break;
      continue;
    }
    uint32_t voices = 0;
    size_t rendered = renderChunk(chunk_.data(), MaxChunkFrames, voices);
    if (!resample(voices, chunk_.data(), rendered)) break;
  }
  size_t have = resampler_.take(stereo, frames);
  std::fill(stereo + 2 * have, stereo + 2 * frames, int16_t{0});  // only after a failure
}

// A whole block from the render thread through the resampler, each run of chunks in one call;
// on the caller's thread, or on the resampling thread.
bool AudioClock::resampleBlock() {
  RenderQueue::Block* block = takeBlock();
  if (!block) return false;
  const int16_t* in = block->stereo.data();
  bool ok = true;
  for (const RenderQueue::Run& run : block->runs) {
    if (!resample(run.voices, in, run.frames)) {
      ok = false;
      break;
    }
    in += 2 * run.frames;
  }
  queue_.release();
  return ok;
}

// The card runs until its time reaches the host's: the frames that start before it.
void AudioClock::produceUnheard(int16_t* stereo, size_t frames) {
  lead_ -= static_cast<int64_t>(frames) * hostStep_;
  while (lead_ < 0) {
    uint32_t voices = 0;
    size_t rendered = renderChunk(nullptr, MaxChunkFrames, voices, -lead_);
    lead_ += static_cast<int64_t>(rendered) * frameUnits(voices) * timeScale_;
  }
  std::fill(stereo, stereo + frames * 2, int16_t{0});
}

void AudioClock::produceNative(int16_t* stereo, size_t cardFrames) {
  if (pipelined_) startPipeline(false);
  if (pipelined_) return copyBlocks(false, stereo, cardFrames);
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
