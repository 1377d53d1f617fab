// The card's output to the host rate: 16-bit stereo at 617,400 / N Hz (N active voices) through
// libsoxr to the host's rate, and the host frames made so far, waiting to be taken.
// libsoxr at its high quality, one thread, no dither, so every run gives the same output. A sine
// sweep through this stage (tools/sinetest/sweep.cpp, 20 voices to 48 kHz) measures it flat
// within 0.008 dB to 14 kHz (90.7% of the card's Nyquist frequency, as 20 kHz is of 44.1 kHz's)
// and every image and alias of a tone up to 15.4 kHz at or under -119 dBFS; its delay is about
// 3.8 ms. Its lower recipes (16-bit, medium, low) measure no cheaper here (about 0.04 s of CPU
// a minute of stereo, each), nor did a polyphase filter made for the ratio (80 taps, 1,600
// phases, vectorised: 0.05 to 0.06 s) at the same figures.
// On x86 the stage takes and gives split float channels, converted here in vector steps: the
// same values libsoxr's own int16 conversions give (int16 to float is exact; float to int16
// rounds to nearest even and saturates, as its x87 store does), at a fraction of their cost.
// A new voice count is a new input rate: what the old rate still holds is drained out first.
// Thread rules: none; one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct soxr;

namespace kv {

class Resampler {
 public:
  explicit Resampler(uint32_t hostRateHz) : hostRateHz_(hostRateHz) {}
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes `frames` card frames (interleaved stereo) rendered with `voices` active voices and
  // adds the host frames they complete to those waiting. False when the stage for that rate
  // cannot be made; error() then says why.
  bool process(uint32_t voices, const int16_t* stereo, size_t frames);
  // The end of the input: what the stage still holds joins the frames waiting.
  void finish();
  // Host frames waiting, and taking up to `frames` of them; returns the frames taken.
  size_t waiting() const { return (end_ - begin_) / 2; }
  size_t take(int16_t* stereo, size_t frames);
  // The stage's current delay in host frames.
  double delayFrames() const;
  const std::string& error() const { return error_; }

 private:
  bool useRate(uint32_t voices);
  // Feeds card frames to libsoxr and adds what it gives; a null input drains it.
  void feed(const int16_t* in, size_t frames);
  void makeRoom(size_t samples);
  void release();

  uint32_t hostRateHz_;
  soxr* soxr_ = nullptr;
  uint32_t voices_ = 0;
  std::vector<int16_t> ready_;  // [begin_, end_) made and not yet taken
  std::vector<float> inLeft_, inRight_, outLeft_, outRight_;  // the float channels (x86)
  size_t begin_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace kv
