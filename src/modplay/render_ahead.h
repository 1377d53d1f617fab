// --wav's render on a thread of its own, a few chunks ahead of the file: writing a render to a
// file costs the system about as long as rendering it (for a 4-channel song), so the two overlap.
// The chunks are those the plain loop would render: `chunkFrames` at a time, up to the song's
// end or `limit` frames, each holding only the frames that are song.
// Thread rules: next() and the destructor on the foreground, which may also ask the playback for
// its status and error meanwhile (SongPlayback's thread rules); the render thread is the only one
// that renders.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "modplay/playback.h"

namespace kv::modplay {

class RenderAhead {
 public:
  RenderAhead(SongPlayback& playback, uint64_t limit, size_t chunkFrames);
  // Stops the render (at the end of the chunk it is on) and waits for it.
  ~RenderAhead();
  RenderAhead(const RenderAhead&) = delete;
  RenderAhead& operator=(const RenderAhead&) = delete;

  // The next chunk's stereo samples, valid until the next call; empty once the song or the limit
  // has been reached.
  std::span<const int16_t> next();

 private:
  static constexpr size_t Slots = 4;
  void run();

  SongPlayback& playback_;
  const uint64_t limit_;
  const size_t chunkFrames_;
  std::array<std::vector<int16_t>, Slots> slots_;
  std::array<size_t, Slots> frames_{};  // the song frames each slot holds
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;    // chunks rendered (slot: count % Slots)
  uint64_t taken_ = 0;     // chunks handed out
  bool finished_ = false;  // the render has reached the song's end or the limit
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kv::modplay
