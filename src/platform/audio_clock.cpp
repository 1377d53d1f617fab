#include "platform/audio_clock.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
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

// High quality: measured at the same delay as medium quality (about 3.8 ms at 48 kHz) for a few
// percent more time, with a flatter pass band. No dither, so every run gives the same output.
constexpr unsigned long ResamplerQuality = SOXR_HQ;
constexpr size_t OutputRoomFrames = 4096;

}  // namespace

AudioClock::AudioClock(Pc& pc, uint32_t hostRateHz)
    : pc_(pc), hostRateHz_(hostRateHz), untilInterrupt_(0) {
  if (hostRateHz == 0) throw std::invalid_argument("audio rate must not be 0");
  chunk_.resize(MaxChunkFrames * 2);
  ready_.reserve(OutputRoomFrames * 4);
  std::lock_guard lock(pc_.interruptLock());
  untilInterrupt_ = periodUnits(pc_);
}

AudioClock::~AudioClock() {
  releaseResampler();
}

void AudioClock::releaseResampler() {
  if (soxr_) soxr_delete(soxr_);
  soxr_ = nullptr;
}

double AudioClock::resamplerDelayFrames() const {
  return soxr_ ? soxr_delay(soxr_) : 0.0;
}

size_t AudioClock::renderChunk(int16_t* out, size_t limit, uint32_t& voices) {
  std::lock_guard lock(pc_.interruptLock());
  voices = pc_.card.activeVoices();
  int64_t unit = frameUnits(voices);
  int64_t toInterrupt = (untilInterrupt_ + unit - 1) / unit;  // frames that start before it
  size_t frames = static_cast<size_t>(std::min<int64_t>(toInterrupt, int64_t(limit)));
  pc_.card.render(out, frames);
  cardFrames_ += frames;
  untilInterrupt_ -= static_cast<int64_t>(frames) * unit;
  // Several interrupts can fall inside one frame when the divisor is tiny.
  while (untilInterrupt_ <= 0) {
    ++interrupts_;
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

// Feeds card frames to the resampler and appends what it gives to ready_. A null input drains it.
void AudioClock::resample(const int16_t* in, size_t frames) {
  size_t used = 0;
  for (;;) {
    size_t had = ready_.size();
    ready_.resize(had + OutputRoomFrames * 2);
    size_t inDone = 0, outDone = 0;
    soxr_process(soxr_, in ? in + used * 2 : nullptr, frames - used, &inDone, ready_.data() + had,
                 OutputRoomFrames, &outDone);
    ready_.resize(had + outDone * 2);
    used += inDone;
    if (used >= frames && outDone < OutputRoomFrames) break;
  }
}

void AudioClock::produce(int16_t* stereo, size_t frames) {
  size_t wanted = frames * 2;
  while (ready_.size() < wanted) {
    uint32_t voices = 0;
    size_t rendered = renderChunk(chunk_.data(), MaxChunkFrames, voices);
    if (failed() || !useRate(voices)) {
      ready_.resize(wanted, 0);
      break;
    }
    resample(chunk_.data(), rendered);
  }
  std::memcpy(stereo, ready_.data(), wanted * sizeof(int16_t));
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(wanted));
  if (wav_) wav_->write(stereo, frames);
}

void AudioClock::produceNative(int16_t* stereo, size_t cardFrames) {
  for (size_t done = 0; done < cardFrames;) {
    uint32_t voices = 0;
    done += renderChunk(stereo + 2 * done, std::min(cardFrames - done, MaxChunkFrames), voices);
  }
  if (wav_) wav_->write(stereo, cardFrames);
}

double AudioClock::cardRateHz() {
  std::lock_guard lock(pc_.interruptLock());
  return pc_.card.frameRateHz();
}

}  // namespace kv
