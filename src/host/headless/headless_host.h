// The headless back end: no window and no audio device. Each retrace advances a virtual clock by
// 1/70 s and runs the sound for that time in lockstep, as fast as the machine allows.
// Thread rules: foreground only (the audio source runs in the foreground here).
#pragma once
#include <vector>

#include "host/host.h"

namespace kv {

class HeadlessHost : public Host {
 public:
  using Host::Host;
  bool waitRetrace(const Vga& vga) override;
  uint64_t audioFramesProduced() const { return audioFrames_; }

 private:
  uint64_t audioFrames_ = 0;
  LockstepAudio lockstep_;
  std::vector<int16_t> audioBuffer_;
};

}  // namespace kv
