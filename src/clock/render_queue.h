// Rendering ahead on a thread of its own: the card's frames go into a bounded queue of blocks,
// which the consumer takes in order. Each block holds whole chunks, as the render function
// gives them, with the active-voice count of each run of chunks.
// Thread rules: the render function runs on the queue's thread only; take() and release() on
// one consumer thread. Destroying the queue (or stop()) stops and joins its thread.
#pragma once
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {

class RenderQueue {
 public:
  // Card frames rendered with one active-voice count in a row.
  struct Run {
    uint32_t voices;
    size_t frames;
  };
  struct Block {
    std::vector<int16_t> stereo;
    std::vector<Run> runs;
    size_t frames = 0;
    std::vector<int16_t> made;  // what the finish function made of the block, if any
  };
  // Renders one chunk of at most `limit` frames into `out`, sets `voices` to the active-voice
  // count it was rendered with and returns its frame count. May throw: the queue then fails
  // (unless it is stopping, when the throw only ends the thread).
  using Render = std::function<size_t(int16_t* out, size_t limit, uint32_t& voices)>;
  // Runs on the queue's thread on each block once it is full, before the consumer sees it; may
  // throw as the render function may.
  using Finish = std::function<void(Block& block)>;

  RenderQueue(Render render, size_t chunkFrames, Finish finish = nullptr);
  ~RenderQueue();
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;

  // Starts the thread once (not after stop()); false when no thread can be had.
  bool start();
  // Stops and joins the thread; take() gives nothing more after it. requestStop() only asks,
  // for a queue whose thread may wait on another queue that is to stop first.
  void stop();
  void requestStop();
  bool running() const { return thread_.joinable(); }

  // The next full block, waiting for it; null once the thread failed (error() says how) or the
  // queue stopped. The block stays the consumer's until release().
  Block* take();
  void release();
  bool failed();
  std::string error();

  static constexpr size_t BlockFrames = 8192;
  static constexpr size_t QueueBlocks = 8;
  // A thread that found the queue full sleeps until half of it is free again, and one that found
  // it empty until half of it is full (or the queue ends), so the two sides wake each other a few
  // times a queue, not for every block. The consumer's first block wakes it at once, so that both
  // sides are busy from the start.
  static constexpr size_t WakeBlocks = QueueBlocks / 2;

 private:
  void renderAhead();
  size_t consumerWakeBlocks() const { return taken_ == 0 ? 1 : WakeBlocks; }

  Render render_;
  size_t chunkFrames_;
  Finish finish_;
  // Blocks [taken_, filled_) are full, the rest free for the thread; counts grow without
  // wrapping (block i is blocks_[i % QueueBlocks]).
  std::array<Block, QueueBlocks> blocks_;
  uint64_t taken_ = 0, filled_ = 0;
  bool stopping_ = false, failed_ = false;
  bool producerWaits_ = false, consumerWaits_ = false;
  std::string error_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace kv
