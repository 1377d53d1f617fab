#include "clock/audio_clock.h"

#include <algorithm>
#include <numeric>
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
// The card's rate with `voices` active voices.
RateHz cardRate(uint32_t voices) {
  return {gf1::FrameClockHz, voices};
}

}  // namespace

AudioClock::AudioClock(Pc& pc, uint32_t hostRateHz)
    : pc_(pc),
      voices_(pc.card.activeVoices()),
      resampler_(2, cardRate(voices_), hostRateHz),
      untilInterrupt_(0) {
  if (hostRateHz == 0) throw std::invalid_argument("audio rate must not be 0");
  block_.resize(BlockFrames * 2);
  uint64_t unitsPerSecond = uint64_t{gf1::FrameClockHz} * PitClockHz;
  uint64_t common = std::gcd(unitsPerSecond, uint64_t{hostRateHz});
  hostStep_ = static_cast<int64_t>(unitsPerSecond / common);
  timeScale_ = static_cast<int64_t>(hostRateHz / common);
  std::lock_guard lock(pc_.interruptLock());
  untilInterrupt_ = periodUnits(pc_);
}

void AudioClock::fail(std::string error) {
  if (failed()) return;
  error_ = std::move(error);
  failed_.store(true, std::memory_order_release);
}

size_t AudioClock::renderChunk(int16_t* out, size_t limit, uint32_t& voices, int64_t due,
                               bool later) {
  std::lock_guard lock(pc_.interruptLock());
  voices = pc_.card.activeVoices();
  int64_t unit = frameUnits(voices);
  int64_t toInterrupt = (untilInterrupt_ + unit - 1) / unit;  // frames that start before it
  int64_t scaledUnit = unit * timeScale_;
  int64_t toDue = due == INT64_MAX ? toInterrupt : (due + scaledUnit - 1) / scaledUnit;
  size_t frames = static_cast<size_t>(std::min({toInterrupt, toDue, int64_t(limit)}));
  if (later)
    pc_.card.renderLater(out, frames);
  else if (out)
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

void AudioClock::flushCard() {
  std::lock_guard lock(pc_.interruptLock());
  pc_.card.flush();
}

void AudioClock::resample(size_t first, size_t frames) {
  if (frames == 0 || failed()) return;
  if (!resampler_.process(block_.data() + 2 * first, frames)) fail(resampler_.error());
}

// The same chunks as one at a time, each resampled at once, until `frames` host frames wait:
// the resampler tells how many card frames those need. The card mixes the chunks in runs
// (Gf1::renderLater), and they are resampled together.
void AudioClock::produce(int16_t* stereo, size_t frames) {
  if (unheard_) return produceUnheard(stereo, frames);
  while (resampler_.waiting() < frames && !failed()) {
    const size_t need = resampler_.inputFor(frames);
    size_t batched = 0, last = 0;  // card frames in block_, and in its last chunk
    uint32_t voices = voices_;
    while (batched < need && voices == voices_ && batched + MaxChunkFrames <= BlockFrames) {
      last = renderChunk(block_.data() + 2 * batched, MaxChunkFrames, voices, INT64_MAX, true);
      batched += last;
    }
    flushCard();
    if (voices == voices_) {
      resample(0, batched);
    } else {  // the last chunk at a new rate
      resample(0, batched - last);
      voices_ = voices;
      resampler_.setInputRate(cardRate(voices));
      resample(batched - last, last);
    }
  }
  size_t have = resampler_.take(stereo, frames);
  std::fill(stereo + 2 * have, stereo + 2 * frames, int16_t{0});  // only after a failure
}

// The card runs until its time reaches the host's: the frames that start before it, moved on in
// runs between the interrupts that change the card.
void AudioClock::produceUnheard(int16_t* stereo, size_t frames) {
  lead_ -= static_cast<int64_t>(frames) * hostStep_;
  while (lead_ < 0) {
    uint32_t voices = 0;
    size_t rendered = renderChunk(nullptr, MaxChunkFrames, voices, -lead_, true);
    lead_ += static_cast<int64_t>(rendered) * frameUnits(voices) * timeScale_;
  }
  flushCard();
  std::fill(stereo, stereo + frames * 2, int16_t{0});
}

uint64_t AudioClock::skipToInterrupt(uint64_t count) {
  while (interruptsRaised() < count) {
    uint32_t voices = 0;
    renderChunk(nullptr, MaxChunkFrames, voices);
  }
  flushCard();
  return cardFramesRendered();
}

void AudioClock::produceNative(int16_t* stereo, size_t cardFrames) {
  for (size_t done = 0; done < cardFrames;) {
    uint32_t voices = 0;
    done += renderChunk(stereo + 2 * done, std::min(cardFrames - done, MaxChunkFrames), voices,
                        INT64_MAX, true);
  }
  flushCard();
}

double AudioClock::cardRateHz() {
  std::lock_guard lock(pc_.interruptLock());
  return pc_.card.frameRateHz();
}

}  // namespace kv
