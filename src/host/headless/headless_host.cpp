#include "host/headless/headless_host.h"

namespace kv {

bool HeadlessHost::waitRetrace(const Vga& vga) {
  if (!beforeRetrace(vga)) return false;
  // 48000 / 70 host frames per retrace, the remainder carried so no time is lost.
  audioRemainder_ += HostAudioRateHz;
  size_t frames = audioRemainder_ / FramesPerSecond;
  audioRemainder_ %= FramesPerSecond;
  if (audio_) {
    audioBuffer_.resize(frames * 2);
    audio_(audioBuffer_.data(), frames);
  }
  audioFrames_ += frames;
  return true;
}

}  // namespace kv
