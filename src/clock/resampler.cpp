// The stream: input frames kept per channel until every tap of the frames they complete is in,
// the output in a buffer that the caller takes from.
#include "clock/resampler.h"

#include <cstring>
#include <stdexcept>

#include "clock/resampler_filter.h"
#include "clock/resampler_kernel.h"

namespace kv {

namespace {

using resampling::SpareFrames;
using resampling::Taps;

// Output frames a kernel call makes at most.
constexpr size_t OutputRoomFrames = 4096;

}  // namespace

Resampler::Resampler(uint32_t channels, RateHz inRateHz, uint32_t outRateHz,
                     const VectorFeatures& vectors)
    : channels_(channels),
      inRateHz_(inRateHz),
      outRateHz_(outRateHz),
      kernels_(resampling::kernelsFor(vectors)) {
  if (channels != 1 && channels != 2) throw std::invalid_argument("resampler: 1 or 2 channels");
}

Resampler::~Resampler() = default;

void Resampler::setInputRate(RateHz inRateHz) {
  if (inRateHz == inRateHz_) return;
  if (streaming_) drain();
  inRateHz_ = inRateHz;
}

bool Resampler::process(const int16_t* in, size_t frames) {
  if (!streaming_) {
    if (!filter_ || !(filter_->inRateHz == inRateHz_)) {
      auto filter = std::make_unique<resampling::Filter>();
      if (!resampling::makeFilter(*filter, inRateHz_, outRateHz_, kernels_.table, error_))
        return false;
      filter_ = std::move(filter);
    }
    // The first output frame is centred on the first input frame: the taps before it read
    // silence.
    inputFrames_ = Taps / 2 - 1;
    left_.assign(inputFrames_, 0);
    right_.assign(channels_ == 2 ? inputFrames_ : 0, 0);
    next_ = 0;
    phase_ = 0;
    done_ = 0;
    fed_ = made_ = 0;
    streaming_ = true;
  }
  feed(in, frames);
  fed_ += frames;
  return true;
}

void Resampler::drain() {
  // Silence after the last frame, until every output frame before its end is made.
  feed(nullptr, Taps / 2);
  streaming_ = false;
}

void Resampler::finish() {
  if (streaming_) drain();
}

size_t Resampler::inputFor(size_t frames) const {
  if (waiting() >= frames) return 0;
  if (!streaming_) return 1;
  // The last frame wanted is `ahead` phases on from phase_ (done_ of them made already); phase j
  // of a cycle starts floor(j x M / L) input frames into it.
  const resampling::Filter& f = *filter_;
  const uint64_t ahead = done_ + frames - waiting() - 1;
  const size_t first = next_ + size_t((phase_ + ahead) * f.inFrames / f.phases -
                                      uint64_t{phase_} * f.inFrames / f.phases);
  return first + Taps > inputFrames_ ? first + Taps - inputFrames_ : 1;
}

double Resampler::delayFrames() const {
  if (!streaming_) return 0.0;
  return double(fed_) * filter_->phases / filter_->inFrames - double(made_);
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
  // Past the input, room for what the wide kernel's loads read beyond it.
  if (left_.size() < inputFrames_ + frames + SpareFrames) {
    left_.resize(inputFrames_ + frames + SpareFrames);
    if (channels_ == 2) right_.resize(inputFrames_ + frames + SpareFrames);
  }
  int16_t* left = left_.data() + inputFrames_;
  int16_t* right = channels_ == 2 ? right_.data() + inputFrames_ : nullptr;
  if (!in) {
    std::fill(left, left + frames, int16_t{0});
    if (right) std::fill(right, right + frames, int16_t{0});
  } else if (!right) {
    std::copy(in, in + frames, left);
  } else {
    for (size_t f = 0; f < frames; ++f) {
      left[f] = in[2 * f];
      right[f] = in[2 * f + 1];
    }
  }
  inputFrames_ += frames;
  resampling::Run run{.filter = *filter_,
                      .left = left_.data(),
                      .right = channels_ == 2 ? right_.data() : left_.data(),
                      .frames = inputFrames_,
                      .next = next_,
                      .phase = phase_,
                      .done = done_,
                      .out = nullptr,
                      .room = OutputRoomFrames};
  const resampling::Kernel kernel = channels_ == 2 ? kernels_.stereo : kernels_.mono;
  for (;;) {
    makeRoom(OutputRoomFrames * channels_);
    run.out = ready_.data() + end_;
    size_t made = kernel(run);
    end_ += channels_ * made;
    made_ += made;
    if (made < OutputRoomFrames) break;
  }
  // Only the frames still to be read stay.
  std::copy(left_.begin() + ptrdiff_t(run.next), left_.begin() + ptrdiff_t(inputFrames_),
            left_.begin());
  if (channels_ == 2)
    std::copy(right_.begin() + ptrdiff_t(run.next), right_.begin() + ptrdiff_t(inputFrames_),
              right_.begin());
  inputFrames_ -= run.next;
  next_ = 0;
  phase_ = run.phase;
  done_ = run.done;
}

size_t Resampler::take(int16_t* out, size_t frames) {
  size_t samples = std::min(frames * channels_, end_ - begin_);
  if (samples == 0) return 0;  // `out` may be null then
  std::memcpy(out, ready_.data() + begin_, samples * sizeof(int16_t));
  begin_ += samples;
  return samples / channels_;
}

}  // namespace kv
