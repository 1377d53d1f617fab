#include "clock/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>

#include "machine/gf1/gf1_registers.h"

namespace kv {

namespace {

// High quality: measured at the same delay as medium quality (about 3.8 ms at 48 kHz) for a few
// percent more time, with a flatter pass band. No dither, so every run gives the same output.
constexpr unsigned long Quality = SOXR_HQ;
constexpr size_t OutputRoomFrames = 4096;

}  // namespace

Resampler::~Resampler() {
  release();
}

void Resampler::release() {
  if (soxr_) soxr_delete(soxr_);
  soxr_ = nullptr;
}

double Resampler::delayFrames() const {
  return soxr_ ? soxr_delay(soxr_) : 0.0;
}

bool Resampler::useRate(uint32_t voices) {
  if (soxr_ && voices == voices_) return true;
  if (soxr_) feed(nullptr, 0);
  release();
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  soxr_quality_spec_t quality = soxr_quality_spec(Quality, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  double cardRateHz = double(gf1::FrameClockHz) / voices;
  soxr_ = soxr_create(cardRateHz, hostRateHz_, 2, &error, &io, &quality, &runtime);
  if (!soxr_) {
    error_ = std::string("resampler: ") + (error ? error : "failed");
    return false;
  }
  voices_ = voices;
  return true;
}

bool Resampler::process(uint32_t voices, const int16_t* stereo, size_t frames) {
  if (!useRate(voices)) return false;
  feed(stereo, frames);
  return true;
}

void Resampler::finish() {
  if (soxr_) feed(nullptr, 0);
  release();
}

void Resampler::makeRoom(size_t samples) {
  if (ready_.size() - end_ >= samples) return;
  if (end_ > begin_)  // an empty buffer may have no storage yet
    std::memmove(ready_.data(), ready_.data() + begin_, (end_ - begin_) * sizeof(int16_t));
  end_ -= begin_;
  begin_ = 0;
  if (ready_.size() - end_ < samples) ready_.resize(end_ + samples);
}

void Resampler::feed(const int16_t* in, size_t frames) {
  size_t used = 0;
  for (;;) {
    makeRoom(OutputRoomFrames * 2);
    size_t inDone = 0, outDone = 0;
    soxr_process(soxr_, in ? in + used * 2 : nullptr, frames - used, &inDone, ready_.data() + end_,
                 OutputRoomFrames, &outDone);
    end_ += outDone * 2;
    used += inDone;
    if (used >= frames && outDone < OutputRoomFrames) break;
  }
}

size_t Resampler::take(int16_t* stereo, size_t frames) {
  size_t samples = std::min(frames * 2, end_ - begin_);
  std::memcpy(stereo, ready_.data() + begin_, samples * sizeof(int16_t));
  begin_ += samples;
  return samples / 2;
}

}  // namespace kv
