#include "clock/render_queue.h"

#include <exception>
#include <system_error>

namespace kv {

RenderQueue::RenderQueue(Render render, size_t chunkFrames, Finish finish)
    : render_(std::move(render)), chunkFrames_(chunkFrames), finish_(std::move(finish)) {}

RenderQueue::~RenderQueue() {
  stop();
}

bool RenderQueue::start() {
  if (thread_.joinable() || stopping_) return true;  // stopped: take() gives nothing
  for (Block& block : blocks_) {
    block.stereo.resize(BlockFrames * 2);
    block.runs.reserve(8);
  }
  try {
    thread_ = std::thread(&RenderQueue::renderAhead, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RenderQueue::requestStop() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void RenderQueue::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

// Fills free blocks with whole chunks until the queue is full, then waits.
void RenderQueue::renderAhead() {
  try {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock lock(lock_);
        if (!stopping_ && filled_ - taken_ == QueueBlocks) {
          producerWaits_ = true;
          changed_.wait(
              lock, [&] { return stopping_ || QueueBlocks - (filled_ - taken_) >= WakeBlocks; });
          producerWaits_ = false;
        }
        if (stopping_) return;
        block = &blocks_[filled_ % QueueBlocks];
      }
      block->frames = 0;
      block->runs.clear();
      while (block->frames + chunkFrames_ <= BlockFrames) {
        uint32_t voices = 0;
        size_t n = render_(block->stereo.data() + 2 * block->frames, chunkFrames_, voices);
        if (!block->runs.empty() && block->runs.back().voices == voices)
          block->runs.back().frames += n;
        else
          block->runs.push_back({voices, n});
        block->frames += n;
      }
      if (finish_) finish_(*block);
      bool wake;
      {
        std::lock_guard lock(lock_);
        ++filled_;
        wake = consumerWaits_ && filled_ - taken_ >= consumerWakeBlocks();
      }
      if (wake) changed_.notify_all();
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(lock_);
    if (!stopping_) {
      error_ = std::string("render thread: ") + e.what();
      failed_ = true;
    }
  } catch (...) {
    std::lock_guard lock(lock_);
    if (!stopping_) {
      error_ = "render thread: failed";
      failed_ = true;
    }
  }
  changed_.notify_all();
}

RenderQueue::Block* RenderQueue::take() {
  std::unique_lock lock(lock_);
  if (!(filled_ > taken_ || failed_ || stopping_)) {
    consumerWaits_ = true;
    changed_.wait(lock,
                  [&] { return filled_ - taken_ >= consumerWakeBlocks() || failed_ || stopping_; });
    consumerWaits_ = false;
  }
  return filled_ > taken_ && !stopping_ ? &blocks_[taken_ % QueueBlocks] : nullptr;
}

void RenderQueue::release() {
  bool wake;
  {
    std::lock_guard lock(lock_);
    ++taken_;
    wake = producerWaits_ && QueueBlocks - (filled_ - taken_) >= WakeBlocks;
  }
  if (wake) changed_.notify_all();
}

bool RenderQueue::failed() {
  std::lock_guard lock(lock_);
  return failed_;
}

std::string RenderQueue::error() {
  std::lock_guard lock(lock_);
  return error_;
}

}  // namespace kv
