// The endless show and its frame pacing: each frame begins at a vertical retrace, and the
// keyboard is polled for Esc at every status read.
#pragma once

namespace kv {

struct Program;

constexpr int HoldFrames = 140;

[[noreturn]] void runShow(Program& program);
void waitFrame(Program& program);
void pollEscape(Program& program);
void hold(Program& program);

}  // namespace kv
