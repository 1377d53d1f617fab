/*
 * Runs the playback's render on a thread of its own into a ring of Slots buffers, while next()
 * hands the filled buffers to the foreground in order. filled_ and taken_ count chunks under
 * lock_, and changed_ wakes whichever side waits. The render thread stops at the song's end or the
 * limit and then sets finished_.
 */
#include "modplay/render_ahead.h"

#include <algorithm>

namespace kv::modplay {

RenderAhead::RenderAhead(SongPlayback& playback, uint64_t limit, size_t chunkFrames)
    : playback_(playback), limit_(limit), chunkFrames_(chunkFrames) {
  for (std::vector<int16_t>& slot : slots_) slot.resize(chunkFrames * 2);
  thread_ = std::thread(&RenderAhead::run, this);
}

RenderAhead::~RenderAhead() {
  {
    std::lock_guard hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RenderAhead::run() {
  uint64_t written = 0;
  for (;;) {
    size_t slot = 0;
    {
      std::unique_lock hold(lock_);
      // The slot the consumer holds (the last one taken) stays untouched.
      changed_.wait(hold, [&] { return stop_ || filled_ - taken_ < Slots - 1; });
      if (stop_) return;
      if (playback_.ended() || written >= limit_) {
        finished_ = true;
        changed_.notify_all();
        return;
      }
      slot = filled_ % Slots;
    }
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(chunkFrames_, limit_ - written));
    const size_t song = playback_.render(slots_[slot].data(), frames);
    written += song;
    {
      std::lock_guard hold(lock_);
      frames_[slot] = song;
      ++filled_;
    }
    changed_.notify_all();
  }
}

std::span<const int16_t> RenderAhead::next() {
  std::unique_lock hold(lock_);
  changed_.wait(hold, [&] { return filled_ > taken_ || finished_; });
  // Once finished with no chunk left, the result is an empty span.
  if (filled_ == taken_) return {};
  const size_t slot = taken_ % Slots;
  ++taken_;
  changed_.notify_all();
  return {slots_[slot].data(), frames_[slot] * 2};
}

}  // namespace kv::modplay
