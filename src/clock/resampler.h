// 16-bit audio from one rate to another, as speexdsp's resampler is used: made for a number of
// channels, an input rate and an output rate in Hz; interleaved frames in, frames at the output
// rate out. The filter (resampler_filter.h) is a polyphase filter of 64 taps made for the exact
// ratio of the two rates, so an input rate that is no whole number of Hz (the card's 617,400 / N)
// is given as a fraction. Its delay is 32 input frames (1 ms at 30,870 Hz). The sums are exact
// integer sums, so every machine, with vectors of any width (resampler_kernel.h), gives the same
// bytes. The sine sweep (tools/sinetest/sweep.cpp) measures the filter: see resampler.cpp.
// Thread rules: none; one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/vector_width.h"

namespace kv {

namespace resampling {
struct Filter;
struct Kernels;
}  // namespace resampling

// A rate in Hz as a fraction: 617,400 / 19 Hz is {617400, 19}, 48 kHz {48000}.
struct RateHz {
  uint64_t numerator = 0;
  uint64_t denominator = 1;
  double hz() const { return double(numerator) / double(denominator); }
  // The same rate, however written (rates and denominators under 2^32).
  friend bool operator==(RateHz a, RateHz b) {
    return a.numerator * b.denominator == b.numerator * a.denominator;
  }
};

class Resampler {
 public:
  // `channels` (1 or 2) interleaved, from `inRateHz` to `outRateHz`, with the widest kernels
  // `vectors` allows (the machine's own by default; each gives the same output).
  Resampler(uint32_t channels, RateHz inRateHz, uint32_t outRateHz,
            const VectorFeatures& vectors = vectorFeatures());
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // The input's rate from the next frame on: what the old rate still holds is drained out first.
  void setInputRate(RateHz inRateHz);
  // Takes `frames` input frames and adds the output frames they complete to those waiting. False
  // when no filter can be made for the rates; error() then says why.
  bool process(const int16_t* in, size_t frames);
  // The end of the input: what the filter still holds joins the frames waiting.
  void finish();
  // Input frames to give at this rate before `frames` output frames wait: 0 when they do, else
  // at least 1 (exactly what they need once the rate's first frame is in).
  size_t inputFor(size_t frames) const;
  // Output frames waiting, and taking up to `frames` of them; returns the frames taken.
  size_t waiting() const { return (end_ - begin_) / channels_; }
  size_t take(int16_t* out, size_t frames);
  // The delay now, in output frames.
  double delayFrames() const;
  const std::string& error() const { return error_; }

 private:
  // Appends input frames (null: `frames` frames of silence) and makes what they complete.
  void feed(const int16_t* in, size_t frames);
  // The end of one rate: its held frames out, then nothing held.
  void drain();
  void makeRoom(size_t samples);

  size_t channels_;
  RateHz inRateHz_;
  uint32_t outRateHz_;
  const resampling::Kernels& kernels_;
  // The filter for inRateHz_, made at its first input; `streaming_` while it holds input.
  std::unique_ptr<resampling::Filter> filter_;
  bool streaming_ = false;
  // Input frames, a vector a channel (right_ unused for one channel); the next output frame's
  // first tap is frame next_.
  std::vector<int16_t> left_, right_;
  size_t inputFrames_ = 0, next_ = 0;
  uint32_t phase_ = 0;
  uint32_t done_ = 0;            // output frames of the group at phase_ made already
  uint64_t fed_ = 0, made_ = 0;  // input frames fed and output frames made at this rate
  std::vector<int16_t> ready_;   // [begin_, end_) made and not yet taken
  size_t begin_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace kv
