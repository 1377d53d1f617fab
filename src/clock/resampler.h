// The card's output to the host rate: 16-bit stereo at 617,400 / N Hz (N active voices) to the
// host's rate through a polyphase filter made for the exact ratio of the two rates.
// The filter is a Kaiser-windowed sinc of 64 taps whose transition band is centred on the lower
// rate's Nyquist frequency, so that the images of every tone in its pass band (90.7% of that
// frequency: 20 kHz at 44.1 kHz, 14 kHz at the 20 voices' 30,870 Hz) fall in its stop band.
// The sine sweep (tools/sinetest/sweep.cpp) measures it: see resampler.cpp. Its delay is 32 card
// frames (1 ms at 30,870 Hz).
// The ratio L/M (host frames to card frames, in lowest terms) comes back to its start every L
// host frames, so the table holds the L phases of the filter in the order they come and the
// filter reads it straight through. The sums are exact integer sums: every machine, with vectors
// of any width, gives the same bytes. Where the processor has 16-bit AVX-512, sixteen host frames
// are made at once, each card frame pair read once for all sixteen.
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

  // The host frames go in groups of sixteen phases, and each frame's taps are read in rows: row r
  // holds card frames 2r and 2r + 1 from the group's first frame, so a frame whose first tap is
  // `at` frames in has its taps 2r - at and 2r + 1 - at there. The middle rows (those where some
  // phase has a tap of a quarter or more, and as many more as keep the others' sum in 32 bits)
  // keep their taps in 22 bits, as a high part in units of 2^-14 and a low part in units of
  // 2^-22; the plain rows outside them keep theirs in 16 bits, in units of 2^-17.
  // One phase's taps: taps[i] is the plain tap or the high part, low[i] the low part (or 0).
  struct alignas(64) PhaseTaps {
    int16_t taps[Taps];
    int16_t low[Taps];
  };
  // The wide path's table: a row's taps for each of a group's sixteen phases side by side (taps
  // 2r - at and 2r + 1 - at of phase j at words 2j and 2j + 1, 0 where it has none).
  struct alignas(64) Row {
    int16_t taps[2 * GroupFrames];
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
    std::vector<uint16_t> at;          // each phase's first tap, in frames from its group's first
    uint32_t rows = 0;                 // the rows any phase reaches
    uint32_t middleFirst = 0, middleEnd = 0;  // the middle rows
    // The wide path's table rows a group: each row once, the middle ones twice (high, low).
    uint32_t tableRows() const { return rows + (middleEnd - middleFirst); }
    // The wide path's table, a group after another: its plain rows in order, then its middle
    // rows' high and low parts, row by row; or empty.
    std::vector<Row> table;
    std::vector<uint32_t> groupAdvance;  // card frames from a whole group's first frame to the next
  };
  bool useRate(uint32_t voices);
  static bool makeFilter(Filter& filter, uint32_t voices, uint32_t hostRateHz, std::string& why);
  static bool placeTaps(Filter& filter, const std::vector<double>& taps, std::string& why);
  static void makeTable(Filter& filter);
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
