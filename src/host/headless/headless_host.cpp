/*
 * Each retrace first runs the host's frame checks, then produces and counts that retrace's share
 * of sound.
 */
#include "host/headless/headless_host.h"

namespace kv {

bool HeadlessHost::waitRetrace(const Vga& vga) {
  if (!beforeRetrace(vga)) return false;
  size_t frames = lockstep_.framesForRetrace();
  if (audio_) {
    audioBuffer_.resize(frames * 2);
    audio_(audioBuffer_.data(), frames);
  }
  audioFrames_ += frames;
  return true;
}

}  // namespace kv
