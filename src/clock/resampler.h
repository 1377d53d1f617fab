// The card's output to the host rate: 16-bit stereo at 617,400 / N Hz (N active voices) to the
// host's rate through a polyphase filter made for the exact ratio of the two rates.
// The filter is a Kaiser-windowed sinc of 64 taps whose transition band is centred on the lower
// rate's Nyquist frequency, so that the images of every tone in its pass band (90.7% of that
// frequency: 20 kHz at 44.1 kHz, 14 kHz at the 20 voices' 30,870 Hz) fall in its stop band.
// The sine sweep (tools/sinetest/sweep.cpp) measures it: see resampler.cpp. Its delay is 32 card
// frames (1 ms at 30,870 Hz).
// The ratio L/M (host frames to card frames, in lowest terms) comes back to its start every L
// host frames, so the table holds the L phases of the filter in the order they come and the
// filter reads it straight through. Each tap is a 22-bit fixed-point number kept as two 16-bit
// parts, and the sums are exact integer sums: every machine, with vectors of any width, gives
// the same bytes. Where the processor has 16-bit AVX-512, sixteen host frames are made at once
// from a second table that holds the taps of sixteen phases side by side.
// A new voice count is a new input rate: what the old rate still holds is drained out first.
// Thread rules: none; one thread at a time.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class Resampler {
 public:
  // Taps of the filter, in card frames; host frames made together by the wide path.
  static constexpr size_t Taps = 64;
  static constexpr size_t GroupFrames = 16;

  // One phase's taps: tap i is (high[i] x 256 + low[i]) / 2^22.
  struct alignas(64) PhaseTaps {
    int16_t high[Taps];
    int16_t low[Taps];
  };
  // Sixteen phases from a multiple of 16 on, for the wide path: pair k holds taps 2k and 2k + 1
  // of each phase j at words 2j and 2j + 1, and index[2j] is how many card frames after the
  // group's first frame phase j's first tap falls (index[2j + 1] one more).
  struct alignas(64) PhaseGroup {
    uint16_t index[2 * GroupFrames];
    struct Pair {
      int16_t high[2 * GroupFrames];
      int16_t low[2 * GroupFrames];
    } pairs[Taps / 2];
    uint32_t advance;  // card frames from this group's first frame to the next group's
  };

  // Both channels, or one of them alone (its host frames then one sample each).
  enum class Channels { Stereo, Left, Right };

  explicit Resampler(uint32_t hostRateHz, Channels channels = Channels::Stereo)
      : hostRateHz_(hostRateHz),
        channels_(channels),
        samplesPerFrame_(channels == Channels::Stereo ? 2 : 1) {}
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes `frames` card frames (interleaved stereo) rendered with `voices` active voices and
  // adds the host frames they complete (of its channels) to those waiting. False when no filter
  // can be made for that rate; error() then says why.
  bool process(uint32_t voices, const int16_t* stereo, size_t frames);
  // The end of the input: what the filter still holds joins the frames waiting.
  void finish();
  // Host frames waiting, and taking up to `frames` of them; returns the frames taken.
  size_t waiting() const { return (end_ - begin_) / samplesPerFrame_; }
  size_t take(int16_t* out, size_t frames);
  // The frames waiting, read in place (waiting() of them), and dropping the first `frames`.
  const int16_t* waitingSamples() const { return ready_.data() + begin_; }
  void drop(size_t frames) { begin_ += std::min(frames * samplesPerFrame_, end_ - begin_); }
  // Makes the filter for `voices` to `hostRateHz` ahead of its first use, away from a thread that
  // is to be fast (any resampler shares the last few asked for, and waits for one being made);
  // false when none can be.
  static bool prepare(uint32_t voices, uint32_t hostRateHz);
  // The stage's current delay in host frames.
  double delayFrames() const;
  const std::string& error() const { return error_; }

 private:
  // The filter for one pair of rates.
  struct Filter {
    uint32_t voices = 0;
    uint32_t phases = 0;               // L: host frames in one cycle of the ratio
    uint32_t cardFrames = 0;           // M: card frames in one cycle
    std::vector<PhaseTaps> taps;       // the L phases, in the order they come
    std::vector<uint8_t> advance;      // card frames to move on after each phase
    std::vector<PhaseGroup> groups;    // the wide path's table, or empty
  };
  bool useRate(uint32_t voices);
  static bool makeFilter(Filter& filter, uint32_t voices, uint32_t hostRateHz, std::string& why);
  static void makeGroups(Filter& filter);
  // The filter for a pair of rates, made or shared; null when none can be made (`why` says why).
  static std::shared_ptr<const Filter> sharedFilter(uint32_t voices, uint32_t hostRateHz,
                                                    std::string& why);
  // Appends card frames (null: `frames` frames of silence) and makes what they complete.
  void feed(const int16_t* in, size_t frames);
  // The end of one rate: its held frames out, then nothing held.
  void drain();
  void makeRoom(size_t samples);

  uint32_t hostRateHz_;
  Channels channels_;
  size_t samplesPerFrame_;
  std::shared_ptr<const Filter> filter_;  // null before the first input, and after finish()
  // Card frames, a vector a channel (right_ unused for one channel); the next host frame's
  // first tap is frame next_.
  std::vector<int16_t> left_, right_;
  size_t inputFrames_ = 0, next_ = 0;
  uint32_t phase_ = 0;
  uint32_t done_ = 0;            // host frames of the group at phase_ made already
  uint64_t fed_ = 0, made_ = 0;  // card frames fed and host frames made at this rate
  std::vector<int16_t> ready_;  // [begin_, end_) made and not yet taken
  size_t begin_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace kv
