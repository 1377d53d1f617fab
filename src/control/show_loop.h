// The endless show and its frame pacing: each frame begins at a vertical retrace, and the
// keyboard is polled for Esc at every status read.
#pragma once
#include "show/show.h"

namespace kv {

constexpr int HoldFrames = 140;

[[noreturn]] void runShow(Program& program);
void waitFrame(Program& program);
void pollEscape(Program& program);
void hold(Program& program);

// The show's frames as the program paces them: each one is a waitFrame.
class RetraceFrames final : public FramePacer {
 public:
  explicit RetraceFrames(Program& program) : program_(program) {}
  void nextFrame() override { waitFrame(program_); }

 private:
  Program& program_;
};

}  // namespace kv
