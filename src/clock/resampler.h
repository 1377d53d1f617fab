// The card's output to the host rate: 16-bit stereo at 617,400 / N Hz (N active voices) to the
// host's rate through a polyphase filter made for the exact ratio of the two rates.
// The filter is a Kaiser-windowed sinc of 64 taps whose transition band is centred on the lower
// rate's Nyquist frequency, so that the images of every tone in its pass band (90.7% of that
// frequency: 20 kHz at 44.1 kHz, 14 kHz at the 20 voices' 30,870 Hz) fall in its stop band.
// The sine sweep (tools/sinetest/sweep.cpp) measures it: see resampler.cpp. Its delay is 32 card
// frames (1 ms at 30,870 Hz).
// The ratio L/M (host frames to card frames, in lowest terms) comes back to its start every L
// host frames, so the table holds the L phases of the filter in the order they come and the
// filter reads it straight through. The sums are float multiplies and adds in one fixed order
// (never fused), the same with vectors of any width: every machine gives the same bytes.
// A new voice count is a new input rate: what the old rate still holds is drained out first.
// Thread rules: none; one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class Resampler {
 public:
  // Taps of the filter, in card frames, and in one block of its table.
  static constexpr size_t Taps = 64;
  static constexpr size_t BlockTaps = 16;

  explicit Resampler(uint32_t hostRateHz) : hostRateHz_(hostRateHz) {}
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes `frames` card frames (interleaved stereo) rendered with `voices` active voices and
  // adds the host frames they complete to those waiting. False when no filter can be made for
  // that rate; error() then says why.
  bool process(uint32_t voices, const int16_t* stereo, size_t frames);
  // The end of the input: what the filter still holds joins the frames waiting.
  void finish();
  // Host frames waiting, and taking up to `frames` of them; returns the frames taken.
  size_t waiting() const { return (end_ - begin_) / 2; }
  size_t take(int16_t* stereo, size_t frames);
  // The stage's current delay in host frames.
  double delayFrames() const;
  const std::string& error() const { return error_; }

 private:
  // The filter for one pair of rates.
  struct Filter {
    uint32_t voices = 0;
    uint32_t phases = 0;               // L: host frames in one cycle of the ratio
    uint32_t cardFrames = 0;           // M: card frames in one cycle
    struct alignas(64) TapBlock {
      float tap[BlockTaps];
    };
    std::vector<TapBlock> taps;        // phases x Taps, in the order the phases come
    std::vector<uint8_t> advance;      // card frames to move on after each phase
    size_t maxAdvance = 0;
  };
  bool useRate(uint32_t voices);
  static bool makeFilter(Filter& filter, uint32_t voices, uint32_t hostRateHz, std::string& why);
  // Appends card frames (null: `frames` frames of silence) and makes what they complete.
  void feed(const int16_t* in, size_t frames);
  // The end of one rate: its held frames out, then nothing held.
  void drain();
  void makeRoom(size_t samples);

  uint32_t hostRateHz_;
  Filter filter_;
  // Card frames as floats, a vector a channel; the next host frame's first tap is frame next_.
  std::vector<float> left_, right_;
  size_t inputFrames_ = 0, next_ = 0;
  uint32_t phase_ = 0;
  uint64_t fed_ = 0, made_ = 0;  // card frames fed and host frames made at this rate
  std::vector<int16_t> ready_;  // [begin_, end_) made and not yet taken
  size_t begin_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace kv
