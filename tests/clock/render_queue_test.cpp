// The render-ahead queue: blocks of whole chunks in order, runs split where the voice count
// changes, the finish function's work on each block before the consumer sees it, the first block
// reaching the consumer at once, and a render that throws failing the queue once the full blocks
// are taken.
#include "clock/render_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kv {
namespace {

// Chunks of 100 frames whose samples count up; the voice count goes from 14 to 20 at frame 500.
struct CountingRender {
  int16_t next = 0;
  size_t throwAfter = SIZE_MAX;
  size_t operator()(int16_t* out, size_t limit, uint32_t& voices) {
    size_t done = size_t(uint16_t(next));
    if (done >= throwAfter) throw std::runtime_error("card on fire");
    voices = done < 500 ? 14 : 20;
    size_t n = std::min<size_t>(limit, 100);
    for (size_t i = 0; i < n; ++i, ++next) out[2 * i] = out[2 * i + 1] = next;
    return n;
  }
};

TEST(RenderQueue, BlocksComeInOrderWithTheirVoiceRuns) {
  CountingRender counting;
  RenderQueue queue([&](int16_t* out, size_t limit, uint32_t& v) { return counting(out, limit, v); },
                    512);
  ASSERT_TRUE(queue.start());
  int16_t expected = 0;
  for (int b = 0; b < 6; ++b) {
    RenderQueue::Block* block = queue.take();
    ASSERT_NE(block, nullptr);
    size_t inRuns = 0;
    for (const RenderQueue::Run& run : block->runs) inRuns += run.frames;
    EXPECT_EQ(inRuns, block->frames);
    if (b == 0) {
      ASSERT_EQ(block->runs.size(), 2u);
      EXPECT_EQ(block->runs[0].voices, 14u);
      EXPECT_EQ(block->runs[0].frames, 500u);
      EXPECT_EQ(block->runs[1].voices, 20u);
    }
    for (size_t f = 0; f < block->frames; ++f, ++expected)
      ASSERT_EQ(block->stereo[2 * f], expected) << "block " << b << " frame " << f;
    queue.release();
  }
  queue.stop();
  EXPECT_EQ(queue.take(), nullptr);
  EXPECT_FALSE(queue.failed());
}

// The finish function sees each block whole, on the queue's thread, before the consumer does.
TEST(RenderQueue, TheFinishFunctionWorksOnEachBlockFirst) {
  CountingRender counting;
  RenderQueue queue(
      [&](int16_t* out, size_t limit, uint32_t& v) { return counting(out, limit, v); }, 512,
      [](RenderQueue::Block& block) { block.made.assign(1, block.stereo[2 * block.frames - 2]); });
  ASSERT_TRUE(queue.start());
  for (int b = 0; b < 10; ++b) {
    RenderQueue::Block* block = queue.take();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->made.size(), 1u);
    EXPECT_EQ(block->made[0], block->stereo[2 * block->frames - 2]) << "block " << b;
    queue.release();
  }
}

// A consumer waiting on an empty queue wakes for half of it, except for the first block: the
// render below starts late, so that the consumer is waiting, makes one block, then waits for the
// consumer to have it (giving up after ten seconds, so that a queue that holds it back fails
// rather than hangs).
TEST(RenderQueue, TheFirstBlockReachesTheConsumerAtOnce) {
  CountingRender counting;
  std::atomic<bool> taken{false}, waitedInVain{false};
  bool waited = false;
  RenderQueue queue(
      [&](int16_t* out, size_t limit, uint32_t& v) {
        if (counting.next == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Past a block's worth of frames: in the second block.
        if (size_t(uint16_t(counting.next)) >= RenderQueue::BlockFrames && !waited) {
          waited = true;
          for (int ms = 0; ms < 10000 && !taken.load(); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          waitedInVain = !taken.load();
        }
        return counting(out, limit, v);
      },
      512);
  ASSERT_TRUE(queue.start());
  ASSERT_NE(queue.take(), nullptr);
  taken = true;
  queue.release();
  ASSERT_NE(queue.take(), nullptr);  // the second block: the render has gone past its wait
  EXPECT_FALSE(waitedInVain.load());
  queue.release();
}

TEST(RenderQueue, AThrowingRenderFailsAfterTheFullBlocks) {
  CountingRender counting;
  counting.throwAfter = RenderQueue::BlockFrames + 200;  // in the second block
  RenderQueue queue([&](int16_t* out, size_t limit, uint32_t& v) { return counting(out, limit, v); },
                    512);
  ASSERT_TRUE(queue.start());
  ASSERT_NE(queue.take(), nullptr);
  queue.release();
  EXPECT_EQ(queue.take(), nullptr);
  EXPECT_TRUE(queue.failed());
  EXPECT_EQ(queue.error(), "render thread: card on fire");
}

}  // namespace
}  // namespace kv
