#include "clock/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#define KV_FLOAT_IO 1
#endif

#include "machine/gf1/gf1_registers.h"

namespace kv {

namespace {

// High quality: measured at the same delay as medium quality (about 3.8 ms at 48 kHz) for a few
// percent more time, with a flatter pass band. No dither, so every run gives the same output.
constexpr unsigned long Quality = SOXR_HQ;
constexpr size_t OutputRoomFrames = 4096;

#if KV_FLOAT_IO
// Interleaved int16 frames to two float channels, exactly.
void toFloat(const int16_t* in, size_t frames, float* left, float* right) {
  size_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f));
    __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
    _mm_storeu_ps(left + f, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(right + f, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  for (; f < frames; ++f) {
    left[f] = in[2 * f];
    right[f] = in[2 * f + 1];
  }
}

// Two float channels to interleaved int16 frames: rounded to nearest (ties to even) and
// saturated, NaN to -32768, as libsoxr's own undithered conversion on x86.
void toInt16(const float* left, const float* right, size_t frames, int16_t* out) {
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  auto clamp = [&](__m128 x) { return _mm_min_ps(_mm_max_ps(x, low), high); };  // NaN: low
  size_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    __m128i l = _mm_cvtps_epi32(clamp(_mm_loadu_ps(left + f)));
    __m128i r = _mm_cvtps_epi32(clamp(_mm_loadu_ps(right + f)));
    __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), packed);
  }
  for (; f < frames; ++f) {
    out[2 * f] = static_cast<int16_t>(_mm_cvtss_si32(clamp(_mm_set_ss(left[f]))));
    out[2 * f + 1] = static_cast<int16_t>(_mm_cvtss_si32(clamp(_mm_set_ss(right[f]))));
  }
}
#endif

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
#if KV_FLOAT_IO
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
#else
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
#endif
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

// Moves what waits to the front only when the end has too little room, in a buffer kept at
// least four times what waits and is asked for, so each frame is seldom moved.
void Resampler::makeRoom(size_t samples) {
  if (ready_.size() - end_ >= samples) return;
  if (end_ > begin_)  // an empty buffer may have no storage yet
    std::memmove(ready_.data(), ready_.data() + begin_, (end_ - begin_) * sizeof(int16_t));
  end_ -= begin_;
  begin_ = 0;
  if (ready_.size() < 4 * (end_ + samples)) ready_.resize(4 * (end_ + samples));
}

void Resampler::feed(const int16_t* in, size_t frames) {
#if KV_FLOAT_IO
  if (inLeft_.size() < frames) {
    inLeft_.resize(frames);
    inRight_.resize(frames);
  }
  if (outLeft_.empty()) {
    outLeft_.resize(OutputRoomFrames);
    outRight_.resize(OutputRoomFrames);
  }
  if (in) toFloat(in, frames, inLeft_.data(), inRight_.data());
#endif
  size_t used = 0;
  for (;;) {
    makeRoom(OutputRoomFrames * 2);
    size_t inDone = 0, outDone = 0;
#if KV_FLOAT_IO
    const float* inputs[2] = {inLeft_.data() + used, inRight_.data() + used};
    float* outputs[2] = {outLeft_.data(), outRight_.data()};
    soxr_process(soxr_, in ? inputs : nullptr, frames - used, &inDone, outputs, OutputRoomFrames,
                 &outDone);
    toInt16(outLeft_.data(), outRight_.data(), outDone, ready_.data() + end_);
#else
    soxr_process(soxr_, in ? in + used * 2 : nullptr, frames - used, &inDone, ready_.data() + end_,
                 OutputRoomFrames, &outDone);
#endif
    end_ += outDone * 2;
    used += inDone;
    if (used >= frames && outDone < OutputRoomFrames) break;
  }
}

size_t Resampler::take(int16_t* stereo, size_t frames) {
  size_t samples = std::min(frames * 2, end_ - begin_);
  if (samples == 0) return 0;  // `stereo` may be null then
  std::memcpy(stereo, ready_.data() + begin_, samples * sizeof(int16_t));
  begin_ += samples;
  return samples / 2;
}

}  // namespace kv
