#include "clock/audio_clock.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <system_error>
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

// High quality: measured at the same delay as medium quality (about 3.8 ms at 48 kHz) for a few
// percent more time, with a flatter pass band. No dither, so every run gives the same output.
constexpr unsigned long ResamplerQuality = SOXR_HQ;
constexpr size_t OutputRoomFrames = 4096;

}  // namespace

AudioClock::AudioClock(Pc& pc, uint32_t hostRateHz)
    : pc_(pc), hostRateHz_(hostRateHz), untilInterrupt_(0) {
  if (hostRateHz == 0) throw std::invalid_argument("audio rate must not be 0");
  chunk_.resize(MaxChunkFrames * 2);
  ready_.resize(OutputRoomFrames * 4);
  uint64_t unitsPerSecond = uint64_t{gf1::FrameClockHz} * PitClockHz;
  uint64_t common = std::gcd(unitsPerSecond, uint64_t{hostRateHz});
  hostStep_ = static_cast<int64_t>(unitsPerSecond / common);
  timeScale_ = static_cast<int64_t>(hostRateHz / common);
  std::lock_guard lock(pc_.interruptLock());
  untilInterrupt_ = periodUnits(pc_);
}

AudioClock::~AudioClock() {
  stopPipeline();
  releaseResampler();
}

void AudioClock::startPipeline() {
  if (renderer_.joinable() || stopping_) return;
  for (Block& block : blocks_) {
    block.stereo.resize(BlockFrames * 2);
    block.runs.reserve(8);
  }
  try {
    renderer_ = std::thread(&AudioClock::renderAhead, this);
  } catch (const std::system_error&) {
    pipelined_ = false;  // no thread to be had: render on the caller's thread
  }
}

void AudioClock::stopPipeline() {
  {
    std::lock_guard lock(queueLock_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  if (renderer_.joinable()) renderer_.join();
}

// The render thread: fills free blocks with whole chunks until the queue is full, then waits.
void AudioClock::renderAhead() {
  try {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock lock(queueLock_);
        queueChanged_.wait(lock, [&] { return stopping_ || filled_ - taken_ < QueueBlocks; });
        if (stopping_) return;
        block = &blocks_[filled_ % QueueBlocks];
      }
      block->frames = 0;
      block->runs.clear();
      while (block->frames + MaxChunkFrames <= BlockFrames) {
        uint32_t voices = 0;
        size_t n = renderChunk(block->stereo.data() + 2 * block->frames, MaxChunkFrames, voices);
        if (!block->runs.empty() && block->runs.back().voices == voices)
          block->runs.back().frames += n;
        else
          block->runs.push_back({voices, n});
        block->frames += n;
      }
      {
        std::lock_guard lock(queueLock_);
        ++filled_;
      }
      queueChanged_.notify_all();
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(queueLock_);
    renderError_ = std::string("render thread: ") + e.what();
    renderFailed_ = true;
  } catch (...) {
    std::lock_guard lock(queueLock_);
    renderError_ = "render thread: failed";
    renderFailed_ = true;
  }
  queueChanged_.notify_all();
}

AudioClock::Block* AudioClock::takeBlock() {
  std::unique_lock lock(queueLock_);
  queueChanged_.wait(lock, [&] { return filled_ > taken_ || renderFailed_ || stopping_; });
  if (filled_ > taken_) return &blocks_[taken_ % QueueBlocks];
  if (renderFailed_ && !failed()) {
    error_ = renderError_;
    failed_.store(true, std::memory_order_release);
  }
  return nullptr;
}

void AudioClock::releaseBlock() {
  {
    std::lock_guard lock(queueLock_);
    ++taken_;
    blockOffset_ = 0;
  }
  queueChanged_.notify_all();
}

void AudioClock::releaseResampler() {
  if (soxr_) soxr_delete(soxr_);
  soxr_ = nullptr;
}

double AudioClock::resamplerDelayFrames() const {
  return soxr_ ? soxr_delay(soxr_) : 0.0;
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

// A new active-voice count is a new card rate: the old resampler is drained, then replaced.
bool AudioClock::useRate(uint32_t voices) {
  if (soxr_ && voices == soxrVoices_) return true;
  if (soxr_) resample(nullptr, 0);
  releaseResampler();
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  soxr_quality_spec_t quality = soxr_quality_spec(ResamplerQuality, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  double cardRateHz = double(gf1::FrameClockHz) / voices;
  soxr_ = soxr_create(cardRateHz, hostRateHz_, 2, &error, &io, &quality, &runtime);
  if (!soxr_) {
    error_ = std::string("resampler: ") + (error ? error : "failed");
    failed_.store(true, std::memory_order_release);
    return false;
  }
  soxrVoices_ = voices;
  return true;
}

void AudioClock::makeRoom(size_t samples) {
  if (ready_.size() - readyEnd_ >= samples) return;
  std::memmove(ready_.data(), ready_.data() + readyBegin_,
               (readyEnd_ - readyBegin_) * sizeof(int16_t));
  readyEnd_ -= readyBegin_;
  readyBegin_ = 0;
  if (ready_.size() - readyEnd_ < samples) ready_.resize(readyEnd_ + samples);
}

// Feeds card frames to the resampler and appends what it gives to ready_. A null input drains it.
void AudioClock::resample(const int16_t* in, size_t frames) {
  size_t used = 0;
  for (;;) {
    makeRoom(OutputRoomFrames * 2);
    size_t inDone = 0, outDone = 0;
    soxr_process(soxr_, in ? in + used * 2 : nullptr, frames - used, &inDone,
                 ready_.data() + readyEnd_, OutputRoomFrames, &outDone);
    readyEnd_ += outDone * 2;
    used += inDone;
    if (used >= frames && outDone < OutputRoomFrames) break;
  }
}

void AudioClock::produce(int16_t* stereo, size_t frames) {
  if (unheard_) return produceUnheard(stereo, frames);
  size_t wanted = frames * 2;
  if (pipelined_) startPipeline();
  while (readyEnd_ - readyBegin_ < wanted) {
    if (pipelined_) {
      if (!resampleBlock()) break;
      continue;
    }
    uint32_t voices = 0;
    size_t rendered = renderChunk(chunk_.data(), MaxChunkFrames, voices);
    if (failed() || !useRate(voices)) break;
    resample(chunk_.data(), rendered);
  }
  size_t have = std::min(wanted, readyEnd_ - readyBegin_);
  std::memcpy(stereo, ready_.data() + readyBegin_, have * sizeof(int16_t));
  std::fill(stereo + have, stereo + wanted, int16_t{0});  // only after a failure
  readyBegin_ += have;
}

// A whole block from the render thread through the resampler, each run of chunks in one call.
bool AudioClock::resampleBlock() {
  Block* block = takeBlock();
  if (!block) return false;
  const int16_t* in = block->stereo.data();
  bool ok = true;
  for (const Run& run : block->runs) {
    if (failed() || !useRate(run.voices)) {
      ok = false;
      break;
    }
    resample(in, run.frames);
    in += 2 * run.frames;
  }
  releaseBlock();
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
  if (pipelined_) startPipeline();
  for (size_t done = 0; pipelined_ && done < cardFrames;) {
    Block* block = takeBlock();
    if (!block) {
      std::fill(stereo + 2 * done, stereo + 2 * cardFrames, int16_t{0});
      break;
    }
    size_t n = std::min(cardFrames - done, block->frames - blockOffset_);
    std::memcpy(stereo + 2 * done, block->stereo.data() + 2 * blockOffset_,
                n * 2 * sizeof(int16_t));
    done += n;
    blockOffset_ += n;
    if (blockOffset_ == block->frames) releaseBlock();
  }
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
